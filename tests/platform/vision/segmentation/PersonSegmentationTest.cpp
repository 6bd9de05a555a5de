// The person-segmentation request on pictures that Debian packages ship: the mask must be high
// over the people and low over the background, and failures must leave no results.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "imaging/Context.h"
#include "imaging/Image.h"
#include "media/Asset.h"
#include "media/ImageGenerator.h"
#include "vision/PersonSegmentation.h"

namespace fs = std::filesystem;
using vision::PersonSegmentationRequest;

namespace {

// Build-defined folder of the downloaded test pictures and clips; every picture name in this file
// is relative to it.
const std::string kTestData = QV_TESTDATA_DIR;

// The picture as an RGBA frame, cropped and then resized when asked.
imaging::Bitmap loadPicture(const std::string& name, cv::Rect crop = {}, cv::Size size = {}) {
    // IMREAD_COLOR always yields three-channel BGR, dropping any alpha; a missing or undecodable
    // file gives an empty Mat, which becomes an empty Bitmap that each test checks with isEmpty.
    cv::Mat bgr = cv::imread(kTestData + "/" + name, cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    // Cropping comes before resizing, so crop rectangles are in the original picture's pixels and
    // must lie inside it; clone gives the crop its own continuous buffer.
    if (crop.area() > 0) bgr = bgr(crop).clone();
    // INTER_AREA averages source pixels, which suits shrinking, e.g. 548 x 342 down to 192 x 120.
    if (size.area() > 0) cv::resize(bgr, bgr, size, 0, 0, cv::INTER_AREA);
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    imaging::Bitmap bitmap(rgba.cols, rgba.rows);
    // Copies row by row, cols * 4 bytes each, so only the pixel bytes of each row are copied and
    // neither side's row stride is assumed to match the other's.
    for (int y = 0; y < rgba.rows; ++y)
        std::memcpy(bitmap.row(y), rgba.ptr(y), std::size_t(rgba.cols) * 4);
    return bitmap;
}

// The mask scaled to the picture, as the caller scales it to the frame.
cv::Mat maskAtPictureSize(const vision::MaskObservation& mask, const imaging::Bitmap& picture) {
    // Wraps the mask bytes without copying, with bytesPerRow as the row step; the const_cast only
    // satisfies cv::Mat's constructor, since the wrapper is only read by resize.
    const cv::Mat m(mask.height, mask.width, CV_8U, const_cast<std::uint8_t*>(mask.pixels.data()),
                    std::size_t(mask.bytesPerRow));
    cv::Mat scaled;
    // Bilinear stretch of the mask to the picture, e.g. a 256 x 144 mask to 548 x 342, so regions
    // given in picture pixels can be read straight off it.
    cv::resize(m, scaled, cv::Size(picture.width, picture.height), 0, 0, cv::INTER_LINEAR);
    return scaled;
}

// Regions in the picture's pixels, rows top-down.
struct Region {
    // Label printed when that region's check fails.
    const char* what;
    cv::Rect rect;
};

// One parameter set: which picture, how to crop it, the mask size expected, and where the mask
// must be high or low.
struct PictureCase {
    const char* file;
    cv::Rect crop;  // empty: the whole picture
    // The expected mask size shows which network ran: 256 x 144 for the wide one, 256 x 256 for
    // the square one.
    int maskWidth, maskHeight;
    // Each region's mean mask value must be at least 200 of 255.
    std::vector<Region> person;
    // Each region's mean mask value must be at most 30 of 255.
    std::vector<Region> background;
};

// Lets GoogleTest print a case as its file name in failure messages instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const PictureCase& c) {
    return os << c.file;
}

}  // namespace

class PeopleTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PeopleTest, MaskIsHighOverThePersonAndLowOverTheBackground) {
    const PictureCase& c = GetParam();
    const imaging::Bitmap picture = loadPicture(c.file, c.crop);
    ASSERT_FALSE(picture.isEmpty()) << c.file << " missing: run scripts/setup";
    PersonSegmentationRequest request;
    request.setQualityLevel(vision::SegmentationQuality::balanced);
    // perform returns false on failure and lastError then holds the reason, shown here.
    ASSERT_TRUE(request.perform(picture)) << request.lastError();
    const auto results = request.results();
    ASSERT_TRUE(results.has_value());
    // One picture gives exactly one mask observation.
    ASSERT_EQ(results->size(), 1u);
    const auto& mask = results->front();
    EXPECT_EQ(mask.width, c.maskWidth);
    EXPECT_EQ(mask.height, c.maskHeight);
    // Rows carry no padding, which is why the pixel count below is exactly width times height.
    EXPECT_EQ(mask.bytesPerRow, mask.width);
    ASSERT_EQ(mask.pixels.size(), std::size_t(mask.width) * mask.height);

    const cv::Mat scaled = maskAtPictureSize(mask, picture);
    for (const Region& r : c.person) {
        // Channel 0 of the mean over the region, on the 0 to 255 scale of the mask bytes.
        EXPECT_GE(cv::mean(scaled(r.rect))[0], 200.0) << r.what;
    }
    for (const Region& r : c.background) {
        EXPECT_LE(cv::mean(scaled(r.rect))[0], 30.0) << r.what;
    }
}

// The crop case shifts each x by the crop's 112: the face at x 190 in the whole picture is at 78
// in the crop. Both astronaut cases expect a 256 x 256 mask, though one frame is tall.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PeopleTest,
    ::testing::Values(
        // 548 x 342, wide: a footballer in mid-kick before a crowd.
        PictureCase{"messi5.jpg",
                    {},
                    256,
                    144,
                    {{"shirt", {210, 120, 70, 90}}, {"head", {225, 70, 40, 40}}},
                    {{"crowd, top left", {0, 0, 150, 80}},
                     {"crowd, top right", {400, 0, 148, 100}},
                     {"grass, bottom left", {0, 280, 200, 60}}}},
        // 512 x 512, square: an astronaut before a flag, a rocket top right.
        PictureCase{"astronaut.png",
                    {},
                    256,
                    256,
                    {{"face", {190, 60, 80, 100}}, {"suit", {170, 250, 200, 150}}},
                    {{"flag, left edge", {0, 0, 80, 200}},
                     {"wall by the rocket", {380, 0, 130, 70}},
                     {"wall above the shoulder", {300, 0, 80, 60}}}},
        // A tall 288 x 512 crop of the same picture: the square network on a portrait frame.
        PictureCase{"astronaut.png",
                    {112, 0, 288, 512},
                    256,
                    256,
                    {{"face", {78, 60, 80, 100}}, {"suit", {60, 250, 200, 150}}},
                    {{"wall, top right", {200, 0, 88, 60}}}}));

// A frame smaller than the network input still yields a mask of the network's size, so mask size
// does not follow frame size.
TEST(SmallFrame, IsEnlargedToTheNetworkInput) {
    // messi5.jpg at 192 x 120, below the wide network's 256 x 144.
    const imaging::Bitmap small = loadPicture("messi5.jpg", {}, {192, 120});
    ASSERT_FALSE(small.isEmpty()) << "messi5.jpg missing: run scripts/setup";
    PersonSegmentationRequest request;
    ASSERT_TRUE(request.perform(small)) << request.lastError();
    const auto results = request.results();
    const auto& mask = results->front();
    ASSERT_EQ(mask.width, 256);
    ASSERT_EQ(mask.height, 144);
    // Regions of the original 548 x 342 picture, the mask scaled back to that size.
    const cv::Mat scaled = maskAtPictureSize(mask, imaging::Bitmap(548, 342));
    EXPECT_GE(cv::mean(scaled(cv::Rect(210, 120, 70, 90)))[0], 200.0) << "shirt";
    EXPECT_LE(cv::mean(scaled(cv::Rect(0, 0, 150, 80)))[0], 30.0) << "crowd, top left";
}

// People marked by hand on frames of a clip of people walking, seen from a height, and on a
// close-up picture (data/people-boxes.txt).
struct MarkedPicture {
    // A clip ending in .avi or a still picture, relative to kTestData.
    std::string source;
    // Frame number within a clip; 0 for stills.
    int frame = 0;
    // Empty means the whole picture, as loadPicture skips a zero-area crop.
    cv::Rect crop;
    // Hand-drawn boxes around people, in the pixels of the loaded frame.
    std::vector<cv::Rect> people;
};

// Reads lines "crop <source> x y w h" and "box <source> frame x y w h". Boxes are grouped per
// source and frame in first-seen order. A missing file reads as no lines, so the count check in
// the test fails.
std::vector<MarkedPicture> markedPictures() {
    std::ifstream in(std::string(QV_SEGMENTATION_TEST_DATA) + "/people-boxes.txt");
    std::map<std::string, cv::Rect> crops;
    std::vector<MarkedPicture> pictures;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, source;
        // Blank or one-word lines fail the read and are skipped, as are lines whose first word
        // starts with '#'.
        if (!(words >> kind >> source) || kind[0] == '#') continue;
        if (kind == "crop") {
            // operator[] creates the entry; a later crop line for the same source overwrites it.
            cv::Rect& r = crops[source];
            words >> r.x >> r.y >> r.width >> r.height;
            continue;
        }
        int frame = 0;
        cv::Rect box;
        // Any other first word, or a box line short of five numbers, is reported as a test failure
        // and parsing goes on.
        if (kind != "box" || !(words >> frame >> box.x >> box.y >> box.width >> box.height)) {
            ADD_FAILURE() << "unreadable line: " << line;
            continue;
        }
        // Linear search for an existing picture with the same source and frame, so several box
        // lines add people to one picture.
        auto it = std::find_if(pictures.begin(), pictures.end(), [&](const MarkedPicture& p) {
            return p.source == source && p.frame == frame;
        });
        if (it == pictures.end()) it = pictures.insert(pictures.end(), {source, frame, {}, {}});
        it->people.push_back(box);
    }
    // Crops are applied after the whole file is read, so a crop line may follow its boxes; sources
    // with no crop line get an empty Rect from operator[], meaning the whole picture.
    for (auto& p : pictures) p.crop = crops[p.source];
    return pictures;
}

// A still picture, or the frame of a 10 frames-per-second clip, decoded by the media layer.
imaging::Bitmap loadMarked(const MarkedPicture& p) {
    // The length check keeps substr in range; clips ignore the crop.
    if (p.source.size() > 4 && p.source.substr(p.source.size() - 4) == ".avi") {
        auto asset = media::Asset::open(kTestData + "/" + p.source);
        if (!asset) return {};
        media::ImageGenerator generator(*asset);
        // The frame number paired with 10, the clip's frame rate, selects the frame to copy.
        auto frame = generator.copyImage(media::Time{p.frame, 10});
        // A failed decode gives an empty Bitmap, which the test's isEmpty check reports.
        return frame ? **frame : imaging::Bitmap();
    }
    return loadPicture(p.source, p.crop);
}

class MarkedPeople : public ::testing::TestWithParam<vision::SegmentationQuality> {};

TEST_P(MarkedPeople, MaskCoversPeopleNearAndFarAndLittleElse) {
    const auto pictures = markedPictures();
    ASSERT_EQ(pictures.size(), 6u) << "five frames of vtest.avi and one close-up";
    // One request is reused for all six pictures, with its quality level set once.
    PersonSegmentationRequest request;
    request.setQualityLevel(GetParam());
    double coveredSum = 0;
    for (const MarkedPicture& p : pictures) {
        SCOPED_TRACE(p.source + " frame " + std::to_string(p.frame));
        const imaging::Bitmap picture = loadMarked(p);
        ASSERT_FALSE(picture.isEmpty()) << p.source << " missing: run scripts/setup";
        ASSERT_TRUE(request.perform(picture)) << request.lastError();
        // Comparing with 127 turns the scaled mask into 255 where high and 0 elsewhere.
        const cv::Mat high = maskAtPictureSize(request.results()->front(), picture) > 127;
        cv::Mat inBoxes(high.size(), CV_8U, cv::Scalar(0));
        // Intersecting with the frame's rectangle clips boxes that run past the edge; overlapping
        // boxes mark their shared pixels once.
        for (const cv::Rect& r : p.people) inBoxes(r & cv::Rect({}, high.size())) = 255;
        const double boxPixels = cv::countNonZero(inBoxes);
        // Share of box pixels the mask covers.
        const double covered = cv::countNonZero(high & inBoxes) / boxPixels;
        // Share of non-box pixels the mask wrongly covers; e.g. 1,000 such pixels among 100,000
        // outside the boxes gives 0.01.
        const double outside =
            cv::countNonZero(high & ~inBoxes) / (double(high.total()) - boxPixels);
        std::printf("%s frame %d: %.3f of the people's pixels covered, %.4f of the rest\n",
                    p.source.c_str(), p.frame, covered, outside);
        // False coverage is bounded on every picture separately.
        EXPECT_LE(outside, 0.05);
        coveredSum += covered;
    }
    // Coverage is only bounded on average, so a weaker picture can be offset by the others.
    EXPECT_GE(coveredSum / double(pictures.size()), 0.80);
}

INSTANTIATE_TEST_SUITE_P(Qualities, MarkedPeople,
                         ::testing::Values(vision::SegmentationQuality::balanced,
                                           vision::SegmentationQuality::accurate),
                         [](const auto& info) {
                             // Gives the instantiations readable name suffixes; any value other
                             // than balanced is named accurate, and only two values are listed.
                             return info.param == vision::SegmentationQuality::balanced
                                        ? std::string("balanced")
                                        : std::string("accurate");
                         });

TEST(NoPeople, PicturesWithoutPeopleGiveAMostlyLowMask) {
    // A building and a page of text (no people). Close-ups of round objects, such as the cup in
    // coffee.png, read as a head and shoulders to this network, so they are not used here.
    for (const char* file : {"building.jpg", "text.png"}) {
        const imaging::Bitmap picture = loadPicture(file);
        ASSERT_FALSE(picture.isEmpty()) << file << " missing: run scripts/setup";
        PersonSegmentationRequest request;
        ASSERT_TRUE(request.perform(picture)) << request.lastError();
        const auto results = request.results();
        const auto& mask = results->front();
        // No step is passed, so this relies on bytesPerRow equalling width, as the first test
        // checks.
        const cv::Mat m(mask.height, mask.width, CV_8U,
                        const_cast<std::uint8_t*>(mask.pixels.data()));
        EXPECT_LE(cv::mean(m)[0], 10.0) << file;
        // At least 97% of mask pixels must be below 128, beside the low mean above.
        EXPECT_GE(double(cv::countNonZero(m < 128)) / double(m.total()), 0.97) << file;
    }
}

TEST(Request, ImageRenderedByAContextGivesTheSameMaskAsItsBitmap) {
    const imaging::Bitmap picture = loadPicture("messi5.jpg");
    ASSERT_FALSE(picture.isEmpty()) << "messi5.jpg missing: run scripts/setup";
    PersonSegmentationRequest fromBitmap, fromImage;
    ASSERT_TRUE(fromBitmap.perform(picture)) << fromBitmap.lastError();
    imaging::Context context(2);
    const auto image = imaging::Image::fromBitmap(std::make_shared<imaging::Bitmap>(picture));
    // The same picture through the Image and Context path must match the direct Bitmap path.
    ASSERT_TRUE(fromImage.perform(image, context)) << fromImage.lastError();
    const auto a = fromBitmap.results()->front(), b = fromImage.results()->front();
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    double diff = 0;
    // The uint8 values are promoted to int before subtracting, so std::abs sees signed
    // differences.
    for (std::size_t i = 0; i < a.pixels.size(); ++i) diff += std::abs(a.pixels[i] - b.pixels[i]);
    // An average gap of at most one level out of 255 per pixel.
    EXPECT_LE(diff / double(a.pixels.size()), 1.0);

    // An unbounded image cannot be segmented.
    EXPECT_FALSE(fromImage.perform(image.clampedToExtent(), context));
    // A failed perform clears results even though this request succeeded just before.
    EXPECT_FALSE(fromImage.results().has_value());
    EXPECT_FALSE(fromImage.lastError().empty());
}

TEST(Request, FastQualityRunsTheWideNetworkOnEveryFrame) {
    const imaging::Bitmap square = loadPicture("astronaut.png");
    ASSERT_FALSE(square.isEmpty());
    PersonSegmentationRequest request;
    // A new request starts at balanced quality.
    EXPECT_EQ(request.qualityLevel(), vision::SegmentationQuality::balanced);
    ASSERT_TRUE(request.perform(square));
    // Balanced on a square frame runs the square network, 256 high.
    EXPECT_EQ(request.results()->front().height, 256);
    request.setQualityLevel(vision::SegmentationQuality::fast);
    ASSERT_TRUE(request.perform(square));
    EXPECT_EQ(request.results()->front().width, 256);
    // Fast gives the wide network's 256 x 144 mask even on a square frame.
    EXPECT_EQ(request.results()->front().height, 144);
}

TEST(Request, NetworksAreLoadedOnceAndKept) {
    const fs::path dir =
        fs::temp_directory_path() / ("qv-seg-models-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* f : {"selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite"}) {
        fs::copy_file(fs::path(PersonSegmentationRequest::defaultModelDirectory()) / f, dir / f,
                      fs::copy_options::overwrite_existing);
    }
    const imaging::Bitmap wide = loadPicture("messi5.jpg");
    ASSERT_FALSE(wide.isEmpty());
    PersonSegmentationRequest request(dir.string());
    ASSERT_TRUE(request.perform(wide)) << request.lastError();
    const auto first = request.results()->front().pixels;
    // The model files are gone before the second perform, so it can only succeed from networks
    // already in memory; identical bytes show it ran the same networks.
    fs::remove_all(dir);
    ASSERT_TRUE(request.perform(wide)) << request.lastError();
    EXPECT_EQ(request.results()->front().pixels, first);
}

TEST(Request, WithoutTheSquareNetworkAWideFrameIsSegmentedWhole) {
    // The tiles run on the square network; without it a wide frame still gets the wide network's
    // answer for the whole frame, as the fast quality level gives it.
    const fs::path dir =
        fs::temp_directory_path() / ("qv-seg-wide-only-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Only the wide network is copied.
    fs::copy_file(fs::path(PersonSegmentationRequest::defaultModelDirectory()) /
                      "selfie_segmentation_landscape.tflite",
                  dir / "selfie_segmentation_landscape.tflite",
                  fs::copy_options::overwrite_existing);
    const imaging::Bitmap wide = loadPicture("messi5.jpg");
    ASSERT_FALSE(wide.isEmpty());
    PersonSegmentationRequest wideOnly(dir.string()), fast;
    fast.setQualityLevel(vision::SegmentationQuality::fast);
    ASSERT_TRUE(wideOnly.perform(wide)) << wideOnly.lastError();
    // The missing square network is not reported as an error.
    EXPECT_TRUE(wideOnly.lastError().empty());
    ASSERT_TRUE(fast.perform(wide)) << fast.lastError();
    // Byte-identical to the fast level's mask on the same frame.
    EXPECT_EQ(wideOnly.results()->front().pixels, fast.results()->front().pixels);
    fs::remove_all(dir);
}

TEST(Request, PerformsFromSeveralThreadsTakeTurns) {
    const imaging::Bitmap wide = loadPicture("messi5.jpg");
    const imaging::Bitmap tall = loadPicture("astronaut.png", {112, 0, 288, 512});
    ASSERT_FALSE(wide.isEmpty());
    PersonSegmentationRequest request;
    // Reference masks for both frames are made before any threads start.
    ASSERT_TRUE(request.perform(wide));
    const auto wideMask = request.results()->front().pixels;
    ASSERT_TRUE(request.perform(tall));
    const auto tallMask = request.results()->front().pixels;
    // Each thread's perform must run whole: a mask from the other frame, or a mix, is a race.
    std::atomic<int> mismatches{0};
    // Each thread runs the shared request, whose results the other thread may overwrite, and its
    // own request, whose mask is compared to the reference.
    auto work = [&](const imaging::Bitmap& frame, const std::vector<std::uint8_t>& want) {
        PersonSegmentationRequest own;
        for (int i = 0; i < 3; ++i) {
            if (!request.perform(frame)) ++mismatches;
            if (!own.perform(frame) || own.results()->front().pixels != want) ++mismatches;
        }
    };
    // std::cref makes std::thread pass references to the frames and masks rather than copies.
    std::thread a(work, std::cref(wide), std::cref(wideMask));
    std::thread b(work, std::cref(tall), std::cref(tallMask));
    a.join();
    b.join();
    EXPECT_EQ(mismatches, 0);
    const auto last = request.results();
    ASSERT_TRUE(last.has_value());
    // After both threads end, the shared request holds one whole mask from whichever perform
    // finished last.
    EXPECT_TRUE(last->front().pixels == wideMask || last->front().pixels == tallMask);
}

TEST(Request, FailuresLeaveNoResultsAndSayWhy) {
    const fs::path dir = fs::temp_directory_path() / ("qv-seg-bad-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "selfie_segmentation_landscape.tflite") << "not a model at all"; }
    const imaging::Bitmap wide = loadPicture("messi5.jpg");
    ASSERT_FALSE(wide.isEmpty());
    const imaging::Bitmap tall = loadPicture("astronaut.png", {112, 0, 288, 512});

    PersonSegmentationRequest request(dir.string());
    EXPECT_FALSE(request.perform(wide));
    EXPECT_FALSE(request.results().has_value());
    // A file that is not a model gives no results and an error naming the format.
    EXPECT_NE(request.lastError().find("not a TensorFlow Lite model"), std::string::npos)
        << request.lastError();
    // The tall frame needs the square network, whose file this folder lacks.
    EXPECT_FALSE(request.perform(tall));  // no square model in the folder
    EXPECT_NE(request.lastError().find("cannot open"), std::string::npos) << request.lastError();

    PersonSegmentationRequest good;
    ASSERT_TRUE(good.perform(wide));
    // The empty frame also clears the results of the successful perform before it.
    EXPECT_FALSE(good.perform(imaging::Bitmap()));  // an empty frame fails, and clears results
    EXPECT_FALSE(good.results().has_value());
    imaging::Bitmap shortBuffer(64, 64);
    // 100 elements is far fewer than 64 x 64 x 4 = 16,384 bytes, so a buffer shorter than its
    // stated size must be rejected.
    shortBuffer.pixels.resize(100);
    EXPECT_FALSE(good.perform(shortBuffer));
    fs::remove_all(dir);
}
