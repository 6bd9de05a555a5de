/*
 * Drives the editing. loadVideo sets up a player item whose video composition calls filterFrame
 * for each frame, takes the first frame and renders one preview per filter from it. exportVideo
 * runs an export session, saves the finished file to the photo library, then counts saves to
 * choose between a review prompt and an interstitial ad. Answers arriving from media threads hold
 * weak or shared references and are posted to the main thread with dispatchAsyncMain before they
 * touch state or emit. The choices read by filterFrame are atomics. Instances must be owned
 * through adopt, since shared_from_this and weak_from_this are used throughout and the deleter
 * must run on the object's own thread.
 */
#include "EditViewModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include "AppConfiguration.h"
#include "ApplyFilter.h"
#include "CustomFiltersVendor.h"
#include "PreviewRenderer.h"
#include "VideoFileManager.h"
#include "foundation/Console.h"
#include "foundation/LocalizedStrings.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "imaging/Filter.h"
#include "media/ExportSession.h"
#include "media/ImageGenerator.h"
#include "ui/Application.h"
#include "ui/StoreReview.h"

namespace qv {

namespace {

// Keys of stored preferences; the target, file type and invert values are read back by the next
// constructor.
constexpr const char* kTargetTypeIndexKey = "targetTypeIndexKey";
constexpr const char* kFileTypeIndexKey = "fileTypeIndexKey";
constexpr const char* kIsInvertAreaKey = "isInvertAreaKey";
constexpr const char* kReviewCountKey = "reviewCountKey";
constexpr const char* kErrorTitle = "Error";

foundation::UserDefaults& defaults() { return foundation::UserDefaults::standard(); }

QString localized(const char* key) { return foundation::localizedString(QString::fromUtf8(key)); }

AlertTypes errorAlert(QString message) {
    return AlertTypes::defaultButton(QString::fromUtf8(kErrorTitle), std::move(message));
}

// Used only to log statuses other than failed and completed; the return after the switch covers a
// value outside the enum.
const char* statusText(media::ExportStatus status) {
    switch (status) {
        case media::ExportStatus::unknown: return "unknown";
        case media::ExportStatus::waiting: return "waiting";
        case media::ExportStatus::exporting: return "exporting";
        case media::ExportStatus::completed: return "completed";
        case media::ExportStatus::failed: return "failed";
        case media::ExportStatus::cancelled: return "cancelled";
    }
    return "unknown";
}

}  // namespace

// What one export keeps from its start to its end.
struct EditViewModel::ExportRun {
    // Kept so that the completion can read the status and the error.
    std::shared_ptr<media::ExportSession> exporter;
    QString outputUrl;
    // Invalidated by whichever completion handler runs; the timer itself holds only weak
    // references.
    std::shared_ptr<foundation::RepeatingTimer> timer;
    // Keeps the view model alive until the completion handlers have run, even if the screen has
    // let it go.
    std::shared_ptr<EditViewModel> owner;
};

// ---- making and releasing ----

std::shared_ptr<EditViewModel> EditViewModel::make() {
    return make(std::make_shared<ImageProcessor>());
}

std::shared_ptr<EditViewModel> EditViewModel::make(std::shared_ptr<ImageProcessor> imageProcessor) {
    return adopt(new EditViewModel(std::move(imageProcessor)));
}

std::shared_ptr<EditViewModel> EditViewModel::adopt(EditViewModel* model) {
    // Completions on media threads may hold the last reference; a QObject is destroyed on its own
    // thread.
    return std::shared_ptr<EditViewModel>(model, [](EditViewModel* m) {
        if (QThread::currentThread() == m->thread()) {
            delete m;
        } else {
            // Deleted with the task: on the main thread once it has run, or when the application
            // goes without running it.
            const std::shared_ptr<EditViewModel> owned(m, [](EditViewModel* p) { delete p; });
            // The empty task exists only to carry owned; dropping its last copy deletes the model.
            foundation::dispatchAsyncMain([owned] {});
        }
    });
}

EditViewModel::EditViewModel(std::shared_ptr<ImageProcessor> imageProcessor)
    : player_(std::make_shared<media::Player>(foundation::mainQueueExecutor())),
      selectedTargetType_(BlurTargetType::all),
      imageProcessor_(std::move(imageProcessor)) {
    // Read in this order; the values read are not written back.
    const auto stored = BlurTargetType::init(defaults().integerForKey(kTargetTypeIndexKey));
    // A stored value that no case accepts falls back to all.
    selectedTargetType_ = stored ? stored->rawValue() : int(BlurTargetType::all);
    // A stored file type other than 0 means an .mp4 file at export.
    fileType_ = defaults().integerForKey(kFileTypeIndexKey);
    isInvertArea_ = defaults().boolForKey(kIsInvertAreaKey);
}

EditViewModel::~EditViewModel() = default;

// ---- choices ----

BlurTargetType EditViewModel::selectedTargetType() const {
    return BlurTargetType(BlurTargetType::Case(selectedTargetType_.load()));
}

void EditViewModel::setSelectedTargetType(BlurTargetType type) {
    // exchange returns the old value, so the store and the comparison are one atomic step; the
    // preference is written even when it is unchanged.
    const bool changed = selectedTargetType_.exchange(type.rawValue()) != type.rawValue();
    defaults().setInteger(type.rawValue(), kTargetTypeIndexKey);
    defaults().synchronize();
    if (changed) emit selectedTargetTypeChanged();
}

void EditViewModel::setSelectedTargetTypeRawValue(int rawValue) {
    if (const auto type = BlurTargetType::init(rawValue)) setSelectedTargetType(*type);
}

FilterType EditViewModel::selectedFilterType() const {
    return FilterType(FilterType::Case(selectedFilterType_.load()));
}

void EditViewModel::setSelectedFilterType(FilterType type) {
    // Unlike the target type, file type and invert area, the filter choice is not stored.
    if (selectedFilterType_.exchange(type.rawValue()) != type.rawValue())
        emit selectedFilterTypeChanged();
}

void EditViewModel::setSelectedFilterTypeRawValue(int rawValue) {
    if (const auto type = FilterType::init(rawValue)) setSelectedFilterType(*type);
}

float EditViewModel::filterIntensity() const { return filterIntensity_.load(); }

void EditViewModel::setFilterIntensity(float intensity) {
    // The comparison is exact, so any different value emits, however small the change.
    if (filterIntensity_.exchange(intensity) != intensity) emit filterIntensityChanged();
}

void EditViewModel::setFileType(qint64 fileType) {
    const bool changed = fileType_ != fileType;
    fileType_ = fileType;
    defaults().setInteger(fileType, kFileTypeIndexKey);
    defaults().synchronize();
    if (changed) emit fileTypeChanged();
}

void EditViewModel::setIsInvertArea(bool invert) {
    const bool changed = isInvertArea_ != invert;
    isInvertArea_ = invert;
    defaults().setBool(invert, kIsInvertAreaKey);
    defaults().synchronize();
    if (changed) emit isInvertAreaChanged();
}

void EditViewModel::setIsConverting(bool converting) {
    if (isConverting_ == converting) return;
    isConverting_ = converting;
    emit isConvertingChanged();
}

void EditViewModel::setIsVideoProcessing(bool processing) {
    if (isVideoProcessing_ == processing) return;
    isVideoProcessing_ = processing;
    emit isVideoProcessingChanged();
}

void EditViewModel::setVideoProgress(float progress) {
    if (videoProgress_ == progress) return;
    videoProgress_ = progress;
    emit videoProgressChanged();
}

void EditViewModel::setIsShowShare(bool show) {
    if (isShowShare_ == show) return;
    isShowShare_ = show;
    emit isShowShareChanged();
}

void EditViewModel::setAlert(std::optional<AlertTypes> alert) {
    const bool had = alert_.has_value();
    alert_ = std::move(alert);
    // Emits when an alert is set or replaced and when one is cleared; clearing while none is held
    // emits nothing.
    if (had || alert_) emit alertChanged();
}

std::shared_ptr<ads::InterstitialAd> EditViewModel::interstitial() const {
    // interstitial_ is written under the same mutex in interstitialDidLoad; a copy is returned so
    // that the caller holds the ad outside the lock.
    std::lock_guard lock(interstitialMutex_);
    return interstitial_;
}

// ---- loading and the loop ----

void EditViewModel::loadVideo(const QString& path) {
    videoUrl_ = path;
    asset_ = media::Asset::fromPath(path.toStdString());
    // Custom filters are registered before the first frame, the previews or the composition can
    // ask for them.
    CustomFiltersVendor::registerFilters();
    extractFirstFrame(path);

    auto item = media::PlayerItem::make(asset_);
    // The composition captures only a weak reference, so the player item never keeps the model
    // alive, and frames pass through unchanged once the model is gone.
    std::weak_ptr<EditViewModel> weak = weak_from_this();
    item->setVideoComposition(media::VideoComposition::make(
        asset_, [weak](const std::shared_ptr<media::CompositionRequest>& request) {
            filterFrame(weak, request);
        }));
    player_->replaceCurrentItem(item);
    // Bound to this item: an item that is replaced stops playing and never reports its end again.
    player_->currentItem()->addPlayedToEndObserver([weak] {
        // Playback loops: each time the item reaches its end, it seeks to zero and plays again.
        if (auto self = weak.lock()) self->restartPlayback();
    });
    // Each load asks for a fresh interstitial ad.
    loadInterstitialAd();
}

void EditViewModel::restartPlayback() {
    player_->seek(media::Time::zero());
    player_->play();
}

// ---- the per-frame handler ----

void EditViewModel::filterFrame(const std::weak_ptr<EditViewModel>& owner,
                                const std::shared_ptr<media::CompositionRequest>& request) {
    const std::shared_ptr<EditViewModel> self = owner.lock();
    const imaging::Image& source = request->sourceImage();
    // Without a model the frame is still finished, with its source, so the composition always gets
    // an answer.
    if (!self) {
        request->finish(source);
        return;
    }
    // Each choice is read once, so a frame uses one consistent value of each.
    const BlurTargetType target = self->selectedTargetType();
    const FilterType filter = self->selectedFilterType();
    const float intensity = self->filterIntensity();

    const imaging::Rect extent = source.extent();
    // The filter runs over the whole frame; for target all its output is the answer, and the
    // source stands in if the filter produced nothing.
    const imaging::Image filtered = applyFilter(source, filter, intensity, extent.width, extent.height);
    if (target == BlurTargetType::all) {
        request->finish(filtered.isNull() ? source : filtered);
        return;
    }
    // Other targets limit the filter to a mask; an empty mask leaves the frame unfiltered.
    const imaging::Image mask = self->imageProcessor_->makeMaskImage(source, target);
    if (mask.isNull()) {
        request->finish(source);
        return;
    }
    imaging::Image result;
    // The blend takes the filtered image as input, the source as background and the mask to choose
    // between them. If the named filter cannot be made, result stays null and the source is used.
    if (auto blend = imaging::Filter::make("CIBlendWithMask")) {
        blend->setDefaults();
        blend->setValue(imaging::kInputImageKey, filtered);
        blend->setValue(imaging::kInputMaskImageKey, mask);
        blend->setValue(imaging::kInputBackgroundImageKey, source);
        result = blend->outputImage();
    }
    request->finish(result.isNull() ? source : result);
}

// ---- first frame and previews ----

void EditViewModel::extractFirstFrame(const QString& path) {
    // A second asset is opened from the same path for frame extraction, separate from asset_.
    auto generator = std::make_shared<media::ImageGenerator>(media::Asset::fromPath(path.toStdString()));
    generator->setAppliesPreferredTrackTransform(true);
    // Zero tolerances ask for the frame at exactly time zero rather than a nearby one.
    generator->setRequestedTimeToleranceBefore(media::Time::zero());
    generator->setRequestedTimeToleranceAfter(media::Time::zero());

    // A synchronous attempt comes first; the asynchronous request below runs only when it fails or
    // gives no image.
    auto image = generator->copyImage(media::Time::zero());
    auto self = shared_from_this();
    if (image.ok() && image.value()) {
        imaging::DisplayImage frame{image.value(), 1.0, imaging::ImageOrientation::up};
        // On either path the frame is stored and the previews are started on the main thread.
        foundation::dispatchAsyncMain([self, frame] {
            self->firstFrameImage_ = frame;
            self->generateFilterPreviews();
        });
        return;
    }
    // The completion keeps the generator until it has answered; the generator lets its worker go
    // when that last reference drops there.
    generator->generateImagesAsynchronously(
        {media::Time::zero()},
        [self, generator](media::Time, media::Result<media::ImageGenerator::Image> result,
                          media::Time) { self->handleAsyncFirstFrame(result); });
}

void EditViewModel::handleAsyncFirstFrame(
    const media::Result<std::shared_ptr<const imaging::Bitmap>>& result) {
    // The posted tasks capture a shared reference, which keeps the model alive until they run.
    auto self = shared_from_this();
    if (!result.ok()) {
        const QString description = QString::fromStdString(result.error().message);
        foundation::print(QStringLiteral("Error(") + foundation::debugDescription(description) +
                          QStringLiteral(")"));
        foundation::print(description);
        foundation::dispatchAsyncMain(
            [self] { self->showFrameExtractionFailed(QStringLiteral("Failed to extract video frame")); });
        return;
    }
    // A successful answer without an image gets its own message, with an ellipsis, apart from the
    // error case.
    if (result.value()) {
        imaging::DisplayImage frame{result.value(), 1.0, imaging::ImageOrientation::up};
        foundation::dispatchAsyncMain([self, frame] {
            self->firstFrameImage_ = frame;
            self->generateFilterPreviews();
        });
        return;
    }
    foundation::dispatchAsyncMain(
        [self] { self->showFrameExtractionFailed(QStringLiteral("Failed to extract video frame...")); });
}

void EditViewModel::showFrameExtractionFailed(const QString& message) {
    // Converting is turned off first, so the screen's refresh tied to that signal happens
    // alongside the alert.
    setIsConverting(false);
    setAlert(errorAlert(message));
}

void EditViewModel::generateFilterPreviews() {
    if (!firstFrameImage_) return;
    const imaging::DisplayImage thumbnail =
        resizedAspectFill(*firstFrameImage_, kThumbnailSize, kThumbnailSize);
    const imaging::Image source = imaging::Image::fromBitmap(thumbnail.bitmap);
    // The counter is shared with the render task and compared there against total.
    auto counter = std::make_shared<int>(0);
    auto self = shared_from_this();
    foundation::dispatchAsyncMain([self, source, thumbnail, counter] {
        self->renderFilterPreviews(source, thumbnail, counter, kPreviewCount);
    });
    // This is a watchdog: if converting is still on after kPreviewWatchdogSeconds, loading ends
    // with an alert. When the previews have already finished, it does nothing.
    foundation::dispatchAfterMain(kPreviewWatchdogSeconds, [self] { self->filterPreviewTimeout(); });
}

void EditViewModel::renderFilterPreviews(const imaging::Image& source,
                                         const imaging::DisplayImage& thumbnail,
                                         const std::shared_ptr<int>& counter, int total) {
    for (const FilterType filter : FilterType::allCases()) {
        // zoomBlur renders at the thumbnail's own size and every other filter at three times it.
        // Results are stored by raw value, so every raw value must lie below kPreviewCount.
        const double factor = filter == FilterType::zoomBlur ? 1.0 : 3.0;
        auto preview = applyPreviewFilter(filter, source, thumbnail, context_, 1.0f,
                                          factor * thumbnail.width(), factor * thumbnail.height());
        // A filter that yields no preview shows the plain thumbnail, so every slot holds a picture
        // once it has run.
        filterThumbnailImages_[std::size_t(filter.rawValue())] = preview ? *preview : thumbnail;
        // The signal and the end of converting come once, when the counter reaches total; until
        // then the watchdog keeps watching.
        if (++*counter == total) {
            emit filterThumbnailImagesChanged();
            setIsConverting(false);
        }
    }
}

void EditViewModel::filterPreviewTimeout() {
    if (!isConverting_) return;
    setIsConverting(false);
    setAlert(errorAlert(QStringLiteral("Failed to generate filter previews")));
}

// ---- export and save ----

void EditViewModel::exportVideo() {
    // A request made while an export runs is ignored.
    if (isVideoProcessing_) return;
    player_->pause();
    // The mask history is cleared so that the exported frames build their masks afresh.
    imageProcessor_->clearMaskHistory();
    setVideoProgress(0);
    setIsVideoProcessing(true);

    const auto item = player_->currentItem();
    std::shared_ptr<media::ExportSession> exporter;
    // The session needs a loaded asset, a path and a current item. Without any of them there is no
    // session, processing is turned back off and an error alert is shown.
    if (asset_ && videoUrl_ && item)
        exporter = media::ExportSession::make(asset_, media::kExportPreset1920x1080);
    if (!exporter) {
        foundation::debugPrint(QStringLiteral("Failed to prepare session"));
        setIsVideoProcessing(false);
        setAlert(errorAlert(localized("ExportSessionError")));
        return;
    }

    // The file type is read from the stored preference rather than fileType_, both here for the
    // extension and below for the output type: 0 gives .mov with QuickTime, anything else .mp4
    // with MPEG-4.
    const qint64 storedFileType = defaults().integerForKey(kFileTypeIndexKey);
    // A retry within the same second would get the name of the previous export, which is still
    // in the work folder and is never overwritten.
    const QString outputUrl = VideoFileManager::unusedUrl(VideoFileManager::makeOutputUrl(
        QFileInfo(*videoUrl_).fileName(),
        storedFileType != 0 ? QStringLiteral(".mp4") : QStringLiteral(".mov")));
    // The export uses the player item's composition, so filterFrame renders each exported frame
    // just as it does in the preview.
    exporter->setVideoComposition(item->videoComposition());
    exporter->setOutputPath(outputUrl.toStdString());
    exporter->setOutputFileType(defaults().integerForKey(kFileTypeIndexKey) != 0
                                    ? media::FileType::mpeg4
                                    : media::FileType::quickTimeMovie);

    auto run = std::make_shared<ExportRun>();
    run->exporter = exporter;
    run->outputUrl = outputUrl;
    run->owner = shared_from_this();
    std::weak_ptr<EditViewModel> weak = weak_from_this();
    std::weak_ptr<media::ExportSession> weakExporter = exporter;
    // Progress is polled on a timer; the weak references let the timer keep neither the model nor
    // the session alive, and it stops updating once either is gone.
    run->timer = foundation::RepeatingTimer::scheduled(kProgressInterval, [weak, weakExporter] {
        auto self = weak.lock();
        auto session = weakExporter.lock();
        if (self && session) self->setVideoProgress(session->progress());
    });
    // The paused preview's decoders and frames would sit beside the export's own, and a first
    // frame still on its way would take the handler between the export's frames.
    player_->suspend();
    // run is captured by value, which keeps the session, the timer and the model alive until the
    // completion runs.
    exporter->exportAsynchronously([run] { handleExportCompletion(run); });
}

void EditViewModel::handleExportCompletion(const std::shared_ptr<ExportRun>& run) {
    // Only failed and completed lead anywhere; any other status, such as cancelled, is only
    // logged.
    switch (run->exporter->status()) {
        case media::ExportStatus::failed:
            foundation::dispatchAsyncMain([run] { run->owner->handleExportFailure(run); });
            break;
        case media::ExportStatus::completed:
            // A completed export is saved to the photo library first, and only the save's result
            // is posted to the main thread.
            photos::PhotoLibrary::shared().saveVideo(
                run->outputUrl, [run](photos::PhotoLibrary::SaveResult result) {
                    foundation::dispatchAsyncMain(
                        [run, result] { run->owner->handleSaveCompletion(run, result); });
                });
            break;
        default:
            foundation::debugPrint(QString::fromUtf8(statusText(run->exporter->status())));
            break;
    }
}

void EditViewModel::handleExportFailure(const std::shared_ptr<ExportRun>& run) {
    // The timer is stopped and the suspended player resumed on both outcomes.
    run->timer->invalidate();
    player_->resume();
    setIsVideoProcessing(false);
    setVideoProgress(0);
    const auto error = run->exporter->error();
    const QString description = error ? QString::fromStdString(error->message) : QString();
    foundation::print(QStringLiteral("error: ") +
                      (error ? foundation::debugDescription(description) : QStringLiteral("nil")));
    // The session's own error text is shown when it has one, otherwise the localized generic
    // message.
    setAlert(errorAlert(error ? description : localized("ExportError")));
}

void EditViewModel::handleSaveCompletion(const std::shared_ptr<ExportRun>& run,
                                         const photos::PhotoLibrary::SaveResult& result) {
    run->timer->invalidate();
    player_->resume();
    // Progress goes to 1 and then back to 0, so an overlay that follows progress sees the end
    // before the reset.
    setVideoProgress(1.0f);
    setIsVideoProcessing(false);
    setVideoProgress(0);
    if (result.success) {
        // exportedVideoUrl_ is set before isShowShare changes, because the screen forwards that
        // signal as exportedVideoUrlChanged.
        exportedVideoUrl_ = run->outputUrl;
        savedLibraryPath_ = result.savedPath;
        setIsShowShare(true);
        didSaveVideo();
        return;
    }
    QString message;
    if (!result.error) {
        message = localized("SaveToPhotoLibraryError");
    } else if (result.error->code == photos::kErrorAccessUserDenied) {
        message = localized("PhotoAccessDeniedMessage");
    } else {
        message = result.error->localizedDescription;
    }
    setAlert(errorAlert(message));
}

// ---- after a save ----

void EditViewModel::didSaveVideo() {
    // The stored count is raised by one and read back; saves whose count is 1, 6, 11 and so on ask
    // for a review.
    const qint64 before = defaults().integerForKey(kReviewCountKey);
    defaults().setInteger(before + 1, kReviewCountKey);
    defaults().synchronize();
    qint64 count = defaults().integerForKey(kReviewCountKey);
    if (count % 5 == 1) {
        requestStoreReview();
        return;
    }
    count = defaults().integerForKey(kReviewCountKey);
    if (count < 2) return;
    // On other saves a loaded ad is presented from the key window's root controller, and without
    // such a window nothing at all happens. With no ad loaded, a review is requested instead.
    if (auto ad = interstitial()) {
        const auto window = ui::Application::currentKeyWindow();
        if (!window || !window->rootViewController) return;
        foundation::print(QStringLiteral("AppDelegate Ad"));
        ad->presentFromRootViewController(*window->rootViewController);
        return;
    }
    requestStoreReview();
}

void EditViewModel::requestStoreReview() {
    const auto& scenes = ui::Application::shared().connectedScenes;
    if (scenes.empty()) return;
    // Only the first connected scene is tried, and only when it is a window scene.
    const auto& scene = scenes.front();
    if (scene && scene->isWindowScene) ui::StoreReview::requestReview(scene);
}

void EditViewModel::loadInterstitialAd() {
    auto self = shared_from_this();
    ads::InterstitialAd::load(
        configurationValue(QStringLiteral("interstitialAdUnitId")), ads::Request(),
        [self](std::shared_ptr<ads::InterstitialAd> ad, std::optional<ads::AdError> error) {
            self->interstitialDidLoad(std::move(ad), error);
        });
}

void EditViewModel::interstitialDidLoad(std::shared_ptr<ads::InterstitialAd> ad,
                                        const std::optional<ads::AdError>& error) {
    // On error, any ad already held is kept.
    if (error) {
        foundation::print(error->localizedDescription);
        return;
    }
    std::lock_guard lock(interstitialMutex_);
    interstitial_ = std::move(ad);
    if (interstitial_) {
        // The model registers itself as the ad's delegate, so the dismissal reaches
        // adDidDismissFullScreenContent.
        interstitial_->setFullScreenContentDelegate(
            std::static_pointer_cast<ads::FullScreenContentDelegate>(shared_from_this()));
    }
}

// A shown ad is not reused: its dismissal loads the next one, which replaces interstitial_ when it
// arrives.
void EditViewModel::adDidDismissFullScreenContent(ads::FullScreenAd&) { loadInterstitialAd(); }

}  // namespace qv
