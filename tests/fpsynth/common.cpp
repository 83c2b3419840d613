/*
 * Supplies the fpsynth suites with shared fingers and with measurements that they compare against
 * the values a finger was generated from. A finger is grown on the first request for its seed,
 * class and resolution, and later requests get the same object. Direction is read from the ridge
 * image alone, while the period walk takes its line from the stored orientation.
 */
#include "common.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>

namespace fpsynth::test {

const Finger& finger(std::uint64_t seed, FingerClass c, int ppi) {
    static std::map<std::tuple<std::uint64_t, FingerClass, int>, std::unique_ptr<Finger>> cache;
    auto& slot = cache[{seed, c, ppi}];
    if (!slot) {
        Params p;
        p.fingerClass = c;
        p.ppi = ppi;
        slot = std::make_unique<Finger>(makeFinger(seed, p));
    }
    return *slot;
}

double angleDiff(double a, double b) {
    double d = std::fmod(std::abs(a - b), std::numbers::pi);
    return std::min(d, std::numbers::pi - d);
}

double measuredOrientation(const Finger& f, int x, int y, int half) {
    double gxx = 0, gyy = 0, gxy = 0;
    // The differences reach one pixel beyond the window, so (x, y) must lie at least half + 1
    // pixels inside the print.
    for (int v = y - half; v <= y + half; ++v)
        for (int u = x - half; u <= x + half; ++u) {
            const double gx = f.ridges[f.index(u + 1, v)] - f.ridges[f.index(u - 1, v)];
            const double gy = f.ridges[f.index(u, v + 1)] - f.ridges[f.index(u, v - 1)];
            gxx += gx * gx;
            gyy += gy * gy;
            gxy += gx * gy;
        }
    // The gradient runs across the ridges; the ridges run at right angles to it.
    double theta = 0.5 * std::atan2(2 * gxy, gxx - gyy) + std::numbers::pi / 2;
    return std::fmod(theta + std::numbers::pi, std::numbers::pi);
}

double measuredPeriod(const Finger& f, int x, int y, double span) {
    const double theta = f.orientation[f.index(x, y)];
    const double nx = -std::sin(theta), ny = std::cos(theta);
    const double step = 0.25;
    // Crossing positions are interpolated, so the estimate is not limited to whole counts.
    int crossings = 0;
    double first = 0, last = 0;
    double prevT = -span / 2;
    double prev = f.ridgeAt(x + nx * prevT, y + ny * prevT);
    for (double t = prevT + step; t <= span / 2; t += step) {
        const double v = f.ridgeAt(x + nx * t, y + ny * t);
        if ((v > 0) != (prev > 0)) {
            // With prev = 0.2 and v = -0.6 the zero lies a quarter of the way along the step.
            const double at = prevT + step * prev / (prev - v);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
        prev = v;
        prevT = t;
    }
    // Neighbouring crossings are half a period apart: 17 crossings over 72 pixels give 2 * 72 / 16
    // = 9. Fewer than two give infinity, which counts as a huge error instead of vanishing from
    // the statistics.
    return crossings > 1 ? 2 * (last - first) / (crossings - 1)
                         : std::numeric_limits<double>::infinity();
}

double distanceToSingular(const Finger& f, double x, double y) {
    double d = std::numeric_limits<double>::infinity();
    for (const auto& p : f.singularPoints)
        d = std::min(d, std::hypot(p.x - x, p.y - y));
    return d;
}

double median(std::vector<double> v) {
    return quantile(std::move(v), 0.5);
}

double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // The rank is rounded down: for ten values and q = 0.9 it is 8, the second largest.
    const auto k = static_cast<std::size_t>(q * (v.size() - 1));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
}

} // namespace fpsynth::test
