// Detection that always finds one face in the middle of the frame and nothing else, for tests of
// what is built around the engine rather than of the detectors.
#pragma once

#include "ImageProcessor.h"

namespace qvtest {

class OneFaceDetection final : public qv::SubjectDetection {
public:
    std::optional<std::vector<imaging::Rect>> faceRectangles(const imaging::Bitmap&) override {
        return std::vector<imaging::Rect>{{0.25, 0.25, 0.5, 0.5}};
    }
    std::optional<std::vector<imaging::Rect>> textRectangles(const imaging::Bitmap&) override { return {}; }
    std::optional<std::vector<imaging::Rect>> recognizedText(const imaging::Bitmap&) override { return {}; }
    std::optional<std::vector<imaging::FaceFeature>> faceFeatures(const imaging::Bitmap&) override { return {}; }
    std::optional<qv::GreyMask> personMask(const imaging::Bitmap&) override { return {}; }
};

}  // namespace qvtest
