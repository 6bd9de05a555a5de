#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <functional>

#include "ImageProcessor.h"
#include "ImagingTestSupport.h"
#include "foundation/UserDefaults.h"

using namespace qv;
using imaging::FaceFeature;
using imaging::Image;
using imaging::IRect;
using imaging::Rect;
using testsupport::Rendered;

namespace {

// Answers chosen by the test; counts what was asked.
struct FakeDetection : SubjectDetection {
    std::optional<std::vector<Rect>> rects = std::vector<Rect>{};
    std::optional<std::vector<FaceFeature>> faces = std::vector<FaceFeature>{};
    std::optional<GreyMask> person;
    int calls = 0;
    std::optional<std::vector<Rect>> faceRectangles(const imaging::Bitmap&) override { return ++calls, rects; }
    std::optional<std::vector<Rect>> textRectangles(const imaging::Bitmap&) override { return ++calls, rects; }
    std::optional<std::vector<Rect>> recognizedText(const imaging::Bitmap&) override { return ++calls, rects; }
    std::optional<std::vector<FaceFeature>> faceFeatures(const imaging::Bitmap&) override { return ++calls, faces; }
    std::optional<GreyMask> personMask(const imaging::Bitmap&) override { return ++calls, person; }
};

Image frame(int w, int h) {
    auto b = std::make_shared<imaging::Bitmap>(w, h);
    std::fill(b->pixels.begin(), b->pixels.end(), 200);
    return Image::fromBitmap(b);
}

class ImageProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::UserDefaults::setStandardFilePath(dir_.filePath("defaults.ini"));
        auto fake = std::make_unique<FakeDetection>();
        fake_ = fake.get();
        processor_ = std::make_unique<ImageProcessor>(std::move(fake));
    }
    void setInvert(bool on) { foundation::UserDefaults::standard().setBool(on, "isInvertAreaKey"); }
    float maskAt(const Image& mask, int x, int y) { return Rendered(mask, {x, y, 1, 1}).at(x, y).g; }

    QTemporaryDir dir_;
    FakeDetection* fake_ = nullptr;
    std::unique_ptr<ImageProcessor> processor_;
};

}  // namespace

TEST_F(ImageProcessorTest, NothingFoundIsBlackAndWhiteWhenInverted) {
    for (auto subject : {BlurTargetType::face, BlurTargetType::eyes, BlurTargetType::mouth,
                         BlurTargetType::textFast, BlurTargetType::textAccurate}) {
        setInvert(false);
        const Image black = processor_->makeMaskImage(frame(64, 48), subject);
        ASSERT_FALSE(black.isNull()) << int(subject);
        EXPECT_NEAR(maskAt(black, 32, 24), 0.0f, 1e-4);
        setInvert(true);
        const Image white = processor_->makeMaskImage(frame(64, 48), subject);
        EXPECT_NEAR(maskAt(white, 32, 24), 1.0f, 1e-4);
    }
}

TEST_F(ImageProcessorTest, NoResultAtAllGivesNoMaskAndKeepsHistory) {
    processor_->makeMaskImage(frame(32, 32), BlurTargetType::face);
    const Image before = processor_->prev1MaskImage();
    ASSERT_FALSE(before.isNull());
    fake_->rects.reset();
    fake_->faces.reset();
    for (auto subject : {BlurTargetType::face, BlurTargetType::eyes, BlurTargetType::textFast,
                         BlurTargetType::bodyAll})
        EXPECT_TRUE(processor_->makeMaskImage(frame(32, 32), subject).isNull()) << int(subject);
    const int asked = fake_->calls;
    EXPECT_TRUE(processor_->makeMaskImage(frame(32, 32), BlurTargetType::all).isNull());
    EXPECT_EQ(fake_->calls, asked);  // `all` runs no detection
    EXPECT_EQ(processor_->prev1MaskImage(), before);
    EXPECT_TRUE(processor_->prev2MaskImage().isNull());
}

TEST_F(ImageProcessorTest, HistoryShiftsAndEmpties) {
    std::vector<Image> made;
    for (int i = 0; i < 4; ++i) {
        processor_->makeMaskImage(frame(16, 16), BlurTargetType::textFast);
        made.push_back(processor_->prev1MaskImage());
        EXPECT_EQ(processor_->prev2MaskImage().isNull(), i < 1) << i;
        EXPECT_EQ(processor_->prev3MaskImage().isNull(), i < 2) << i;
    }
    EXPECT_EQ(processor_->prev2MaskImage(), made[2]);
    EXPECT_EQ(processor_->prev3MaskImage(), made[1]);
    processor_->clearMaskHistory();
    EXPECT_TRUE(processor_->prev1MaskImage().isNull());
    EXPECT_TRUE(processor_->prev2MaskImage().isNull());
    EXPECT_TRUE(processor_->prev3MaskImage().isNull());
}

TEST_F(ImageProcessorTest, OlderMasksShowOnlyBeyondTheFrameAndNotWhenInverted) {
    // A red history mask: it can show only where the new mask is clear, outside the frame.
    const Image red = Image::constantColor({1, 0, 0, 1});
    for (bool invert : {false, true}) {
        setInvert(invert);
        processor_->clearMaskHistory();
        processor_->setPrev1MaskImage(red);
        const Image mask = processor_->makeMaskImage(frame(200, 100), BlurTargetType::textFast);
        const Rendered far(mask, {-60, 50, 1, 1});
        EXPECT_NEAR(far.at(-60, 50).r, 1.0f, 1e-3) << invert;
        // Not inverted: the red history shows (green 0). Inverted: the frame's white edge repeats.
        EXPECT_NEAR(far.at(-60, 50).g, invert ? 1.0f : 0.0f, 1e-3) << invert;
        // Inside the frame the new mask alone decides; the history receives the inverted mask.
        EXPECT_NEAR(maskAt(mask, 100, 50), invert ? 1.0f : 0.0f, 1e-3);
        EXPECT_NEAR(maskAt(processor_->prev1MaskImage(), 100, 50), invert ? 1.0f : 0.0f, 1e-6);
    }
}

TEST_F(ImageProcessorTest, TextBoxesAreWhiteRectanglesBlurredByTheirFactorOutward) {
    // Normalised box over the right half of a 1920 x 1080 frame: sigma = 0.005 x 1080 = 5.4. The
    // blurred step lies three sigmas outside the box, at x = 960 - 16.2 = 943.8.
    fake_->rects = std::vector<Rect>{{0.5, 0, 0.5, 1}};
    const Image mask = processor_->makeMaskImage(frame(1920, 1080), BlurTargetType::textFast);
    const Rendered r(mask, {900, 540, 120, 1});
    EXPECT_GT(r.at(960, 540).g, 0.99f);           // the box's own edge stays covered
    EXPECT_NEAR(r.at(943, 540).g, 0.478f, 0.03);  // Phi(-0.3 / 5.4): the middle of the step
    EXPECT_NEAR(r.at(938, 540).g, 0.163f, 0.03);  // about one sigma further out: 1 - Phi(1)
    EXPECT_NEAR(r.at(915, 540).g, 0.0f, 0.01);
    EXPECT_NEAR(r.at(990, 540).g, 1.0f, 0.01);
}

TEST_F(ImageProcessorTest, FramesThatAreNotBitmapsAreRenderedForDetection) {
    fake_->rects = std::vector<Rect>{{0.5, 0, 0.5, 1}};
    const Image lazy = testsupport::solid({0, 0, 200, 100}, testsupport::grey(0.3f));
    const Image mask = processor_->makeMaskImage(lazy, BlurTargetType::textFast);
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(fake_->calls, 1);
    EXPECT_NEAR(maskAt(mask, 180, 50), 1.0f, 1e-3);
    EXPECT_NEAR(maskAt(mask, 20, 50), 0.0f, 1e-3);
}

TEST_F(ImageProcessorTest, FacesAreSoftDiscs) {
    // A 100 x 80 face box: inner radius 80 / 1.1 = 72.7, fading to nothing 3 px further.
    const Image drawn = drawRegionMask({0, 0, 400, 400}, {{100, 100, 100, 80}}, BlurTargetType::face);
    const Rendered r(drawn, {0, 0, 400, 400});
    EXPECT_NEAR(r.at(150 + 70, 140).g, 1.0f, 1e-6);
    EXPECT_NEAR(r.at(150 + 77, 140).g, 0.0f, 1e-6);
    EXPECT_NEAR(r.at(150, 140 + 72).g, 1.0f, 1e-6);
    EXPECT_NEAR(r.at(10, 10).a, 1.0f, 1e-6);  // opaque black base
    EXPECT_NEAR(r.at(10, 10).g, 0.0f, 1e-6);
}

TEST(RegionRectangles, EyesInOrderAndMouthsForEveryFace) {
    FaceFeature a, b, c;
    a.bounds = {0, 0, 100, 100};
    a.hasLeftEyePosition = a.hasRightEyePosition = a.hasMouthPosition = true;
    a.leftEyePosition = {30, 60}, a.rightEyePosition = {70, 60}, a.mouthPosition = {50, 20};
    b.bounds = {200, 0, 50, 50};
    b.hasLeftEyePosition = true;
    b.leftEyePosition = {215, 30};
    c.bounds = {400, 0, 50, 50};  // neither eye, no mouth
    const auto eyes = eyeRectangles({a, b, c});
    ASSERT_EQ(eyes.size(), 3u);
    EXPECT_EQ(eyes[0], (Rect{10, 50, 40, 20}));   // left eye of the first face
    EXPECT_EQ(eyes[1], (Rect{205, 25, 20, 10}));  // left eye of the second
    EXPECT_EQ(eyes[2], (Rect{50, 50, 40, 20}));   // then the right eyes
    const auto mouths = mouthRectangles({a, b});
    ASSERT_EQ(mouths.size(), 2u);
    EXPECT_EQ(mouths[0], (Rect{0, 5, 100, 30}));
    EXPECT_EQ(mouths[1], (Rect{0, 0, 0, 0}));
    // That empty rectangle still draws a 3-pixel soft dot at the frame's origin.
    const Rendered r(drawRegionMask({0, 0, 20, 20}, mouths, BlurTargetType::mouth), {0, 0, 20, 20});
    EXPECT_GT(r.at(0, 0).g, 0.5f);
    EXPECT_NEAR(r.at(5, 5).g, 0.0f, 1e-6);
    // Having no inside, it is not grown with the others.
    const Rendered grown(drawRegionMask({0, 0, 20, 20}, {mouths[1]}, BlurTargetType::mouth, 30),
                         {0, 0, 20, 20});
    EXPECT_NEAR(grown.at(5, 5).g, 0.0f, 1e-6);
}

TEST_F(ImageProcessorTest, PersonMaskIsScaledToTheFrameAndBarelyBlurred) {
    GreyMask person{40, 20, std::vector<std::uint8_t>(800, 0)};  // right half is a person
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) person.values[y * 40 + x] = 255;
    fake_->person = person;
    const Image mask = processor_->makeMaskImage(frame(400, 200), BlurTargetType::bodyAll);
    ASSERT_FALSE(mask.isNull());
    const Rendered r(mask, {0, 0, 400, 200});
    EXPECT_NEAR(r.at(20, 100).g, 0.0f, 1e-3);
    EXPECT_NEAR(r.at(380, 100).g, 1.0f, 1e-3);
    // Sigma is 0.001 x 200 = 0.2 px: the step stays as wide as the scaling made it, one mask
    // pixel (10 frame pixels).
    EXPECT_LT(r.at(185, 100).g, 0.02f);
    EXPECT_GT(r.at(215, 100).g, 0.98f);
    fake_->person.reset();
    EXPECT_TRUE(processor_->makeMaskImage(frame(400, 200), BlurTargetType::bodyAll).isNull());
}

TEST(ImageProcessorWithDetectors, HidesTheFaceOfARealPhotograph) {
    QTemporaryDir dir;
    foundation::UserDefaults::setStandardFilePath(dir.filePath("defaults.ini"));
    // The astronaut photograph (512 x 512): her face spans about x 180...290, y 60...200 from the top.
    const cv::Mat bgr = cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty()) << "test data missing: run scripts/setup";
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    auto bitmap = std::make_shared<imaging::Bitmap>(rgba.cols, rgba.rows);
    std::copy(rgba.datastart, rgba.dataend, bitmap->pixels.begin());
    const Image photo = Image::fromBitmap(bitmap);

    ImageProcessor processor;
    for (auto subject : {BlurTargetType::face, BlurTargetType::eyes, BlurTargetType::mouth}) {
        const Image mask = processor.makeMaskImage(photo, subject);
        ASSERT_FALSE(mask.isNull()) << int(subject);
        const Rendered r(mask, {0, 0, 512, 512});
        float inside = 0;
        for (int y = 512 - 200; y < 512 - 60; y += 4)
            for (int x = 180; x < 290; x += 4) inside = std::max(inside, r.at(x, y).g);
        EXPECT_GT(inside, 0.9f) << int(subject);
        EXPECT_LT(r.at(40, 40).g, 0.01f) << int(subject);    // the lower left, far from the face
        EXPECT_LT(r.at(470, 470).g, 0.01f) << int(subject);  // the flag, top right
    }
}

namespace {

// One drawn region of side `side` in the middle of a frame, as each subject's detector reports it,
// and what the test knows of it: a disc of radius side / 1.1, or the rectangle itself.
struct RegionCase {
    BlurTargetType subject;
    int width, height, side;
};

bool isDisc(BlurTargetType t) {
    return t == BlurTargetType::face || t == BlurTargetType::eyes || t == BlurTargetType::mouth;
}

void report(FakeDetection& fake, const RegionCase& c) {
    const double W = c.width, H = c.height, s = c.side, cx = W / 2, cy = H / 2;
    FaceFeature f;
    switch (c.subject) {
        case BlurTargetType::eyes:  // eye rectangle: 0.4 x width by 0.2 x height of the face
            f.bounds = {cx - s * 1.25, cy - s * 2.5, s * 2.5, s * 5};
            f.hasLeftEyePosition = true, f.leftEyePosition = {cx, cy};
            fake.faces = std::vector<FaceFeature>{f};
            break;
        case BlurTargetType::mouth:  // mouth rectangle: the face's width by 0.3 x its height
            f.bounds = {cx - s / 2, cy - s / 0.6, s, s / 0.3};
            f.hasMouthPosition = true, f.mouthPosition = {cx, cy};
            fake.faces = std::vector<FaceFeature>{f};
            break;
        default: {  // normalised; text boxes never reach beyond the frame
            Rect r{(cx - s / 2) / W, (cy - s / 2) / H, s / W, s / H};
            if (!isDisc(c.subject)) r = r.intersect({0, 0, 1, 1});
            fake.rects = std::vector<Rect>{r};
        }
    }
}

// Distance from a pixel's centre to the region (0 inside).
double distanceTo(const RegionCase& c, int x, int y) {
    const double px = x + 0.5 - c.width / 2.0, py = y + 0.5 - c.height / 2.0;
    if (isDisc(c.subject)) return std::max(0.0, std::hypot(px, py) - c.side / 1.1);
    const double hx = std::min(c.side, c.width) / 2.0, hy = std::min(c.side, c.height) / 2.0;
    return std::hypot(std::max(0.0, std::abs(px) - hx), std::max(0.0, std::abs(py) - hy));
}

// The blur's deviation: the subject's factor times the smaller side of the drawn mask, which is the
// frame with the discs that reach beyond it.
float sigmaOf(const RegionCase& c) {
    const float factors[] = {0.03f, 0.01f, 0.02f, 0.001f, 0.005f, 0.005f};
    Rect drawn{0, 0, double(c.width), double(c.height)};
    if (isDisc(c.subject)) {
        const double r = c.side / 1.1 + 3;
        drawn = drawn.unite({c.width / 2.0 - r, c.height / 2.0 - r, 2 * r, 2 * r});
    }
    return factors[c.subject.rawValue()] * float(std::min(drawn.width, drawn.height));
}

// The table: each subject's region of each side in the middle of a 720p, 1080p and 2160p frame,
// each found on an empty history.
void forEachRegion(FakeDetection& fake, ImageProcessor& processor,
                   const std::vector<BlurTargetType>& subjects,
                   const std::function<void(const RegionCase&, const Image&)>& check) {
    for (const auto& [W, H] : {std::pair{1280, 720}, {1920, 1080}, {3840, 2160}}) {
        const Image source = frame(W, H);
        for (const BlurTargetType subject : subjects)
            for (const int side : {12, 40, 150, 500, 1000}) {
                const RegionCase c{subject, W, H, side};
                SCOPED_TRACE(testing::Message()
                             << W << "x" << H << " subject " << int(subject) << " side " << side);
                report(fake, c);
                processor.clearMaskHistory();
                const Image mask = processor.makeMaskImage(source, subject);
                ASSERT_FALSE(mask.isNull());
                check(c, mask);
            }
    }
}

}  // namespace

TEST_F(ImageProcessorTest, DrawnRegionsAreCoveredToTheirEdgeAndFadeOutsideThem) {
    const std::vector<BlurTargetType> subjects{BlurTargetType::face, BlurTargetType::eyes,
                                               BlurTargetType::mouth, BlurTargetType::textFast,
                                               BlurTargetType::textAccurate};
    forEachRegion(*fake_, *processor_, subjects, [](const RegionCase& c, const Image& mask) {
        const int W = c.width, H = c.height, side = c.side;
        // Every pixel of the region (inside the frame).
        const int reach = isDisc(c.subject) ? int(std::ceil(side / 1.1)) + 1 : side / 2 + 1;
        const IRect box =
            IRect{W / 2 - reach, H / 2 - reach, 2 * reach, 2 * reach}.intersect({0, 0, W, H});
        const Rendered inside(mask, box);
        float lowest = 1;
        for (int y = box.y; y < box.maxY(); ++y)
            for (int x = box.x; x < box.maxX(); ++x)
                if (distanceTo(c, x, y) == 0) lowest = std::min(lowest, inside.at(x, y).g);
        EXPECT_GE(lowest, 0.98f);

        // Across the frame through the middle: black from six sigmas (and the disc's
        // 3-pixel fade) beyond the region's edge.
        const double black = 6 * sigmaOf(c) + 3;
        const Rendered row(mask, {0, H / 2, W, 1}), column(mask, {W / 2, 0, 1, H});
        float highest = 0;
        for (int x = 0; x < W; ++x)
            if (distanceTo(c, x, H / 2) >= black) highest = std::max(highest, row.at(x, H / 2).g);
        for (int y = 0; y < H; ++y)
            if (distanceTo(c, W / 2, y) >= black)
                highest = std::max(highest, column.at(W / 2, y).g);
        EXPECT_LT(highest, 0.01f);
    });
}

// Inverted, the frame is hidden but for the regions, which stay as see-through as they were drawn:
// the soft edge straddles their edge.
TEST_F(ImageProcessorTest, InvertedRegionsStaySeeThroughAndEverythingElseIsHidden) {
    setInvert(true);
    const std::vector<BlurTargetType> subjects{BlurTargetType::face, BlurTargetType::eyes,
                                               BlurTargetType::mouth, BlurTargetType::textFast};
    forEachRegion(*fake_, *processor_, subjects, [](const RegionCase& c, const Image& mask) {
        const int W = c.width, H = c.height, side = c.side;
        const double reach = 3 * sigmaOf(c);
        float hidden = 1;
        // Through the middle and along the frame's four edges.
        for (const int y : {0, H / 2, H - 1}) {
            const Rendered row(mask, {0, y, W, 1});
            for (int x = 0; x < W; ++x)
                if (distanceTo(c, x, y) >= reach + 3) hidden = std::min(hidden, row.at(x, y).g);
        }
        for (const int x : {0, W / 2, W - 1}) {
            const Rendered column(mask, {x, 0, 1, H});
            for (int y = 0; y < H; ++y)
                if (distanceTo(c, x, y) >= reach + 3) hidden = std::min(hidden, column.at(x, y).g);
        }
        EXPECT_GE(hidden, 0.98f);

        // A region clear of the frame's edges: its centre is as see-through as the blurred
        // hole alone makes it, a disc (with half its fade) or a rectangle.
        const double sigma = sigmaOf(c), half = isDisc(c.subject) ? side / 1.1 + 1.5 : side / 2.0;
        if (half + 4 * sigma > H / 2.0) return;
        const double seen = isDisc(c.subject)
                                ? std::exp(-half * half / (2 * sigma * sigma))
                                : 1 - std::pow(std::erf(half / (sigma * std::sqrt(2.0))), 2);
        EXPECT_NEAR(Rendered(mask, {W / 2, H / 2, 1, 1}).at(W / 2, H / 2).g, seen, 0.02);
    });
}

TEST_F(ImageProcessorTest, MasksLieWhereTheFrameLies) {
    // A 400 x 200 frame placed at (300, -120): detection sees it from its corner, and every
    // subject's mask must follow it. Each finds something around (280, 100) of the frame, nothing
    // at (40, 100).
    auto bitmap = std::make_shared<imaging::Bitmap>(400, 200);
    std::fill(bitmap->pixels.begin(), bitmap->pixels.end(), 200);
    const Image placed =
        Image::fromBitmap(bitmap).transformed(imaging::Affine{1, 0, 0, 1, 300, -120});
    ASSERT_EQ(placed.extent(), (Rect{300, -120, 400, 200}));
    FaceFeature face;
    face.bounds = {230, 50, 100, 100};
    face.hasLeftEyePosition = true, face.leftEyePosition = {280, 100};
    GreyMask person{40, 20, std::vector<std::uint8_t>(800, 0)};  // the right half is a person
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) person.values[y * 40 + x] = 255;
    fake_->rects = std::vector<Rect>{{0.6, 0.3, 0.2, 0.4}};
    fake_->faces = std::vector<FaceFeature>{face};
    fake_->person = person;
    for (auto subject : {BlurTargetType::face, BlurTargetType::eyes, BlurTargetType::textFast,
                         BlurTargetType::bodyAll}) {
        processor_->clearMaskHistory();
        const Image mask = processor_->makeMaskImage(placed, subject);
        ASSERT_FALSE(mask.isNull()) << int(subject);
        EXPECT_GT(maskAt(mask, 300 + 280, -120 + 100), 0.98f) << int(subject);
        EXPECT_LT(maskAt(mask, 300 + 40, -120 + 100), 0.01f) << int(subject);
    }
}

TEST(ImageProcessorInversion, AFrameIsEitherInvertedAndAloneOrNeither) {
    // The setting flips at every reading, as if the user toggled it while frames are processed. A
    // red history shows beyond the frame only when the mask is combined with it.
    bool on = false;
    int readings = 0;
    ImageProcessor processor(std::make_unique<FakeDetection>(),
                             [&] { return ++readings, on = !on; });
    float previous = -1;
    for (int i = 0; i < 4; ++i) {
        processor.setPrev1MaskImage(Image::constantColor({1, 0, 0, 1}));
        const Image mask = processor.makeMaskImage(frame(200, 100), BlurTargetType::textFast);
        const float inside = Rendered(mask, {100, 50, 1, 1}).at(100, 50).g;
        const float beyond = Rendered(mask, {-60, 50, 1, 1}).at(-60, 50).g;
        // Inverted: white, and beyond the frame its white edge repeats. Not inverted: black, and
        // the red history shows beyond (green 0).
        EXPECT_NEAR(inside, i % 2 == 0 ? 1.0f : 0.0f, 1e-3) << i;
        EXPECT_NEAR(beyond, inside, 1e-3) << i;
        EXPECT_NE(inside, previous);
        previous = inside;
    }
    EXPECT_EQ(readings, 4);
}
