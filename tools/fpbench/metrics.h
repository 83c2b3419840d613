// Error rates from genuine and impostor score lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fpbench {

struct Rates {
    double eer = 0;
    double fmr100 = 0;  // lowest FNMR with FMR <= 1%
    double fmr1000 = 0; // lowest FNMR with FMR <= 0.1%
    double zeroFmr = 0; // lowest FNMR with no false match
    double fnmrAtThreshold = 0;
    double fmrAtThreshold = 0;
    double impostorMax = 0;
    double genuineMin = 0;
};

struct DetPoint {
    double fmr;
    double fnmr;
};

Rates rates(std::vector<double> genuine, std::vector<double> impostor, double threshold);

// The share of `scores` below `point` (0 for none): genuine scores a threshold there turns away.
double shareBelow(const std::vector<double>& scores, double point);

// A false match rate of 1 in 100,000 lies beyond what a few hundred thousand impostor
// scores resolve, so the tail above their 99th percentile is fitted with an exponential,
// P(score >= s) = 0.01 exp(-(s - x99) / beta), beta the mean excess over x99; the
// threshold is read off the fit, not off the few highest scores.
struct TailFit {
    long impostors = 0;
    double x99 = 0;
    double beta = 0;
    double fmr1e5At = 0; // the score the fit gives a false match rate of 1e-5
    // Its standard error from beta's, beta / sqrt(scores above x99): how far two engines'
    // points may differ by the chance of which few hundred strangers made the tail.
    double fmr1e5StdError = 0;
    double fmr1e6At = 0;
    double fittedFmrAtThreshold = 0;
    double fnmrAtFmr1e5 = 0; // genuine scores below fmr1e5At
};

// The fit needs at least kTailMinimum impostor scores (ten of them above x99).
inline constexpr std::size_t kTailMinimum = 1000;
std::optional<TailFit> tailFit(std::vector<double> impostor, const std::vector<double>& genuine,
                               double threshold);

// The fit as a JSON object, "null" without one.
std::string tailJson(const std::optional<TailFit>& fit);

// The DET curve: (FMR, FNMR) at every distinct score.
std::vector<DetPoint> det(std::vector<double> genuine, std::vector<double> impostor);

} // namespace fpbench
