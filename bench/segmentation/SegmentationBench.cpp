// Person segmentation of a 1920 x 1080 frame with a person, the mask then scaled to the frame,
// against filling a black mask of the frame's size. A portrait frame (1080 x 1920) runs the
// square network.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "vision/PersonSegmentation.h"

namespace {

double medianMs(int runs, const std::function<void()>& body) {
    body();  // warm-up: the network loads on first use
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    return ms[ms.size() / 2];
}

imaging::Bitmap frameOf(const cv::Mat& photo, int width, int height) {
    cv::Mat scaled, rgba;
    cv::resize(photo, scaled, {width, height}, 0, 0, cv::INTER_CUBIC);
    cv::cvtColor(scaled, rgba, cv::COLOR_BGR2RGBA);
    imaging::Bitmap frame(width, height);
    for (int y = 0; y < height; ++y)
        std::copy_n(rgba.ptr<std::uint8_t>(y), width * 4, frame.row(y));
    return frame;
}

}  // namespace

int main() {
    const std::string data = QV_TESTDATA_DIR;
    const cv::Mat wide = cv::imread(data + "/messi5.jpg");
    const cv::Mat square = cv::imread(data + "/astronaut.png");
    if (wide.empty() || square.empty()) {
        std::fprintf(stderr, "bench_segmentation: run scripts/fetch-test-data first\n");
        return 1;
    }
    struct Case {
        const char* name;
        imaging::Bitmap frame;
    };
    const Case cases[] = {
        {"bodyAll", frameOf(wide, 1920, 1080)},
        {"bodyAllPortrait", frameOf(square(cv::Rect(112, 0, 288, 512)), 1080, 1920)}};
    vision::PersonSegmentationRequest request;
    request.setQualityLevel(vision::SegmentationQuality::balanced);
    for (const Case& c : cases) {
        cv::Mat frameMask(c.frame.height, c.frame.width, CV_8U);
        bool ok = true;
        const double ms = medianMs(31, [&] {
            ok = ok && request.perform(c.frame);
            if (!ok) return;
            const auto results = request.results();
            const auto& m = results->front();
            const cv::Mat mask(m.height, m.width, CV_8U, const_cast<std::uint8_t*>(m.pixels.data()),
                               std::size_t(m.bytesPerRow));
            cv::resize(mask, frameMask, frameMask.size(), 0, 0, cv::INTER_LINEAR);
        });
        if (!ok) {
            std::fprintf(stderr, "bench_segmentation: %s\n", request.lastError().c_str());
            return 1;
        }
        const double baseline = medianMs(31, [&] { frameMask.setTo(0); });
        std::printf("%s\t%.2f\tbaseline\t%.2f\n", c.name, ms, baseline);
        std::fflush(stdout);
    }
    return 0;
}
