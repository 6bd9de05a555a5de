// What the edit screen's QML binds to: it owns the screen's view model (made once, when the screen
// is built) and carries the screen's own actions, so that QML only lays out and binds.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <memory>

#include "EditViewModel.h"
#include "hud/HudCoordinator.h"
#include "videoview/PlayerHandle.h"

namespace qv {

class EditScreen : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject* vm READ vmObject CONSTANT)
    Q_PROPERTY(QVariantList offeredFilters READ offeredFilters CONSTANT)
    Q_PROPERTY(int previewRevision READ previewRevision NOTIFY previewsChanged)
    Q_PROPERTY(QString exportedVideoUrl READ exportedVideoUrl NOTIFY exportedVideoUrlChanged)
    Q_PROPERTY(videoview::PlayerHandle* player READ player CONSTANT)
    // The view model's alert as the alert dialog reads it: an item, or undefined.
    Q_PROPERTY(QVariant alert READ alert NOTIFY alertChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)
    // What the share card's two buttons hand to the share sheet.
    Q_PROPERTY(QString shareablePath READ shareablePath NOTIFY exportedVideoUrlChanged)
    Q_PROPERTY(QString appRecommendation READ appRecommendation CONSTANT)

public:
    explicit EditScreen(QObject* parent = nullptr);
    ~EditScreen() override;

    // How screens make their view model; tests put their own in its place.
    using Factory = std::function<std::shared_ptr<EditViewModel>()>;
    static void setViewModelFactoryForTesting(Factory factory);

    const std::shared_ptr<EditViewModel>& viewModel() const { return vm_; }
    QObject* vmObject() const { return vm_.get(); }
    QVariantList offeredFilters() const;
    int previewRevision() const { return previewRevision_; }
    QString exportedVideoUrl() const;
    videoview::PlayerHandle* player() const { return player_; }
    QVariant alert() const;
    bool hasAlert() const { return vm_->hasAlert(); }
    Q_INVOKABLE void clearAlert() { vm_->clearAlert(); }
    Q_INVOKABLE void tapButton(int index);
    QString shareablePath() const;
    QString appRecommendation() const;

    // Run on every change of the export's progress: updates the presented overlay while the
    // export runs, shows one when none is presented, and dismisses it when the export has ended.
    Q_INVOKABLE void updateProgressHud(hud::HudCoordinator* coordinator);
    std::unique_ptr<hud::HudOverlay> makeProgressHud() const;

    // The subject buttons' action: stores the choice and starts the new subject's masks afresh,
    // also when it is the subject already chosen.
    Q_INVOKABLE void selectTarget(int rawValue);
    Q_INVOKABLE QString targetTitle(int rawValue) const;
    Q_INVOKABLE QString filterName(int rawValue) const;
    // "image://qvedit/..." for the filter's preview, or "" while it has none.
    Q_INVOKABLE QString previewSource(int rawValue) const;
    Q_INVOKABLE void loadVideo(const QString& url);
    Q_INVOKABLE void exportVideo();

    // The picture behind a preview source (the image provider's side).
    static QImage previewImage(const QString& id);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void previewsChanged();
    void exportedVideoUrlChanged();
    void alertChanged();

private:
    std::shared_ptr<EditViewModel> vm_;
    videoview::PlayerHandle* player_;
    int previewRevision_ = 0;
    int serial_;
};

}  // namespace qv
