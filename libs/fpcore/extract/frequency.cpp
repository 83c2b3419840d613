// Ridge period. In well-oriented blocks the grey levels are sampled across the
// ridges (averaged along them) and the period that best explains that profile is
// found by correlating it with sinusoids. Blocks without a clean estimate take the
// mean of their neighbours', and the median over the print serves where there are
// none; the period varies slowly over a finger (closer ridges at the tip).
#include "extract/stages.h"

#include <array>

namespace fpcore::detail {

namespace {

constexpr int kHalf = 16; // samples either side across the ridges
constexpr int kAlong = 5; // samples either side along the ridges
constexpr double kShortest = 5.0, kLongest = 16.0, kStep = 0.25;
constexpr int kPeriods = static_cast<int>((kLongest - kShortest) / kStep) + 1;

struct Sinusoids {
    std::array<std::array<float, 2 * kHalf>, kPeriods> c{}, s{};
    Sinusoids() {
        for (int p = 0; p < kPeriods; ++p)
            for (int k = 0; k < 2 * kHalf; ++k) {
                double ph = kTwoPi * k / (kShortest + p * kStep);
                c[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] =
                    static_cast<float>(std::cos(ph));
                s[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] =
                    static_cast<float>(std::sin(ph));
            }
    }
};

// Period of one block, or 0 when its profile is not clearly periodic.
double blockPeriod(const Image& img, const OrientationField& field, int bx, int by) {
    static const Sinusoids table;
    double a = field.angle(bx, by);
    double ux = std::cos(a), uy = std::sin(a); // along the ridge
    double nx = -uy, ny = ux;                  // across
    double cx = bx * kBlock + kBlock / 2.0, cy = by * kBlock + kBlock / 2.0;
    std::array<float, 2 * kHalf> profile{};
    double mean = 0;
    for (int k = -kHalf; k < kHalf; ++k) {
        double s = 0;
        for (int j = -kAlong; j <= kAlong; j += 2) {
            int x = static_cast<int>(std::lround(cx + k * nx + j * ux));
            int y = static_cast<int>(std::lround(cy + k * ny + j * uy));
            if (!img.inside(x, y))
                return 0;
            s += img(x, y);
        }
        profile[static_cast<std::size_t>(k + kHalf)] = static_cast<float>(s);
        mean += s;
    }
    mean /= profile.size();
    double total = 0;
    for (float& p : profile) {
        p = static_cast<float>(p - mean);
        total += p * p;
    }
    if (total <= 0)
        return 0;
    double bestPower = 0;
    int best = 0;
    for (int p = 0; p < kPeriods; ++p) {
        float c = 0, s = 0;
        for (std::size_t k = 0; k < profile.size(); ++k) {
            c += profile[k] * table.c[static_cast<std::size_t>(p)][k];
            s += profile[k] * table.s[static_cast<std::size_t>(p)][k];
        }
        double power = double(c) * c + double(s) * s;
        if (power > bestPower) {
            bestPower = power;
            best = p;
        }
    }
    // A clean sinusoid concentrates most of the profile's energy in one period.
    return bestPower / (total * kHalf) > 0.5 ? kShortest + best * kStep : 0;
}

} // namespace

RidgePeriods ridgePeriods(const Image& img, const Mask& blocks, const OrientationField& field) {
    RidgePeriods r;
    r.median = 9.0 * kWorkingPpi / 500.0;
    Grid<float> raw(blocks.width, blocks.height, 0.0f);
    std::vector<double> all;
    for (int by = 1; by + 1 < blocks.height; ++by)
        for (int bx = 1; bx + 1 < blocks.width; ++bx) {
            if (!blocks(bx, by) || field.coherence(bx, by) < 0.5f)
                continue;
            double p = blockPeriod(img, field, bx, by);
            if (p > 0) {
                raw(bx, by) = static_cast<float>(p);
                all.push_back(p);
            }
        }
    if (all.size() >= 8) {
        std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2),
                         all.end());
        r.median = std::clamp(all[all.size() / 2], 6.0, 13.0);
    }
    r.block = Grid<float>(blocks.width, blocks.height, static_cast<float>(r.median));
    const int reach = 3;
    for (int by = 0; by < blocks.height; ++by)
        for (int bx = 0; bx < blocks.width; ++bx) {
            double sum = 0;
            int n = 0;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx)
                    if (raw.inside(bx + dx, by + dy) && raw(bx + dx, by + dy) > 0) {
                        sum += raw(bx + dx, by + dy);
                        ++n;
                    }
            // Few estimates nearby: lean on the print's median.
            double local = n > 0 ? (sum + r.median * 3) / (n + 3) : r.median;
            r.block(bx, by) = static_cast<float>(std::clamp(local, 6.0, 13.0));
        }
    return r;
}

} // namespace fpcore::detail
