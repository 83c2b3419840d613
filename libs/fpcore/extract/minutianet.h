// The learned minutia map: a small convolutional network, trained on synthetic prints
// whose true minutiae are known (tools/fptrain), gives per cell of 4 x 4 working pixels
// the chance that a minutia lies there, its direction and its type. Its weights are
// embedded in the library at build time.
#pragma once

#include "extract/layers.h"
#include "extract/stages.h"

namespace fpcore::detail {

// Working pixels per cell of the map.
inline constexpr int kMinutiaCell = 4;

// The network's four outputs at a quarter of the working resolution, before their
// activations: minutia logit, cos and sin of the direction (image axes, y down),
// bifurcation logit. `working` must have sides that are multiples of 4.
Tensor minutiaNetOutputs(const Image& working);

// The map over the working image: cell (cx, cy) covers working pixels
// [4 cx, 4 cx + 4) x [4 cy, 4 cy + 4); cells off the print's bounding box have
// probability 0.
struct MinutiaMap {
    Grid<float> probability; // 0..1
    Grid<float> angle;       // radians, image axes (y down)
    Grid<float> bifurcation; // 0..1
    // The highest probability over the cells within `radius` pixels of (x, y).
    double near(int x, int y, int radius) const;
};
MinutiaMap minutiaMap(const Image& img, const Mask& mask);

} // namespace fpcore::detail

namespace fpcore::detail {

// How the extraction uses the map (chosen on FCJ2020, docs/engine.md).
struct MinutiaMapUse {
    double dropBelow = 0; // drop classic minutiae whose map probability nearby is lower
    double weigh = 0;     // quality x (1 - weigh + weigh x min(1, gain x probability))
    double addAbove = 2;  // add the map's peaks above this where the classic found none
    int radius = 4;       // pixels around a minutia the map is read over
    double gain = 1;
    // Take the map's direction for a classic minutia whose own cell is at least this sure
    // and whose direction the map's agrees with within 30 degrees.
    double directionAbove = 2;
};

// Drops classic minutiae the map does not confirm and adds its confident peaks where no
// classic minutia (kept or filtered out) is near, inside the print and clear of its border.
void filterByMap(std::vector<RawMinutia>& kept, const std::vector<RawMinutia>& detected,
                 const MinutiaMap& map, const Mask& blocks, double period,
                 const MinutiaMapUse& use);
// Scales each minutia's quality by the map's probability near it.
void weighByMap(std::vector<RawMinutia>& minutiae, const MinutiaMap& map, const MinutiaMapUse& use);

} // namespace fpcore::detail
