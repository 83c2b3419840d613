// Random numbers that are the same on every platform and compiler: the standard
// distributions are implementation-defined, so a seed would not give the same finger
// everywhere. splitmix64 is small and passes the usual statistical batteries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace fpsynth::detail {

inline std::uint64_t mix64(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(mix64(seed ^ 0x5f3759df2718281ULL)) {}

    std::uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(uniform() * n); }
    double normal() {
        double u = uniform();
        while (u <= 0)
            u = uniform();
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
    }
    // A child generator for an independent stage, so that changing how many numbers
    // one stage draws does not change the others.
    Rng fork(std::uint64_t stage) { return Rng(next() ^ mix64(stage)); }

private:
    std::uint64_t state_;
};

// Smooth random field: values on a coarse lattice, interpolated with a smooth step.
// Roughly zero mean, unit variance, features about `cell` pixels across.
class ValueNoise {
public:
    ValueNoise() = default;
    ValueNoise(Rng& rng, double width, double height, double cell, double margin = 0)
        : cell_(cell), x0_(-margin), y0_(-margin) {
        nx_ = static_cast<int>(std::ceil((width + 2 * margin) / cell)) + 2;
        ny_ = static_cast<int>(std::ceil((height + 2 * margin) / cell)) + 2;
        values_.resize(static_cast<std::size_t>(nx_) * ny_);
        for (auto& v : values_)
            v = static_cast<float>(rng.normal());
    }

    double operator()(double x, double y) const {
        if (values_.empty())
            return 0;
        double gx = (x - x0_) / cell_;
        double gy = (y - y0_) / cell_;
        gx = std::clamp(gx, 0.0, nx_ - 1.001);
        gy = std::clamp(gy, 0.0, ny_ - 1.001);
        const int ix = static_cast<int>(gx);
        const int iy = static_cast<int>(gy);
        double fx = gx - ix;
        double fy = gy - iy;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const float* r0 = &values_[static_cast<std::size_t>(iy) * nx_ + ix];
        const float* r1 = r0 + nx_;
        const double top = r0[0] + (r0[1] - r0[0]) * fx;
        const double bottom = r1[0] + (r1[1] - r1[0]) * fx;
        // The smooth step shrinks variance between lattice points; 1.35 restores it.
        return 1.35 * (top + (bottom - top) * fy);
    }

private:
    double cell_ = 1;
    double x0_ = 0, y0_ = 0;
    int nx_ = 0, ny_ = 0;
    std::vector<float> values_;
};

} // namespace fpsynth::detail
