// Error rates from genuine and impostor score lists.
#pragma once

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

// The DET curve: (FMR, FNMR) at every distinct score.
std::vector<DetPoint> det(std::vector<double> genuine, std::vector<double> impostor);

} // namespace fpbench
