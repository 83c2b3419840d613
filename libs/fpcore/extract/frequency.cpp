// Ridge period of the print. In well-oriented blocks the grey levels are sampled
// across the ridges (averaged along them) and the period that best explains that
// profile is found by correlating it with sinusoids; the median over the blocks is
// robust to the few blocks where creases or noise dominate.
#include "extract/stages.h"

namespace fpcore::detail {

double ridgePeriod(const Image& img, const Mask& blocks, const OrientationField& field) {
    const double fallback = 9.0 * kWorkingPpi / 500.0;
    const int half = 16;  // samples either side across the ridges
    const int along = 5;  // samples either side along the ridges
    std::vector<double> estimates;
    std::vector<double> profile(2 * half);
    for (int by = 1; by + 1 < blocks.height; ++by)
        for (int bx = 1; bx + 1 < blocks.width; ++bx) {
            if (!blocks(bx, by) || field.coherence(bx, by) < 0.6f)
                continue;
            double a = field.angle(bx, by);
            double ux = std::cos(a), uy = std::sin(a); // along the ridge
            double nx = -uy, ny = ux;                  // across
            double cx = bx * kBlock + kBlock / 2.0, cy = by * kBlock + kBlock / 2.0;
            bool ok = true;
            double mean = 0;
            for (int k = -half; k < half && ok; ++k) {
                double s = 0;
                for (int j = -along; j <= along; ++j) {
                    int x = static_cast<int>(std::lround(cx + k * nx + j * ux));
                    int y = static_cast<int>(std::lround(cy + k * ny + j * uy));
                    if (!img.inside(x, y)) {
                        ok = false;
                        break;
                    }
                    s += img(x, y);
                }
                profile[static_cast<std::size_t>(k + half)] = s;
                mean += s;
            }
            if (!ok)
                continue;
            mean /= profile.size();
            double bestPower = 0, bestPeriod = 0, total = 0;
            for (double& p : profile) {
                p -= mean;
                total += p * p;
            }
            if (total <= 0)
                continue;
            for (double period = 5.0; period <= 16.0; period += 0.25) {
                double c = 0, s = 0;
                for (int k = 0; k < 2 * half; ++k) {
                    double ph = kTwoPi * k / period;
                    c += profile[static_cast<std::size_t>(k)] * std::cos(ph);
                    s += profile[static_cast<std::size_t>(k)] * std::sin(ph);
                }
                double power = c * c + s * s;
                if (power > bestPower) {
                    bestPower = power;
                    bestPeriod = period;
                }
            }
            // A clean sinusoid concentrates most of the profile's energy in one period.
            if (bestPower / (total * half) > 0.5)
                estimates.push_back(bestPeriod);
        }
    if (estimates.size() < 8)
        return fallback;
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return std::clamp(estimates[estimates.size() / 2], 6.5, 13.0);
}

} // namespace fpcore::detail
