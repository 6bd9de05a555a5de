// The state and behaviour of one edited video: the looped preview with the hiding applied to every
// frame, the user's choices (three of them remembered between launches), the first frame and the
// filter previews, the export with its progress, the save to the video library and what follows it.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "AlertTypes.h"
#include "BlurTargetType.h"
#include "FilterType.h"
#include "ImageProcessor.h"
#include "ads/Ads.h"
#include "imaging/Context.h"
#include "imaging/DisplayImage.h"
#include "media/Asset.h"
#include "media/Player.h"
#include "media/Result.h"
#include "media/VideoComposition.h"
#include "photos/PhotoLibrary.h"

namespace foundation {
class RepeatingTimer;
}
namespace media {
class ExportSession;
}

namespace qv {

class EditViewModel : public QObject,
                      public ads::FullScreenContentDelegate,
                      public std::enable_shared_from_this<EditViewModel> {
    Q_OBJECT
    Q_PROPERTY(int selectedTargetType READ selectedTargetTypeRawValue WRITE
                   setSelectedTargetTypeRawValue NOTIFY selectedTargetTypeChanged)
    Q_PROPERTY(int selectedFilterType READ selectedFilterTypeRawValue WRITE
                   setSelectedFilterTypeRawValue NOTIFY selectedFilterTypeChanged)
    Q_PROPERTY(float filterIntensity READ filterIntensity WRITE setFilterIntensity NOTIFY
                   filterIntensityChanged)
    Q_PROPERTY(bool isConverting READ isConverting NOTIFY isConvertingChanged)
    Q_PROPERTY(qint64 fileType READ fileType WRITE setFileType NOTIFY fileTypeChanged)
    Q_PROPERTY(bool isVideoProcessing READ isVideoProcessing NOTIFY isVideoProcessingChanged)
    Q_PROPERTY(float videoProgress READ videoProgress NOTIFY videoProgressChanged)
    Q_PROPERTY(bool isShowShare READ isShowShare WRITE setIsShowShare NOTIFY isShowShareChanged)
    Q_PROPERTY(bool isInvertArea READ isInvertArea WRITE setIsInvertArea NOTIFY isInvertAreaChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)

public:
    static constexpr int kPreviewCount = FilterType::kCount;
    static constexpr double kThumbnailSize = 180;
    static constexpr double kPreviewWatchdogSeconds = 10;
    static constexpr double kProgressInterval = 0.02;

    // A new view model with the stored choices; owned through the pointer (released on the main
    // thread, whichever thread lets go of it last). Made on the main thread.
    static std::shared_ptr<EditViewModel> make();
    // With an engine of the caller's (tests, tools).
    static std::shared_ptr<EditViewModel> make(std::shared_ptr<ImageProcessor> imageProcessor);
    ~EditViewModel() override;

    // --- choices (main thread writes; the composition thread reads the first three) ---
    BlurTargetType selectedTargetType() const;
    void setSelectedTargetType(BlurTargetType type);
    FilterType selectedFilterType() const;
    void setSelectedFilterType(FilterType type);
    float filterIntensity() const;
    void setFilterIntensity(float intensity);
    qint64 fileType() const { return fileType_; }
    void setFileType(qint64 fileType);
    bool isInvertArea() const { return isInvertArea_; }
    void setIsInvertArea(bool invert);

    // --- state the view model publishes ---
    bool isConverting() const { return isConverting_; }
    bool isVideoProcessing() const { return isVideoProcessing_; }
    float videoProgress() const { return videoProgress_; }
    bool isShowShare() const { return isShowShare_; }
    void setIsShowShare(bool show);
    const std::optional<AlertTypes>& alert() const { return alert_; }
    void setAlert(std::optional<AlertTypes> alert);
    bool hasAlert() const { return alert_.has_value(); }
    Q_INVOKABLE void clearAlert() { setAlert(std::nullopt); }

    // --- what the screens and the export read ---
    const std::shared_ptr<media::Player>& player() const { return player_; }
    const std::shared_ptr<ImageProcessor>& imageProcessor() const { return imageProcessor_; }
    const std::array<std::optional<imaging::DisplayImage>, kPreviewCount>& filterThumbnailImages()
        const {
        return filterThumbnailImages_;
    }
    const std::optional<imaging::DisplayImage>& firstFrameImage() const { return firstFrameImage_; }
    const std::optional<QString>& exportedVideoUrl() const { return exportedVideoUrl_; }
    // Where the last save put the video in the library (for the share card).
    const std::optional<QString>& savedLibraryPath() const { return savedLibraryPath_; }
    const std::optional<QString>& videoUrl() const { return videoUrl_; }
    const std::shared_ptr<const media::Asset>& asset() const { return asset_; }
    std::shared_ptr<ads::InterstitialAd> interstitial() const;

    // --- operations ---
    // Loads the video at `path` (a file URL's path) and starts its looped preview.
    void loadVideo(const QString& path);
    void exportVideo();
    void didSaveVideo();
    void loadInterstitialAd();

    // The per-frame handler: finishes `request` exactly once, with the frame hidden as the owner's
    // current choices say, or with the source when the owner is gone or nothing can be made.
    static void filterFrame(const std::weak_ptr<EditViewModel>& owner,
                            const std::shared_ptr<media::CompositionRequest>& request);

    // Steps that the media layer reaches asynchronously; public so that their outcomes can be
    // driven directly.
    void extractFirstFrame(const QString& path);
    void handleAsyncFirstFrame(const media::Result<std::shared_ptr<const imaging::Bitmap>>& result);
    void generateFilterPreviews();
    void filterPreviewTimeout();

    // ads::FullScreenContentDelegate
    void adDidDismissFullScreenContent(ads::FullScreenAd& ad) override;

signals:
    void selectedTargetTypeChanged();
    void selectedFilterTypeChanged();
    void filterIntensityChanged();
    void isConvertingChanged();
    void fileTypeChanged();
    void isVideoProcessingChanged();
    void videoProgressChanged();
    void isShowShareChanged();
    void isInvertAreaChanged();
    void alertChanged();
    // Emitted when the previews have been stored (also by a later run without the overlay).
    void filterThumbnailImagesChanged();

private:
    struct ExportRun;

    explicit EditViewModel(std::shared_ptr<ImageProcessor> imageProcessor);
    static std::shared_ptr<EditViewModel> adopt(EditViewModel* model);

    int selectedTargetTypeRawValue() const { return selectedTargetType().rawValue(); }
    void setSelectedTargetTypeRawValue(int rawValue);
    int selectedFilterTypeRawValue() const { return selectedFilterType().rawValue(); }
    void setSelectedFilterTypeRawValue(int rawValue);
    void setIsConverting(bool converting);
    void setIsVideoProcessing(bool processing);
    void setVideoProgress(float progress);

    void restartPlayback();
    void renderFilterPreviews(const imaging::Image& source, const imaging::DisplayImage& thumbnail,
                              const std::shared_ptr<int>& counter, int total);
    void showFrameExtractionFailed(const QString& message);
    static void handleExportCompletion(const std::shared_ptr<ExportRun>& run);
    void handleExportFailure(const std::shared_ptr<ExportRun>& run);
    void handleSaveCompletion(const std::shared_ptr<ExportRun>& run,
                              const photos::PhotoLibrary::SaveResult& result);
    void requestStoreReview();
    void interstitialDidLoad(std::shared_ptr<ads::InterstitialAd> ad,
                             const std::optional<ads::AdError>& error);

    const std::shared_ptr<media::Player> player_;
    std::optional<AlertTypes> alert_;
    // Read by the composition thread at every frame.
    std::atomic<int> selectedTargetType_;
    std::atomic<int> selectedFilterType_{FilterType::pixellate};
    std::atomic<float> filterIntensity_{0.3f};
    bool isConverting_ = true;
    qint64 fileType_ = 0;
    bool isVideoProcessing_ = false;
    float videoProgress_ = 0;
    bool isShowShare_ = false;
    bool isInvertArea_ = false;
    std::array<std::optional<imaging::DisplayImage>, kPreviewCount> filterThumbnailImages_;
    std::optional<QString> exportedVideoUrl_;
    std::optional<QString> savedLibraryPath_;
    std::shared_ptr<const media::Asset> asset_;
    const std::shared_ptr<ImageProcessor> imageProcessor_;
    imaging::Context context_;
    std::optional<imaging::DisplayImage> firstFrameImage_;
    std::optional<QString> videoUrl_;
    // Written where the advertisement's load completes.
    mutable std::mutex interstitialMutex_;
    std::shared_ptr<ads::InterstitialAd> interstitial_;
};

}  // namespace qv
