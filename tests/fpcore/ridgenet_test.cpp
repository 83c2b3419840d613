// The ridge network's C++ inference against the trainer's own output, and its weights
// reader on damaged files.
#include "extract/layers.h"
#include "extract/ridgenet.h"

#include "network_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fpcore::detail {
namespace {

NetworkFixture loadFixture() {
    return loadNetworkFixture(RIDGENET_FIXTURE, "ridgenet-fixture", 2, 2);
}

TEST(RidgeNet, MatchesTheTrainersOutput) {
    const NetworkFixture fx = loadFixture();
    const Tensor out = ridgeNetOutputs(fx.input);
    expectTrainersOutput(out, fx, 2, 2);
}

TEST(RidgeNet, SameOutputOnEveryRunAndThread) {
    const NetworkFixture fx = loadFixture();
    const Tensor first = ridgeNetOutputs(fx.input);
    Tensor other;
    std::thread t([&] { other = ridgeNetOutputs(fx.input); });
    t.join();
    EXPECT_EQ(first.data, other.data);
    EXPECT_EQ(first.data, ridgeNetOutputs(fx.input).data);
}

TEST(RidgeNet, RefusesSidesThatAreNotMultiplesOfFour) {
    EXPECT_THROW(ridgeNetOutputs(Image(46, 48)), std::invalid_argument);
}

// The layers on a case small enough to work out by hand.
TEST(Layers, ConvolutionPoolingAndUpsampling) {
    Tensor x(1, 2, 2);
    x.data = {1, 2, 3, 4};
    Conv3x3 sum{1, 1, 1, std::vector<float>(9, 1.f), {0.5f}};
    // Zero padding: each output sums its in-image neighbours.
    EXPECT_EQ(conv3x3(x, sum, false).data, (std::vector<float>{10.5f, 10.5f, 10.5f, 10.5f}));
    Conv3x3 centre{1, 1, 1, {0, 0, 0, 0, -1, 0, 0, 0, 0}, {2.5f}};
    EXPECT_EQ(conv3x3(x, centre, true).data, (std::vector<float>{1.5f, 0.5f, 0, 0}));
    // Dilation 2 on a 2x2 input reaches only the pixel itself.
    Conv3x3 dilated{1, 1, 2, std::vector<float>(9, 1.f), {0}};
    EXPECT_EQ(conv3x3(x, dilated, false).data, x.data);
    EXPECT_EQ(maxPool2(x).data, std::vector<float>{4});
    EXPECT_EQ(upsampleNearest2(maxPool2(x)).data, (std::vector<float>{4, 4, 4, 4}));
    EXPECT_EQ(concat(x, x).channels, 2);
}

TEST(Layers, WeightsReaderRefusesDamagedFiles) {
    const std::string good = "fmt 1\n# note\ntensor a 2 2\n1 2\n3 4\ntensor b 1\n-0.5\nend\n";
    const auto tensors = readWeights(good, "fmt 1");
    ASSERT_EQ(tensors.size(), 2u);
    EXPECT_EQ(tensors[0].name, "a");
    EXPECT_EQ(tensors[0].shape, (std::vector<int>{2, 2}));
    EXPECT_EQ(tensors[0].values, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(tensors[1].values, std::vector<float>{-0.5f});
    const char* damaged[] = {
        "fmt 2\ntensor a 1\n1\nend\n",   // another format
        "fmt 1\ntensor a 2\n1\nend\n",   // too few values
        "fmt 1\ntensor a 1\n1 2\nend\n", // too many
        "fmt 1\ntensor a 1\n1x\nend\n",  // not a number
        "fmt 1\ntensor a 0\nend\n",      // empty shape
        "fmt 1\ntensor a 1\n1\n",        // no end
        "fmt 1\nweights a 1\n1\nend\n",  // not a tensor line
    };
    for (const char* text : damaged)
        EXPECT_THROW(readWeights(text, "fmt 1"), std::runtime_error) << text;
}

} // namespace
} // namespace fpcore::detail
