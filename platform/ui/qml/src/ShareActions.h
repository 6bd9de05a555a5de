// What the share sheet offers for a file or a text, and doing it with the desktop's own tools
// (xdg-open, the file manager, the clipboard, the mail handler). Main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace ui {

struct ShareItem {
    enum class Kind { file, text };
    Kind kind = Kind::text;
    QString value;  // the file's path, or the text
};

class ShareActions {
  public:
    // The parts that reach outside the process; tests replace them.
    struct Environment {
        std::function<bool()> canSendMail;
        // Shows the file selected in the file manager; false when none answered.
        std::function<bool(const QString& path)> showInFileManager;
        std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    };
    static void setEnvironment(Environment environment);  // an empty member keeps the default
    static void resetEnvironment();

    // Action ids, in the order shown: file "open", "showInFolder", "copy", "copyPath", "email"
    // (when a mail handler exists); text "copy", "email", "openLink" (when the text holds a link).
    static QStringList actionsFor(const ShareItem& item);
    // False when the action does not fit the item or the desktop refused it. Whether a mail
    // handler exists is not asked again here: the caller offered "email" from actionsFor().
    static bool perform(const QString& action, const ShareItem& item);

    // The first web link in a text, or an empty URL.
    static QUrl firstLink(const QString& text);
    // mailto: with the body percent-encoded and line breaks as CRLF.
    static QUrl mailtoWithBody(const QString& body);
    // Whether the desktop names a mail handler whose .desktop file exists (2 s at most).
    static bool desktopCanSendMail();
};

}  // namespace ui
