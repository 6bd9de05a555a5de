// Detection requests on frames built at test time: rendered English and Japanese text lines at
// known places, a photo without text, a face photo at a known place.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "vision/Detection.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using vision::FaceRectanglesRequest;
using vision::ImageRequestHandler;
using vision::Observation;
using vision::Request;
using vision::TextRecognitionRequest;
using vision::TextRectanglesRequest;

// Every test frame is built at this size, and pixels() scales normalised boxes back by the same
// two numbers, so the drawn positions and the measured ones stay in the same pixels.
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
// frames() checks these font files first; if either is absent it records it in missing and draws
// nothing.
constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// One line of text to render: its script, size, place and colours, and the word the accurate
// request must read inside its box.
struct TextLine {
    const char* text;
    bool japanese;
    int heightPx;        // font height
    // left is the pen's x and baseline the y of the text baseline, so the line's ink reaches above
    // baseline by the glyph height and below it by the descent.
    int left, baseline;  // top-down frame pixels
    bool lightOnDark;
    // Matched as a substring of everything read in boxes that overlap this line's ink box.
    const char* mustRead;  // a word the accurate request has to read
};

// frames() draws these in order and pushes one box per line, so lineBoxes[i] is the ink box of
// kLines[i].
const TextLine kLines[] = {
    {"The quick brown fox jumps over the lazy dog", false, 56, 120, 160, false, "brown"},
    {"Meet us at 42 Harbour Street at noon", false, 36, 120, 300, false, "Harbour"},
    {"今日はとても良い天気ですね", true, 60, 120, 480, false, "天気"},
    {"東京駅の近くで会いましょう", true, 44, 980, 700, false, "東京"},
    {"EXIT 12 NORTH", false, 64, 1150, 930, true, "NORTH"},
    // The smallest text the fast request is built for: lines of about 20 px.
    {"Open daily from nine to five", false, 24, 120, 1000, false, "daily"},
};

// Built once by frames() and shared by every test; the frame pointers stay null when missing is
// not empty.
struct Frames {
    std::string missing;  // fixture files that are not there; without them no frame is built
    std::shared_ptr<imaging::Bitmap> text, photo, blank, face, clutter;
    std::vector<cv::Rect> lineBoxes;  // where each line's ink is, top-down
    cv::Rect faceBox;                 // top-down
};

// The Mat wraps the bitmap's own buffer with its bytesPerRow as stride and already has the size
// and type cvtColor produces, so cvtColor writes the RGBA pixels straight into the bitmap instead
// of allocating a new Mat.
imaging::Bitmap toBitmap(const cv::Mat& bgr) {
    imaging::Bitmap bitmap(bgr.cols, bgr.rows);
    cv::Mat rgba(bgr.rows, bgr.cols, CV_8UC4, bitmap.pixels.data(), bitmap.bytesPerRow);
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    return bitmap;
}

std::string testData(const char* name) {
    return std::string(QV_TESTDATA_DIR) + "/" + name;
}

// A static local, so the frames are built on the first call only and every later call returns the
// same object; on a missing fixture it returns early with missing listing the files and the frames
// left null.
const Frames& frames() {
    static const Frames f = [] {
        Frames out;
        for (const std::string& file : {std::string(kLatinFont), std::string(kCjkFont),
                                        testData("coffee.png"), testData("astronaut.png")}) {
            if (!std::filesystem::exists(file)) out.missing += " " + file;
        }
        // Returning here keeps the font loads and image reads below from running on absent files.
        if (!out.missing.empty()) return out;
        // A light, uneven page, as a sign or a slide in a video would be.
        cv::Mat page(kFrameHeight, kFrameWidth, CV_8UC3);
        for (int y = 0; y < kFrameHeight; ++y) {
            // Scalar order is BGR, so only blue varies: with integer division the top row gets 225
            // and the bottom row 225 + 20 * 1079 / 1080 = 244.
            page.row(y).setTo(cv::Scalar(225 + 20 * y / kFrameHeight, 232, 240));
        }
        auto latin = cv::freetype::createFreeType2();
        latin->loadFontData(kLatinFont, 0);
        auto cjk = cv::freetype::createFreeType2();
        cjk->loadFontData(kCjkFont, 0);  // index 0: the Japanese face
        for (const TextLine& line : kLines) {
            auto& font = line.japanese ? cjk : latin;
            int baseline = 0;
            // Thickness -1, as passed to putText below, so the measured size matches the filled
            // glyphs; size.height is the height above the baseline and baseline receives the
            // descent.
            const cv::Size size = font->getTextSize(line.text, line.heightPx, -1, &baseline);
            const cv::Rect ink(line.left, line.baseline - size.height, size.width,
                               size.height + baseline);
            if (line.lightOnDark) {
                // A third of the font height, e.g. 64 / 3 = 21 px for the EXIT line; the dark
                // plate grows by pad on every side, while the recorded ink box stays the measured
                // one.
                const int pad = line.heightPx / 3;
                cv::rectangle(page, ink + cv::Point(-pad, -pad) + cv::Size(2 * pad, 2 * pad),
                              cv::Scalar(60, 40, 30), cv::FILLED);
            }
            font->putText(page, line.text, {line.left, line.baseline}, line.heightPx,
                          line.lightOnDark ? cv::Scalar(250, 250, 250) : cv::Scalar(30, 30, 30), -1,
                          cv::LINE_AA, true);
            // The ink box, not the plate, is what coverage() and the reading check compare
            // against.
            out.lineBoxes.push_back(ink);
        }
        out.text = std::make_shared<imaging::Bitmap>(toBitmap(page));

        // Rows of dark blobs: laid out like text, read as little more than noise.
        cv::Mat clutter(kFrameHeight, kFrameWidth, CV_8UC3, cv::Scalar(235, 235, 235));
        // A fixed seed, so the clutter frame is the same on every run and the noise test is
        // repeatable.
        cv::RNG rng(7);
        // Rows at y 200, 450 and 700; each blob's centre sits h/2 above y, so its bottom rests on
        // the row like text on a baseline.
        for (int y = 200; y < 900; y += 250) {
            for (int x = 100; x < 1700;) {
                // The integer uniform excludes its upper bound: widths 6..29 px, heights 10..39
                // px, and gaps of 4..11 px after each blob until x reaches 1700.
                const int w = rng.uniform(6, 30), h = rng.uniform(10, 40);
                cv::ellipse(clutter, {x + w / 2, y - h / 2}, {w / 2, h / 2}, rng.uniform(0, 180), 0,
                            360, cv::Scalar(30, 30, 30), cv::FILLED);
                x += w + rng.uniform(4, 12);
            }
        }
        out.clutter = std::make_shared<imaging::Bitmap>(toBitmap(clutter));

        // imread gives an empty Mat for a file it cannot decode, which the existence check above
        // does not catch.
        const cv::Mat coffee = cv::imread(testData("coffee.png"));
        const cv::Mat astronaut = cv::imread(testData("astronaut.png"));
        if (coffee.empty() || astronaut.empty()) {
            out.missing = " a readable coffee.png and astronaut.png";
            return out;
        }
        cv::Mat photo;
        // Stretched to the full frame whatever the photo's own shape.
        cv::resize(coffee, photo, {kFrameWidth, kFrameHeight}, 0, 0, cv::INTER_LINEAR);
        out.photo = std::make_shared<imaging::Bitmap>(toBitmap(photo));
        // Uniform mid-grey: the frame with neither text nor faces.
        out.blank = std::make_shared<imaging::Bitmap>(
            toBitmap(cv::Mat(kFrameHeight, kFrameWidth, CV_8UC3, cv::Scalar(128, 128, 128))));

        // astronaut.png's face (measured by eye: x 180..272, y 75..180) scaled 2x at (700, 300).
        cv::Mat faceFrame = photo.clone();
        cv::Mat scaled;
        cv::resize(astronaut, scaled, {1024, 1024}, 0, 0, cv::INTER_CUBIC);
        // A 500 x 500 crop from (200, 80) of the scaled picture is pasted at (700, 300), so a
        // point at (sx, sy) in the scaled picture lands at (sx + 500, sy + 220).
        scaled(cv::Rect(200, 80, 500, 500)).copyTo(faceFrame(cv::Rect(700, 300, 500, 500)));
        out.face = std::make_shared<imaging::Bitmap>(toBitmap(faceFrame));
        // The measured face doubled is x 360..544 and y 150..360; moved by the paste, that is x
        // 860, y 370, width 184, height 210.
        out.faceBox = cv::Rect(700 + 360 - 200, 300 + 150 - 80, 184, 210);
        return out;
    }();
    return f;
}

// An observation's box in top-down frame pixels.
cv::Rect2d pixels(const Observation& o) {
    // Boxes are normalised with the origin at the lower left, so the top edge is 1 - y - height;
    // e.g. y 0.5 and height 0.1 give a top of 0.4 * 1080 = 432 px.
    const auto& b = o.boundingBox;
    return {b.x * kFrameWidth, (1 - b.y - b.height) * kFrameHeight, b.width * kFrameWidth,
            b.height * kFrameHeight};
}

// The share of `line` that the union of the boxes covers.
double coverage(const cv::Rect& line, const std::vector<Observation>& found) {
    // A mask over the line's box: each observation marks its overlap, so boxes that overlap each
    // other are not counted twice.
    cv::Mat covered(line.height, line.width, CV_8U, cv::Scalar(0));
    for (const Observation& o : found) {
        const cv::Rect2d r = pixels(o);
        // Rounded outward, floor on the corner and ceil plus one on the size, so a box that only
        // partly touches a pixel covers it.
        const cv::Rect box(int(std::floor(r.x)) - line.x, int(std::floor(r.y)) - line.y,
                           int(std::ceil(r.width)) + 1, int(std::ceil(r.height)) + 1);
        // Clipped to the line; a box wholly outside leaves the mask untouched.
        const cv::Rect inside = box & cv::Rect(0, 0, line.width, line.height);
        if (!inside.empty()) covered(inside).setTo(255);
    }
    return cv::countNonZero(covered) / double(line.area());
}

// A fresh handler per call; a failed perform or absent results is recorded as a test failure, but
// an empty list is still returned so the caller's own checks run.
std::vector<Observation> perform(Request& request, const std::shared_ptr<imaging::Bitmap>& frame) {
    ImageRequestHandler handler(frame);
    std::string error;
    EXPECT_TRUE(handler.perform({&request}, &error)) << error;
    auto results = request.results();
    EXPECT_TRUE(results.has_value());
    return results.value_or(std::vector<Observation>{});
}

// A missing fixture fails the test rather than passing it unseen.
class FramesTest : public ::testing::Test {
  protected:
    // An ASSERT in SetUp stops the test body, so no test reads the null frames of an incomplete
    // fixture.
    void SetUp() override {
        ASSERT_EQ(frames().missing, "")
            << "missing fixtures: run scripts/setup and scripts/fetch-test-data";
    }
};

class TextDetectionTest : public FramesTest {};
class FaceRectangles : public FramesTest {};

TEST_F(TextDetectionTest, FastRequestCoversEveryLine) {
    TextRectanglesRequest request;
    const auto found = perform(request, frames().text);
    for (std::size_t i = 0; i < std::size(kLines); ++i) {
        EXPECT_GE(coverage(frames().lineBoxes[i], found), 0.7) << kLines[i].text;
    }
    // Lines, not whole paragraphs or the page: no box is much taller than the tallest line.
    for (const Observation& o : found) {
        // The tallest line is drawn at 64 px, so a box of 200 px or more would span several lines.
        EXPECT_LT(pixels(o).height, 200) << pixels(o);
        EXPECT_FLOAT_EQ(o.confidence, 1.f);
    }
}

TEST_F(TextDetectionTest, AccurateRequestCoversAndReadsEveryLine) {
    TextRecognitionRequest request;
    request.recognitionLanguages = {"ja", "en"};
    // Off, so the reading check sees what is recognised rather than a corrected guess.
    request.usesLanguageCorrection = false;
    const auto found = perform(request, frames().text);
    for (std::size_t i = 0; i < std::size(kLines); ++i) {
        const cv::Rect line = frames().lineBoxes[i];
        EXPECT_GE(coverage(line, found), 0.6) << kLines[i].text;
        std::string read;
        for (const Observation& o : found) {
            // Text from every box overlapping the line, joined in result order, so a word split
            // over two boxes still matches when they come in order.
            if ((cv::Rect(pixels(o)) & line).area() > 0) read += o.text;
        }
        EXPECT_NE(read.find(kLines[i].mustRead), std::string::npos)
            << kLines[i].text << " was read as " << read;
    }
    for (const Observation& o : found) {
        EXPECT_GE(o.confidence, 0.5f) << o.text;
        EXPECT_LE(o.confidence, 1.f) << o.text;
        EXPECT_FALSE(o.text.empty());
    }
}

TEST_F(TextDetectionTest, PhotoWithoutTextGivesAtMostAStrayBox) {
    TextRectanglesRequest fast;
    // Both requests may report one stray box on the photo, but no more.
    EXPECT_LE(perform(fast, frames().photo).size(), 1u);
    TextRecognitionRequest accurate;
    accurate.recognitionLanguages = {"ja", "en"};
    accurate.usesLanguageCorrection = false;
    EXPECT_LE(perform(accurate, frames().photo).size(), 1u);
}

TEST_F(TextDetectionTest, AccurateRequestDropsNoise) {
    // Read without a filter, about half of what these blobs give scores below one half.
    TextRecognitionRequest request;
    request.recognitionLanguages = {"ja", "en"};
    request.usesLanguageCorrection = false;
    // Every observation that comes back must score at least one half, whatever else is dropped.
    for (const Observation& o : perform(request, frames().clutter)) {
        EXPECT_GE(o.confidence, 0.5f) << o.text;
    }
}

TEST_F(TextDetectionTest, RequestsAreReusedAcrossFrames) {
    // After a frame with text, a blank frame gives an empty list, not the earlier frame's boxes.
    TextRectanglesRequest fast;
    TextRecognitionRequest accurate;
    accurate.recognitionLanguages = {"en"};
    // The same two request objects run through two handlers; the second perform must replace the
    // first frame's results.
    ImageRequestHandler first(frames().text);
    ASSERT_TRUE(first.perform({&fast, &accurate}));
    EXPECT_FALSE(fast.results()->empty());
    EXPECT_FALSE(accurate.results()->empty());
    ImageRequestHandler second(frames().blank);
    ASSERT_TRUE(second.perform({&fast, &accurate}));
    ASSERT_TRUE(fast.results().has_value());
    // Present but empty: an absent result is what a failed perform leaves, as the failure cases
    // below check.
    EXPECT_TRUE(fast.results()->empty());
    ASSERT_TRUE(accurate.results().has_value());
    EXPECT_TRUE(accurate.results()->empty());
}

#ifdef _OPENMP
TEST_F(TextDetectionTest, RecognitionKeepsOpenMpSettingsAsTheyWere) {
    // The engines' own loops are kept inline on each reader thread only while it reads: the
    // caller's setting and the one new threads start with stay as they were.
    int fresh = -1;
    // A fresh thread's value shows what new threads start with, to compare against after
    // recognition.
    std::thread([&] { fresh = omp_get_max_active_levels(); }).join();
    const int saved = omp_get_max_active_levels();
    // A setting of the caller's own, which must still hold after the perform.
    omp_set_max_active_levels(3);
    TextRecognitionRequest request;
    request.recognitionLanguages = {"en"};
    EXPECT_FALSE(perform(request, frames().text).empty());
    EXPECT_EQ(omp_get_max_active_levels(), 3);
    omp_set_max_active_levels(saved);
    int after = -1;
    std::thread([&] { after = omp_get_max_active_levels(); }).join();
    EXPECT_EQ(after, fresh);
}
#endif

// Each case is a request and frame that perform must reject; the failure must give a non-empty
// error, store the same text in lastError and leave results absent rather than empty.
TEST(DetectionFailures, FailedPerformsHaveNoResultsAtAll) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Request>()> make;
        std::shared_ptr<imaging::Bitmap> frame;
    };
    auto small = std::make_shared<imaging::Bitmap>(64, 64);
    auto broken = std::make_shared<imaging::Bitmap>(64, 64);
    // The bitmap still claims 64 x 64 but its buffer is cut to 10 bytes, so its rows reach past
    // the pixels.
    broken->pixels.resize(10);
    const Case cases[] = {
        {"empty frame", [] { return std::make_unique<TextRectanglesRequest>(); },
         std::make_shared<imaging::Bitmap>()},
        {"rows past the pixels", [] { return std::make_unique<FaceRectanglesRequest>(); }, broken},
        {"character boxes",
         [] {
             auto r = std::make_unique<TextRectanglesRequest>();
             r->reportCharacterBoxes = true;
             return r;
         },
         small},
        {"unknown language",
         [] {
             auto r = std::make_unique<TextRecognitionRequest>();
             r->recognitionLanguages = {"ja", "xx"};
             return r;
         },
         small},
        {"missing face model",
         [] { return std::make_unique<FaceRectanglesRequest>("/nonexistent/face.onnx"); }, small},
        {"other revision",
         [] {
             auto r = std::make_unique<FaceRectanglesRequest>();
             // Revision 2 on the face request, which perform has to refuse.
             r->revision = 2;
             return r;
         },
         small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = c.make();
        ImageRequestHandler handler(c.frame);
        std::string error;
        EXPECT_FALSE(handler.perform({request.get()}, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(request->lastError(), error);
        EXPECT_FALSE(request->results().has_value());
    }
}

TEST(DetectionFailures, MissingLanguageDataIsAReadableError) {
    // Saved and put back right after the perform, before any check, so later tests see the
    // variable as it was, unset if it was unset.
    const char* saved = std::getenv("TESSDATA_PREFIX");
    const std::string restore = saved ? saved : "";
    setenv("TESSDATA_PREFIX", "/nonexistent/tessdata", 1);
    TextRecognitionRequest request;
    request.recognitionLanguages = {"ja", "en"};
    // Even a frame without text fails: the recogniser is loaded on the first perform.
    ImageRequestHandler handler(std::make_shared<imaging::Bitmap>(
        toBitmap(cv::Mat(200, 400, CV_8UC3, cv::Scalar(255, 255, 255)))));
    std::string error;
    const bool ok = handler.perform({&request}, &error);
    if (saved) {
        setenv("TESSDATA_PREFIX", restore.c_str(), 1);
    } else {
        unsetenv("TESSDATA_PREFIX");
    }
    EXPECT_FALSE(ok);
    // The message must name the language pair in the joined form jpn+eng that the requested ja and
    // en take in it.
    EXPECT_NE(error.find("jpn+eng"), std::string::npos) << error;
    EXPECT_FALSE(request.results().has_value());
}

TEST_F(FaceRectangles, NormalisedBoxWithOriginAtTheLowerLeft) {
    FaceRectanglesRequest request;
    const auto found = perform(request, frames().face);
    ASSERT_EQ(found.size(), 1u);
    const cv::Rect2d box = pixels(found[0]);
    const cv::Rect2d truth(frames().faceBox);
    const double inter = (box & truth).area();
    // Intersection over union of the found box and the pasted face must reach one half.
    EXPECT_GE(inter / (box.area() + truth.area() - inter), 0.5) << box;
    EXPECT_GT(found[0].confidence, 0.5f);
    // A frame without faces: an empty list.
    EXPECT_TRUE(perform(request, frames().blank).empty());
}

TEST_F(FaceRectangles, ImageHandlerRendersTheExtent) {
    imaging::Context context;
    const imaging::Image image = imaging::Image::fromBitmap(frames().face);
    FaceRectanglesRequest request;
    // Built from an Image and a Context instead of a bitmap, so the image's extent is rendered
    // before detection runs.
    ImageRequestHandler handler(image, context);
    ASSERT_TRUE(handler.perform({&request}));
    ASSERT_EQ(request.results()->size(), 1u);
    const cv::Rect2d box = pixels(request.results()->front());
    // Centres within 30 px on each axis; the expected centre is 860 + 92 = 952 across and 370 +
    // 105 = 475 down.
    EXPECT_NEAR(box.x + box.width / 2, frames().faceBox.x + frames().faceBox.width / 2, 30);
    EXPECT_NEAR(box.y + box.height / 2, frames().faceBox.y + frames().faceBox.height / 2, 30);
}

}  // namespace
