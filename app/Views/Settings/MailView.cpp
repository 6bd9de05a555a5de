/*
 * Builds the feedback mail composer and the delegate that reports its end. MailView holds two
 * bindings and passes copies to the coordinator it makes. makeUIViewController gives a new
 * composer whose delegate is that coordinator. When the composer finishes, the coordinator writes
 * the result and then clears the showing flag.
 */
#include "MailView.h"

#include "AppConfiguration.h"
#include "foundation/LocalizedStrings.h"

namespace qv {

MailView::Coordinator::Coordinator(Binding<bool> isShowing, Binding<std::optional<Result>> result)
    : isShowing(std::move(isShowing)), result(std::move(result)) {}

void MailView::Coordinator::mailComposerDidFinish(
    ui::MailComposer&, ui::MailComposeResult outcome,
    const std::optional<ui::MailComposeError>& error) {
    // An error wins: the composer's outcome is dropped whenever an error comes with it.
    if (error) {
        result.set(Result{*error});
    } else {
        result.set(Result{outcome});
    }
    // The result is set before the flag is cleared, so whoever reacts to the sheet closing already
    // sees the result.
    isShowing.set(false);
}

MailView::MailView(Binding<bool> isShowing, Binding<std::optional<Result>> result)
    : isShowing(std::move(isShowing)), result(std::move(result)) {}

std::shared_ptr<MailView::Coordinator> MailView::makeCoordinator() const {
    return std::make_shared<Coordinator>(isShowing, result);
}

std::unique_ptr<ui::MailComposer> MailView::makeUIViewController(
    const std::shared_ptr<Coordinator>& coordinator) const {
    auto composer = std::make_unique<ui::MailComposer>();
    composer->setMailComposeDelegate(coordinator);
    // The address is read from the configuration; if the key is absent, the recipient is empty
    // text.
    composer->setToRecipients({configurationValue("supportMailAddress")});
    composer->setSubject(subject());
    composer->setMessageBody(body(ui::Device::current()));
    return composer;
}

QString MailView::subject() {
    // The subject is the fixed words followed by the localized application name.
    return QStringLiteral("Inquiry About ") + foundation::localizedString("AppName");
}

QString MailView::body(const ui::DeviceInfo& device) {
    return QStringLiteral("\n\n") + device.name + QStringLiteral("\n") + device.systemVersion;
}

}  // namespace qv
