// Ridge growth: a few random seeds on an empty print are filtered again and again with a
// filter tuned to the local ridge direction and period, then clipped. Each pass spreads
// the ridges by about a filter radius and straightens them along the field; where ridge
// trains grown from different seeds meet out of phase, endings and bifurcations appear
// as they do in skin.
//
// The oriented filter is split into two thin line filters: a band-pass across the ridges
// (a cosine at the local period under a Gaussian) and a Gaussian along them. Each line
// filter is precomputed for a set of direction and period bins as integer pixel offsets
// with bilinear weights folded in, so a pass costs a few dozen multiply-adds per pixel.
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "stages.h"

namespace fpsynth::detail {

namespace {

constexpr double pi = std::numbers::pi;
constexpr int kDirections = 48;
constexpr double kPeriodStep = 0.25; // pixels between period bins

struct LineKernel {
    std::vector<int> offsets; // into the padded buffer
    std::vector<float> weights;
};

// Spreads the samples t * (dx, dy) for t in [-reach, reach] over their four neighbours.
LineKernel buildLine(double dx, double dy, int reach, int stride,
                     const std::vector<double>& tapWeights) {
    std::map<std::pair<int, int>, double> taps;
    for (int t = -reach; t <= reach; ++t) {
        const double w = tapWeights[t + reach];
        const double px = t * dx;
        const double py = t * dy;
        const int ix = static_cast<int>(std::floor(px));
        const int iy = static_cast<int>(std::floor(py));
        const double fx = px - ix;
        const double fy = py - iy;
        taps[{ix, iy}] += w * (1 - fx) * (1 - fy);
        taps[{ix + 1, iy}] += w * fx * (1 - fy);
        taps[{ix, iy + 1}] += w * (1 - fx) * fy;
        taps[{ix + 1, iy + 1}] += w * fx * fy;
    }
    LineKernel k;
    for (const auto& [pos, w] : taps) {
        if (std::abs(w) < 1e-4)
            continue;
        k.offsets.push_back(pos.second * stride + pos.first);
        k.weights.push_back(static_cast<float>(w));
    }
    return k;
}

// Band-pass across ridges of the given direction and period: zero response to a flat
// area, unit response to ridges of exactly that period.
LineKernel acrossKernel(double theta, double period, int stride) {
    const double sigma = 0.55 * period;
    const int reach = static_cast<int>(std::ceil(2.0 * sigma));
    std::vector<double> w(2 * reach + 1), g(2 * reach + 1);
    double sumW = 0, sumG = 0;
    for (int t = -reach; t <= reach; ++t) {
        g[t + reach] = std::exp(-t * t / (2 * sigma * sigma));
        w[t + reach] = g[t + reach] * std::cos(2 * pi * t / period);
        sumW += w[t + reach];
        sumG += g[t + reach];
    }
    double response = 0;
    for (int t = -reach; t <= reach; ++t) {
        w[t + reach] -= sumW / sumG * g[t + reach];
        response += w[t + reach] * std::cos(2 * pi * t / period);
    }
    for (auto& v : w)
        v /= response;
    return buildLine(-std::sin(theta), std::cos(theta), reach, stride, w);
}

LineKernel alongKernel(double theta, double sigma, int stride) {
    const int reach = static_cast<int>(std::ceil(2.0 * sigma));
    std::vector<double> w(2 * reach + 1);
    double sum = 0;
    for (int t = -reach; t <= reach; ++t)
        sum += w[t + reach] = std::exp(-t * t / (2 * sigma * sigma));
    for (auto& v : w)
        v /= sum;
    return buildLine(std::cos(theta), std::sin(theta), reach, stride, w);
}

// Pixels [begin, end) of each row take part in growth; the rest stay empty.
struct Span {
    int begin = 0, end = 0;
};

void applyLine(const std::vector<float>& src, std::vector<float>& dst,
               const std::vector<LineKernel>& kernels, const std::vector<std::uint16_t>& pick,
               const std::vector<Span>& rows, int width, int pad, int stride) {
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        const std::size_t row = static_cast<std::size_t>(y + pad) * stride + pad;
        for (int x = rows[y].begin; x < rows[y].end; ++x) {
            const std::size_t at = row + x;
            const LineKernel& k = kernels[pick[static_cast<std::size_t>(y) * width + x]];
            const float* base = src.data() + at;
            float sum = 0;
            const std::size_t n = k.offsets.size();
            for (std::size_t i = 0; i < n; ++i)
                sum += k.weights[i] * base[k.offsets[i]];
            dst[at] = sum;
        }
    }
}

} // namespace

void growRidges(Rng& rng, double seedDensity, const std::vector<std::uint8_t>& area,
                Finger& finger) {
    const int w = finger.width;
    const int h = finger.height;
    // Growth is the expensive step: it runs only on the rows' spans of `area`.
    std::vector<Span> rows(h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* r = area.data() + static_cast<std::size_t>(y) * w;
        int b = 0, e = w;
        while (b < w && !r[b])
            ++b;
        while (e > b && !r[e - 1])
            --e;
        rows[y] = {b, e};
    }
    double maxPeriod = 0, minPeriod = 1e9;
    for (float p : finger.period) {
        maxPeriod = std::max<double>(maxPeriod, p);
        minPeriod = std::min<double>(minPeriod, p);
    }
    const double alongSigma = 0.45 * (maxPeriod + minPeriod) / 2;
    const int pad = static_cast<int>(std::ceil(1.1 * maxPeriod + 2.0 * alongSigma)) + 3;
    const int stride = w + 2 * pad;
    const int periodBins = static_cast<int>(std::floor(minPeriod / kPeriodStep));

    // Kernels for every direction and every period bin the map uses.
    const int nPeriods = static_cast<int>(std::ceil(maxPeriod / kPeriodStep)) - periodBins + 1;
    std::vector<LineKernel> across(static_cast<std::size_t>(kDirections) * nPeriods);
    std::vector<LineKernel> along(kDirections);
    for (int d = 0; d < kDirections; ++d) {
        const double theta = pi * d / kDirections;
        along[d] = alongKernel(theta, alongSigma, stride);
        for (int p = 0; p < nPeriods; ++p)
            across[static_cast<std::size_t>(d) * nPeriods + p] =
                acrossKernel(theta, (periodBins + p) * kPeriodStep, stride);
    }
    std::vector<std::uint16_t> pickAcross(static_cast<std::size_t>(w) * h);
    std::vector<std::uint16_t> pickAlong(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < pickAcross.size(); ++i) {
        const int d =
            static_cast<int>(std::lround(finger.orientation[i] / pi * kDirections)) % kDirections;
        int p = static_cast<int>(std::lround(finger.period[i] / kPeriodStep)) - periodBins;
        p = std::clamp(p, 0, nPeriods - 1);
        pickAlong[i] = static_cast<std::uint16_t>(d);
        pickAcross[i] = static_cast<std::uint16_t>(d * nPeriods + p);
    }

    // Seeds: single random spikes, one in each cell of a coarse grid, so that every part
    // of the print is reached within a few passes while each seed still grows a ridge
    // train of its own before meeting its neighbours.
    std::vector<float> a(static_cast<std::size_t>(stride) * (h + 2 * pad), 0.f);
    std::vector<float> b(a.size(), 0.f);
    const double meanPeriod = (maxPeriod + minPeriod) / 2;
    const double cell = meanPeriod * std::sqrt(11.0 / std::max(0.05, seedDensity));
    for (double cy = 0; cy < h; cy += cell)
        for (double cx = 0; cx < w; cx += cell) {
            const int x = std::min(w - 1, static_cast<int>(cx + rng.uniform() * cell));
            const int y = std::min(h - 1, static_cast<int>(cy + rng.uniform() * cell));
            const float sign = rng.uniform() < 0.5 ? -1.f : 1.f;
            if (x >= rows[y].begin && x < rows[y].end)
                a[static_cast<std::size_t>(y + pad) * stride + pad + x] = sign;
        }

    // Strong gain and clipping: seeds spread quickly and the print settles into crisp
    // ridges. More passes would anneal away more minutiae than skin shows.
    const int passes = 14;
    for (int pass = 0; pass < passes; ++pass) {
        applyLine(a, b, across, pickAcross, rows, w, pad, stride);
        applyLine(b, a, along, pickAlong, rows, w, pad, stride);
        const float gain = 6.f;
        for (int y = 0; y < h; ++y) {
            float* row = a.data() + static_cast<std::size_t>(y + pad) * stride + pad;
            for (int x = rows[y].begin; x < rows[y].end; ++x)
                row[x] = std::clamp(row[x] * gain, -1.f, 1.f);
        }
    }

    finger.ridges.assign(static_cast<std::size_t>(w) * h, 0.f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            finger.ridges[finger.index(x, y)] =
                a[static_cast<std::size_t>(y + pad) * stride + pad + x];
}

} // namespace fpsynth::detail
