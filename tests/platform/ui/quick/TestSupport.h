// What the Quick Tests of the platform's screen-side components reach in C++: captured URL opens,
// the clipboard, a stand-in mail handler and file manager, an alert holder, the progress overlay,
// advertisements and review prompts, and screenshots.
#pragma once

#include <QColor>
#include <QObject>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>

#include "AlertTypes.h"

namespace hud {
class HudCoordinator;
}
namespace ads {
class InterstitialAd;
}

// A holder of an optional alert, exposed the way a view model exposes its own.
class AlertHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant alert READ alert NOTIFY alertChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)
    Q_PROPERTY(int tappedButton MEMBER tappedButton_ NOTIFY tappedButtonChanged)

  public:
    using QObject::QObject;
    QVariant alert() const { return qv::AlertItem::fromAlert(alert_); }
    bool hasAlert() const { return alert_.has_value(); }
    // `message` undefined or null: no message.
    Q_INVOKABLE void raise(const QString& title, const QVariant& message);
    Q_INVOKABLE void raiseTwoButton(const QString& title, const QString& first,
                                    const QString& second);
    Q_INVOKABLE void clearAlert();
    Q_INVOKABLE void tapButton(int index);

  signals:
    void alertChanged();
    void tappedButtonChanged();

  private:
    std::optional<qv::AlertTypes> alert_;
    int tappedButton_ = -1;
};

class TestSupport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY capturesChanged)
    Q_PROPERTY(QStringList startedProcesses READ startedProcesses NOTIFY capturesChanged)
    Q_PROPERTY(QStringList shownInFileManager READ shownInFileManager NOTIFY capturesChanged)
    Q_PROPERTY(int adDismissals READ adDismissals NOTIFY capturesChanged)
    Q_PROPERTY(QString language READ language CONSTANT)
    Q_PROPERTY(int consentUpdates MEMBER consentUpdates_ NOTIFY capturesChanged)
    Q_PROPERTY(int consentFormCompletions MEMBER consentFormCompletions_ NOTIFY capturesChanged)
    Q_PROPERTY(QString consentFormError MEMBER consentFormError_ NOTIFY capturesChanged)

  public:
    explicit TestSupport(QObject* parent = nullptr);
    ~TestSupport() override;

    QStringList openedUrls() const { return openedUrls_; }
    QStringList startedProcesses() const { return startedProcesses_; }
    QStringList shownInFileManager() const { return shownInFileManager_; }
    int adDismissals() const;
    QString language() const;

    Q_INVOKABLE void resetCaptures();
    // The desktop as the share sheet sees it.
    Q_INVOKABLE void setDesktop(bool mailHandler, bool fileManager);
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE QStringList clipboardUrls() const;
    Q_INVOKABLE QString clipboardData(const QString& mimeType) const;

    Q_INVOKABLE QObject* newAlertHolder();
    // A composer whose outcomes land in mailResults ("cancelled", "sent", … or "error: <text>").
    Q_INVOKABLE QObject* newMailComposer(const QString& to, const QString& subject,
                                         const QString& body);
    Q_INVOKABLE QStringList mailResults() const;
    // The progress overlay as the edit screen drives it on each progress change.
    Q_INVOKABLE void followProgress(hud::HudCoordinator* coordinator, bool processing,
                                    float progress, const QString& text);
    // An interstitial presented from the key window's root; false when it could not be.
    Q_INVOKABLE bool presentInterstitial();
    Q_INVOKABLE void dismissInterstitial();
    Q_INVOKABLE void requestReview();
    // The consent SDK on a fresh store of its own, answering at once.
    Q_INVOKABLE void resetConsent();
    Q_INVOKABLE void updateConsent();
    // The consent form from the top view controller, as the root view asks for it.
    Q_INVOKABLE void presentConsentFormIfRequired();
    // "personalized", "nonPersonalized" or "" as the store holds it.
    Q_INVOKABLE QString storedConsentAnswer() const;
    Q_INVOKABLE bool canRequestAds() const;
    // The colour the window shows at a point of `item` (popups and overlays included).
    Q_INVOKABLE QColor windowPixel(QQuickItem* item, qreal x, qreal y) const;
    // Saves the item's window to $QV_SCREENSHOT_DIR/<name>-<language>.png when that is set.
    Q_INVOKABLE bool screenshot(QQuickItem* item, const QString& name) const;

  public slots:
    void openUrl(const QUrl& url);

  signals:
    void capturesChanged();

  private:
    struct AdDelegate;
    struct MailDelegate;
    std::shared_ptr<MailDelegate> mailDelegate_;
    QStringList openedUrls_;
    QStringList startedProcesses_;
    QStringList shownInFileManager_;
    std::shared_ptr<AdDelegate> adDelegate_;
    std::shared_ptr<ads::InterstitialAd> interstitial_;
    QString reviewStorePath_;
    QString consentStorePath_;
    int consentUpdates_ = 0;
    int consentFormCompletions_ = 0;
    QString consentFormError_;
};
