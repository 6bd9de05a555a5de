/*
 * Builds the three alert cases and derives from whichever case is held its identity, its texts,
 * the platform alert and the QML item. alert() is the one place that turns a case into a button
 * list. tapButton and AlertItem::fromAlert both go through it, so the button indices QML shows
 * match the actions that run.
 */
#include "AlertTypes.h"

namespace qv {

AlertTypes AlertTypes::defaultButton(QString title, std::optional<QString> message) {
    return AlertTypes(DefaultButton{std::move(title), std::move(message)});
}

AlertTypes AlertTypes::singleButton(QString title, std::optional<QString> message,
                                    AlertButton dismissButton) {
    return AlertTypes(SingleButton{std::move(title), std::move(message), std::move(dismissButton)});
}

AlertTypes AlertTypes::twoButton(QString title, std::optional<QString> message,
                                 AlertButton primaryButton, AlertButton secondaryButton) {
    return AlertTypes(TwoButton{std::move(title), std::move(message), std::move(primaryButton),
                                std::move(secondaryButton)});
}

QString AlertTypes::id() const {
    // The ids are indexed by variant position, so this order must follow the variant's order:
    // DefaultButton, SingleButton, TwoButton.
    static const QString ids[] = {QStringLiteral("ok"), QStringLiteral("singleButton"),
                                  QStringLiteral("twoButton")};
    return ids[value_.index()];
}

const QString& AlertTypes::title() const {
    // Every case has a title member, so the generic lambda compiles for each case; the returned
    // reference points into value_.
    return std::visit([](const auto& v) -> const QString& { return v.title; }, value_);
}

const std::optional<QString>& AlertTypes::message() const {
    return std::visit([](const auto& v) -> const std::optional<QString>& { return v.message; },
                      value_);
}

PlatformAlert AlertTypes::alert() const {
    // It starts with no buttons. The DefaultButton case keeps that empty list, which means the
    // platform's OK button.
    PlatformAlert a{title(), message(), {}};
    if (const auto* s = std::get_if<SingleButton>(&value_)) a.buttons = {s->dismissButton};
    if (const auto* t = std::get_if<TwoButton>(&value_)) a.buttons = {t->primaryButton, t->secondaryButton};
    return a;
}

void AlertTypes::tapButton(int index) const {
    const PlatformAlert shown = alert();
    // The index is checked against the same list the dialog was built from; a DefaultButton alert
    // has an empty list, so every tap on it is ignored.
    if (index < 0 || std::size_t(index) >= shown.buttons.size()) return;
    if (const auto& action = shown.buttons[std::size_t(index)].action) action();
}

QVariant AlertItem::fromAlert(const std::optional<AlertTypes>& alert) {
    if (!alert) return {};
    const PlatformAlert platform = alert->alert();
    AlertItem item;
    item.id = alert->id();
    item.title = platform.title;
    item.hasMessage = platform.message.has_value();
    // An absent message becomes an empty string; hasMessage lets QML tell an absent message from
    // an empty one.
    item.message = platform.message.value_or(QString());
    for (const AlertButton& button : platform.buttons) item.buttons << button.label;
    return QVariant::fromValue(item);
}

}  // namespace qv
