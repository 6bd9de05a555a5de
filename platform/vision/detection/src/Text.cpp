// Text rectangles from Tesseract's layout analysis alone; text recognition by Tesseract's LSTM
// engines, one per worker of a parallel loop, each reading whole text lines that the layout
// analysis found.
#ifdef _OPENMP
#include <omp.h>
#endif

#include <tesseract/baseapi.h>
#include <tesseract/publictypes.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/Parallel.h"
#include "vision/Detection.h"

namespace vision {
namespace {

// Tesseract assumes 70 dpi for frames without a resolution, and says so on every frame.
constexpr int kAssumedDpi = 70;
// Words below this confidence (0..100) are almost always specks, textures or half letters.
constexpr float kMinWordConfidence = 50.f;
// A line is read with this much of its height around it, so that no stroke is cut off.
constexpr float kLinePadding = 0.2f;
// Layout analysis costs about the square of the frame's size and finds lines of text of 10 px and
// more, so frames are analysed with their short side at most this long (an HD frame at half
// size: text lines of 20 px and more in the frame).
constexpr int kLayoutShortSidePx = 540;
// Past this many engines, more threads mostly wait for memory.
constexpr int kMaxReaders = 8;

struct Line {
    cv::Rect box;  // top-down frame pixels
};

cv::Mat grayOf(const imaging::Bitmap& frame) {
    const cv::Mat rgba(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.pixels.data()), frame.bytesPerRow);
    cv::Mat gray;
    cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
    return gray;
}

imaging::Rect normalised(const cv::Rect& r, int width, int height) {
    return {double(r.x) / width, double(height - (r.y + r.height)) / height,
            double(r.width) / width, double(r.height) / height};
}

void quiet(tesseract::TessBaseAPI& api) {
    api.SetVariable("debug_file", "/dev/null");
    api.SetVariable("user_defined_dpi", std::to_string(kAssumedDpi).c_str());
}

// Layout analysis with no language data: text lines of text blocks.
class LineFinder {
  public:
    // Lines in `frameGray`'s pixels. Layout analysis needs no language data, so it cannot fail
    // to start; a frame it finds nothing in gives an empty list.
    std::vector<Line> find(const cv::Mat& frameGray) {
        if (!initialised_) {
            api_.InitForAnalysePage();
            quiet(api_);
            api_.SetPageSegMode(tesseract::PSM_AUTO);
            initialised_ = true;
        }
        const double scale =
            std::min(1.0, double(kLayoutShortSidePx) / std::min(frameGray.cols, frameGray.rows));
        cv::Mat gray = frameGray;
        if (scale < 1) cv::resize(frameGray, gray, {}, scale, scale, cv::INTER_AREA);
        api_.SetImage(gray.data, gray.cols, gray.rows, 1, int(gray.step));
        api_.SetSourceResolution(kAssumedDpi);
        std::unique_ptr<tesseract::PageIterator> it(api_.AnalyseLayout());
        std::vector<Line> lines;
        if (!it) {
            // A page without any component gives no iterator.
            api_.Clear();
            return lines;
        }
        do {
            if (!PTIsTextType(it->BlockType())) continue;
            int left, top, right, bottom;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            if (right <= left || bottom <= top) continue;
            // Back to frame pixels, rounded outwards.
            const int x0 = int(std::floor(left / scale)), y0 = int(std::floor(top / scale));
            const int x1 = int(std::ceil(right / scale)), y1 = int(std::ceil(bottom / scale));
            const cv::Rect box =
                cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, frameGray.cols, frameGray.rows);
            if (!box.empty()) lines.push_back({box});
        } while (it->Next(tesseract::RIL_TEXTLINE));
        it.reset();
        api_.Clear();
        return lines;
    }

  private:
    tesseract::TessBaseAPI api_;
    bool initialised_ = false;
};

// While it lives, the OpenMP loops inside the engines run on this thread alone: a team per engine
// would start far more threads than there are cores, and crawl. The limit is this thread's own
// (OpenMP keeps it per thread since 5.0), so nothing else in the process sees it; it is put back.
class EngineLoopsInline {
  public:
#ifdef _OPENMP
    EngineLoopsInline() : saved_(omp_get_max_active_levels()) {
        omp_set_max_active_levels(0);
    }
    ~EngineLoopsInline() {
        omp_set_max_active_levels(saved_);
    }

  private:
    int saved_;
#endif
};

std::string tesseractLanguage(const std::string& identifier) {
    const std::string base = identifier.substr(0, identifier.find_first_of("-_"));
    if (base == "en") return "eng";
    if (base == "ja") return "jpn";
    return {};
}

}  // namespace

// Text rectangles ---------------------------------------------------------------------------------

struct TextRectanglesRequest::State {
    LineFinder finder;
};

TextRectanglesRequest::TextRectanglesRequest() : state_(std::make_unique<State>()) {}
TextRectanglesRequest::~TextRectanglesRequest() = default;

std::optional<std::vector<Observation>> TextRectanglesRequest::run(const imaging::Bitmap& frame,
                                                                   std::string* error) {
    if (reportCharacterBoxes) {
        *error = "Character boxes are not available.";
        return std::nullopt;
    }
    std::vector<Observation> observations;
    for (const Line& line : state_->finder.find(grayOf(frame))) {
        observations.push_back({normalised(line.box, frame.width, frame.height), 1.f, {}});
    }
    return observations;
}

// Text recognition --------------------------------------------------------------------------------

struct TextRecognitionRequest::State {
    LineFinder finder;
    // Engines with the configuration they were made for; made again when it changes.
    std::string languages;
    bool correction = true;
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> readers;

    bool configure(const std::vector<std::string>& identifiers, bool useCorrection,
                   std::string* error) {
        std::string wanted;
        for (const std::string& id : identifiers) {
            const std::string lang = tesseractLanguage(id);
            if (lang.empty()) {
                *error = "The recognition language \"" + id + "\" is not supported.";
                return false;
            }
            if (wanted.find(lang) != std::string::npos) continue;
            wanted += (wanted.empty() ? "" : "+") + lang;
        }
        if (wanted.empty()) wanted = "eng";
        if (wanted != languages || useCorrection != correction) readers.clear();
        languages = wanted;
        correction = useCorrection;
        return true;
    }

    // Makes engines up to `count`; false when not even one can be made.
    bool grow(int count, std::string* error) {
        while (int(readers.size()) < count) {
            auto api = std::make_unique<tesseract::TessBaseAPI>();
            std::vector<std::string> names{"debug_file"};
            std::vector<std::string> values{"/dev/null"};
            if (!correction) {
                // Raw network output: no word lists steer the decoding.
                for (const char* name :
                     {"load_system_dawg", "load_freq_dawg", "load_punc_dawg", "load_number_dawg",
                      "load_unambig_dawg", "load_bigram_dawg"}) {
                    names.push_back(name);
                    values.push_back("0");
                }
            }
            if (api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                          &values, false) != 0) {
                if (!readers.empty()) return true;
                *error = "The text recogniser for \"" + languages +
                         "\" cannot be loaded; are tesseract-ocr-jpn and tesseract-ocr-eng "
                         "installed?";
                return false;
            }
            quiet(*api);
            api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
            readers.push_back(std::move(api));
        }
        return true;
    }
};

TextRecognitionRequest::TextRecognitionRequest() : state_(std::make_unique<State>()) {}
TextRecognitionRequest::~TextRecognitionRequest() = default;

std::optional<std::vector<Observation>> TextRecognitionRequest::run(const imaging::Bitmap& frame,
                                                                    std::string* error) {
    State& s = *state_;
    if (!s.configure(recognitionLanguages, usesLanguageCorrection, error)) return std::nullopt;
    // One engine at least, also for a frame without text: missing language data shows at once.
    if (!s.grow(1, error)) return std::nullopt;
    const cv::Mat gray = grayOf(frame);
    const std::vector<Line> lines = s.finder.find(gray);
    std::vector<Observation> observations;
    if (lines.empty()) return observations;

    // The cores this process may use (affinity and container quotas count).
    const int cores = std::max(1, cv::getNumberOfCPUs());
    const int wanted = std::min({cores, kMaxReaders, int(lines.size())});
    if (!s.grow(wanted, error)) return std::nullopt;
    const int workers = std::min(wanted, int(s.readers.size()));

    // Longest lines first, so that no thread is left with a long one at the end.
    std::vector<int> order(lines.size());
    for (int i = 0; i < int(order.size()); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return lines[a].box.area() > lines[b].box.area(); });
    // Per line, so that words come out in reading order whatever thread read them.
    std::vector<std::vector<Observation>> found(lines.size());
    const cv::Rect whole(0, 0, gray.cols, gray.rows);

    // Worker `me` of `team` reads every team-th line with its own engine.
    const auto work = [&](int me, int team) {
        [[maybe_unused]] const EngineLoopsInline inlineLoops;
        tesseract::TessBaseAPI& api = *s.readers[me];
        api.SetImage(gray.data, gray.cols, gray.rows, 1, int(gray.step));
        api.SetSourceResolution(kAssumedDpi);
        for (int n = me; n < int(order.size()); n += team) {
            const int i = order[n];
            const cv::Rect box = lines[i].box;
            const int pad = int(std::lround(box.height * kLinePadding));
            const cv::Rect area =
                cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) &
                whole;
            api.SetRectangle(area.x, area.y, area.width, area.height);
            if (api.Recognize(nullptr) != 0) continue;
            std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
            if (!it) continue;
            do {
                const float confidence = it->Confidence(tesseract::RIL_WORD);
                if (confidence < kMinWordConfidence) continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!text || text[0] == 0) continue;
                int left, top, right, bottom;
                if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
                const cv::Rect word(left, top, right - left, bottom - top);
                found[i].push_back({normalised(word, frame.width, frame.height), confidence / 100.f,
                                    std::string(text.get())});
            } while (it->Next(tesseract::RIL_WORD));
        }
        api.Clear();
    };
    imaging::parallelFor(0, workers, [&](int first, int last) {
        for (int me = first; me < last; ++me) work(me, workers);
    });
    for (auto& words : found) {
        for (auto& w : words) observations.push_back(std::move(w));
    }
    return observations;
}

}  // namespace vision
