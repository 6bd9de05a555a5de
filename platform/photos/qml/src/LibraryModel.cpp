/*
 * A QML list model of the media files under a folder, newest first, filled off the main thread in
 * two passes: a scan by file name, then durations that open each video. reload bumps a generation
 * counter and posts both results to the main thread, where finishScan and finishDurations drop any
 * result whose generation is stale. classBegin registers the thumbnail image provider and holds
 * loading back until componentComplete, so filter and root settings from QML start a single
 * reload. data answers path, name, time, duration and a thumbnail URL for that provider.
 */
#include "LibraryModel.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

#include "ThumbnailProvider.h"
#include "foundation/MainQueue.h"
#include "foundation/WorkQueue.h"
#include "media/Asset.h"
#include "photos/Picker.h"

namespace photos {

namespace {

// Recurses while depth is below kMaxFolderDepth, starting at 0; matching files enter with duration
// -1, meaning not yet known.
void collect(const QString& folder, int depth, const QString& prefix,
             std::vector<LibraryModel::Entry>& out) {
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs |
                                                           QDir::NoDotAndDotDot | QDir::Readable);
    for (const QFileInfo& info : infos) {
        if (info.isDir()) {
            // Links to folders are not followed: no loops, and nothing outside the tree.
            if (depth < LibraryModel::kMaxFolderDepth && !info.isSymLink())
                collect(info.filePath(), depth + 1, prefix, out);
            continue;
        }
        // By name only: reading every file's contents would make a large folder slow to open.
        if (fileHasMimePrefix(info.filePath(), prefix, true)) out.push_back({info.absoluteFilePath(), info.lastModified(), -1});
    }
}

}  // namespace

LibraryModel::LibraryModel(QObject* parent) : QAbstractListModel(parent) {}

LibraryModel::~LibraryModel() = default;

void LibraryModel::setFilter(const QString& filter) {
    if (filter == filter_) return;
    filter_ = filter;
    emit filterChanged();
    reload();
}

void LibraryModel::setRootPath(const QString& path) {
    if (path == rootPath_) return;
    rootPath_ = path;
    emit rootPathChanged();
    reload();
}

QString LibraryModel::effectivePath() const {
    // The order is rootPath, then QV_PICKER_LIBRARY, then the standard Pictures folder for
    // "images" and Movies for any other filter. An empty result makes scan return no entries.
    if (!rootPath_.isEmpty()) return QDir::cleanPath(rootPath_);
    const QString fromEnvironment = qEnvironmentVariable("QV_PICKER_LIBRARY");
    if (!fromEnvironment.isEmpty()) return QDir::cleanPath(fromEnvironment);
    return QStandardPaths::writableLocation(filter_ == QLatin1String("images")
                                                ? QStandardPaths::PicturesLocation
                                                : QStandardPaths::MoviesLocation);
}

std::vector<LibraryModel::Entry> LibraryModel::scan(const QString& root, const QString& filter) {
    // Static and free of model state, so it runs on the worker. Newest first, ties by ascending
    // path, so equal times keep a fixed order.
    const bool images = filter == QLatin1String("images");
    std::vector<Entry> entries;
    if (!root.isEmpty())
        collect(root, 0, images ? QStringLiteral("image/") : QStringLiteral("video/"), entries);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
    });
    return entries;
}

std::vector<double> LibraryModel::durations(const std::vector<Entry>& entries) {
    std::vector<double> seconds;
    seconds.reserve(entries.size());
    for (const Entry& entry : entries) {
        const auto asset = media::Asset::fromPath(QFile::encodeName(entry.path).toStdString());
        // -1 marks a file that failed to load, which DurationTextRole shows as empty text.
        seconds.push_back(asset->loadError() ? -1.0 : asset->duration().toSeconds());
    }
    return seconds;
}

void LibraryModel::reload() {
    if (!completed_) return;
    // Every call gets a new generation, and only results carrying the latest one are applied.
    const int generation = ++generation_;
    if (!loading_) {
        loading_ = true;
        emit loadingChanged();
    }
    QPointer<LibraryModel> self(this);
    // The files show first; their durations, which open every file, follow.
    foundation::WorkQueue::shared().async([self, generation, root = effectivePath(),
                                           filter = filter_] {
        std::vector<Entry> entries = scan(root, filter);
        // A copy is kept because entries is moved to the main thread before the durations pass
        // reads the list.
        const std::vector<Entry> listed = entries;
        foundation::dispatchAsyncMain([self, generation, entries = std::move(entries)]() mutable {
            if (self) self->finishScan(generation, std::move(entries));
        });
        std::vector<double> seconds;
        // Images skip durations; the empty list still reaches finishDurations, which then only
        // ends loading.
        if (filter != QLatin1String("images")) seconds = durations(listed);
        foundation::dispatchAsyncMain([self, generation, seconds = std::move(seconds)] {
            if (self) self->finishDurations(generation, seconds);
        });
    });
}

void LibraryModel::finishScan(int generation, std::vector<Entry> entries) {
    if (generation != generation_) return;  // a newer read is on its way
    const int before = int(entries_.size());
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
    // countChanged only fires when the size actually changed across the reset.
    if (before != int(entries_.size())) emit countChanged();
}

void LibraryModel::finishDurations(int generation, const std::vector<double>& seconds) {
    if (generation != generation_) return;
    // Both lists come from the same scan, so position i matches; an empty model skips dataChanged,
    // since index(-1) would be invalid.
    if (seconds.size() == entries_.size() && !entries_.empty()) {
        for (size_t i = 0; i < seconds.size(); ++i) entries_[i].durationSeconds = seconds[i];
        emit dataChanged(index(0), index(int(entries_.size()) - 1),
                         {DurationRole, DurationTextRole});
    }
    // Loading ends here rather than in finishScan, so it covers both passes.
    loading_ = false;
    emit loadingChanged();
    emit loaded();
}

QVariant LibraryModel::resultAt(int row) const {
    if (row < 0 || row >= int(entries_.size())) return {};
    // Out-of-range rows give an invalid QVariant; otherwise a PickerResult wrapping a provider for
    // that file.
    return QVariant::fromValue(PickerResult{ItemProvider::forFile(entries_[size_t(row)].path)});
}

QString LibraryModel::pathAt(int row) const {
    if (row < 0 || row >= int(entries_.size())) return {};
    return entries_[size_t(row)].path;
}

int LibraryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    const Entry& entry = entries_[size_t(index.row())];
    switch (role) {
        case PathRole:
            return entry.path;
        case Qt::DisplayRole:
        case FileNameRole:
            return QFileInfo(entry.path).fileName();
        case ModifiedRole:
            return entry.modified;
        case DurationRole:
            return entry.durationSeconds;
        case DurationTextRole:
            return entry.durationSeconds < 0 ? QString() : durationText(entry.durationSeconds);
        case ThumbnailRole:
            return thumbnailUrl(entry.path);
        default:
            return {};
    }
}

QHash<int, QByteArray> LibraryModel::roleNames() const {
    return {{PathRole, "path"},
            {FileNameRole, "fileName"},
            {ModifiedRole, "modified"},
            {DurationRole, "duration"},
            {DurationTextRole, "durationText"},
            {ThumbnailRole, "thumbnail"}};
}

void LibraryModel::classBegin() {
    // The engine takes ownership of the provider, which is added only when none is registered
    // under that id yet.
    completed_ = false;
    if (QQmlEngine* engine = qmlEngine(this);
        engine && !engine->imageProvider(kThumbnailProviderId))
        engine->addImageProvider(kThumbnailProviderId, new ThumbnailProvider);
}

void LibraryModel::componentComplete() {
    completed_ = true;
    reload();
}

QString LibraryModel::durationText(double seconds) {
    // Rounds to the nearest second: 3725.6 gives "1:02:06", 59.5 gives "1:00" and 5 gives "0:05".
    const qint64 total = qint64(seconds + 0.5);
    const qint64 h = total / 3600, m = (total / 60) % 60, s = total % 60;
    const QString ss = QString("%1").arg(s, 2, 10, QChar('0'));
    if (h > 0) return QString("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(ss);
    return QString("%1:%2").arg(m).arg(ss);
}

QString LibraryModel::thumbnailUrl(const QString& path) {
    // The whole path is percent-encoded, slashes included, so it forms one URL segment; e.g. "/a
    // b.mp4" becomes "%2Fa%20b.mp4".
    return QStringLiteral("image://") + kThumbnailProviderId + "/" +
           QString::fromLatin1(QUrl::toPercentEncoding(path));
}

}  // namespace photos
