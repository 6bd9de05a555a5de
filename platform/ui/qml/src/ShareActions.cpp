/*
 * Lists and carries out share actions for a file or a text with desktop tools. actionsFor and
 * perform both read an environment snapshot: the test-set functions copied under a mutex, with
 * each empty one filled by its real default (the xdg-mime query, the FileManager1 D-Bus call,
 * QProcess::startDetached). Text mail goes through mailtoUrl; file mail goes through xdg-email
 * with an attachment.
 */
#include "ShareActions.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <mutex>

#include "MailComposer.h"

namespace ui {

namespace {

std::mutex gEnvironmentMutex;
ShareActions::Environment gEnvironment;

bool fileManagerShowItem(const QString& path) {
    auto bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    // Asking first avoids blocking on a call to a service nobody provides; the false result then
    // sends showInFolder to its fallback.
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(service).value()) {
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                       service, QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, left empty here.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Blocks at most 2000 ms; only a normal reply counts as shown, while an error or a timeout
    // gives false.
    return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

bool startDetachedProcess(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

ShareActions::Environment environment() {
    std::lock_guard lock(gEnvironmentMutex);
    ShareActions::Environment e = gEnvironment;
    if (!e.canSendMail) e.canSendMail = &ShareActions::desktopCanSendMail;
    if (!e.showInFileManager) e.showInFileManager = &fileManagerShowItem;
    if (!e.startDetached) e.startDetached = &startDetachedProcess;
    return e;
}

void copyFileToClipboard(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    auto* data = new QMimeData;
    data->setUrls({url});
    // File managers paste the file itself from this, not its path.
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArray("copy\n") + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace

void ShareActions::setEnvironment(Environment environment) {
    std::lock_guard lock(gEnvironmentMutex);
    gEnvironment = std::move(environment);
}

void ShareActions::resetEnvironment() {
    setEnvironment({});
}

QStringList ShareActions::actionsFor(const ShareItem& item) {
    // Asked once per call; the default may run xdg-mime and wait up to two seconds.
    const bool mail = environment().canSendMail();
    if (item.kind == ShareItem::Kind::file) {
        QStringList actions{"open", "showInFolder", "copy", "copyPath"};
        if (mail) actions << "email";
        return actions;
    }
    QStringList actions{"copy"};
    if (mail) actions << "email";
    // openLink appears only when firstLink finds an http or https URL with a host.
    if (firstLink(item.value).isValid()) actions << "openLink";
    return actions;
}

bool ShareActions::perform(const QString& action, const ShareItem& item) {
    const Environment env = environment();
    if (item.kind == ShareItem::Kind::file) {
        const QString& path = item.value;
        if (action == "open") return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        if (action == "showInFolder") {
            // When no file manager answers, the containing folder opens instead, without the file
            // selected.
            if (env.showInFileManager(path)) return true;
            return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        }
        if (action == "copy") {
            copyFileToClipboard(path);
            return true;
        }
        if (action == "copyPath") {
            QGuiApplication::clipboard()->setText(path);
            return true;
        }
        // Starts xdg-email detached; true means only that it started, not that a mail was written.
        if (action == "email") return env.startDetached("xdg-email", {"--attach", path});
        // Unknown ids, and text-only ones like openLink, fail for files.
        return false;
    }
    if (action == "copy") {
        QGuiApplication::clipboard()->setText(item.value);
        return true;
    }
    if (action == "email") return QDesktopServices::openUrl(mailtoWithBody(item.value));
    if (action == "openLink") return QDesktopServices::openUrl(firstLink(item.value));
    return false;
}

QUrl ShareActions::firstLink(const QString& text) {
    // The match stops at whitespace, angle brackets or a double quote, so a link written in quotes
    // or <> ends before the closing mark.
    static const QRegularExpression link(QStringLiteral(R"((https?://[^\s<>"]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = link.match(text);
    if (!match.hasMatch()) return {};
    const QUrl url(match.captured(1), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

QUrl ShareActions::mailtoWithBody(const QString& body) {
    // No recipients and no subject, so only ?body= follows mailto:.
    return mailtoUrl({}, {}, body);
}

bool ShareActions::desktopCanSendMail() {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/mailto")});
    // A handler query that hangs is killed after two seconds and counted as no mail support.
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return false;
    }
    const QString desktopFile = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // The output names a .desktop file, and that file must also exist in an applications folder to
    // count.
    if (desktopFile.isEmpty() || query.exitCode() != 0) return false;
    return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFile).isEmpty();
}

}  // namespace ui
