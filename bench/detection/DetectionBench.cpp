// Detection on a 1920 x 1080 frame with three faces and some text. Each case prints its median
// time against the baseline of converting the frame into the detector's input.
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "imaging/facedetector/FaceDetector.h"
#include "vision/Detection.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Returns null when either test image cannot be read.
std::shared_ptr<imaging::Bitmap> makeFrame() {
    const std::string data = QV_TESTDATA_DIR;
    const cv::Mat photo = cv::imread(data + "/astronaut.png");
    const cv::Mat background = cv::imread(data + "/coffee.png");
    if (photo.empty() || background.empty()) return nullptr;
    cv::Mat frame;
    // The background is stretched to 1920 x 1080 regardless of its own aspect ratio.
    cv::resize(background, frame, {kWidth, kHeight});
    // Faces 48, 120 and 300 px wide (the face is 92 px wide in the photo).
    const cv::Rect crop(120, 20, 210, 220);
    const struct {
        double faceWidth;
        int x, y;
    } faces[] = {{48, 210, 140}, {120, 560, 620}, {300, 1180, 180}};
    for (const auto& f : faces) {
        // For example, 48 / 92 ≈ 0.52 scales the 210 x 220 crop to 109 x 114 px. The 300-px face
        // becomes 684 x 717 at (1180, 180), ending at 1864 x 897. Each scaled crop must fit inside
        // the frame for the ROI to be valid.
        const double s = f.faceWidth / 92.0;
        cv::Mat scaled;
        cv::resize(photo(crop), scaled, {int(crop.width * s), int(crop.height * s)});
        scaled.copyTo(frame(cv::Rect(f.x, f.y, scaled.cols, scaled.rows)));
    }
    auto latin = cv::freetype::createFreeType2();
    latin->loadFontData("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0);
    auto cjk = cv::freetype::createFreeType2();
    cjk->loadFontData("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0);
    // A light box behind both lines of text gives them uniform contrast.
    cv::rectangle(frame, cv::Rect(80, 860, 1000, 190), cv::Scalar(235, 240, 240), cv::FILLED);
    // A thickness of -1 fills the glyphs; the final true makes the origin the bottom-left of the
    // text.
    latin->putText(frame, "Meet us at 42 Harbour Street at noon", {100, 930}, 48,
                   cv::Scalar(20, 20, 20), -1, cv::LINE_AA, true);
    cjk->putText(frame, "東京駅の近くで会いましょう", {100, 1020}, 52, cv::Scalar(20, 20, 20), -1,
                 cv::LINE_AA, true);
    auto bitmap = std::make_shared<imaging::Bitmap>(kWidth, kHeight);
    // The Mat wraps the bitmap's own memory and row stride. Because its size and type already
    // match, cvtColor writes straight into the bitmap instead of allocating.
    cv::Mat rgba(kHeight, kWidth, CV_8UC4, bitmap->pixels.data(), bitmap->bytesPerRow);
    cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
    return bitmap;
}

}  // namespace

int main() {
    const auto frame = makeFrame();
    if (!frame) {
        std::fprintf(stderr, "bench_detection: run scripts/fetch-test-data first\n");
        return 1;
    }
    // Wraps the same pixels again without copying them.
    const cv::Mat rgba(kHeight, kWidth, CV_8UC4, frame->pixels.data(), frame->bytesPerRow);
    // Baselines: the frame turned into what each detector starts from.
    const double toNetworkInput = bench::medianMs(15, [&] {
        cv::Mat small, rgb, input;
        cv::resize(rgba, small, {kWidth / 2, kHeight / 2}, 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, rgb, cv::COLOR_RGBA2RGB);
        // Scales bytes to [-1, 1]: 0 becomes -1 and 255 becomes 255 / 127.5 - 1 = 1.
        rgb.convertTo(input, CV_32F, 1 / 127.5, -1);
    });
    const double toGray = bench::medianMs(15, [&] {
        cv::Mat gray;
        cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
    });

    std::string error;
    // On failure the detector is null and the reason is written into error.
    auto detector =
        imaging::FaceDetector::create({imaging::FaceDetectorAccuracy::high, {}}, &error);
    if (!detector) {
        std::fprintf(stderr, "bench_detection: %s\n", error.c_str());
        return 1;
    }
    vision::FaceRectanglesRequest faces;
    vision::TextRectanglesRequest textFast;
    vision::TextRecognitionRequest textAccurate;
    textAccurate.recognitionLanguages = {"ja", "en"};
    textAccurate.usesLanguageCorrection = false;

    // Overwritten by every run of a case body, so the count printed is the last run's.
    std::size_t found = 0;
    const auto run = [&](vision::Request& request) {
        // A new handler per run, so its setup is part of each timed run. Missing results count as
        // 0.
        vision::ImageRequestHandler handler(frame);
        handler.perform({&request});
        found = request.results() ? request.results()->size() : 0;
    };
    struct Case {
        const char* name;
        int runs;
        double baseline;
        std::function<void()> body;
    };
    // Face and eyes are compared with the network-input baseline, and text with the grayscale one.
    // textAccurate uses fewer runs.
    const Case cases[] = {
        {"face", 15, toNetworkInput, [&] { run(faces); }},
        {"eyes", 15, toNetworkInput, [&] { found = detector->features(*frame).size(); }},
        {"textFast", 15, toGray, [&] { run(textFast); }},
        {"textAccurate", 7, toGray, [&] { run(textAccurate); }},
    };
    for (const Case& c : cases) {
        const double ms = bench::medianMs(c.runs, c.body);
        bench::printCase(c.name, ms, c.baseline);
        // lastCpuMsPerRun is read right after medianMs, so it refers to the case just measured.
        std::fprintf(stderr, "  %s: %zu found, %.1f ms of CPU per run\n", c.name, found,
                     bench::lastCpuMsPerRun);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MB. It is the peak over the
    // whole process, across all cases.
    std::fprintf(stderr, "  peak memory: %ld MB\n", usage.ru_maxrss / 1024);
    return 0;
}
