// Clips made at test time with the ffmpeg command, and what ffprobe says about files.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace mediatest {

namespace fs = std::filesystem;

inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A folder of its own for each test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qv-media-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
        return names;
    }

  private:
    fs::path path_;
};

// Runs ffmpeg with `args` writing `output`; fails the test when it cannot.
inline void ffmpeg(const std::string& args, const std::string& output) {
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + output + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// ffprobe's value of one entry (for example "stream=width,height") of one stream.
inline std::string probe(const std::string& file, const std::string& entries,
                         const std::string& streams = "v:0") {
    return capture("ffprobe -v error -select_streams " + streams + " -show_entries " + entries +
                   " -of default=nw=1:nk=1 '" + file + "'");
}

inline std::vector<double> frameTimes(const std::string& file) {
    std::vector<double> times;
    std::istringstream in(
        capture("ffprobe -v error -select_streams v:0 -show_entries "
                "frame=best_effort_timestamp_time -of csv=p=0 '" +
                file + "'"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) times.push_back(std::stod(line));
    }
    return times;
}

// A 64 x 32 blue clip (10 fps, 0.5 s) with a red block in its top-left corner, tagged with a
// clockwise display rotation; the tag is added by a stream copy, as cameras store it.
inline void makeMarkerClip(const std::string& path, int rotationDegrees) {
    const std::string plain = path + ".plain.mp4";
    ffmpeg(
        "-f lavfi -i color=blue:s=64x32:d=0.5:r=10,drawbox=x=0:y=0:w=16:h=8:color=red:t=fill "
        "-c:v libx264 -pix_fmt yuv420p",
        plain);
    // FFmpeg 5.1 reads this tag as a counter-clockwise display matrix angle.
    ffmpeg("-i '" + plain +
               "' -c copy -metadata:s:v:0 rotate=" + std::to_string((360 - rotationDegrees) % 360),
           path);
    fs::remove(plain);
}

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

inline bool isRed(const std::uint8_t* p) {
    return p[0] > 180 && p[1] < 80 && p[2] < 80;
}
inline bool isBlue(const std::uint8_t* p) {
    return p[2] > 180 && p[0] < 80 && p[1] < 80;
}

// Which corner holds the red marker (checked 2 px in from each corner, the others blue).
inline std::optional<Corner> redCorner(const imaging::Bitmap& b) {
    const int w = b.width, h = b.height;
    const std::array<std::pair<Corner, std::pair<int, int>>, 4> probes{{
        {Corner::topLeft, {2, 2}},
        {Corner::topRight, {w - 3, 2}},
        {Corner::bottomLeft, {2, h - 3}},
        {Corner::bottomRight, {w - 3, h - 3}},
    }};
    std::optional<Corner> found;
    for (const auto& [corner, xy] : probes) {
        const std::uint8_t* p = b.at(xy.first, xy.second);
        if (isRed(p)) {
            if (found) return std::nullopt;
            found = corner;
        } else if (!isBlue(p)) {
            return std::nullopt;
        }
    }
    return found;
}

// Raw pictures in a format that no converter to RGB takes (4:1:1 packed as U Y Y V Y Y), 64 x 48,
// 10 fps, half a second.
inline void makeUnconvertibleClip(const std::string& path) {
    const std::string raw = path + ".raw";
    std::ofstream(raw, std::ios::binary) << std::string(64 * 48 * 3 / 2 * 5, char(128));
    ffmpeg("-f rawvideo -pix_fmt uyyvyy411 -s 64x48 -r 10 -i '" + raw + "' -c:v copy", path);
    fs::remove(raw);
}

// A clip whose video is its second stream (after its sound), 10 fps, half a second; and a
// picture-only clip to put in its place once it has been read.
inline void makeSoundFirstClip(const std::string& path) {
    ffmpeg(
        "-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -f lavfi -i sine=d=0.5 -map 1:a -map 0:v "
        "-c:v libx264 -c:a aac -shortest",
        path);
}
inline void makePictureOnlyClip(const std::string& path) {
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -c:v libx264", path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace mediatest
