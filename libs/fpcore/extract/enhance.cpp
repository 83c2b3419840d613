// Contextual filtering. An oriented Gabor filter separates, for a straight ridge
// flow, into a smoothing along the ridges and a band-pass across them; doing the two
// as separate 1-D passes with the local orientation costs a few dozen operations per
// pixel instead of a full 2-D kernel. Orientations are interpolated between block
// centres and quantised; the band-pass is tuned to the local ridge period.
#include "common/gaussian.h"
#include "extract/stages.h"

namespace fpcore::detail {

namespace {

constexpr int kDirections = 32;
constexpr int kAlong = 6;  // taps either side along the ridge
constexpr int kAcross = 8; // taps either side across the ridge
constexpr int kPad = 9;
constexpr double kShortestPeriod = 6.0, kPeriodStep = 0.5;
constexpr int kPeriodLevels = 15; // 6 .. 13 pixels

// Per-pixel quantised ridge direction from the block field (bilinear on doubled angles).
Grid<std::uint8_t> directions(const OrientationField& field, int width, int height) {
    int bw = field.angle.width, bh = field.angle.height;
    Grid<float> c(bw, bh), s(bw, bh);
    for (int i = 0; i < bw * bh; ++i) {
        c.data[static_cast<std::size_t>(i)] =
            std::cos(2 * field.angle.data[static_cast<std::size_t>(i)]);
        s.data[static_cast<std::size_t>(i)] =
            std::sin(2 * field.angle.data[static_cast<std::size_t>(i)]);
    }
    Grid<std::uint8_t> out(width, height);
    for (int y = 0; y < height; ++y) {
        double fy = (y + 0.5) / kBlock - 0.5;
        int y0 = static_cast<int>(std::floor(fy));
        double ty = fy - y0;
        for (int x = 0; x < width; ++x) {
            double fx = (x + 0.5) / kBlock - 0.5;
            int x0 = static_cast<int>(std::floor(fx));
            double tx = fx - x0;
            auto lerp = [&](const Grid<float>& g) {
                return (1 - ty) * ((1 - tx) * g.clamped(x0, y0) + tx * g.clamped(x0 + 1, y0)) +
                       ty * ((1 - tx) * g.clamped(x0, y0 + 1) + tx * g.clamped(x0 + 1, y0 + 1));
            };
            float a = fastAtan2(static_cast<float>(lerp(s)), static_cast<float>(lerp(c)));
            a = (a < 0 ? a + static_cast<float>(kTwoPi) : a) / 2; // 0..pi
            out(x, y) = static_cast<std::uint8_t>(
                static_cast<int>(std::lround(a / kPi * kDirections)) % kDirections);
        }
    }
    return out;
}

} // namespace

Image enhance(const Image& img, const Mask& mask, const OrientationField& field,
              const RidgePeriods& periods) {
    const double period = periods.median;
    const int w = img.width, h = img.height;
    const int pw = w + 2 * kPad;
    // Inverted (ridges bright) and padded by repeating the edge.
    std::vector<float> src(static_cast<std::size_t>(pw) * (h + 2 * kPad));
    for (int y = -kPad; y < h + kPad; ++y)
        for (int x = -kPad; x < w + kPad; ++x)
            src[static_cast<std::size_t>(y + kPad) * pw + (x + kPad)] = 255.0f - img.clamped(x, y);

    auto dir = directions(field, w, h);

    // Filter taps and their flat-array offsets for every direction.
    const std::vector<float> alongW = gaussianTaps(3.0 * period / 9.0, kAlong);
    // One band-pass per period level.
    std::vector<float> acrossW(static_cast<std::size_t>(kPeriodLevels) * (2 * kAcross + 1));
    for (int level = 0; level < kPeriodLevels; ++level) {
        const double t = kShortestPeriod + level * kPeriodStep;
        const double sc = 0.45 * t;
        std::vector<double> g(2 * kAcross + 1), cs(2 * kAcross + 1);
        double sg = 0, sgc = 0;
        for (int k = -kAcross; k <= kAcross; ++k) {
            std::size_t i = static_cast<std::size_t>(k + kAcross);
            g[i] = std::exp(-k * k / (2 * sc * sc));
            cs[i] = std::cos(kTwoPi * k / t);
            sg += g[i];
            sgc += g[i] * cs[i];
        }
        for (std::size_t i = 0; i < g.size(); ++i)
            acrossW[static_cast<std::size_t>(level) * g.size() + i] =
                static_cast<float>(g[i] * (cs[i] - sgc / sg) / sg);
    }
    std::vector<int> alongOff(kDirections * (2 * kAlong + 1)),
        acrossOff(kDirections * (2 * kAcross + 1));
    for (int d = 0; d < kDirections; ++d) {
        double a = d * kPi / kDirections;
        double ux = std::cos(a), uy = std::sin(a);
        for (int k = -kAlong; k <= kAlong; ++k)
            alongOff[static_cast<std::size_t>(d * (2 * kAlong + 1) + k + kAlong)] =
                static_cast<int>(std::lround(k * uy)) * pw + static_cast<int>(std::lround(k * ux));
        for (int k = -kAcross; k <= kAcross; ++k)
            acrossOff[static_cast<std::size_t>(d * (2 * kAcross + 1) + k + kAcross)] =
                static_cast<int>(std::lround(k * ux)) * pw - static_cast<int>(std::lround(k * uy));
    }

    // Pass 1: smoothing along the ridges wherever pass 2 may look.
    std::vector<float> smooth(src.size(), 0.0f);
    Mask near(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask(x, y))
                for (int dy = -kAcross; dy <= kAcross; dy += kAcross)
                    for (int dx = -kAcross; dx <= kAcross; dx += kAcross)
                        if (near.inside(x + dx, y + dy))
                            near(x + dx, y + dy) = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!mask(x, y) && !near(x, y))
                continue;
            std::size_t p = static_cast<std::size_t>(y + kPad) * pw + (x + kPad);
            const int* off = &alongOff[static_cast<std::size_t>(dir(x, y) * (2 * kAlong + 1))];
            float s = 0;
            for (int k = 0; k < 2 * kAlong + 1; ++k)
                s += alongW[static_cast<std::size_t>(k)] * src[p + off[k]];
            smooth[p] = s;
        }
    // Samples outside the smoothed area fall back to the raw image.
    for (int y = -kPad; y < h + kPad; ++y)
        for (int x = -kPad; x < w + kPad; ++x) {
            std::size_t p = static_cast<std::size_t>(y + kPad) * pw + (x + kPad);
            bool done = x >= 0 && y >= 0 && x < w && y < h && (mask(x, y) || near(x, y));
            if (!done)
                smooth[p] = src[p];
        }

    // Pass 2: band-pass across the ridges.
    Image out(w, h, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!mask(x, y))
                continue;
            std::size_t p = static_cast<std::size_t>(y + kPad) * pw + (x + kPad);
            const int* off = &acrossOff[static_cast<std::size_t>(dir(x, y) * (2 * kAcross + 1))];
            double bp = periods.block(std::min(x / kBlock, periods.block.width - 1),
                                      std::min(y / kBlock, periods.block.height - 1));
            int level =
                std::clamp(static_cast<int>(std::lround((bp - kShortestPeriod) / kPeriodStep)), 0,
                           kPeriodLevels - 1);
            const float* wts = &acrossW[static_cast<std::size_t>(level * (2 * kAcross + 1))];
            float s = 0;
            for (int k = 0; k < 2 * kAcross + 1; ++k)
                s += wts[k] * smooth[p + off[k]];
            out(x, y) = s;
        }
    return out;
}

} // namespace fpcore::detail
