// Brings every image to the working resolution so that all later stages use fixed,
// physical sizes. Separable triangle filter: plain linear interpolation when
// enlarging, an area-like average when shrinking.
#include "extract/stages.h"

namespace fpcore::detail {

namespace {

// Resizes an image in two passes that share one weight builder: for each output column or row, a
// first input index and normalised weights are worked out once, then applied across all rows, then
// down all columns.
struct Tap {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Tap> taps(int inSize, int outSize, double scale) {
    // Shrinking widens the triangle to span the input pixels merged into one output: at scale 0.5
    // it reaches 2 pixels either side.
    double support = scale < 1.0 ? 1.0 / scale : 1.0;
    std::vector<Tap> result(static_cast<std::size_t>(outSize));
    for (int o = 0; o < outSize; ++o) {
        // Pixel centres sit at half-integers, so at scale 0.5 output 1 maps to input 2.5 and takes
        // pixels 1 to 4.
        double centre = (o + 0.5) / scale - 0.5;
        int lo = static_cast<int>(std::floor(centre - support)) + 1;
        int hi = static_cast<int>(std::ceil(centre + support)) - 1;
        Tap& t = result[static_cast<std::size_t>(o)];
        lo = std::max(lo, 0);
        hi = std::min(hi, inSize - 1);
        if (hi < lo)
            hi = lo = std::clamp(static_cast<int>(std::lround(centre)), 0, inSize - 1);
        t.first = lo;
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            double w = std::max(0.0, 1.0 - std::fabs(i - centre) / support);
            t.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum <= 0) {
            t.weights.assign(1, 1.0f);
            continue;
        }
        // Dividing by the sum keeps flat grey unchanged, even where the edge cuts the window:
        // 0.75, 0.75, 0.25 are divided by 1.75.
        for (float& w : t.weights)
            w = static_cast<float>(w / sum);
    }
    return result;
}

} // namespace

Image resample(const Image& in, double scale) {
    int ow = std::max(1, static_cast<int>(std::lround(in.width * scale)));
    int oh = std::max(1, static_cast<int>(std::lround(in.height * scale)));
    auto tx = taps(in.width, ow, scale);
    auto ty = taps(in.height, oh, scale);
    // Keeps the input height, because the vertical weights index input rows.
    Image rows(ow, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < ow; ++x) {
            const Tap& t = tx[static_cast<std::size_t>(x)];
            float s = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                s += t.weights[k] * in(t.first + static_cast<int>(k), y);
            rows(x, y) = s;
        }
    Image out(ow, oh);
    for (int y = 0; y < oh; ++y) {
        const Tap& t = ty[static_cast<std::size_t>(y)];
        for (int x = 0; x < ow; ++x) {
            float s = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                s += t.weights[k] * rows(x, t.first + static_cast<int>(k));
            out(x, y) = s;
        }
    }
    return out;
}

} // namespace fpcore::detail
