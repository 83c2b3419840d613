// The stages of making a finger, each in its own file.
#pragma once

#include "fpsynth/fpsynth.h"
#include "random.h"

namespace fpsynth::detail {

// Fingertip outline on the master grid.
struct Silhouette {
    double cx = 0, cy = 0;      // centre of the rounded tip
    double a = 0;               // half width
    double top = 0, bottom = 0; // extent above and below the centre
    // > 1 outside, <= 1 inside; smooth, so it doubles as a distance for soft edges.
    double distance(double x, double y) const;
};

FingerClass drawClass(Rng& rng);
Silhouette drawSilhouette(Rng& rng, int width, int height, double scale);
std::vector<SingularPoint> placeSingularPoints(Rng& rng, FingerClass c, const Silhouette& s,
                                               double scale);
// Fills finger.orientation from the class and singular points.
void orientationField(Rng& rng, const Silhouette& s, Finger& finger);
// Fills finger.period around meanPeriod pixels.
void periodMap(Rng& rng, const Silhouette& s, double meanPeriod, Finger& finger);
// Grows finger.ridges from random seeds by iterated filtering along the fields.
void growRidges(Rng& rng, double seedDensity, Finger& finger);

} // namespace fpsynth::detail
