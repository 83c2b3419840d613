// The extraction pipeline, one function per stage. Every stage works at the engine's
// working resolution (kWorkingPpi); only resample() and the final minutia list see
// the caller's resolution.
#pragma once

#include "common/grid.h"

#include <array>
#include <cstdint>
#include <vector>

namespace fpcore::detail {

inline constexpr int kWorkingPpi = 500;
// Side of the blocks that carry the segmentation, orientation and frequency fields.
inline constexpr int kBlock = 8;

using Image = Grid<float>;
using Mask = Grid<std::uint8_t>;

// resample.cpp: scales a grayscale image by `scale` (output = input * scale).
Image resample(const Image& in, double scale);

// lines.cpp: draws sensor rows and columns that read darker or brighter than their
// neighbours along their length again from the pixels either side; returns the runs of
// columns and rows it drew again (first and last of each).
struct SensorLines {
    std::vector<std::array<int, 2>> columns, rows;
    bool any() const { return !columns.empty() || !rows.empty(); }
    // Whether (x, y) lies within `reach` pixels of a line drawn again.
    bool near(int x, int y, int reach) const;
};
SensorLines flattenLines(Image& img);

// segmentation.cpp: block mask (1 = print) from local contrast, tidied so the print
// is one solid region without holes.
struct Segmentation {
    Mask blocks;          // per block
    Grid<float> contrast; // block standard deviation
};
Segmentation segment(const Image& img);
// Per-pixel mask from a block mask.
Mask pixelMask(const Mask& blocks, int width, int height);
// Distance in blocks from every foreground block to the nearest background block.
Grid<float> blockBorderDistance(const Mask& blocks);

// orientation.cpp: ridge orientation per block (radians modulo pi, image coordinates
// with y down) and its coherence 0..1, from the gradients of the image's ridge band.
struct OrientationField {
    Grid<float> angle;
    Grid<float> coherence;
};
OrientationField orientation(const Image& img, const Mask& blocks);
// The image less what is finer than a ridge (a Gaussian of 1 pixel) and what is
// coarser (one of 3 pixels).
Image ridgeBand(const Image& img);

// frequency.cpp: ridge period in pixels per block, and its median over the print,
// from the spectrum of oriented block profiles.
struct RidgePeriods {
    Grid<float> block;
    double median = 9.0;
};
RidgePeriods ridgePeriods(const Image& img, const Mask& blocks, const OrientationField& field);

// enhance.cpp: contextual filtering, smoothing along the ridges and band-passing
// across them, tuned to the local ridge period. Ridges come out positive, valleys
// negative, background 0.
Image enhance(const Image& img, const Mask& mask, const OrientationField& field,
              const RidgePeriods& periods);

// binarize.cpp: ridge pixels (1) from the enhanced image, with tiny specks removed.
Mask binarize(const Image& enhanced, const Mask& mask);

// thinning.cpp: one pixel wide, 8-connected skeleton of the ridges.
Mask thin(const Mask& ridges);

// minutiae.cpp: crossing-number minutiae on the skeleton and ridge tracing.
struct RawMinutia {
    int x = 0;
    int y = 0;
    double angle = 0; // image coordinates, y down
    bool bifurcation = false;
    double quality = 0; // 0..1
    bool removed = false;
};
int crossingNumber(const Mask& skeleton, int x, int y);
std::vector<RawMinutia> detectMinutiae(const Mask& skeleton, const OrientationField& field,
                                       double period);

// Result of following one skeleton branch from a minutia.
struct Trace {
    int length = 0; // steps taken
    int endX = 0;   // last pixel reached
    int endY = 0;
    int hitKind = 0; // 0 = ran its full length, 1 = reached an ending, 3 = a junction
};
// Follows the skeleton from (x, y) through neighbour (nx, ny) for at most maxSteps.
Trace traceBranch(const Mask& skeleton, int x, int y, int nx, int ny, int maxSteps);

// filters.cpp: removal of false minutiae.
void removeFalseMinutiae(std::vector<RawMinutia>& minutiae, const Mask& skeleton,
                         const Mask& blocks, const OrientationField& field, double period);

// join.cpp: the classic minutiae, then every learned one that no classic minutia within
// kJoinRadius pixels and kJoinTurn radians already stands for, its quality times
// kJoinedQuality: the learned drawing joins broken ridges and finds minutiae where the
// classic stages see none, but it also draws ridges the print does not show, so what
// only it finds counts for less where the score weighs minutiae by their quality.
inline constexpr double kJoinRadius = 8.0;
inline constexpr double kJoinTurn = 0.7; // about 40 degrees
inline constexpr double kJoinedQuality = 0.5;
std::vector<RawMinutia> joinMinutiae(const std::vector<RawMinutia>& classic,
                                     const std::vector<RawMinutia>& learned);

// quality.cpp: block quality 0..1 and image quality 0..100.
Grid<float> blockQuality(const Segmentation& seg, const OrientationField& field);
int imageQuality(const Grid<float>& quality, const Mask& blocks);

} // namespace fpcore::detail
