#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>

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

TEST_F(ImageProcessorTest, TextBoxesAreWhiteRectanglesBlurredByTheirFactor) {
    // Normalised box over the right half of a 1920 x 1080 frame: sigma = 0.005 x 1080 = 5.4.
    fake_->rects = std::vector<Rect>{{0.5, 0, 0.5, 1}};
    const Image mask = processor_->makeMaskImage(frame(1920, 1080), BlurTargetType::textFast);
    const Rendered r(mask, {900, 540, 120, 1});
    EXPECT_NEAR(r.at(959, 540).g + r.at(960, 540).g, 1.0f, 0.02);  // symmetric about the edge
    // One sigma into the black side the blurred step is at 1 - Phi(1) = 0.159.
    EXPECT_NEAR(r.at(954, 540).g, 0.159f, 0.03);
    EXPECT_NEAR(r.at(930, 540).g, 0.0f, 0.01);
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
    fake_->rects = std::vector<Rect>{{0.25, 0.25, 100.0 / 400, 80.0 / 400}};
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
