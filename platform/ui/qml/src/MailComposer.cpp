/*
 * Builds mailto: URLs by percent-encoding each part itself, and keeps one composer's message until
 * its single finish. Setters emit contentChanged only on a real change. send asks the desktop to
 * open the URL and maps its answer to sent or failed. finish latches finished_, emits
 * finishedChanged and then tells the delegate if it still lives.
 */
#include "MailComposer.h"

#include <QDesktopServices>
#include <mutex>

#include "ShareActions.h"

namespace ui {

namespace {

std::mutex gMutex;
// Empty means the desktop is asked; it is set only through setCanSendMailForTesting.
std::function<bool()> gCanSendMail;

// keep lists characters left unescaped; recipients pass '@' so it stays readable in the address.
QString encoded(const QString& value, const QByteArray& keep = {}) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value, keep));
}

}  // namespace

QUrl mailtoUrl(const QStringList& recipients, const QString& subject, const QString& body) {
    QStringList addresses;
    for (const QString& address : recipients) addresses << encoded(address, "@");
    QStringList fields;
    if (!subject.isEmpty()) fields << "subject=" + encoded(subject);
    if (!body.isEmpty()) {
        QString crlf = body;
        // Normalising CRLF to LF first keeps an existing \r\n from becoming \r\r\n; for example
        // "a\r\nb\nc" ends as "a\r\nb\r\nc".
        crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
            .replace('\n', QStringLiteral("\r\n"));
        fields << "body=" + encoded(crlf);
    }
    // Encoded by hand: a query helper would leave '+' and '&' in the values ambiguous.
    QString text = "mailto:" + addresses.join(',');
    if (!fields.isEmpty()) text += '?' + fields.join('&');
    return QUrl(text, QUrl::StrictMode);
}

MailComposer::MailComposer(QObject* parent) : QObject(parent) {}

bool MailComposer::canSendMail() {
    // The function is copied under the lock and called outside it, so a slow check never holds the
    // mutex.
    std::function<bool()> canSend;
    {
        std::lock_guard lock(gMutex);
        canSend = gCanSendMail;
    }
    return canSend ? canSend() : ShareActions::desktopCanSendMail();
}

void MailComposer::setCanSendMailForTesting(std::function<bool()> canSendMail) {
    std::lock_guard lock(gMutex);
    gCanSendMail = std::move(canSendMail);
}

void MailComposer::setMailComposeDelegate(std::weak_ptr<MailComposeDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void MailComposer::setToRecipients(const QStringList& recipients) {
    if (toRecipients_ == recipients) return;
    toRecipients_ = recipients;
    emit contentChanged();
}

void MailComposer::setSubject(const QString& subject) {
    if (subject_ == subject) return;
    subject_ = subject;
    emit contentChanged();
}

void MailComposer::setMessageBody(const QString& body) {
    if (body_ == body) return;
    body_ = body;
    emit contentChanged();
}

QUrl MailComposer::mailtoUrl() const {
    return ui::mailtoUrl(toRecipients_, subject_, body_);
}

void MailComposer::cancel() {
    finish(MailComposeResult::cancelled);
}

void MailComposer::send() {
    // Without this check, a late tap would open the mail application again even though finish
    // would ignore the result.
    if (finished_) return;
    if (QDesktopServices::openUrl(mailtoUrl())) {
        finish(MailComposeResult::sent);
    } else {
        finish(
            MailComposeResult::failed,
            MailComposeError{QStringLiteral("The desktop has no application to open the mail.")});
    }
}

void MailComposer::finish(MailComposeResult result, std::optional<MailComposeError> error) {
    // A second tap must not hand the message over twice or report twice.
    if (finished_) return;
    finished_ = true;
    emit finishedChanged();
    if (const auto delegate = delegate_.lock())
        delegate->mailComposerDidFinish(*this, result, error);
}

}  // namespace ui
