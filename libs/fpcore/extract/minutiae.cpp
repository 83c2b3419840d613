// Minutiae on the skeleton by crossing number: walking round a pixel's eight
// neighbours, a ridge ending crosses from background to ridge once, an ordinary
// ridge pixel twice and a bifurcation three times. Directions come from following
// the ridge a short way and are then snapped to the smoother orientation field.
//
// Direction convention (image coordinates): an ending points away from its ridge,
// a bifurcation towards its single ridge (the stem). The two agree when ridges and
// valleys swap, so a minutia read as the other type keeps its direction.
#include "extract/stages.h"

namespace fpcore::detail {

namespace {

constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

bool on(const Mask& m, int x, int y) {
    return m.inside(x, y) && m(x, y);
}

// Start pixels of the branches leaving (x, y): one per run of set neighbours,
// preferring a 4-neighbour within the run.
std::vector<std::pair<int, int>> branchStarts(const Mask& m, int x, int y) {
    std::vector<std::pair<int, int>> starts;
    int first = -1;
    for (int k = 0; k < 8; ++k)
        if (!on(m, x + kDx[k], y + kDy[k])) {
            first = k;
            break;
        }
    if (first < 0)
        return starts;
    int k = first;
    for (int n = 0; n < 8; ++n, k = (k + 1) % 8) {
        if (!on(m, x + kDx[k], y + kDy[k]))
            continue;
        // Beginning of a run: collect it.
        int best = k;
        int j = k;
        int len = 0;
        while (len < 8 && on(m, x + kDx[j], y + kDy[j])) {
            if (j % 2 == 0)
                best = j;
            j = (j + 1) % 8;
            ++len;
        }
        starts.emplace_back(x + kDx[best], y + kDy[best]);
        n += len - 1;
        k = (k + len - 1) % 8;
    }
    return starts;
}

double snapToField(double traced, const OrientationField& field, int x, int y) {
    double a = field.angle.clamped(x / kBlock, y / kBlock);
    double best =
        std::fabs(angleDiff(a, traced)) < std::fabs(angleDiff(a + kPi, traced)) ? a : a + kPi;
    // The field is smoother than a short trace, but near a minutia it can be off;
    // keep the trace when the two disagree widely.
    return std::fabs(angleDiff(best, traced)) < kPi / 5 ? wrapAngle(best) : wrapAngle(traced);
}

} // namespace

int crossingNumber(const Mask& s, int x, int y) {
    int t = 0;
    for (int k = 0; k < 8; ++k)
        t += on(s, x + kDx[k], y + kDy[k]) != on(s, x + kDx[(k + 1) % 8], y + kDy[(k + 1) % 8]);
    return t / 2;
}

Trace traceBranch(const Mask& s, int x, int y, int nx, int ny, int maxSteps) {
    Trace t;
    int px = x, py = y, cx = nx, cy = ny;
    t.length = 1;
    while (true) {
        t.endX = cx;
        t.endY = cy;
        int cn = crossingNumber(s, cx, cy);
        if (cn == 1) {
            t.hitKind = 1;
            return t;
        }
        if (cn >= 3) {
            t.hitKind = 3;
            return t;
        }
        if (t.length >= maxSteps)
            return t;
        int bx = 0, by = 0, found = 0;
        for (int k = 0; k < 8; ++k) {
            int qx = cx + kDx[k], qy = cy + kDy[k];
            if (!on(s, qx, qy) || (qx == px && qy == py))
                continue;
            if (std::abs(qx - px) <= 1 && std::abs(qy - py) <= 1)
                continue;
            // Prefer 4-neighbours: they are the ridge's own continuation.
            if (!found || k % 2 == 0) {
                bx = qx;
                by = qy;
            }
            ++found;
        }
        if (!found) {
            t.hitKind = 1;
            return t;
        }
        px = cx;
        py = cy;
        cx = bx;
        cy = by;
        ++t.length;
    }
}

std::vector<RawMinutia> detectMinutiae(const Mask& s, const OrientationField& field,
                                       double period) {
    std::vector<RawMinutia> out;
    const int traceSteps = static_cast<int>(std::lround(1.2 * period));
    for (int y = 1; y + 1 < s.height; ++y)
        for (int x = 1; x + 1 < s.width; ++x) {
            if (!s(x, y))
                continue;
            int cn = crossingNumber(s, x, y);
            if (cn != 1 && cn != 3)
                continue;
            auto starts = branchStarts(s, x, y);
            if (starts.size() != static_cast<std::size_t>(cn))
                continue;
            RawMinutia m;
            m.x = x;
            m.y = y;
            m.bifurcation = cn == 3;
            std::vector<double> dirs;
            for (auto [sx, sy] : starts) {
                Trace t = traceBranch(s, x, y, sx, sy, traceSteps);
                dirs.push_back(std::atan2(t.endY - y, t.endX - x));
            }
            double traced;
            if (!m.bifurcation) {
                traced = dirs[0] + kPi;
            } else {
                // The two branches closest in direction are the fork; the third is the stem.
                int stem = 0;
                double closest = 1e9;
                for (int i = 0; i < 3; ++i) {
                    double d = std::fabs(angleDiff(dirs[static_cast<std::size_t>((i + 1) % 3)],
                                                   dirs[static_cast<std::size_t>((i + 2) % 3)]));
                    if (d < closest) {
                        closest = d;
                        stem = i;
                    }
                }
                traced = dirs[static_cast<std::size_t>(stem)];
            }
            m.angle = snapToField(traced, field, x, y);
            out.push_back(m);
        }
    // A junction can show as two neighbouring crossing-number-3 pixels: keep one.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t j = i + 1; j < out.size(); ++j)
            if (!out[i].removed && !out[j].removed && out[i].bifurcation == out[j].bifurcation &&
                std::abs(out[i].x - out[j].x) <= 2 && std::abs(out[i].y - out[j].y) <= 2)
                out[j].removed = true;
    std::erase_if(out, [](const RawMinutia& m) { return m.removed; });
    return out;
}

} // namespace fpcore::detail
