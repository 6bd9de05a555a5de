// Where the document dialog's picks arrive: each picked file is copied, on a worker thread and
// file to file, into a folder of its own in the inbox, so the application owns the copy and the
// user's file is never touched. The inbox lies outside the work folder, which the home screen
// empties, and is private to the user (mode 0700). Main thread.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantList>

namespace photos {

class DocumentInbox : public QObject {
    Q_OBJECT
    QML_ELEMENT

  public:
    using QObject::QObject;

    // <the application's temporary folder>/Inbox: next to the work folder "Videos", not in it.
    static QString inboxPath();

    // Copies the file at `url` if it is of `contentType` ("public.movie", "public.image"), then
    // emits pickedDocuments with the copy's path; false (and importFailed) when the file is of
    // another type or missing. A failed copy emits importFailed.
    Q_INVOKABLE bool importFile(const QUrl& url, const QString& contentType);
    // The name filters of a content type, for the dialog.
    Q_INVOKABLE QStringList nameFilters(const QString& contentType) const;

  signals:
    // The paths of the copies (one), on the main thread.
    void pickedDocuments(const QVariantList& urls);
    void importFailed(const QString& description);
};

}  // namespace photos
