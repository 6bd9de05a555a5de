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

namespace qv {

class EditScreen : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject* vm READ vmObject CONSTANT)
    Q_PROPERTY(QVariantList offeredFilters READ offeredFilters CONSTANT)
    Q_PROPERTY(QVariantList targets READ targets CONSTANT)
    Q_PROPERTY(int previewRevision READ previewRevision NOTIFY previewsChanged)
    Q_PROPERTY(QString exportedVideoUrl READ exportedVideoUrl NOTIFY exportedVideoUrlChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(bool alertHasMessage READ alertHasMessage NOTIFY alertChanged)

public:
    explicit EditScreen(QObject* parent = nullptr);
    ~EditScreen() override;

    // How screens make their view model; tests put their own in its place.
    using Factory = std::function<std::shared_ptr<EditViewModel>()>;
    static void setViewModelFactoryForTesting(Factory factory);

    const std::shared_ptr<EditViewModel>& viewModel() const { return vm_; }
    QObject* vmObject() const { return vm_.get(); }
    QVariantList offeredFilters() const;
    QVariantList targets() const;
    int previewRevision() const { return previewRevision_; }
    QString exportedVideoUrl() const;
    QString alertTitle() const;
    QString alertMessage() const;
    bool alertHasMessage() const;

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
    int previewRevision_ = 0;
    int serial_;
};

}  // namespace qv
