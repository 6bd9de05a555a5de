/*
 * Parses link text strictly into an absolute URL and hands URLs to the desktop's opener.
 */
#include "Links.h"

#include <QDesktopServices>

namespace ui {

std::optional<QUrl> urlFromString(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

void openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

}  // namespace ui
