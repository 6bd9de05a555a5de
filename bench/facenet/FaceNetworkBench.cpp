// One run of the face network on a 256 x 256 input, by our evaluator, against OpenCV's ONNX
// runtime on the same model as the baseline: single-threaded, as the detector runs each tile.
#include <fstream>
#include <iterator>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include "BenchSupport.h"
#include "imaging/facedetector/BlazeFace.h"
#include "network/OnnxModel.h"

int main() {
    std::ifstream file(imaging::BlazeFace::resolveModelPath({}), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    std::string error;
    const auto graph = network::onnx::readModel(bytes, &error);
    auto net = graph ? network::onnx::buildNetwork(*graph, &error) : nullptr;
    if (!net) {
        std::fprintf(stderr, "facenet: %s\n", error.c_str());
        return 1;
    }
    const int shape[] = {1, 256, 256, 3};
    cv::Mat input(4, shape, CV_32F);
    cv::randu(input, -1, 1);
    std::copy_n(input.ptr<float>(), 256 * 256 * 3, net->input());

    cv::setNumThreads(1);
    cv::dnn::Net reference =
        cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto names = reference.getUnconnectedOutLayersNames();
    std::vector<cv::Mat> outs;
    const double baseline = bench::medianMs(
        [&] {
            reference.setInput(input);
            reference.forward(outs, names);
        },
        31);
    const double own = bench::medianMs([&] { net->run(); }, 31);
    bench::printCase("facenet-256", own, baseline);
    return 0;
}
