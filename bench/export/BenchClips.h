// Test clips for the media benchmarks, made with the ffmpeg command into a temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/Filter.h"
#include "media/VideoComposition.h"

namespace mediabench {

// A 1080p30 clip with stereo sound, `seconds` long, as a phone would store it.
inline bool makeClip(const std::string& path, int seconds) {
    // Kept between runs; made under another name first, so an interrupted run leaves no half clip.
    if (std::filesystem::exists(path)) return true;
    const std::string partial = path + ".partial.mp4";
    const std::string d = std::to_string(seconds);
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + d +
        " -f lavfi -i sine=f=440:sample_rate=48000:d=" + d +
        " -ac 2 -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 128k '" +
        partial + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

// A 1080p30 clip with stereo sound in which three faces of different sizes drift across a moving
// background, for the engine's face path.
inline bool makeFaceClip(const std::string& path, int seconds) {
    if (std::filesystem::exists(path)) return true;
    const std::string partial = path + ".partial.mp4";
    const std::string d = std::to_string(seconds);
    const std::string face = std::string(QV_TESTDATA_DIR) + "/astronaut.png";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + d +
        " -loop 1 -framerate 30 -t " + d + " -i '" + face + "'" +
        " -f lavfi -i sine=f=440:sample_rate=48000:d=" + d +
        " -filter_complex \"[1]crop=170:200:150:40,split=3[a][b][c];"
        "[a]scale=120:-2[a1];[b]scale=300:-2[b1];[c]scale=180:-2[c1];"
        "[0][a1]overlay=x='200+40*t':y=300[t1];[t1][b1]overlay=x='800+20*t':y=200[t2];"
        "[t2][c1]overlay=x='1500-30*t':y=600,format=yuv420p[v]\" -map '[v]' -map 2:a"
        " -ac 2 -c:v libx264 -preset veryfast -crf 20 -c:a aac -b:a 128k '" +
        partial + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

// The handler the application runs with the pixellate filter over the whole frame.
inline void pixellate(const std::shared_ptr<media::CompositionRequest>& request) {
    auto filter = imaging::Filter::make("CIPixellate");
    if (!filter) {
        request->finish(request->sourceImage());
        return;
    }
    filter->setValue(imaging::kInputImageKey, request->sourceImage());
    filter->setValue(imaging::kInputScaleKey, 24.0);
    const imaging::Image out = filter->outputImage();
    request->finish(out.isNull() ? request->sourceImage() : out);
}

inline void passThrough(const std::shared_ptr<media::CompositionRequest>& request) {
    request->finish(request->sourceImage());
}

}  // namespace mediabench
