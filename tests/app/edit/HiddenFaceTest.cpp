// A real face pasted into a frame and sent through the per-frame handler with the real detectors:
// where the face was, the result must keep nothing that a face detector or the eye could use.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ApplyFilter.h"
#include "EditTestSupport.h"
#include "EditViewModel.h"
#include "imaging/Context.h"
#include "imaging/facedetector/BlazeFace.h"

using namespace edittest;
using qv::BlurTargetType;
using qv::EditViewModel;
using qv::FilterType;

namespace {

cv::Mat toMat(const imaging::Bitmap& b) {
    cv::Mat rgba(b.height, b.width, CV_8UC4);
    for (int y = 0; y < b.height; ++y)
        std::copy_n(b.row(y), b.width * 4, rgba.ptr<std::uint8_t>(y));
    return rgba;
}

std::shared_ptr<imaging::Bitmap> toBitmap(const cv::Mat& rgba) {
    auto b = std::make_shared<imaging::Bitmap>(rgba.cols, rgba.rows);
    for (int y = 0; y < rgba.rows; ++y)
        std::copy_n(rgba.ptr<std::uint8_t>(y), rgba.cols * 4, b->row(y));
    return b;
}

// Mean structural similarity of two RGBA pictures' luma (Gaussian window of 11 px, sigma 1.5).
double ssim(const cv::Mat& aRgba, const cv::Mat& bRgba) {
    cv::Mat a, b;
    cv::cvtColor(aRgba, a, cv::COLOR_RGBA2GRAY);
    cv::cvtColor(bRgba, b, cv::COLOR_RGBA2GRAY);
    a.convertTo(a, CV_64F), b.convertTo(b, CV_64F);
    const double c1 = 6.5025, c2 = 58.5225;  // (0.01 x 255)^2, (0.03 x 255)^2
    auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, {11, 11}, 1.5);
        return out;
    };
    const cv::Mat ma = blur(a), mb = blur(b);
    const cv::Mat va = blur(a.mul(a)) - ma.mul(ma), vb = blur(b.mul(b)) - mb.mul(mb);
    const cv::Mat cov = blur(a.mul(b)) - ma.mul(mb);
    cv::Mat num = (2 * ma.mul(mb) + c1).mul(2 * cov + c2);
    cv::Mat den = (ma.mul(ma) + mb.mul(mb) + c1).mul(va + vb + c2);
    cv::Mat map;
    cv::divide(num, den, map);
    return cv::mean(map)[0];
}

class HiddenFaceTest : public Sandbox {};

}  // namespace

TEST_F(HiddenFaceTest, AFaceThroughThePerFrameHandlerKeepsNothingRecognisable) {
    const cv::Mat photo =
        cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << "test data missing: run scripts/setup";
    const cv::Mat head = photo(cv::Rect(150, 40, 170, 200));  // the astronaut's head
    std::string error;
    // The network reports what it finds down to a score of 0.5: nothing found, all scored lower.
    const auto network =
        imaging::BlazeFace::create({{}, /*searchSmallFaces=*/false, /*minScore=*/0.5f, 0}, &error);
    ASSERT_TRUE(network) << error;

    struct Case {
        int width, height, faceWidth, x, y;
    };
    const Case cases[] = {
        {1280, 720, 110, 500, 250},
        {1920, 1080, 130, 300, 400},
        {1920, 1080, 320, 900, 300},
    };
    auto processor = std::make_shared<qv::ImageProcessor>();
    auto vm = EditViewModel::make(processor);
    vm->setSelectedTargetType(BlurTargetType::face);
    vm->setSelectedFilterType(FilterType::pixellate);
    for (const Case& c : cases) {
        cv::Mat frame(c.height, c.width, CV_8UC3, cv::Scalar(90, 110, 120));
        cv::Mat scaled;
        cv::resize(head, scaled, {c.faceWidth, c.faceWidth * 200 / 170}, 0, 0, cv::INTER_AREA);
        scaled.copyTo(frame(cv::Rect(c.x, c.y, scaled.cols, scaled.rows)));
        cv::Mat rgba;
        cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
        const auto bitmap = toBitmap(rgba);
        // The head with a margin of a quarter of its size, square, as the network likes it.
        const int side = scaled.rows * 3 / 2;
        const cv::Rect crop = cv::Rect(c.x + scaled.cols / 2 - side / 2,
                                       c.y + scaled.rows / 2 - side / 2, side, side) &
                              cv::Rect(0, 0, c.width, c.height);
        const cv::Mat source = rgba(crop).clone();
        const cv::Rect face(c.x, c.y, scaled.cols, scaled.rows);
        ASSERT_FALSE(network->detect(*toBitmap(source)).empty())
            << "the unfiltered face must be found";

        for (const float intensity : {1.0f, 0.3f}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " face " << c.faceWidth
                                            << " intensity " << intensity);
            vm->setFilterIntensity(intensity);
            processor->clearMaskHistory();
            auto request = std::make_shared<media::CompositionRequest>(
                imaging::Image::fromBitmap(bitmap), media::Time::zero(),
                media::Size{c.width, c.height});
            EditViewModel::filterFrame(vm, request);
            auto result = request->wait();
            ASSERT_TRUE(result.ok());
            imaging::Context context;
            const auto out = context.render(result.value(),
                                            imaging::Rect{0, 0, double(c.width), double(c.height)});
            ASSERT_TRUE(out);
            const cv::Mat whole = toMat(*out);
            const cv::Mat hidden = whole(crop).clone();

            const auto found = network->detect(*toBitmap(hidden));
            float best = 0;
            for (const auto& d : found) best = std::max(best, d.score);
            EXPECT_TRUE(found.empty()) << "a face scored " << best;
            // Of the face's structure, no more is left than the filter itself leaves over the whole
            // frame: nothing shows through the mask. And that is little.
            const auto filtered =
                context.render(qv::applyFilter(imaging::Image::fromBitmap(bitmap),
                                               FilterType::pixellate, intensity, c.width, c.height),
                               imaging::Rect{0, 0, double(c.width), double(c.height)});
            ASSERT_TRUE(filtered);
            const double similar = ssim(whole(face), rgba(face));
            EXPECT_LT(similar, ssim(toMat(*filtered)(face), rgba(face)) + 0.03);
            EXPECT_LT(similar, 0.55);
        }
    }
}
