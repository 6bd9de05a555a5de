// What the settings sheet's QML binds to: the mail composer's last outcome, whether the composer is
// shown, the alert, and the actions of its rows, each of which logs its event before it acts. A new
// screen is made for each showing of the sheet, so nothing outlives it. Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "AlertTypes.h"
#include "MailComposer.h"
#include "MailView.h"
#include "MoreApp.h"

namespace qv {

class SettingsScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Undefined while empty; else {succeeded, result ("cancelled", "saved", "sent", "failed")} or
    // {succeeded: false, error}.
    Q_PROPERTY(QVariant result READ resultItem NOTIFY resultChanged)
    Q_PROPERTY(bool isShowingMailView READ isShowingMailView WRITE setShowingMailView NOTIFY
                   isShowingMailViewChanged)
    // The composer while the mail sheet is shown, else null.
    Q_PROPERTY(ui::MailComposer* mailComposer READ mailComposer NOTIFY mailComposerChanged)
    Q_PROPERTY(QVariant alert READ alertItem NOTIFY alertChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)
    // The list's rows in raw-value order: {rawValue, image (a URL), appDescription}.
    Q_PROPERTY(QVariantList moreApps READ moreApps CONSTANT)

  public:
    // The links the rows open, from the configuration unless tests set their own.
    struct Links {
        QString storePage;
        QString developerPage;
        QString writeReview;
        QString storeLinkPrefix;
        static Links current();
    };
    static void setLinksForTesting(std::optional<Links> links);

    explicit SettingsScreen(QObject* parent = nullptr);

    const std::optional<MailView::Result>& result() const { return result_; }
    void setResult(std::optional<MailView::Result> result);
    QVariant resultItem() const;
    bool isShowingMailView() const { return isShowingMailView_; }
    void setShowingMailView(bool value);
    ui::MailComposer* mailComposer() const { return composer_; }

    const std::optional<AlertTypes>& alert() const { return alert_; }
    void setAlert(std::optional<AlertTypes> alert);
    QVariant alertItem() const;
    bool hasAlert() const { return alert_.has_value(); }
    Q_INVOKABLE void clearAlert() { setAlert(std::nullopt); }
    Q_INVOKABLE void tapButton(int index);

    QVariantList moreApps() const;

    Q_INVOKABLE void shareApp();
    Q_INVOKABLE void contact();
    Q_INVOKABLE void openDeveloperPage();
    Q_INVOKABLE void writeReview();
    // A raw value outside 0 to 5 does nothing.
    Q_INVOKABLE void openMoreApp(int rawValue);
    void openMoreApp(const MoreApp& app);

    // The text the share row shares: the application's name, one blank, its store page.
    static QString shareText();

  signals:
    void resultChanged();
    void isShowingMailViewChanged();
    void mailComposerChanged();
    void alertChanged();

  private:
    void presentMailView();
    void dismissMailView();

    std::optional<MailView::Result> result_;
    bool isShowingMailView_ = false;
    std::optional<AlertTypes> alert_;
    std::shared_ptr<MailView::Coordinator> coordinator_;
    QPointer<ui::MailComposer> composer_;
};

}  // namespace qv
