// The one description of an alert: whoever has something to tell the user stores a value of it in an
// optional `alert`, and the screen that owns that holder presents it. Texts are shown as given; the
// code that raises an alert looks them up where it wants them localised.
#pragma once

#include <QString>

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

    const std::variant<DefaultButton, SingleButton, TwoButton>& value() const { return value_; }

private:
    explicit AlertTypes(std::variant<DefaultButton, SingleButton, TwoButton> value)
        : value_(std::move(value)) {}
    std::variant<DefaultButton, SingleButton, TwoButton> value_;
};

}  // namespace qv
