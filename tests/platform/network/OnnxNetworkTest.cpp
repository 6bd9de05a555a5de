// The evaluator on the face network's ONNX model against OpenCV's ONNX runtime on the same model
// and inputs, and the model reader on damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Kernels.h"
#include "imaging/facedetector/BlazeFace.h"
#include "network/OnnxModel.h"

namespace {

std::vector<std::uint8_t> modelBytes() {
    imaging::BlazeFaceOptions options;
    std::ifstream in(imaging::BlazeFace::resolveModelPath(options), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The network input for a picture: RGB in [-1, 1], channels last.
std::vector<float> inputFrom(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::resize(bgr, rgb, {256, 256}, 0, 0, cv::INTER_AREA);
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    std::vector<float> v;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c) v.push_back(rgb.at<cv::Vec3b>(y, x)[c] / 127.5f - 1.f);
    return v;
}

class FaceNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bytes = modelBytes();
        ASSERT_FALSE(bytes.empty()) << "the face model is missing; run scripts/fetch-models";
    }
    std::vector<std::uint8_t> bytes;
};

// The AVX-512 copies of the loops add each value's terms in the order of the others: the same
// bits with them as without (where the processor has them at all).
TEST_F(FaceNetworkTest, WideVectorLoopsGiveTheSameBits) {
    std::string error;
    const auto graph = network::onnx::readModel(bytes, &error);
    ASSERT_TRUE(graph) << error;
    auto net = network::onnx::buildNetwork(*graph, &error);
    ASSERT_TRUE(net) << error;
    const cv::Mat photo = cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png");
    ASSERT_FALSE(photo.empty());
    const std::vector<float> in = inputFrom(photo);
    auto outputsOf = [&](bool wide) {
        network::kernels::allowWideVectors(wide);
        std::copy(in.begin(), in.end(), net->input());
        net->run();
        network::kernels::allowWideVectors(true);
        std::vector<std::vector<float>> outs;
        for (const auto& o : net->outputs())
            outs.emplace_back(o.values, o.values + o.shape.count());
        return outs;
    };
    const auto wide = outputsOf(true), narrow = outputsOf(false);
    ASSERT_EQ(wide.size(), narrow.size());
    for (std::size_t o = 0; o < wide.size(); ++o) {
        ASSERT_EQ(wide[o].size(), narrow[o].size());
        EXPECT_EQ(0, std::memcmp(wide[o].data(), narrow[o].data(), wide[o].size() * sizeof(float)))
            << net->outputs()[o].name;
    }
}

TEST_F(FaceNetworkTest, GivesWhatOpenCvGivesOnTheSameInputs) {
    std::string error;
    const auto graph = network::onnx::readModel(bytes, &error);
    ASSERT_TRUE(graph) << error;
    auto net = network::onnx::buildNetwork(*graph, &error);
    ASSERT_TRUE(net) << error;
    ASSERT_EQ(net->inputShape(), (network::Shape{256, 256, 3}));

    cv::dnn::Net reference = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()),
                                                      bytes.size());
    const std::vector<cv::String> names = reference.getUnconnectedOutLayersNames();

    const cv::Mat photo = cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png");
    ASSERT_FALSE(photo.empty());
    cv::Mat noise(256, 256, CV_8UC3);
    cv::randu(noise, 0, 256);
    const cv::Mat blank(256, 256, CV_8UC3, cv::Scalar(30, 200, 90));
    // A face filling the input, a face among other things, noise and a flat colour; each twice,
    // so that a value left over from the previous run would show.
    for (const cv::Mat& picture : {photo(cv::Rect(150, 40, 170, 200)), photo, noise, blank,
                                   photo(cv::Rect(150, 40, 170, 200))}) {
        const std::vector<float> in = inputFrom(picture);
        std::copy(in.begin(), in.end(), net->input());
        net->run();

        const int shape[] = {1, 256, 256, 3};
        reference.setInput(cv::Mat(4, shape, CV_32F, const_cast<float*>(in.data())));
        std::vector<cv::Mat> expected;
        reference.forward(expected, names);

        ASSERT_EQ(net->outputs().size(), names.size());
        for (std::size_t o = 0; o < names.size(); ++o) {
            const auto& out = net->outputs()[o];
            EXPECT_EQ(out.name, names[o]);
            const cv::Mat& e = expected[o];
            ASSERT_EQ(out.dims.size(), std::size_t(e.dims));
            for (int d = 0; d < e.dims; ++d) EXPECT_EQ(out.dims[std::size_t(d)], e.size[d]);
            double worst = 0, scale = 1;
            const float* ev = e.ptr<float>();
            for (std::size_t i = 0; i < e.total(); ++i) {
                worst = std::max(worst, double(std::abs(out.values[i] - ev[i])));
                scale = std::max(scale, double(std::abs(ev[i])));
            }
            // Scores are logits and boxes are pixels: differences of summation order only.
            EXPECT_LT(worst, 1e-3 * scale) << out.name;
        }
    }
}

TEST_F(FaceNetworkTest, DamagedModelsAreRefusedWithAMessage) {
    std::string error;
    // Cut anywhere, the file is either unreadable or lacks something the network needs.
    for (double fraction : {0.0, 0.001, 0.3, 0.7, 0.999}) {
        const std::vector<std::uint8_t> cut(bytes.begin(),
                                            bytes.begin() + std::ptrdiff_t(bytes.size() * fraction));
        error.clear();
        const auto graph = network::onnx::readModel(cut, &error);
        if (graph) {
            EXPECT_EQ(network::onnx::buildNetwork(*graph, &error), nullptr) << fraction;
        }
        EXPECT_FALSE(error.empty()) << fraction;
    }
    // A model that is not a protocol buffer at all.
    const std::string text = "this is not a model";
    error.clear();
    EXPECT_FALSE(network::onnx::readModel(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(FaceNetworkTest, UnsupportedGraphsAreRefused) {
    std::string error;
    auto graph = network::onnx::readModel(bytes, &error);
    ASSERT_TRUE(graph) << error;
    // An operation the evaluator does not know.
    auto unknown = *graph;
    unknown.nodes[5].opType = "Softmax";
    EXPECT_EQ(network::onnx::buildNetwork(unknown, &error), nullptr);
    EXPECT_NE(error.find("Softmax"), std::string::npos) << error;
    // A weight tensor that does not fit its input.
    auto misfit = *graph;
    for (auto& t : misfit.initializers) {
        if (t.dims.size() == 4 && t.dims[1] == 3) {  // the first convolution's weights
            t.dims[1] = 4;
        }
    }
    EXPECT_EQ(network::onnx::buildNetwork(misfit, &error), nullptr);
    // Nodes out of order: a value read before any node computes it.
    auto reversed = *graph;
    std::swap(reversed.nodes[0], reversed.nodes[1]);
    EXPECT_EQ(network::onnx::buildNetwork(reversed, &error), nullptr);
}

}  // namespace
