// Timing and test frames shared by the benchmarks.
#pragma once

#include <sys/resource.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Process CPU time so far, on all threads, in ms.
inline double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// CPU time per timed run of the last medianMs call: on a busy machine the wall time says little,
// this says what the work costs.
inline double lastCpuMsPerRun = 0;

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Median wall time of `runs` calls after one warm-up.
inline double medianMs(const std::function<void()>& fn, int runs = 15) {
    fn();
    const double cpuStart = cpuMs();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        ms.push_back(millisecondsSince(start));
    }
    lastCpuMsPerRun = (cpuMs() - cpuStart) / runs;
    return median(std::move(ms));
}

inline double medianMs(int runs, const std::function<void()>& fn) { return medianMs(fn, runs); }

// The line every benchmark prints per case: <case>\t<median ms>\tbaseline\t<median ms>.
inline void printCase(const std::string& name, double ms, double baselineMs) {
    std::printf("%s\t%.2f\tbaseline\t%.2f\n", name.c_str(), ms, baselineMs);
    std::fflush(stdout);
}

inline std::shared_ptr<imaging::Bitmap> toBitmap(const cv::Mat& bgr) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    auto b = std::make_shared<imaging::Bitmap>(rgba.cols, rgba.rows);
    for (int y = 0; y < rgba.rows; ++y) std::copy_n(rgba.ptr<std::uint8_t>(y), rgba.cols * 4, b->row(y));
    return b;
}

// A video-like 1920 x 1080 frame: a real photograph (from the test data) filling the frame, with
// a light grain as a camera gives. Falls back to a synthetic picture without the test data.
inline std::shared_ptr<imaging::Bitmap> videoFrame(int width = 1920, int height = 1080) {
    cv::Mat photo = cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    if (photo.empty()) {
        photo = cv::Mat(512, 512, CV_8UC3);
        cv::randu(photo, 0, 255);
        cv::GaussianBlur(photo, photo, cv::Size(0, 0), 12);
    }
    cv::Mat frame;
    cv::resize(photo, frame, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(frame.size(), CV_16SC3);
    cv::randn(grain, 0, 3);
    frame.convertTo(frame, CV_16SC3);
    frame += grain;
    frame.convertTo(frame, CV_8UC3);
    return toBitmap(frame);
}

// A 1920 x 1080 frame with three faces of different sizes and three lines of text.
inline std::shared_ptr<imaging::Bitmap> facesAndText() {
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(90, 110, 120));
    cv::Mat photo = cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    if (!photo.empty()) {
        const cv::Mat face = photo(cv::Rect(150, 40, 170, 200));  // the astronaut's head
        const struct { int x, y, w; } places[] = {{200, 300, 120}, {800, 200, 300}, {1500, 600, 170}};
        for (const auto& p : places) {
            cv::Mat scaled;
            cv::resize(face, scaled, cv::Size(p.w, p.w * 200 / 170), 0, 0, cv::INTER_AREA);
            scaled.copyTo(frame(cv::Rect(p.x, p.y, scaled.cols, scaled.rows)));
        }
    }
    const char* lines[] = {"QUORVELSTRAND SAMPLE TEXT 2026", "Main Street 42", "Open every day"};
    for (int i = 0; i < 3; ++i)
        cv::putText(frame, lines[i], cv::Point(150 + 300 * i, 880 + 60 * i), cv::FONT_HERSHEY_SIMPLEX,
                    1.6, cv::Scalar(250, 250, 250), 4, cv::LINE_AA);
    return toBitmap(frame);
}

}  // namespace bench
