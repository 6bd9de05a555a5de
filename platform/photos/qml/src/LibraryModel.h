// The photo picker's library: the video (or image) files under the user's Videos (or Pictures)
// folder and two levels of folders below it, so the application's own saved videos are among
// them; newest first. Read on a worker thread. Main thread.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>
#include <vector>

namespace photos {

class LibraryModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(PhotoLibraryModel)
    // "videos" or "images".
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    // The folder shown; empty = QV_PICKER_LIBRARY when set, else the user's Videos (Pictures)
    // folder.
    Q_PROPERTY(QString rootPath READ rootPath WRITE setRootPath NOTIFY rootPathChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

  public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        FileNameRole,
        ModifiedRole,
        DurationRole,      // seconds; -1 when unknown (and for images)
        DurationTextRole,  // "0:07", "1:02:03"; empty for images
        ThumbnailRole,     // an image source URL
    };
    static constexpr const char* kThumbnailProviderId = "pickerthumbnail";
    static constexpr int kMaxFolderDepth = 2;

    explicit LibraryModel(QObject* parent = nullptr);
    ~LibraryModel() override;

    QString filter() const { return filter_; }
    void setFilter(const QString& filter);
    QString rootPath() const { return rootPath_; }
    void setRootPath(const QString& path);
    // The folder that is read: rootPath, or its default.
    Q_INVOKABLE QString effectivePath() const;
    bool loading() const { return loading_; }

    // Reads the folder again; the rows change when the read is done.
    Q_INVOKABLE void reload();
    // A picker result (a PickerResult with its item provider) for a row; undefined when out of
    // range.
    Q_INVOKABLE QVariant resultAt(int row) const;
    Q_INVOKABLE QString pathAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    static QString durationText(double seconds);
    static QString thumbnailUrl(const QString& path);

  signals:
    void filterChanged();
    void rootPathChanged();
    void countChanged();
    void loadingChanged();
    // A read finished: the rows and their durations are in place.
    void loaded();

  public:
    struct Entry {
        QString path;
        QDateTime modified;
        double durationSeconds = -1;
    };
    // The files of a folder tree, newest first (by modification time, then by path), and the
    // durations of videos (-1 where a file does not open): blocking.
    static std::vector<Entry> scan(const QString& root, const QString& filter);
    static std::vector<double> durations(const std::vector<Entry>& entries);

  private:
    void finishScan(int generation, std::vector<Entry> entries);
    void finishDurations(int generation, const std::vector<double>& seconds);

    QString filter_ = QStringLiteral("videos");
    QString rootPath_;
    std::vector<Entry> entries_;
    bool loading_ = false;
    bool completed_ = true;  // false only between classBegin and componentComplete
    int generation_ = 0;
};

}  // namespace photos
