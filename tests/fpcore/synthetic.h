// Test inputs built in code: ridge images with planted minutiae, minutia sets.
#pragma once

#include <fpcore/fpcore.h>

#include <cstdint>
#include <random>
#include <vector>

namespace fpcore::test {

inline constexpr double kPi = 3.14159265358979323846;

struct Planted {
    double x = 0; // pixels at 500 ppi
    double y = 0;
    bool bifurcation = false;
    int spin = 1;     // +1 or -1: which way along the ridges the minutia points
    double angle = 0; // filled in by ridgeImage: expected direction, record convention
};

// A field of parallel ridges (period 9 px at 500 ppi) running at `tilt` radians from
// vertical, with a phase singularity at every planted point: a spiral phase term
// adds or removes one ridge there, which is a ridge ending or a bifurcation depending
// on the local phase. Positions of `planted` are nudged across the ridges so each
// gets the requested type, and their expected directions are filled in. The image
// is rendered at `ppi`, coordinates scaled from 500 ppi.
struct RidgeImage {
    int width = 0;
    int height = 0;
    int ppi = 500;
    std::vector<std::uint8_t> pixels;
    ImageView view() const { return {pixels.data(), width, height, ppi}; }
};
RidgeImage ridgeImage(int width500, int height500, int ppi, double tilt,
                      std::vector<Planted>& planted);

// Random minutiae with a minimum spacing, in a width x height area.
View randomView(std::mt19937& rng, int count, int width, int height);

// The view turned by `angle` about (cx, cy), shifted by (dx, dy), positions
// jittered by up to `jitter` pixels; minutiae that leave the image are dropped.
View transformView(const View& v, double angle, double cx, double cy, double dx, double dy,
                   double jitter, std::mt19937& rng, int width, int height);

Record recordOf(const View& v, int width, int height, int ppi = 500);

// A finger as one view of `count` random minutiae, the same for the same seed.
Record randomRecord(unsigned seed, int count, int width, int height);

} // namespace fpcore::test
