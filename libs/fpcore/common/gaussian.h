// Normalised 1-D Gaussian taps, shared by the stages that smooth with one.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace fpcore::detail {

// 2 * radius + 1 taps of a Gaussian of `sigma` pixels, summing to 1.
inline std::vector<float> gaussianTaps(double sigma, int radius) {
    std::vector<float> taps(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += taps[static_cast<std::size_t>(i + radius)] =
            static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    for (float& v : taps)
        v = static_cast<float>(v / sum);
    return taps;
}

} // namespace fpcore::detail
