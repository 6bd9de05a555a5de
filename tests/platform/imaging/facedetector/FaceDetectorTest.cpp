// The face detector on a real photograph pasted into an HD frame at known places and sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/Context.h"
#include "imaging/Image.h"
#include "imaging/facedetector/FaceDetector.h"

namespace {

using imaging::FaceDetector;
using imaging::FaceDetectorAccuracy;
using imaging::FaceFeature;
using imaging::Point;
using imaging::Rect;

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

// Measured by eye on astronaut.png (512 x 512, top-down pixels): the face from brow to chin and
// cheek to cheek, the pupils and the middle of the mouth.
constexpr double kFaceX = 180, kFaceY = 75, kFaceW = 92, kFaceH = 105;
constexpr double kViewerLeftEyeX = 203, kViewerLeftEyeY = 101;
constexpr double kViewerRightEyeX = 245, kViewerRightEyeY = 104;
constexpr double kMouthX = 224, kMouthY = 145;
// The part of the photo pasted: the head with some shoulder and background.
const cv::Rect kCrop(120, 20, 210, 220);

struct Placement {
    double faceWidthPx;
    int cropLeft, cropTop;  // where the crop lands in the frame, top-down
};
// The smallest face to be found, a small one (both below the coarse tiles' reach), one centred
// on (1040, 540), where the edge of one fine tile cuts it, a middle one and a large one.
const Placement kPlacements[] = {
    {40, 1700, 900}, {48, 210, 140}, {90, 936, 435}, {120, 560, 620}, {300, 1180, 180}};

struct Truth {
    Rect face;  // y up
    Rect leftEye, rightEye, mouth;
};

std::string testData(const char* name) {
    return std::string(QV_TESTDATA_DIR) + "/" + name;
}

// A rectangle around a point of the source photo, mapped into the frame with y up.
Rect region(const Placement& p, double sx, double sy, double halfW, double halfH) {
    const double s = p.faceWidthPx / kFaceW;
    const double x = p.cropLeft + (sx - kCrop.x) * s, yDown = p.cropTop + (sy - kCrop.y) * s;
    return {x - halfW * s, kFrameHeight - (yDown + halfH * s), 2 * halfW * s, 2 * halfH * s};
}

Truth truthFor(const Placement& p) {
    Truth t;
    t.face = region(p, kFaceX + kFaceW / 2, kFaceY + kFaceH / 2, kFaceW / 2, kFaceH / 2);
    // An eye may be off by about a third of the gap between the eyes; a mouth by a bit more.
    t.leftEye = region(p, kViewerLeftEyeX, kViewerLeftEyeY, 13, 11);
    t.rightEye = region(p, kViewerRightEyeX, kViewerRightEyeY, 13, 11);
    t.mouth = region(p, kMouthX, kMouthY, 20, 14);
    return t;
}

double iou(const Rect& a, const Rect& b) {
    const Rect i = a.intersect(b);
    if (i.isEmpty()) return 0;
    const double inter = i.width * i.height;
    return inter / (a.width * a.height + b.width * b.height - inter);
}

bool contains(const Rect& r, Point p) {
    return p.x >= r.x && p.x <= r.maxX() && p.y >= r.y && p.y <= r.maxY();
}

imaging::Bitmap toBitmap(const cv::Mat& bgr) {
    imaging::Bitmap bitmap(bgr.cols, bgr.rows);
    cv::Mat rgba(bgr.rows, bgr.cols, CV_8UC4, bitmap.pixels.data(), bitmap.bytesPerRow);
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    return bitmap;
}

class FaceDetectorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const cv::Mat photo = cv::imread(testData("astronaut.png"));
        const cv::Mat background = cv::imread(testData("coffee.png"));
        ASSERT_FALSE(photo.empty()) << "run scripts/fetch-test-data";
        ASSERT_FALSE(background.empty()) << "run scripts/fetch-test-data";
        cv::Mat frame;
        cv::resize(background, frame, {kFrameWidth, kFrameHeight}, 0, 0, cv::INTER_LINEAR);
        noFaces_ = new imaging::Bitmap(toBitmap(frame));
        for (const Placement& p : kPlacements) {
            const double s = p.faceWidthPx / kFaceW;
            cv::Mat scaled;
            cv::resize(photo(kCrop), scaled,
                       {int(std::lround(kCrop.width * s)), int(std::lround(kCrop.height * s))}, 0,
                       0, s < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
            scaled.copyTo(frame(cv::Rect(p.cropLeft, p.cropTop, scaled.cols, scaled.rows)));
        }
        threeFaces_ = new imaging::Bitmap(toBitmap(frame));
        std::string error;
        detector_ = FaceDetector::create({FaceDetectorAccuracy::high, {}}, &error).release();
        ASSERT_NE(detector_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete detector_;
        delete threeFaces_;
        delete noFaces_;
    }

    static const FaceFeature* match(const std::vector<FaceFeature>& found, const Rect& truth) {
        const FaceFeature* best = nullptr;
        for (const FaceFeature& f : found) {
            if (!best || iou(f.bounds, truth) > iou(best->bounds, truth)) best = &f;
        }
        return best;
    }

    static inline FaceDetector* detector_ = nullptr;
    static inline imaging::Bitmap* threeFaces_ = nullptr;
    static inline imaging::Bitmap* noFaces_ = nullptr;
};

TEST_F(FaceDetectorTest, FindsEveryFaceWithItsEyesAndMouth) {
    const std::vector<FaceFeature> found = detector_->features(*threeFaces_);
    EXPECT_EQ(found.size(), std::size(kPlacements));
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE("face " + std::to_string(int(p.faceWidthPx)) + " px wide");
        const Truth truth = truthFor(p);
        const FaceFeature* f = match(found, truth.face);
        ASSERT_NE(f, nullptr);
        EXPECT_GE(iou(f->bounds, truth.face), 0.5);
        ASSERT_TRUE(f->hasLeftEyePosition);
        ASSERT_TRUE(f->hasRightEyePosition);
        ASSERT_TRUE(f->hasMouthPosition);
        EXPECT_TRUE(contains(truth.leftEye, f->leftEyePosition))
            << f->leftEyePosition.x << ", " << f->leftEyePosition.y;
        EXPECT_TRUE(contains(truth.rightEye, f->rightEyePosition))
            << f->rightEyePosition.x << ", " << f->rightEyePosition.y;
        EXPECT_TRUE(contains(truth.mouth, f->mouthPosition))
            << f->mouthPosition.x << ", " << f->mouthPosition.y;
        // The left eye is the one on the viewer's left; y grows upwards, so the eyes are above
        // the mouth.
        EXPECT_LT(f->leftEyePosition.x, f->rightEyePosition.x);
        EXPECT_GT(f->leftEyePosition.y, f->mouthPosition.y);
        EXPECT_GT(f->rightEyePosition.y, f->mouthPosition.y);
    }
}

TEST_F(FaceDetectorTest, FindsNoFaceInAPhotoWithoutPeople) {
    EXPECT_TRUE(detector_->features(*noFaces_).empty());
}

TEST_F(FaceDetectorTest, TheSameFrameGivesTheSameFacesWhicheverThreadIsQuicker) {
    // The tiles' threads finish in a different order every time; what they find may not change.
    for (const imaging::Bitmap* frame : {threeFaces_, noFaces_}) {
        const std::vector<FaceFeature> first = detector_->features(*frame);
        for (int run = 0; run < 20; ++run) {
            const std::vector<FaceFeature> again = detector_->features(*frame);
            ASSERT_EQ(again.size(), first.size()) << "run " << run;
            for (std::size_t i = 0; i < first.size(); ++i) {
                EXPECT_EQ(again[i].bounds, first[i].bounds) << "run " << run;
            }
        }
    }
}

TEST_F(FaceDetectorTest, LowAccuracyStillFindsTheLargerFaces) {
    std::string error;
    auto low = FaceDetector::create({FaceDetectorAccuracy::low, {}}, &error);
    ASSERT_NE(low, nullptr) << error;
    const std::vector<FaceFeature> found = low->features(*threeFaces_);
    for (const Placement& p : kPlacements) {
        if (p.faceWidthPx < 100) continue;
        const FaceFeature* f = match(found, truthFor(p).face);
        ASSERT_NE(f, nullptr);
        EXPECT_GE(iou(f->bounds, truthFor(p).face), 0.5) << p.faceWidthPx;
    }
}

TEST_F(FaceDetectorTest, ImageInputKeepsTheExtentsOrigin) {
    // The frame placed at (100, 40) in image space: positions move with it.
    auto bitmap = std::make_shared<const imaging::Bitmap>(*threeFaces_);
    const imaging::Image image =
        imaging::Image::fromBitmap(bitmap).transformed(imaging::Affine::translation(100, 40));
    imaging::Context context;
    const std::vector<FaceFeature> found = detector_->features(image, context);
    ASSERT_EQ(found.size(), std::size(kPlacements));
    for (const Placement& p : kPlacements) {
        Truth truth = truthFor(p);
        truth.face.x += 100;
        truth.face.y += 40;
        const FaceFeature* f = match(found, truth.face);
        ASSERT_NE(f, nullptr);
        EXPECT_GE(iou(f->bounds, truth.face), 0.5) << p.faceWidthPx;
    }
}

TEST(FaceFeatures, FromNetworkDetections) {
    // A 200 x 100 frame; the network works top-down. The second face hangs over the left edge:
    // its viewer's-left eye (the subject's right eye) lies outside the frame.
    imaging::BlazeFaceDetection inside;
    inside.x = 50, inside.y = 10, inside.width = 40, inside.height = 40;
    inside.keypointX[imaging::BlazeFaceDetection::kSubjectRightEye] = 60;
    inside.keypointY[imaging::BlazeFaceDetection::kSubjectRightEye] = 20;
    inside.keypointX[imaging::BlazeFaceDetection::kSubjectLeftEye] = 80;
    inside.keypointY[imaging::BlazeFaceDetection::kSubjectLeftEye] = 22;
    inside.keypointX[imaging::BlazeFaceDetection::kMouth] = 70;
    inside.keypointY[imaging::BlazeFaceDetection::kMouth] = 40;
    imaging::BlazeFaceDetection cut = inside;
    cut.x = -15;
    cut.keypointX[imaging::BlazeFaceDetection::kSubjectRightEye] = -5;
    cut.keypointX[imaging::BlazeFaceDetection::kSubjectLeftEye] = 15;
    cut.keypointX[imaging::BlazeFaceDetection::kMouth] = 5;
    cut.keypointY[imaging::BlazeFaceDetection::kMouth] = 101;  // below the bottom edge

    const auto features = imaging::faceFeaturesFromDetections({inside, cut}, 200, 100, {7, 3});
    ASSERT_EQ(features.size(), 2u);
    const FaceFeature& a = features[0];
    EXPECT_EQ(a.bounds, (Rect{57, 3 + 50, 40, 40}));
    ASSERT_TRUE(a.hasLeftEyePosition && a.hasRightEyePosition && a.hasMouthPosition);
    EXPECT_DOUBLE_EQ(a.leftEyePosition.x, 67);
    EXPECT_DOUBLE_EQ(a.leftEyePosition.y, 83);
    EXPECT_DOUBLE_EQ(a.rightEyePosition.x, 87);
    EXPECT_DOUBLE_EQ(a.rightEyePosition.y, 81);
    EXPECT_DOUBLE_EQ(a.mouthPosition.x, 77);
    EXPECT_DOUBLE_EQ(a.mouthPosition.y, 63);
    const FaceFeature& b = features[1];
    EXPECT_FALSE(b.hasLeftEyePosition);
    EXPECT_TRUE(b.hasRightEyePosition);
    EXPECT_FALSE(b.hasMouthPosition);
}

TEST(FaceDetectorLoading, MissingModelIsAReadableError) {
    std::string error;
    auto detector =
        FaceDetector::create({FaceDetectorAccuracy::high, "/nonexistent/face.onnx"}, &error);
    EXPECT_EQ(detector, nullptr);
    EXPECT_NE(error.find("/nonexistent/face.onnx"), std::string::npos) << error;
}

TEST(FaceDetectorLoading, ModelDirectoryFromTheEnvironment) {
    const char* saved = std::getenv("QV_MODEL_DIR");
    const std::string restore = saved ? saved : "";
    setenv("QV_MODEL_DIR", "/elsewhere/models", 1);
    const std::string path = imaging::BlazeFace::resolveModelPath({});
    if (saved) {
        setenv("QV_MODEL_DIR", restore.c_str(), 1);
    } else {
        unsetenv("QV_MODEL_DIR");
    }
    EXPECT_EQ(path, std::string("/elsewhere/models/") + imaging::BlazeFace::kModelRelativePath);
}

TEST(FaceDetectorLoading, NoFacesInAnEmptyOrTinyFrame) {
    std::string error;
    auto detector = FaceDetector::create({FaceDetectorAccuracy::high, {}}, &error);
    ASSERT_NE(detector, nullptr) << error;
    EXPECT_TRUE(detector->features(imaging::Bitmap()).empty());
    imaging::Bitmap tiny(3, 2);
    EXPECT_TRUE(detector->features(tiny).empty());
    // A bitmap whose pixels do not fill its rows is refused, not read past its end.
    imaging::Bitmap broken(64, 64);
    broken.pixels.resize(100);
    EXPECT_TRUE(detector->features(broken).empty());
}

}  // namespace
