// The feedback mail composer: one message (recipients, subject, plain body) that the user reads in
// a sheet and then hands to the desktop's mail application, or cancels. The desktop never says
// whether the mail went out, so "sent" means handed over. Main thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ui {

enum class MailComposeResult { cancelled, saved, sent, failed };

struct MailComposeError {
    QString message;
};

class MailComposer;

// Told once, when the user is done with the composer or it fails.
class MailComposeDelegate {
  public:
    virtual ~MailComposeDelegate() = default;
    virtual void mailComposerDidFinish(MailComposer& composer, MailComposeResult result,
                                       const std::optional<MailComposeError>& error) = 0;
};

// mailto: with each value percent-encoded and line breaks as CRLF; an empty subject or body is
// left out.
QUrl mailtoUrl(const QStringList& recipients, const QString& subject, const QString& body);

class MailComposer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that presents it")
    Q_PROPERTY(QStringList toRecipients READ toRecipients NOTIFY contentChanged)
    // The user may edit these two in the sheet before handing the message over.
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY contentChanged)
    Q_PROPERTY(QString body READ body WRITE setMessageBody NOTIFY contentChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)

  public:
    explicit MailComposer(QObject* parent = nullptr);

    // Whether the desktop names a mail application; tests replace the question (an empty
    // function restores it).
    static bool canSendMail();
    static void setCanSendMailForTesting(std::function<bool()> canSendMail);

    // Held weakly, as the delegate owns what presents the composer.
    void setMailComposeDelegate(std::weak_ptr<MailComposeDelegate> delegate);
    QStringList toRecipients() const { return toRecipients_; }
    void setToRecipients(const QStringList& recipients);
    QString subject() const { return subject_; }
    void setSubject(const QString& subject);
    QString body() const { return body_; }
    // Plain text.
    void setMessageBody(const QString& body);
    bool finished() const { return finished_; }

    QUrl mailtoUrl() const;

    // The sheet's buttons. Only the first of them (or of the finishes below) counts.
    Q_INVOKABLE void cancel();
    // Hands the message to the desktop: sent when it took it, failed with an error when not.
    Q_INVOKABLE void send();
    void finish(MailComposeResult result, std::optional<MailComposeError> error = std::nullopt);

  signals:
    void contentChanged();
    void finishedChanged();

  private:
    std::weak_ptr<MailComposeDelegate> delegate_;
    QStringList toRecipients_;
    QString subject_;
    QString body_;
    bool finished_ = false;
};

}  // namespace ui
