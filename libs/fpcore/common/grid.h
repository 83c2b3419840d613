// Primitives shared by the extraction and matching stages: 2-D grids and angles.
#pragma once

#include "common/branchless.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fpcore::detail {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;

// Row-major 2-D array; the engine's images, masks and block fields are all grids.
template <class T> struct Grid {
    int width = 0;
    int height = 0;
    std::vector<T> data;

    Grid() = default;
    Grid(int w, int h, T fill = T{})
        : width(w), height(h),
          data(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}

    T& operator()(int x, int y) { return data[static_cast<std::size_t>(y) * width + x]; }
    const T& operator()(int x, int y) const {
        return data[static_cast<std::size_t>(y) * width + x];
    }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // Value at (x, y) with coordinates clamped to the grid.
    const T& clamped(int x, int y) const {
        return (*this)(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
    }
};

// Angle in [0, 2*pi).
inline double wrapAngle(double a) {
    // fmod returns any |a| < 2*pi unchanged; the test spares the call in the usual case.
    if (a > -kTwoPi && a < kTwoPi)
        return a < 0 ? a + kTwoPi : a;
    // The difference of two angles in [0, 2*pi) and (-pi, pi], as edges make them, often
    // lies within one more turn: there subtracting a turn is exact (a and 2*pi are
    // within a factor of two of each other), so it gives what fmod gives, far cheaper.
    if (a >= kTwoPi && a <= 2 * kTwoPi) {
        a -= kTwoPi;
        return a < kTwoPi ? a : 0.0;
    }
    a = std::fmod(a, kTwoPi);
    return a < 0 ? a + kTwoPi : a;
}

// Signed difference a - b in (-pi, pi].
inline double angleDiff(double a, double b) {
    double d = wrapAngle(a - b);
    return d > kPi ? d - kTwoPi : d;
}

// Difference of two orientations (angles modulo pi), in [0, pi/2].
inline double orientationDiff(double a, double b) {
    double d = std::fmod(std::fabs(a - b), kPi);
    return d > kPi / 2 ? kPi - d : d;
}

// atan(lo / hi) for 0 <= lo <= hi, hi > 0: the first octant of fastAtan2.
inline float fastAtanFirstOctant(float lo, float hi) {
    const float a = lo / hi, s = a * a;
    return ((-0.0464964749f * s + 0.15931422f) * s - 0.327622764f) * s * a + a;
}

// atan2 to within about 0.0015 radians, several times faster than std::atan2; the
// engine's angle tolerances are hundreds of times coarser.
inline float fastAtan2(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    if (hi == 0.0f)
        return 0.0f;
    float r = fastAtanFirstOctant(lo, hi);
    if (ay > ax)
        r = 1.57079637f - r;
    if (x < 0)
        r = 3.14159274f - r;
    return y < 0 ? -r : r;
}

// fastAtan2's value bit for bit, its octant chosen without a branch: for directions that
// point every way (a view's edges), where the branches above are mispredicted about
// every other time. Along a smooth orientation field they are cheaper.
inline float fastAtan2AnyOctant(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    if (hi == 0.0f)
        return 0.0f;
    float r = fastAtanFirstOctant(lo, hi);
    r = pick(ay > ax, 1.57079637f - r, r);
    r = pick(x < 0, 3.14159274f - r, r);
    return pick(y < 0, -r, r);
}

} // namespace fpcore::detail
