// A network's fixture as tools/fptrain writes it beside the weights: a crop of a held-out
// synthetic print and PyTorch's raw output planes for it, to check the C++ inference by.
#pragma once

#include "extract/layers.h"
#include "extract/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace fpcore::detail {

struct NetworkFixture {
    Image input;
    std::vector<float> expected; // `channels` planes at 1 / `scale` of the input's sides
};

// The fixture in `path`, whose first word must be `magic`.
inline NetworkFixture loadNetworkFixture(const char* path, const std::string& magic, int channels,
                                         int scale) {
    std::ifstream f(path);
    std::string word;
    int w = 0, h = 0;
    f >> word >> w >> h;
    EXPECT_EQ(word, magic);
    NetworkFixture fx;
    fx.input = Image(w, h);
    for (float& v : fx.input.data)
        f >> v;
    fx.expected.resize(static_cast<std::size_t>(w / scale) * (h / scale) * channels);
    for (float& v : fx.expected)
        f >> v;
    EXPECT_TRUE(f) << "fixture cut short";
    return fx;
}

// The C++ outputs against the trainer's: of the fixture's size, within 2e-3 everywhere,
// and the fixture not a trivial one.
inline void expectTrainersOutput(const Tensor& out, const NetworkFixture& fx, int channels,
                                 int scale) {
    ASSERT_EQ(out.channels, channels);
    ASSERT_EQ(out.width, fx.input.width / scale);
    ASSERT_EQ(out.height, fx.input.height / scale);
    ASSERT_EQ(out.data.size(), fx.expected.size());
    double worst = 0, spread = 0;
    for (std::size_t i = 0; i < out.data.size(); ++i) {
        worst = std::max(worst, double(std::fabs(out.data[i] - fx.expected[i])));
        spread = std::max(spread, double(std::fabs(fx.expected[i])));
    }
    EXPECT_GT(spread, 0.5) << "the fixture's outputs are all near zero";
    EXPECT_LT(worst, 2e-3) << "largest difference from the trainer's output";
}

} // namespace fpcore::detail
