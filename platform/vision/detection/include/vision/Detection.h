// Detection requests performed on one frame at a time: face rectangles, text rectangles and text
// recognition. A request is made once and reused for every later frame; whatever it loads (the
// face network, the OCR engines) is loaded on its first perform and kept.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Context.h"
#include "imaging/Geometry.h"
#include "imaging/Image.h"

namespace vision {

struct Observation {
    // Normalised to the frame: 0..1 on both axes, origin at the lower left. May reach slightly
    // past 0 or 1 where a found region crosses the frame's edge.
    imaging::Rect boundingBox;
    float confidence = 0;  // 0..1
    // The recognised text (text recognition only).
    std::string text;
};

class ImageRequestHandler;

class Request {
  public:
    virtual ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Nothing when the request has not run or its last perform failed; otherwise what it found,
    // which may be an empty list.
    std::optional<std::vector<Observation>> results() const;
    // Why the last perform failed (empty after a success).
    std::string lastError() const;

  protected:
    Request() = default;
    // Runs on an RGBA frame with top-down rows. Nothing, with *error set, when it failed.
    virtual std::optional<std::vector<Observation>> run(const imaging::Bitmap& frame,
                                                        std::string* error) = 0;

  private:
    friend class ImageRequestHandler;
    bool perform(const imaging::Bitmap& frame, std::string* error);

    mutable std::mutex mutex_;  // guards results_ and lastError_, read from any thread
    std::mutex runMutex_;       // one perform at a time
    std::optional<std::vector<Observation>> results_;
    std::string lastError_;
};

class FaceRectanglesRequest : public Request {
  public:
    // Empty model path: the default location (see imaging::BlazeFace).
    explicit FaceRectanglesRequest(std::string modelPath = {});
    ~FaceRectanglesRequest() override;

    // Only revision 3 exists here; performing another fails.
    int revision = 3;

  protected:
    std::optional<std::vector<Observation>> run(const imaging::Bitmap& frame,
                                                std::string* error) override;

  private:
    struct State;
    std::string modelPath_;
    std::unique_ptr<State> state_;
};

// Regions of text lines, found by layout analysis alone (nothing is read).
class TextRectanglesRequest : public Request {
  public:
    TextRectanglesRequest();
    ~TextRectanglesRequest() override;

    // Boxes of single characters are not offered; performing with true fails.
    bool reportCharacterBoxes = false;

  protected:
    std::optional<std::vector<Observation>> run(const imaging::Bitmap& frame,
                                                std::string* error) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

enum class RecognitionLevel { accurate, fast };

// Words read from the frame, each with its box, its text and its confidence; words whose
// confidence marks them as noise are dropped.
class TextRecognitionRequest : public Request {
  public:
    TextRecognitionRequest();
    ~TextRecognitionRequest() override;

    // Both levels use the same recogniser here.
    RecognitionLevel recognitionLevel = RecognitionLevel::accurate;
    // Language identifiers in order of preference: "ja", "en" (also "en-US", "ja-JP").
    std::vector<std::string> recognitionLanguages{"en-US"};
    bool usesLanguageCorrection = true;

  protected:
    std::optional<std::vector<Observation>> run(const imaging::Bitmap& frame,
                                                std::string* error) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Performs requests on one frame.
class ImageRequestHandler {
  public:
    explicit ImageRequestHandler(std::shared_ptr<const imaging::Bitmap> frame);
    // The image's extent is rendered with `context` once, on the first perform; boxes are then
    // normalised to that extent. The context must outlive the handler.
    ImageRequestHandler(imaging::Image image, imaging::Context& context);

    // Performs each request in order. False, with the first failure's message in *error, when a
    // request failed; the results of every request tell which ones did.
    bool perform(const std::vector<Request*>& requests, std::string* error = nullptr);

  private:
    const imaging::Bitmap* frame(std::string* error);

    std::shared_ptr<const imaging::Bitmap> frame_;
    imaging::Image image_;
    imaging::Context* context_ = nullptr;
    bool rendered_ = false;
};

}  // namespace vision
