// The edit view model without an export: stored choices, the per-frame handler, loading with its
// loop, the first frame and the previews, and what follows a save.
#include <QFile>
#include <QSettings>

#include "EditTestSupport.h"
#include "EditViewModel.h"
#include "imaging/Context.h"
#include "imaging/Filter.h"
#include "media/VideoComposition.h"
#include "ApplyFilter.h"

using namespace edittest;
using qv::BlurTargetType;
using qv::EditViewModel;
using qv::FilterType;

namespace {

// Detection answers chosen by the test.
class ScriptedDetection final : public qv::SubjectDetection {
public:
    // One scripted answer serves the face, text-rectangle and recognised-text queries alike, so a
    // test sets it once whatever subject it selects. An empty vector means a frame where nothing
    // was found, and nullopt means the detection failed; with inversion on, the handler treats
    // these two differently.
    std::optional<std::vector<imaging::Rect>> faces;
    std::optional<std::vector<imaging::Rect>> faceRectangles(const imaging::Bitmap&) override { return faces; }
    std::optional<std::vector<imaging::Rect>> textRectangles(const imaging::Bitmap&) override { return faces; }
    std::optional<std::vector<imaging::Rect>> recognizedText(const imaging::Bitmap&) override { return faces; }
    // Landmarks and the person mask always come back as failed; only the rectangle answers above
    // are set by the tests.
    std::optional<std::vector<imaging::FaceFeature>> faceFeatures(const imaging::Bitmap&) override {
        return std::nullopt;
    }
    std::optional<qv::GreyMask> personMask(const imaging::Bitmap&) override { return std::nullopt; }
};

// Builds a frame with a ramp in channel 0 across x, a ramp in channel 1 down y, and a 4-pixel
// checkerboard in channel 2, fully opaque. The checkerboard gives the filters fine detail to
// change. For w = 160 and x = 80, channel 0 is 80 * 255 / 159 = 128. Width and height must each be
// at least 2 so that w - 1 and h - 1 are not zero.
std::shared_ptr<const imaging::Bitmap> gradientFrame(int w, int h) {
    auto b = std::make_shared<imaging::Bitmap>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each pixel is four bytes reached through at(x, y), and the frame is written in place
            // before it is handed out as const.
            std::uint8_t* p = b->at(x, y);
            p[0] = std::uint8_t(x * 255 / (w - 1));
            p[1] = std::uint8_t(y * 255 / (h - 1));
            p[2] = std::uint8_t(((x / 4 + y / 4) % 2) * 255);
            p[3] = 255;
        }
    return b;
}

// One static context is reused by every render in the process. A failed render gives a default
// bitmap, so later comparisons fail on its content and nothing throws here.
imaging::Bitmap render(const imaging::Image& image, int w, int h) {
    static imaging::Context context;
    auto bitmap = context.render(image, imaging::Rect{0, 0, double(w), double(h)});
    return bitmap ? *bitmap : imaging::Bitmap();
}

// Mean absolute difference per channel over a rectangle (top-down pixel rows).
double meanDifference(const imaging::Bitmap& a, const imaging::Bitmap& b, int x0, int y0, int x1, int y1) {
    // The rectangle is half-open, [x0, x1) by [y0, y1), and must not be empty. Only the first
    // three channels are summed, so alpha is ignored. If every pixel differs by 6 in one channel
    // only, the mean is 6 / 3 = 2.
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// Wraps the frame as a request at time zero with the frame's own size, which is what the per-frame
// handler is given during playback or export.
std::shared_ptr<media::CompositionRequest> requestFor(const std::shared_ptr<const imaging::Bitmap>& frame) {
    return std::make_shared<media::CompositionRequest>(imaging::Image::fromBitmap(frame), media::Time::zero(),
                                                       media::Size{frame->width, frame->height});
}

// Blocks until the request is finished. An error result becomes a null image, which renders as an
// empty bitmap rather than aborting the test.
imaging::Image finishedImage(const std::shared_ptr<media::CompositionRequest>& request) {
    auto result = request->wait();
    return result.ok() ? result.value() : imaging::Image();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stored choices

class StoredChoicesTest : public Sandbox {};

// Out-of-range indices such as 100 and -1, and a missing key, all fall back to `all`. A missing
// file type falls back to 0, and a missing inversion falls back to false.
TEST_F(StoredChoicesTest, ANewViewModelStartsFromTheStoredChoices) {
    struct Case {
        std::optional<qint64> targetIndex;
        BlurTargetType expectedTarget;
        std::optional<qint64> fileTypeIndex;
        qint64 expectedFileType;
        std::optional<bool> invert;
    };
    const Case cases[] = {
        {4, BlurTargetType::textFast, 5, 5, true},
        {0, BlurTargetType::face, 1, 1, false},
        {7, BlurTargetType::all, 0, 0, std::nullopt},
        {100, BlurTargetType::all, std::nullopt, 0, std::nullopt},
        {-1, BlurTargetType::all, std::nullopt, 0, std::nullopt},
        {std::nullopt, BlurTargetType::all, std::nullopt, 0, std::nullopt},  // the registered 6
    };
    auto& defaults = foundation::UserDefaults::standard();
    for (const Case& c : cases) {
        // -999 marks in the trace the case with no stored index.
        SCOPED_TRACE(c.targetIndex ? *c.targetIndex : -999);
        // All three keys are cleared before each case so a value set by the previous case cannot
        // leak in; the registered default stays in place.
        for (const char* key : {"targetTypeIndexKey", "fileTypeIndexKey", "isInvertAreaKey"})
            defaults.removeObject(key);
        if (c.targetIndex) defaults.setInteger(*c.targetIndex, "targetTypeIndexKey");
        if (c.fileTypeIndex) defaults.setInteger(*c.fileTypeIndex, "fileTypeIndexKey");
        if (c.invert) defaults.setBool(*c.invert, "isInvertAreaKey");
        // A new view model is made for each case because the stored choices are read when it is
        // built.
        auto vm = EditViewModel::make(std::make_shared<qv::ImageProcessor>(std::make_unique<ScriptedDetection>()));
        EXPECT_EQ(vm->selectedTargetType(), c.expectedTarget);
        EXPECT_EQ(vm->fileType(), c.expectedFileType);
        EXPECT_EQ(vm->isInvertArea(), c.invert.value_or(false));
        // Neither the filter nor the intensity is remembered.
        EXPECT_EQ(vm->selectedFilterType(), FilterType::pixellate);
        EXPECT_FLOAT_EQ(vm->filterIntensity(), 0.3f);
        // Before any video is loaded the model already reports that it is converting.
        EXPECT_TRUE(vm->isConverting());
        // What was read is not written back.
        EXPECT_EQ(QSettings(QString::fromStdString(path("defaults.ini")), QSettings::IniFormat)
                      .contains("targetTypeIndexKey"),
                  c.targetIndex.has_value());
    }
}

// Eyes is stored as index 1, as the reads below show.
TEST_F(StoredChoicesTest, EveryAssignmentIsWrittenAndSynchronisedAlsoWhenUnchanged) {
    auto vm = EditViewModel::make(std::make_shared<qv::ImageProcessor>(std::make_unique<ScriptedDetection>()));
    vm->setSelectedTargetType(BlurTargetType::eyes);
    vm->setFileType(5);
    vm->setIsInvertArea(true);
    vm->setSelectedFilterType(FilterType::sepia);
    vm->setFilterIntensity(0.9f);
    // Another reader of the same file sees the values at once: they were synchronised.
    const QString file = QString::fromStdString(path("defaults.ini"));
    {
        // A second instance reads the file itself, so it sees only what the setters have already
        // written and synchronised.
        foundation::UserDefaults other(file);
        EXPECT_EQ(other.integerForKey("targetTypeIndexKey"), 1);
        EXPECT_EQ(other.integerForKey("fileTypeIndexKey"), 5);
        EXPECT_TRUE(other.boolForKey("isInvertAreaKey"));
    }
    // The same values again are written again.
    {
        // Removing the keys through another instance and synchronising empties them in the file.
        // After that, the values can reach the file again only if each setter writes and
        // synchronises even though its value has not changed.
        foundation::UserDefaults other(file);
        for (const char* key : {"targetTypeIndexKey", "fileTypeIndexKey", "isInvertAreaKey"})
            other.removeObject(key);
        other.synchronize();
    }
    foundation::UserDefaults::standard().synchronize();
    vm->setSelectedTargetType(BlurTargetType::eyes);
    vm->setFileType(5);
    vm->setIsInvertArea(true);
    foundation::UserDefaults other(file);
    EXPECT_EQ(other.integerForKey("targetTypeIndexKey"), 1);
    EXPECT_EQ(other.integerForKey("fileTypeIndexKey"), 5);
    EXPECT_TRUE(other.boolForKey("isInvertAreaKey"));

    // The next view model takes the subject, file type and inversion, but not the filter.
    auto next = EditViewModel::make(std::make_shared<qv::ImageProcessor>(std::make_unique<ScriptedDetection>()));
    // Values are read from the file left by the setters above; the filter and intensity are back
    // at their fixed starting values.
    EXPECT_EQ(next->selectedTargetType(), BlurTargetType::eyes);
    EXPECT_EQ(next->fileType(), 5);
    EXPECT_TRUE(next->isInvertArea());
    EXPECT_EQ(next->selectedFilterType(), FilterType::pixellate);
    EXPECT_FLOAT_EQ(next->filterIntensity(), 0.3f);
}

// ---------------------------------------------------------------------------------------------
// The per-frame handler

class FilterFrameTest : public Sandbox {
protected:
    // Keeps a raw pointer to the detection before ownership moves into the processor, so tests can
    // change the scripted answers between frames. The pointer stays usable while processor_ owns
    // the detection.
    void SetUp() override {
        Sandbox::SetUp();
        auto detection = std::make_unique<ScriptedDetection>();
        detection_ = detection.get();
        processor_ = std::make_shared<qv::ImageProcessor>(std::move(detection));
        vm_ = EditViewModel::make(processor_);
    }
    // Runs the per-frame handler on a fresh request, waits for it to finish and renders the result
    // at the frame's size. This is the path a video composition takes for each frame.
    imaging::Bitmap compose(const std::shared_ptr<const imaging::Bitmap>& frame) {
        auto request = requestFor(frame);
        EditViewModel::filterFrame(vm_, request);
        return render(finishedImage(request), frame->width, frame->height);
    }
    // The reference for a frame filtered everywhere: the currently selected filter applied to the
    // whole frame at the given intensity, with no detection or mask.
    imaging::Bitmap filteredWhole(const std::shared_ptr<const imaging::Bitmap>& frame, float intensity) {
        return render(qv::applyFilter(imaging::Image::fromBitmap(frame), vm_->selectedFilterType(), intensity,
                                      frame->width, frame->height),
                      frame->width, frame->height);
    }

    ScriptedDetection* detection_ = nullptr;
    std::shared_ptr<qv::ImageProcessor> processor_;
    std::shared_ptr<EditViewModel> vm_;
};

// The frame must first differ from its filtered form by more than 5 per channel on average. With
// the 1.0 tolerance used below, this keeps the source and filtered expectations from both matching
// one output.
TEST_F(FilterFrameTest, WhatEachFrameComesBackAs) {
    const auto frame = gradientFrame(160, 120);
    const imaging::Bitmap source = render(imaging::Image::fromBitmap(frame), 160, 120);
    const imaging::Bitmap filtered = filteredWhole(frame, 0.3f);
    ASSERT_GT(meanDifference(source, filtered, 0, 0, 160, 120), 5.0) << "the filter must change the frame";

    enum class Expect { source, filtered };
    struct Case {
        const char* name;
        BlurTargetType target;
        bool invert;
        std::optional<std::vector<imaging::Rect>> found;
        Expect whole;
    };
    // `all` filters the whole frame whether or not it is inverted. For faces, finding nothing
    // leaves the source unless inverted, in which case everything is filtered; a failed detection
    // leaves the source even when inverted.
    const Case cases[] = {
        {"all", BlurTargetType::all, false, std::vector<imaging::Rect>{}, Expect::filtered},
        {"all inverted", BlurTargetType::all, true, std::vector<imaging::Rect>{}, Expect::filtered},
        {"nothing found", BlurTargetType::face, false, std::vector<imaging::Rect>{}, Expect::source},
        {"nothing found, inverted", BlurTargetType::face, true, std::vector<imaging::Rect>{}, Expect::filtered},
        {"detection failed", BlurTargetType::face, false, std::nullopt, Expect::source},
        {"detection failed, inverted", BlurTargetType::face, true, std::nullopt, Expect::source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the history first keeps one case's masks out of the next case. It also gives
        // the null check on prev1MaskImage its meaning.
        processor_->clearMaskHistory();
        vm_->setIsInvertArea(c.invert);
        vm_->setSelectedTargetType(c.target);
        detection_->faces = c.found;
        const imaging::Bitmap out = compose(frame);
        const imaging::Bitmap& expected = c.whole == Expect::source ? source : filtered;
        EXPECT_LT(meanDifference(out, expected, 0, 0, 160, 120), 1.0);
        // `all` never touches the engine's history.
        if (c.target == BlurTargetType::all) {
            EXPECT_TRUE(processor_->prev1MaskImage().isNull());
        }
    }
}

TEST_F(FilterFrameTest, AFoundRegionIsFilteredAndTheRestIsNot) {
    const auto frame = gradientFrame(320, 240);
    const imaging::Bitmap source = render(imaging::Image::fromBitmap(frame), 320, 240);
    const imaging::Bitmap filtered = filteredWhole(frame, 0.3f);
    vm_->setSelectedTargetType(BlurTargetType::textFast);  // rectangles: hard inner edges
    // Normalised, origin at the lower left: pixels x 96..224, rows (top-down) 84..156.
    detection_->faces = std::vector<imaging::Rect>{{0.3, 0.35, 0.4, 0.3}};
    const imaging::Bitmap out = compose(frame);
    // The inner rectangle keeps 14 pixels from the region's left and right edges (96 and 224) and
    // 11 rows from its top and bottom (84 and 156). The two corner rectangles lie well outside the
    // region.
    EXPECT_LT(meanDifference(out, filtered, 110, 95, 210, 145), 2.0);
    EXPECT_LT(meanDifference(out, source, 0, 0, 60, 40), 1.0);
    EXPECT_LT(meanDifference(out, source, 270, 200, 320, 240), 1.0);
    // A region that was found leaves its mask in the engine's history.
    EXPECT_FALSE(processor_->prev1MaskImage().isNull());
}

// No reload or rebuild happens between these calls, so each compose picks up the intensity and
// filter set just before it.
TEST_F(FilterFrameTest, TheIntensityAndFilterAreReadAtEachFrame) {
    const auto frame = gradientFrame(160, 120);
    vm_->setSelectedTargetType(BlurTargetType::all);
    for (const float intensity : {0.05f, 0.6f, 1.0f}) {
        vm_->setFilterIntensity(intensity);
        EXPECT_LT(meanDifference(compose(frame), filteredWhole(frame, intensity), 0, 0, 160, 120), 1.0)
            << intensity;
    }
    vm_->setSelectedFilterType(FilterType::sepia);
    EXPECT_LT(meanDifference(compose(frame), filteredWhole(frame, 1.0f), 0, 0, 160, 120), 1.0);
}

TEST_F(FilterFrameTest, SourceComesBackWithoutOwnerOrFilter) {
    const auto frame = gradientFrame(64, 48);
    const imaging::Bitmap source = render(imaging::Image::fromBitmap(frame), 64, 48);
    // The custom filter is not registered yet: `triangle` gives nothing, so the frame is unfiltered.
    vm_->setSelectedTargetType(BlurTargetType::all);
    vm_->setSelectedFilterType(FilterType::triangle);
    // This guards the premise. If the filter had already been registered in this process, the
    // unfiltered expectation would not hold.
    ASSERT_FALSE(imaging::Filter::make("TriangleFilter"));
    EXPECT_LT(meanDifference(compose(frame), source, 0, 0, 64, 48), 0.5);

    // Once the view model is gone, every request is finished with its source.
    vm_->setSelectedFilterType(FilterType::pixellate);
    // filterFrame takes the view model through a weak pointer, so a composition that outlives the
    // model can still call it.
    std::weak_ptr<EditViewModel> gone = vm_;
    vm_.reset();
    ASSERT_TRUE(gone.expired());
    auto request = requestFor(frame);
    EditViewModel::filterFrame(gone, request);
    EXPECT_EQ(finishedImage(request), request->sourceImage());
}

// The composition renders frames in bands of rows: every filter must come out of it as from one
// render of the whole frame, with no seam where two bands meet. A filter may sum its floats in
// another order for another rectangle, which can move a value by one step of 255, no more. (The
// custom filter stays unregistered here: another case counts on that.)
TEST_F(FilterFrameTest, EveryFilterLooksTheSameRenderedInBands) {
    // 1001 rows cannot be split into bands of equal height, so a seam at an uneven band edge would
    // show. Each row is compared over w * 4 bytes, alpha included.
    const int w = 96, h = 1001;  // bands of unequal height
    const auto frame = gradientFrame(w, h);
    // The handler holds only a weak pointer, so the composition does not keep the view model
    // alive.
    std::weak_ptr<EditViewModel> weak = vm_;
    auto composition = media::VideoComposition::make(
        nullptr, [weak](const std::shared_ptr<media::CompositionRequest>& r) { EditViewModel::filterFrame(weak, r); });
    vm_->setSelectedTargetType(BlurTargetType::all);
    vm_->setFilterIntensity(0.6f);
    int checked = 0;
    for (const FilterType filter : FilterType::allCases()) {
        // Filters that cannot be made are skipped and not counted. The final count shows which
        // ones were left out.
        if (!imaging::Filter::make(filter.ciFilterName())) continue;
        SCOPED_TRACE(filter.ciFilterName());
        vm_->setSelectedFilterType(filter);
        // The factory gives the composition an output bitmap of the frame's size, which it fills
        // band by band.
        auto banded = composition->composeFrame(frame, media::Time::zero(),
                                                [&] { return std::make_shared<imaging::Bitmap>(w, h); });
        ASSERT_TRUE(banded) << banded.error().message;
        const imaging::Bitmap whole = compose(frame);
        // The largest byte difference and its row are kept for the failure message. With the limit
        // at 1, one step of 255 is allowed.
        int worst = 0, worstRow = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 4; ++x) {
                const int d = std::abs(int((*banded)->row(y)[x]) - int(whole.row(y)[x]));
                if (d > worst) worst = d, worstRow = y;
            }
        EXPECT_LE(worst, 1) << "worst at row " << worstRow;
        ++checked;
    }
    // kCount - 1 allows for only the unregistered custom filter to be skipped.
    EXPECT_GE(checked, FilterType::kCount - 1);  // all but the custom filter
}

// ---------------------------------------------------------------------------------------------
// Loading, the first frame and the previews

class LoadingTest : public Sandbox {
protected:
    std::shared_ptr<EditViewModel> makeModel() {
        return EditViewModel::make(std::make_shared<qv::ImageProcessor>(std::make_unique<ScriptedDetection>()));
    }
};

// The clip is 160x120 at 10 frames per second for 0.6 s, which is 6 frames.
TEST_F(LoadingTest, LoadingRegistersTheFilterStoresAllPreviewsAndLoops) {
    const std::string clip = path("clip.mp4");
    mediatest::ffmpeg("-f lavfi -i testsrc2=s=160x120:r=10:d=0.6 -c:v libx264 -pix_fmt yuv420p", clip);
    auto vm = makeModel();
    // The custom filter is unregistered before the load and registered by the time loadVideo
    // returns. No waiting happens between the two checks.
    ASSERT_FALSE(imaging::Filter::make("TriangleFilter"));

    // isConverting turns false exactly when the 23rd preview is stored.
    std::vector<int> storedWhenDone;
    // Counts the filled preview slots at every change of isConverting. Getting exactly one change,
    // seen with all 23 slots filled, means the flag drops only after the last preview is stored.
    QObject::connect(vm.get(), &EditViewModel::isConvertingChanged, [&] {
        int stored = 0;
        for (const auto& slot : vm->filterThumbnailImages()) stored += slot.has_value();
        storedWhenDone.push_back(stored);
    });
    vm->loadVideo(QString::fromStdString(clip));
    EXPECT_TRUE(imaging::Filter::make("TriangleFilter"));
    ASSERT_TRUE(waitUntil([&] { return !vm->isConverting(); }));
    EXPECT_EQ(storedWhenDone, std::vector<int>{23});
    for (const auto& slot : vm->filterThumbnailImages()) {
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(slot->bitmap->width, 180);
        EXPECT_EQ(slot->bitmap->height, 180);
    }
    // The first frame keeps the source width of 160; the previews are 180 square.
    ASSERT_TRUE(vm->firstFrameImage());
    EXPECT_EQ(vm->firstFrameImage()->bitmap->width, 160);
    EXPECT_FALSE(vm->hasAlert());

    // Playback loops: the item's end seeks to zero and plays on, without anyone asking.
    auto item = vm->player()->currentItem();
    int ends = 0;
    item->addPlayedToEndObserver([&] { ++ends; });
    vm->player()->play();
    ASSERT_TRUE(waitUntil([&] { return ends >= 2; }, 15000));
    EXPECT_EQ(vm->player()->rate(), 1.0f);

    // Once the view model is gone (the preview watchdog holds it for its 10 s), the end of the item
    // changes nothing: the player stays at the end.
    auto player = vm->player();
    std::weak_ptr<EditViewModel> weak = vm;
    vm.reset();
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, 15000));
    const int endsBefore = ends;
    ASSERT_TRUE(waitUntil([&] { return ends > endsBefore; }, 15000));
    runFor(200);
    EXPECT_EQ(player->rate(), 0.0f);
}

// Loading the same clip again must rebuild the item and the previews without the converting
// overlay. Slot 0 getting a different bitmap pointer shows the previews were redone.
TEST_F(LoadingTest, ASecondAppearanceRebuildsWithoutOverlayOrAlert) {
    const std::string clip = path("clip.mp4");
    mediatest::ffmpeg("-f lavfi -i testsrc2=s=96x64:r=10:d=0.5 -c:v libx264 -pix_fmt yuv420p", clip);
    auto vm = makeModel();
    vm->loadVideo(QString::fromStdString(clip));
    ASSERT_TRUE(waitUntil([&] { return !vm->isConverting(); }));
    const auto firstItem = vm->player()->currentItem();
    const auto firstPreview = vm->filterThumbnailImages()[0]->bitmap;
    int convertingChanges = 0;
    QObject::connect(vm.get(), &EditViewModel::isConvertingChanged, [&] { ++convertingChanges; });

    vm->loadVideo(QString::fromStdString(clip));
    ASSERT_TRUE(waitUntil([&] { return vm->filterThumbnailImages()[0]->bitmap != firstPreview; }));
    EXPECT_NE(vm->player()->currentItem(), firstItem);
    EXPECT_EQ(convertingChanges, 0);
    EXPECT_FALSE(vm->isConverting());
    EXPECT_FALSE(vm->hasAlert());
    // Its watchdog finds the work done and says nothing.
    vm->filterPreviewTimeout();
    EXPECT_FALSE(vm->hasAlert());
}

// The check passes only if the clip's rotation is applied to the extracted frame: both the 32x64
// size and the red corner are judged upright.
TEST_F(LoadingTest, TheFirstFrameOfARotatedVideoIsUpright) {
    const std::string clip = path("rotated.mp4");
    mediatest::makeMarkerClip(clip, 90);
    auto vm = makeModel();
    vm->loadVideo(QString::fromStdString(clip));
    ASSERT_TRUE(waitUntil([&] { return vm->firstFrameImage().has_value(); }));
    EXPECT_EQ(vm->firstFrameImage()->bitmap->width, 32);
    EXPECT_EQ(vm->firstFrameImage()->bitmap->height, 64);
    EXPECT_EQ(mediatest::redCorner(*vm->firstFrameImage()->bitmap), mediatest::Corner::topRight);
}

// A text file with a video extension gives an error. A null bitmap handed to the first-frame
// handler gives neither an image nor an error. A direct watchdog call stands in for previews that
// came too late. Each case uses a fresh model.
TEST_F(LoadingTest, FirstFrameFailuresAndTheWatchdogEachShowTheirAlert) {
    struct Case {
        const char* name;
        std::function<void(EditViewModel&)> act;
        QString message;
    };
    const std::string notAVideo = path("notes.mov");
    {
        QFile f(QString::fromStdString(notAVideo));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a video\n");
    }
    const Case cases[] = {
        {"an error", [&](EditViewModel& vm) { vm.loadVideo(QString::fromStdString(notAVideo)); },
         "Failed to extract video frame"},
        {"neither image nor error",
         [](EditViewModel& vm) { vm.handleAsyncFirstFrame(std::shared_ptr<const imaging::Bitmap>()); },
         "Failed to extract video frame..."},
        {"previews too late", [](EditViewModel& vm) { vm.filterPreviewTimeout(); },
         "Failed to generate filter previews"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vm = makeModel();
        c.act(*vm);
        ASSERT_TRUE(waitUntil([&] { return vm->hasAlert(); }));
        EXPECT_FALSE(vm->isConverting());
        // Every case ends in the same single-button alert with the id "ok"; only the message tells
        // the cases apart.
        EXPECT_EQ(vm->alert()->id(), "ok");
        EXPECT_EQ(vm->alert()->title(), "Error");
        EXPECT_EQ(vm->alert()->message(), c.message);
        for (const auto& slot : vm->filterThumbnailImages()) EXPECT_FALSE(slot.has_value());
    }
    // The error went to the console, then its description.
    const auto lines = console.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].startsWith("Error(\"")) << lines[0].toStdString();
    EXPECT_FALSE(lines[1].isEmpty());
}

// ---------------------------------------------------------------------------------------------
// After a save: review prompt or interstitial

class AfterSaveTest : public Sandbox {
protected:
    // The second field is the fail-loads flag, so it is the inverse of adLoads; the load delay is
    // 1 ms. The helper waits until an ad is held or a new console line reports the failure. It
    // uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<EditViewModel> modelWithAd(bool adLoads) {
        ads::setConfiguration({1, !adLoads});
        auto vm = EditViewModel::make(std::make_shared<qv::ImageProcessor>(std::make_unique<ScriptedDetection>()));
        const auto linesBefore = console.lines().size();
        vm->loadInterstitialAd();
        EXPECT_TRUE(waitUntil([&] { return vm->interstitial() || console.lines().size() > linesBefore; }));
        return vm;
    }
};

// Each save adds one to the stored count. A review is asked for at a new count of 1, 6 or 11. At 2
// a held ad is presented instead, or a review is asked for when none is held. Without a key window
// neither happens, and a count still below 2, such as -5 becoming -4, gets neither.
TEST_F(AfterSaveTest, PacingOverSaves) {
    struct Case {
        qint64 countBefore;
        bool adHeld;
        bool keyWindow;
        bool review;
        bool adShown;
    };
    const Case cases[] = {
        {0, true, true, true, false},     // the first save asks for a review, even with an ad held
        {1, true, true, false, true},     // the second presents the ad
        {1, false, true, true, false},    // ... or asks for a review when none is held
        {5, true, true, true, false},     // the sixth
        {10, true, true, true, false},    // the eleventh
        {2, true, false, false, false},   // no key window: neither
        {-5, true, true, false, false},   // a count still below 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countBefore);
        SCOPED_TRACE(c.adHeld);
        foundation::UserDefaults::standard().setInteger(c.countBefore, "reviewCountKey");
        // A fresh scene is set up for each case, and its root is returned to check the
        // presentation. For the no-key-window case, the window left from earlier is un-keyed
        // instead.
        auto root = c.keyWindow ? showKeyWindow() : nullptr;
        if (!c.keyWindow) ui::Application::shared().connectedScenes.front()->windows.front()->isKeyWindow = false;
        auto vm = modelWithAd(c.adHeld);
        ASSERT_EQ(vm->interstitial() != nullptr, c.adHeld);
        // Counts are taken before the save, so the differences below belong to this save alone,
        // whatever earlier cases did.
        const int reviewsBefore = ui::StoreReview::requestCount();
        const bool printedBefore = console.contains("AppDelegate Ad");

        vm->didSaveVideo();
        // A separate instance reads the file, so the new count must already be written there.
        EXPECT_EQ(foundation::UserDefaults(QString::fromStdString(path("defaults.ini"))).integerForKey("reviewCountKey"),
                  c.countBefore + 1);
        EXPECT_EQ(ui::StoreReview::requestCount() - reviewsBefore, c.review ? 1 : 0);
        // `c.adHeld &&` keeps the check from touching an interstitial that was never loaded.
        EXPECT_EQ(c.adHeld && vm->interstitial()->isPresented(), c.adShown);
        if (c.adShown) {
            EXPECT_TRUE(console.contains("AppDelegate Ad"));
            EXPECT_TRUE(root->presented);
            // The presented ad is closed before the next case.
            vm->interstitial()->dismiss();
        } else {
            // The console keeps lines from earlier cases, so the comparison is with what was
            // printed before this save, not with false.
            EXPECT_EQ(console.contains("AppDelegate Ad"), printedBefore);
        }
    }
}

// With a count of 1, the next save reaches 2 and presents the held ad.
TEST_F(AfterSaveTest, ADismissedAdIsReplacedWhenTheNextLoadSucceedsAndKeptWhenItFails) {
    foundation::UserDefaults::standard().setInteger(1, "reviewCountKey");
    auto vm = modelWithAd(true);
    const auto first = vm->interstitial();
    ASSERT_TRUE(first);
    vm->didSaveVideo();
    ASSERT_TRUE(first->isPresented());

    // The reload after this dismissal fails: the ad already shown stays held.
    ads::setConfiguration({1, true});
    first->dismiss();
    EXPECT_FALSE(first->isPresented());
    runFor(100);
    EXPECT_EQ(vm->interstitial(), first);

    // The next dismissal reloads successfully and the new ad replaces the held one.
    ads::setConfiguration({1, false});
    // Loads now succeed and the count is set so that the coming save presents the ad again.
    foundation::UserDefaults::standard().setInteger(2, "reviewCountKey");
    vm->didSaveVideo();
    ASSERT_TRUE(first->isPresented());
    first->dismiss();
    // The replacement arrives asynchronously, so the test waits for the held pointer to change.
    ASSERT_TRUE(waitUntil([&] { return vm->interstitial() != first; }));
    EXPECT_TRUE(vm->interstitial());
    // The held ad does not keep the view model alive.
    std::weak_ptr<EditViewModel> weak = vm;
    // runFor lets queued callbacks drop their references before the weak pointer is checked; the
    // test still holds `first`.
    vm.reset();
    runFor(20);
    EXPECT_TRUE(weak.expired());
}
