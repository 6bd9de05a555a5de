#include "HomeScreen.h"

#include "AppConfiguration.h"
#include "EventLog.h"
#include "UiBridge.h"
#include "VideoFileManager.h"
#include "foundation/LocalizedStrings.h"
#include "ui/Application.h"

namespace qv {

HomeScreen::HomeScreen(QObject* parent) : QObject(parent), vm_(new HomeViewModel(this)) {}

void HomeScreen::setShowingDocumentPicker(bool value) {
    if (showingDocumentPicker_ == value) return;
    showingDocumentPicker_ = value;
    emit showingDocumentPickerChanged();
}

void HomeScreen::setShowingVideoPicker(bool value) {
    if (showingVideoPicker_ == value) return;
    showingVideoPicker_ = value;
    emit showingVideoPickerChanged();
}

void HomeScreen::setInputVideoUrl(std::optional<QString> url) {
    if (inputVideoUrl_ == url) return;
    inputVideoUrl_ = std::move(url);
    emit inputVideoUrlChanged();
    inputVideoUrlChanged(inputVideoUrl_);
}

void HomeScreen::inputVideoUrlChanged(const std::optional<QString>& newValue) {
    if (!newValue || newValue->isEmpty()) return;
    setShowingDetailView(true);
}

void HomeScreen::setShowingDetailView(bool value) {
    if (isShowingDetailView_ == value) return;
    isShowingDetailView_ = value;
    emit isShowingDetailViewChanged();
}

void HomeScreen::setAlert(std::optional<AlertTypes> alert) {
    if (!alert && !alert_) return;
    alert_ = std::move(alert);
    emit alertChanged();
}

QVariant HomeScreen::alertItem() const { return AlertItem::fromAlert(alert_); }

void HomeScreen::tapButton(int index) {
    if (!alert_) return;
    const PlatformAlert shown = alert_->alert();
    if (index >= 0 && std::size_t(index) < shown.buttons.size() && shown.buttons[std::size_t(index)].action)
        shown.buttons[std::size_t(index)].action();
}

QString HomeScreen::appRecommendation() {
    return foundation::localizedString("AppName") + " " + configurationValue("storePageUrl");
}

void HomeScreen::shareApp() {
    logAnalyticsEvent("home_shareApp");
    const QString text = appRecommendation();
    // From the key window's root, not from the top view controller.
    const auto window = ui::Application::currentKeyWindow();
    if (!window || !window->rootViewController) return;
    ui::UiBridge::instance()->presentShareSheet(ui::ShareItem{ui::ShareItem::Kind::text, text},
                                                *window->rootViewController);
}

void HomeScreen::handleAppear() {
    // While the edit screen is pushed its files are in use.
    if (isShowingDetailView_) return;
    VideoFileManager::removeAllVideos();
}

}  // namespace qv
