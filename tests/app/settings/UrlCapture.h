// Captures the links that code hands to the desktop, for the schemes given, while it lives.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

class UrlCapture : public QObject {
    Q_OBJECT
  public:
    explicit UrlCapture(QStringList schemes = {"https", "http", "mailto"})
        : schemes_(std::move(schemes)) {
        for (const QString& scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCapture() override {
        for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList opened;
    // Called as each link arrives, before it is recorded.
    std::function<void(const QUrl&)> onOpen;

  public slots:
    void open(const QUrl& url) {
        if (onOpen) onOpen(url);
        opened << url.toString(QUrl::FullyEncoded);
    }

  private:
    QStringList schemes_;
};
