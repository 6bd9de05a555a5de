// Opening a link with the desktop's application for it (a web page in the browser). The outcome is
// not reported: the callers have nothing to do when the desktop refuses.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace ui {

// The link as a URL, or nothing when the text does not form one: empty, not a valid URL, or
// relative (the desktop would take a bare word for a file in the working folder).
std::optional<QUrl> urlFromString(const QString& text);
void openUrl(const QUrl& url);

}  // namespace ui
