// Local descriptors of a view's minutiae, in the manner of minutia cylinder codes: each
// minutia's neighbourhood (where its neighbours lie and how they turn against it, in its
// own frame) sampled on a small cylinder of cells, so that two prints can be compared
// without any alignment. They are a second, independent opinion beside the edge
// pairing: the cells blur every neighbour over some 10 pixels, so a distorted touch whose
// minutiae move too far for the pairing's tolerances still shows the same
// neighbourhoods.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fpcore::detail {

struct Prepared;

// 8 x 8 cells across, 6 of direction: a quarter of the published 16 x 16 layout, which
// measured the same on the benchmark sets at a quarter of the cost.
inline constexpr int kCylinderCells = 8;
inline constexpr int kCylinderDirections = 6;
inline constexpr int kCylinderDirectionsPadded = 8; // one aligned run per cell

struct Cylinder {
    std::uint64_t cells = 0; // bit c: spatial cell c lies in the print's area
    bool valid = false;      // enough of the cylinder lies in the print, with neighbours
    // Values 0..1, kCylinderDirectionsPadded per spatial cell (the padding stays 0).
    std::array<float, kCylinderCells * kCylinderCells * kCylinderDirectionsPadded> values{};
    std::array<float, kCylinderCells * kCylinderCells> cellNorms{}; // squared, per cell
};

// One cylinder per point of `view` (using its outline for the print's area).
void cylindersOf(const Prepared& view, std::vector<Cylinder>& out);

// Similarity of two views' neighbourhoods, 0..1: the best corresponding cylinders,
// chosen one to one and relaxed by how well the pairs agree with each other in
// distance and angle. Strangers reach about 0.025 one time in 1,000. `counted`, when
// given, receives the pairs the similarity is the mean of (point of a, point of b).
double localSimilarity(const Prepared& a, const std::vector<Cylinder>& ca, const Prepared& b,
                       const std::vector<Cylinder>& cb,
                       std::vector<std::array<std::uint32_t, 2>>* counted = nullptr);

} // namespace fpcore::detail
