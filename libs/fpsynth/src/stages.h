// The stages of making a finger, each in its own file.
#pragma once

#include "fpsynth/fpsynth.h"
#include "random.h"

namespace fpsynth::detail {

// 0 below e0, 1 beyond e1 (either way round), smooth in between.
inline double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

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
// Flexion creases, most of them low on the fingertip and running across it.
std::vector<Crease> drawCreases(Rng& rng, const Silhouette& s, double scale);
double segmentDistance(double x, double y, const Crease& c);
// Grows finger.ridges from random seeds by iterated filtering along the fields, inside
// `area` (one byte per pixel); ridges stay 0 elsewhere.
void growRidges(Rng& rng, double seedDensity, const std::vector<std::uint8_t>& area,
                Finger& finger);

} // namespace fpsynth::detail
