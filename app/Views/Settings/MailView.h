// The feedback mail composer as the settings screen presents it: addressed to the support address,
// with the application's name in the subject and the device below two empty lines. Its
// coordinator hands the outcome back through two bindings and closes the sheet. Main thread.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "MailComposer.h"
#include "ui/Device.h"

namespace qv {

class MailView {
  public:
    // A success carrying the composer's result, or a failure carrying its error.
    using Result = std::variant<ui::MailComposeResult, ui::MailComposeError>;

    // A value that belongs to someone else, read and written through these two.
    template <typename T>
    struct Binding {
        std::function<T()> get;
        std::function<void(T)> set;
    };

    class Coordinator : public ui::MailComposeDelegate {
      public:
        Coordinator(Binding<bool> isShowing, Binding<std::optional<Result>> result);
        void mailComposerDidFinish(ui::MailComposer& composer, ui::MailComposeResult result,
                                   const std::optional<ui::MailComposeError>& error) override;

        Binding<bool> isShowing;
        Binding<std::optional<Result>> result;
    };

    MailView(Binding<bool> isShowing, Binding<std::optional<Result>> result);

    std::shared_ptr<Coordinator> makeCoordinator() const;
    // A new composer whose delegate is `coordinator`, ready to show.
    std::unique_ptr<ui::MailComposer> makeUIViewController(
        const std::shared_ptr<Coordinator>& coordinator) const;

    static QString subject();
    static QString body(const ui::DeviceInfo& device);

    Binding<bool> isShowing;
    Binding<std::optional<Result>> result;
};

}  // namespace qv
