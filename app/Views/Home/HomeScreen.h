// What the home screen's QML binds to: the screen's state (pickers shown, the chosen video, the edit
// screen pushed, the alert), its actions, and the emptying of the work folder when it appears.
// Main thread.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

#include "AlertTypes.h"
#include "HomeViewModel.h"
#include "PickerPresentation.h"

namespace qv {

class HomeScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HomeViewModel* vm READ vm CONSTANT)
    Q_PROPERTY(bool showingDocumentPicker READ showingDocumentPicker WRITE setShowingDocumentPicker
                   NOTIFY showingDocumentPickerChanged)
    Q_PROPERTY(bool showingVideoPicker READ showingVideoPicker WRITE setShowingVideoPicker NOTIFY
                   showingVideoPickerChanged)
    // A local file path, or "" while nothing has been chosen.
    Q_PROPERTY(QString inputVideoUrl READ inputVideoUrl NOTIFY inputVideoUrlChanged)
    Q_PROPERTY(bool isShowingDetailView READ isShowingDetailView WRITE setShowingDetailView NOTIFY
                   isShowingDetailViewChanged)
    Q_PROPERTY(QVariant alert READ alertItem NOTIFY alertChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)

public:
    explicit HomeScreen(QObject* parent = nullptr);

    HomeViewModel* vm() const { return vm_; }
    bool showingDocumentPicker() const { return showingDocumentPicker_; }
    void setShowingDocumentPicker(bool value);
    bool showingVideoPicker() const { return showingVideoPicker_; }
    void setShowingVideoPicker(bool value);
    QString inputVideoUrl() const { return inputVideoUrl_.value_or(QString()); }
    // What the pickers write through their binding; the change handler runs only on a change.
    void setInputVideoUrl(std::optional<QString> url);
    bool isShowingDetailView() const { return isShowingDetailView_; }
    void setShowingDetailView(bool value);

    const std::optional<AlertTypes>& alert() const { return alert_; }
    void setAlert(std::optional<AlertTypes> alert);
    QVariant alertItem() const;
    bool hasAlert() const { return alert_.has_value(); }
    Q_INVOKABLE void clearAlert() { setAlert(std::nullopt); }
    Q_INVOKABLE void tapButton(int index);

    // The pickers' sheets hand their results here, to the coordinator of their presentation.
    Q_INVOKABLE void finishVideoPicking(const QVariantList& results);
    Q_INVOKABLE void pickDocuments(const QVariantList& urls);
    // The bindings the pickers write through.
    Binding<std::optional<QString>> videoUrlBinding();
    Binding<std::optional<AlertTypes>> alertBinding();

    Q_INVOKABLE void selectFromLibrary() { setShowingVideoPicker(true); }
    Q_INVOKABLE void selectFromFiles() { setShowingDocumentPicker(true); }
    Q_INVOKABLE void openSettings() { vm_->setShowSettings(true); }
    Q_INVOKABLE void shareApp();
    Q_INVOKABLE void handleAppear();
    // The text that the share button shares.
    static QString appRecommendation();

signals:
    void showingDocumentPickerChanged();
    void showingVideoPickerChanged();
    void inputVideoUrlChanged();
    void isShowingDetailViewChanged();
    void alertChanged();

private:
    void inputVideoUrlChanged(const std::optional<QString>& newValue);

    HomeViewModel* vm_;
    bool showingDocumentPicker_ = false;
    bool showingVideoPicker_ = false;
    std::optional<QString> inputVideoUrl_;
    bool isShowingDetailView_ = false;
    std::optional<AlertTypes> alert_;
    std::unique_ptr<pickers::VideoPickerPresentation> videoPicker_;
    // Kept until the next opening: the copy's path arrives after the dialog has closed.
    std::unique_ptr<pickers::DocumentVideoPickerPresentation> documentPicker_;
};

}  // namespace qv
