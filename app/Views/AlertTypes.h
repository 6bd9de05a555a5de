// The one description of an alert: whoever has something to tell the user stores a value of it in an
// optional `alert`, and the screen that owns that holder presents it. Texts are shown as given; the
// code that raises an alert looks them up where it wants them localised.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace qv {

// A button of an alert with its own action.
struct AlertButton {
    enum class Style { normal, cancel, destructive };
    QString label;
    Style style = Style::normal;
    std::function<void()> action;
};

// What the screen builds its dialog from. No buttons means the platform's own OK button.
struct PlatformAlert {
    QString title;
    std::optional<QString> message;
    std::vector<AlertButton> buttons;
};

class AlertTypes {
public:
    struct DefaultButton {
        QString title;
        std::optional<QString> message;
    };
    struct SingleButton {
        QString title;
        std::optional<QString> message;
        AlertButton dismissButton;
    };
    struct TwoButton {
        QString title;
        std::optional<QString> message;
        AlertButton primaryButton;
        AlertButton secondaryButton;
    };

    static AlertTypes defaultButton(QString title, std::optional<QString> message = std::nullopt);
    static AlertTypes singleButton(QString title, std::optional<QString> message,
                                   AlertButton dismissButton);
    static AlertTypes twoButton(QString title, std::optional<QString> message,
                                AlertButton primaryButton, AlertButton secondaryButton);

    // Made from the case alone, so two alerts of one case share their identity.
    QString id() const;
    const QString& title() const;
    const std::optional<QString>& message() const;
    PlatformAlert alert() const;
    // Runs the action of the alert's own button at `index` (as the dialog lists them); nothing for
    // an index out of range or a button without an action.
    void tapButton(int index) const;

    const std::variant<DefaultButton, SingleButton, TwoButton>& value() const { return value_; }

private:
    explicit AlertTypes(std::variant<DefaultButton, SingleButton, TwoButton> value)
        : value_(std::move(value)) {}
    std::variant<DefaultButton, SingleButton, TwoButton> value_;
};

// An alert as QML reads it, from a holder's `QVariant alert` property: this gadget while an alert is
// held, an invalid QVariant (QML's undefined) while none is. Texts as given; `buttons` are the labels
// of an alert's own buttons (none: the platform's OK).
struct AlertItem {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(bool hasMessage MEMBER hasMessage CONSTANT)
    Q_PROPERTY(QStringList buttons MEMBER buttons CONSTANT)

public:
    QString id;
    QString title;
    QString message;
    bool hasMessage = false;
    QStringList buttons;

    static QVariant fromAlert(const std::optional<AlertTypes>& alert);
};

}  // namespace qv
