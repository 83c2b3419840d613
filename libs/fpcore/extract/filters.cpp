// Removal of false minutiae. Each rule targets one artefact of noise, creases or the
// edge of the print, with sizes measured in ridge periods:
//   border       minutiae close to the edge of the print, where ridges are cut off
//   spur         an ending whose ridge meets a junction almost at once
//   short ridge  an ending whose ridge stops again almost at once (also dots)
//   bridge       a junction joined to another junction by a short link (bridges
//                between neighbouring ridges, small lakes)
//   gap          two endings facing each other across a short gap: one broken ridge
//   cluster      many minutiae crowded together: a scar or a smudge
#include "extract/stages.h"

namespace fpcore::detail {

namespace {

// Sizes in ridge periods.
constexpr double kShort = 1.2;  // spurs and short ridges
constexpr double kBridge = 1.0; // links between junctions
constexpr double kGap = 2.0;    // gaps between facing endings
constexpr double kBorder = 2.0; // distance to the edge of the print
constexpr int kCluster = 3;     // neighbours within 1.2 periods that make a cluster
// Below this coherence the ridge flow is too confused (smudge, scar, crease crossing)
// for a minutia found there to be trusted. At 0.2 it also dropped true minutiae of
// merely noisy areas: 0.16 lowers the single-touch EER from 5.98% to 5.62% with the
// impostor tails as they were; 0.12 and lower let in enough false ones that the
// template figures suffer, 0.3 drops too many (docs/engine-experiments.md).
constexpr float kMinCoherence = 0.16f;

constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// Index of the minutia at or next to (x, y), or -1.
int minutiaNear(const std::vector<RawMinutia>& ms, int x, int y) {
    for (std::size_t i = 0; i < ms.size(); ++i)
        if (std::abs(ms[i].x - x) <= 2 && std::abs(ms[i].y - y) <= 2)
            return static_cast<int>(i);
    return -1;
}

} // namespace

void removeFalseMinutiae(std::vector<RawMinutia>& ms, const Mask& skeleton, const Mask& blocks,
                         const OrientationField& field, double period) {
    const std::size_t n = ms.size();
    std::vector<bool> drop(n, false);
    auto border = blockBorderDistance(blocks);
    const int shortSteps = static_cast<int>(std::lround(kShort * period));
    const int bridgeSteps = static_cast<int>(std::lround(kBridge * period));

    for (std::size_t i = 0; i < n; ++i) {
        const RawMinutia& m = ms[i];
        // Border: at least a ridge period inside the print and clear of the image edge.
        const double edge =
            std::min({m.x, m.y, skeleton.width - 1 - m.x, skeleton.height - 1 - m.y});
        if (border.clamped(m.x / kBlock, m.y / kBlock) * kBlock < kBorder * period ||
            edge < 1.5 * period) {
            drop[i] = true;
            continue;
        }
        if (field.coherence.clamped(m.x / kBlock, m.y / kBlock) < kMinCoherence)
            drop[i] = true;
        for (int k = 0; k < 8; ++k) {
            int sx = m.x + kDx[k], sy = m.y + kDy[k];
            if (!skeleton.inside(sx, sy) || !skeleton(sx, sy))
                continue;
            if (std::abs(kDx[k]) + std::abs(kDy[k]) == 2) {
                // Diagonal step that has a 4-neighbour next to it belongs to that branch.
                bool side = (skeleton.inside(m.x + kDx[k], m.y) && skeleton(m.x + kDx[k], m.y)) ||
                            (skeleton.inside(m.x, m.y + kDy[k]) && skeleton(m.x, m.y + kDy[k]));
                if (side)
                    continue;
            }
            Trace t = traceBranch(skeleton, m.x, m.y, sx, sy, shortSteps);
            if (t.hitKind == 0)
                continue;
            int other = minutiaNear(ms, t.endX, t.endY);
            bool hitJunction = t.hitKind == 3;
            if (!m.bifurcation) {
                // Ending: spur (reaches a junction) or short ridge (reaches an ending).
                if (hitJunction || t.hitKind == 1) {
                    drop[i] = true;
                    if (other >= 0)
                        drop[static_cast<std::size_t>(other)] = true;
                }
            } else if (hitJunction && t.length <= bridgeSteps) {
                drop[i] = true;
                if (other >= 0)
                    drop[static_cast<std::size_t>(other)] = true;
            }
        }
    }

    // Endings facing each other across a short gap.
    const double gap = kGap * period;
    for (std::size_t i = 0; i < n; ++i) {
        if (ms[i].bifurcation)
            continue;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (ms[j].bifurcation)
                continue;
            double dx = ms[j].x - ms[i].x, dy = ms[j].y - ms[i].y;
            double d = std::hypot(dx, dy);
            if (d > gap || d < 1)
                continue;
            double towards = std::atan2(dy, dx);
            bool facing = std::fabs(angleDiff(ms[i].angle, ms[j].angle + kPi)) < kPi / 4 &&
                          std::fabs(angleDiff(ms[i].angle, towards)) < kPi / 4;
            if (facing)
                drop[i] = drop[j] = true;
        }
    }

    // Clusters.
    const double radius = 1.2 * period;
    for (std::size_t i = 0; i < n; ++i) {
        int close = 0;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i && std::hypot(ms[j].x - ms[i].x, ms[j].y - ms[i].y) < radius)
                ++close;
        if (close >= kCluster)
            drop[i] = true;
    }

    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!drop[i])
            ms[k++] = ms[i];
    ms.resize(k);
}

} // namespace fpcore::detail
