// The learned minutia map applied to the classic minutiae: confirmation, additions and
// weights (extract.cpp decides which, per extractor).
#include "extract/minutianet.h"

#include <algorithm>
#include <cmath>

namespace fpcore::detail {

namespace {

bool anyNear(const std::vector<RawMinutia>& ms, double x, double y, double radius) {
    for (const RawMinutia& m : ms)
        if (std::hypot(m.x - x, m.y - y) < radius)
            return true;
    return false;
}

} // namespace

// Runs three passes in a fixed order: drop, redirect, add. Each has its own threshold, and the
// defaults in MinutiaMapUse switch all three off.
void filterByMap(std::vector<RawMinutia>& kept, const std::vector<RawMinutia>& detected,
                 const MinutiaMap& map, const Mask& blocks, double period,
                 const MinutiaMapUse& use) {
    if (use.dropBelow > 0)
        std::erase_if(kept, [&](const RawMinutia& m) {
            // The best cell within the radius counts, so a small offset costs nothing: at x = 10
            // and radius 4, cell columns 1 to 3 are read.
            return map.near(m.x, m.y, use.radius) < use.dropBelow;
        });
    if (use.directionAbove < 1)
        for (RawMinutia& m : kept) {
            const int cx = std::min(m.x / kMinutiaCell, map.angle.width - 1);
            const int cy = std::min(m.y / kMinutiaCell, map.angle.height - 1);
            const double a = map.angle(cx, cy);
            // The remainder folds the difference across the full turn, so 0.1 and 6.2 are about
            // 0.18 apart, not 6.1.
            const double gap = std::fabs(std::remainder(a - m.angle, kTwoPi));
            if (map.probability(cx, cy) >= use.directionAbove && gap < kPi / 6)
                m.angle = wrapAngle(a);
        }
    if (use.addAbove >= 1)
        return;
    const Grid<float>& p = map.probability;
    const Grid<float> border = blockBorderDistance(blocks);
    std::vector<RawMinutia> added;
    // The outer ring of cells is skipped so that the 3x3 reads below stay inside the grid.
    for (int cy = 1; cy + 1 < p.height; ++cy)
        for (int cx = 1; cx + 1 < p.width; ++cx) {
            const float v = p(cx, cy);
            if (v < use.addAbove)
                continue;
            // A peak: no neighbour higher (ties broken towards the first in raster order).
            bool peak = true;
            double sx = 0, sy = 0, sw = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const float u = p(cx + dx, cy + dy);
                    if (u > v || (u == v && (dy < 0 || (dy == 0 && dx < 0))))
                        peak = false;
                    sx += u * dx;
                    sy += u * dy;
                    sw += u;
                }
            if (!peak)
                continue;
            // The weighted centroid refines the peak to less than a cell. With cx = 10 and no
            // shift, x = 10.5 * 4 - 0.5 = 41.5, the middle of pixels 40 to 43.
            const double x = (cx + 0.5 + sx / sw) * kMinutiaCell - 0.5;
            const double y = (cy + 0.5 + sy / sw) * kMinutiaCell - 0.5;
            const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
            // The bounds tests must come before the block lookup. Border distance is in blocks,
            // hence the scaling to pixels.
            if (ix / kBlock >= blocks.width || iy / kBlock >= blocks.height ||
                !blocks(ix / kBlock, iy / kBlock) ||
                border.clamped(ix / kBlock, iy / kBlock) * kBlock < 2 * period)
                continue;
            // Checking `detected` keeps the map from restoring a minutia dropped earlier; checking
            // `added` keeps the first of two close peaks in raster order, not the stronger.
            if (anyNear(detected, x, y, period) || anyNear(kept, x, y, period) ||
                anyNear(added, x, y, period))
                continue;
            RawMinutia m;
            m.x = ix;
            m.y = iy;
            m.angle = wrapAngle(map.angle(cx, cy));
            m.bifurcation = map.bifurcation(cx, cy) > 0.5;
            added.push_back(m);
        }
    kept.insert(kept.end(), added.begin(), added.end());
}

void weighByMap(std::vector<RawMinutia>& minutiae, const MinutiaMap& map,
                const MinutiaMapUse& use) {
    if (use.weigh <= 0)
        return;
    // With weigh 0.5, gain 1 and a probability of 0.4, quality is multiplied by 0.5 + 0.5 * 0.4 =
    // 0.7.
    for (RawMinutia& m : minutiae)
        m.quality *=
            1 - use.weigh + use.weigh * std::min(1.0, use.gain * map.near(m.x, m.y, use.radius));
}

} // namespace fpcore::detail
