/*
 * Backs the settings sheet. Each row action logs its analytics event, then opens a link, shares,
 * shows the composer or raises an alert. The mail composer lives while isShowingMailView_ is true.
 * setShowingMailView(true) builds a MailView whose bindings call back into this screen, and keeps
 * its coordinator and composer. The coordinator later sets the result and calls
 * setShowingMailView(false), which releases both. Links come from the configuration unless a test
 * override is set.
 */
#include "SettingsScreen.h"

#include <mutex>

#include "AppConfiguration.h"
#include "EventLog.h"
#include "Links.h"
#include "UiBridge.h"
#include "foundation/Console.h"
#include "foundation/LocalizedStrings.h"

namespace qv {

namespace {

// The mutex guards every read and write of the override.
std::mutex gLinksMutex;
std::optional<SettingsScreen::Links> gLinksOverride;

const char* resultName(ui::MailComposeResult result) {
    switch (result) {
        case ui::MailComposeResult::cancelled:
            return "cancelled";
        case ui::MailComposeResult::saved:
            return "saved";
        case ui::MailComposeResult::sent:
            return "sent";
        case ui::MailComposeResult::failed:
            return "failed";
    }
    // Any value outside the four listed cases is reported as failed.
    return "failed";
}

// Opens the link when it forms a URL; the outcome is not reported.
void openLink(const QString& link) {
    if (const auto url = ui::urlFromString(link)) ui::openUrl(*url);
}

}  // namespace

SettingsScreen::Links SettingsScreen::Links::current() {
    {
        std::lock_guard lock(gLinksMutex);
        // The override replaces all four links at once.
        if (gLinksOverride) return *gLinksOverride;
    }
    return {configurationValue("storePageUrl"), configurationValue("developerPageUrl"),
            configurationValue("writeReviewUrl"), configurationValue("storeLinkPrefix")};
}

void SettingsScreen::setLinksForTesting(std::optional<Links> links) {
    std::lock_guard lock(gLinksMutex);
    gLinksOverride = std::move(links);
}

SettingsScreen::SettingsScreen(QObject* parent) : QObject(parent) {}

// The signal is emitted even when the value has not changed.
void SettingsScreen::setResult(std::optional<MailView::Result> result) {
    result_ = std::move(result);
    emit resultChanged();
}

QVariant SettingsScreen::resultItem() const {
    // No result gives an invalid QVariant, which QML sees as undefined.
    if (!result_) return {};
    if (const auto* outcome = std::get_if<ui::MailComposeResult>(&*result_))
        return QVariantMap{{"succeeded", true}, {"result", resultName(*outcome)}};
    return QVariantMap{{"succeeded", false},
                       {"error", std::get<ui::MailComposeError>(*result_).message}};
}

void SettingsScreen::setShowingMailView(bool value) {
    // Repeating the current value does nothing. So the coordinator's close after a dismissal, or a
    // second open while shown, neither builds nor releases a composer.
    if (isShowingMailView_ == value) return;
    isShowingMailView_ = value;
    if (value) {
        presentMailView();
    } else {
        dismissMailView();
    }
    // Emitted last, after the composer has been made or released.
    emit isShowingMailViewChanged();
}

void SettingsScreen::presentMailView() {
    // The bindings capture this screen. The coordinator keeps copies of them after the temporary
    // view is gone, so they stay valid only while the screen lives.
    const MailView view(
        {[this] { return isShowingMailView_; }, [this](bool value) { setShowingMailView(value); }},
        {[this] { return result_; },
         [this](std::optional<MailView::Result> value) { setResult(std::move(value)); }});
    coordinator_ = view.makeCoordinator();
    // Ownership moves from the unique_ptr to Qt's parent tree. The screen deletes the composer
    // with itself, and the QPointer turns null if the composer goes first.
    composer_ = view.makeUIViewController(coordinator_).release();
    composer_->setParent(this);
    emit mailComposerChanged();
}

void SettingsScreen::dismissMailView() {
    // The composer may be the caller (its delegate closes the sheet), so it goes later; each
    // showing gets a fresh one.
    if (composer_) composer_->deleteLater();
    composer_.clear();
    coordinator_.reset();
    emit mailComposerChanged();
}

void SettingsScreen::setAlert(std::optional<AlertTypes> alert) {
    // Clearing an empty alert emits nothing; any new alert emits, even one that replaces another.
    if (!alert && !alert_) return;
    alert_ = std::move(alert);
    emit alertChanged();
}

QVariant SettingsScreen::alertItem() const {
    return AlertItem::fromAlert(alert_);
}

void SettingsScreen::tapButton(int index) {
    // With no alert shown, a tap is ignored.
    if (alert_) alert_->tapButton(index);
}

QVariantList SettingsScreen::moreApps() const {
    QVariantList rows;
    for (const MoreApp& app : MoreApp::allCases()) {
        rows << QVariantMap{{"rawValue", app.rawValue()},
                            {"image", "qrc" + app.imageResource()},
                            {"appDescription", app.appDescription()}};
    }
    return rows;
}

QString SettingsScreen::shareText() {
    // The application's name and the store page, joined by one space.
    return foundation::localizedString("AppName") + " " + Links::current().storePage;
}

void SettingsScreen::shareApp() {
    logAnalyticsEvent("settings_share");
    // From the top view controller; without one nothing is shown.
    ui::UiBridge::instance()->shareText(shareText());
}

void SettingsScreen::contact() {
    // Only a device that can send mail reaches the composer. Otherwise no sheet opens and the
    // localized Error alert is raised instead.
    if (ui::MailComposer::canSendMail()) {
        logAnalyticsEvent("settings_feedback_success");
        setShowingMailView(true);
    } else {
        logAnalyticsEvent("settings_feedback_failed");
        foundation::print(QStringLiteral("送信できません"));
        setAlert(AlertTypes::defaultButton(foundation::localizedString("Error"),
                                           foundation::localizedString("FailedToOpenMail")));
    }
}

void SettingsScreen::openDeveloperPage() {
    logAnalyticsEvent("settings_more_apps");
    openLink(Links::current().developerPage);
}

void SettingsScreen::writeReview() {
    logAnalyticsEvent("settings_review");
    openLink(Links::current().writeReview);
}

void SettingsScreen::openMoreApp(int rawValue) {
    if (const auto app = MoreApp::fromRawValue(rawValue)) openMoreApp(*app);
}

void SettingsScreen::openMoreApp(const MoreApp& app) {
    // Two events are logged: MoreApp with the index as text, then the same event that the
    // developer page logs.
    logAnalyticsEvent("MoreApp", {{"AppIndex", QString::number(app.rawValue())}});
    logAnalyticsEvent("settings_more_apps");
    // The store id is appended directly to the prefix; an empty id opens the bare prefix.
    openLink(Links::current().storeLinkPrefix + app.storeId());
}

}  // namespace qv
