// The ridge band the orientation field is estimated on: what it keeps of ridges, and
// what it takes away (the background's shading, pixel noise, dots and pores).
#include "extract/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace fpcore::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSide = 160;

Image imageOf(const std::function<double(int, int)>& grey) {
    Image img(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            img(x, y) = static_cast<float>(grey(x, y));
    return img;
}

// The largest magnitude of the band away from the image's edge, where the blur repeats
// the edge row and column.
double interiorPeak(const Image& band) {
    double peak = 0;
    for (int y = 20; y < kSide - 20; ++y)
        for (int x = 20; x < kSide - 20; ++x)
            peak = std::max(peak, double(std::fabs(band(x, y))));
    return peak;
}

TEST(RidgeBand, KeepsRidgesAndDropsShadingAndPixelNoise) {
    struct Case {
        const char* what;
        std::function<double(int, int)> grey;
        double low, high; // the band's interior peak
    };
    const Case cases[] = {
        // Ridges of 9 pixels, the middle of a finger's periods, keep about two thirds of
        // their amplitude of 50 (a Gaussian of 1 keeps 78%, one of 3 11%).
        {"ridges of 9 px", [](int x, int) { return 128 + 50 * std::sin(2 * kPi * x / 9.0); }, 30,
         38},
        {"ridges of 6 px, slanted",
         [](int x, int y) {
             return 128 + 50 * std::sin(2 * kPi * (x + y) / (6.0 * std::sqrt(2.0)));
         },
         25, 42},
        // A flat grey and the slow shading of a lit background: nothing.
        {"flat grey", [](int, int) { return 200.0; }, 0, 0.01},
        {"shading", [](int x, int y) { return 60 + 0.6 * x + 0.3 * y; }, 0, 0.05},
        // Grey levels that alternate from pixel to pixel: finer than any ridge.
        {"pixel checkerboard", [](int x, int y) { return (x + y) % 2 ? 178.0 : 78.0; }, 0, 1.5},
    };
    for (const Case& c : cases) {
        const double peak = interiorPeak(ridgeBand(imageOf(c.grey)));
        EXPECT_GE(peak, c.low) << c.what;
        EXPECT_LE(peak, c.high) << c.what;
    }
}

// Ridges under dark specks (pores, dust: a speck of two pixels for every 50 pixels)
// and a strong shading across the print: the field still follows the ridges,
// coherently. From the image as it is, the worst block was 19 degrees off and the mean
// coherence 0.50; from the ridge band, 6 degrees and 0.74.
TEST(RidgeBand, OrientationFollowsRidgesUnderSpecksAndShading) {
    const double tilt = 0.6; // the ridges' direction, radians from the x axis
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, kSide - 1);
    Image img = imageOf([&](int x, int y) {
        const double across = -std::sin(tilt) * x + std::cos(tilt) * y;
        return 90 + 0.5 * x + 35 * std::sin(2 * kPi * across / 9.0);
    });
    for (int k = 0; k < kSide * kSide / 50; ++k) {
        const int x = pos(rng), y = pos(rng);
        img(x, y) = 0;
        if (x + 1 < kSide)
            img(x + 1, y) = 0;
    }
    Mask blocks(kSide / kBlock, kSide / kBlock);
    std::fill(blocks.data.begin(), blocks.data.end(), std::uint8_t{1});
    const OrientationField f = orientation(img, blocks);
    double worstGap = 0, coherence = 0;
    int n = 0;
    for (int by = 2; by + 2 < blocks.height; ++by)
        for (int bx = 2; bx + 2 < blocks.width; ++bx, ++n) {
            double gap = std::fabs(std::remainder(f.angle(bx, by) - tilt, kPi));
            worstGap = std::max(worstGap, gap);
            coherence += f.coherence(bx, by);
        }
    coherence /= n;
    EXPECT_LT(worstGap, 10 * kPi / 180);
    EXPECT_GT(coherence, 0.62);
}

} // namespace
} // namespace fpcore::detail
