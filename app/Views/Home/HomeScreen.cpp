/*
 * Keeps the home screen's state for QML and emits each change signal only when a value changes.
 * The pickers write the chosen video and any alert back through bindings that hold the screen by
 * QPointer, so a write that arrives after the screen is destroyed is dropped. A non-empty chosen
 * path pushes the edit screen, and appearing while it is not pushed empties the work folder.
 */
#include "HomeScreen.h"

#include "AppConfiguration.h"
#include "EventLog.h"
#include "UiBridge.h"
#include "VideoFileManager.h"
#include "foundation/LocalizedStrings.h"
#include "ui/Application.h"

#include <QPointer>

namespace qv {

HomeScreen::HomeScreen(QObject* parent) : QObject(parent), vm_(new HomeViewModel(this)) {}

void HomeScreen::setShowingDocumentPicker(bool value) {
    if (showingDocumentPicker_ == value) return;
    showingDocumentPicker_ = value;
    // Each showing has its own coordinator.
    if (value) documentPicker_ = std::make_unique<pickers::DocumentVideoPickerPresentation>(
                   pickers::DocumentVideoPicker{videoUrlBinding()});
    // Setting false leaves documentPicker_ in place, so a pickDocuments call that arrives after
    // the dialog has closed still reaches its coordinator.
    emit showingDocumentPickerChanged();
}

void HomeScreen::setShowingVideoPicker(bool value) {
    if (showingVideoPicker_ == value) return;
    showingVideoPicker_ = value;
    if (value) {
        QPointer<HomeScreen> self(this);
        // The dismissal callback closes the picker through this same setter, which also drops the
        // presentation; the QPointer makes it do nothing once the screen is gone.
        videoPicker_ = std::make_unique<pickers::VideoPickerPresentation>(
            pickers::VideoPicker{videoUrlBinding(), alertBinding()},
            [self] {
                if (self) self->setShowingVideoPicker(false);
            });
    } else {
        videoPicker_.reset();
    }
    emit showingVideoPickerChanged();
}

void HomeScreen::finishVideoPicking(const QVariantList& results) {
    if (videoPicker_) videoPicker_->finishPicking(results);
}

void HomeScreen::pickDocuments(const QVariantList& urls) {
    if (documentPicker_) documentPicker_->pickDocuments(urls);
}

Binding<std::optional<QString>> HomeScreen::videoUrlBinding() {
    QPointer<HomeScreen> self(this);
    // Once the screen is destroyed, reads return no URL.
    return {[self] { return self ? self->inputVideoUrl_ : std::nullopt; },
            [self](std::optional<QString> url) {
                if (self) self->setInputVideoUrl(std::move(url));
            }};
}

Binding<std::optional<AlertTypes>> HomeScreen::alertBinding() {
    QPointer<HomeScreen> self(this);
    return {[self] { return self ? self->alert_ : std::nullopt; },
            [self](std::optional<AlertTypes> alert) {
                if (self) self->setAlert(std::move(alert));
            }};
}

void HomeScreen::setInputVideoUrl(std::optional<QString> url) {
    // Picking the same path again returns here, so neither the signal nor the change handler runs.
    if (inputVideoUrl_ == url) return;
    inputVideoUrl_ = std::move(url);
    emit inputVideoUrlChanged();
    // The argument selects the private change handler, not the QML signal of the same name.
    inputVideoUrlChanged(inputVideoUrl_);
}

void HomeScreen::inputVideoUrlChanged(const std::optional<QString>& newValue) {
    // A cleared or empty URL never pops the edit screen; only a non-empty path pushes it.
    if (!newValue || newValue->isEmpty()) return;
    setShowingDetailView(true);
}

void HomeScreen::setShowingDetailView(bool value) {
    if (isShowingDetailView_ == value) return;
    isShowingDetailView_ = value;
    emit isShowingDetailViewChanged();
}

void HomeScreen::setAlert(std::optional<AlertTypes> alert) {
    // Only clearing an absent alert is skipped; setting any alert emits, even one equal to the
    // current alert.
    if (!alert && !alert_) return;
    alert_ = std::move(alert);
    emit alertChanged();
}

QVariant HomeScreen::alertItem() const { return AlertItem::fromAlert(alert_); }

void HomeScreen::tapButton(int index) {
    if (alert_) alert_->tapButton(index);
}

QString HomeScreen::appRecommendation() {
    return foundation::localizedString("AppName") + " " + configurationValue("storePageUrl");
}

void HomeScreen::shareApp() {
    logAnalyticsEvent("home_shareApp");
    const QString text = appRecommendation();
    // From the key window's root, not from the top view controller.
    const auto window = ui::Application::currentKeyWindow();
    // The event is logged before this check, so it is counted even when nothing is shared.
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
