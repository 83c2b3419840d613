// Minutia cylinders and the similarity of two views' cylinders.
//
// A minutia's cylinder is a grid of cells in its own frame (kCylinderCells across a
// circle of kRadius pixels) times kCylinderDirections bins of direction difference.
// Every neighbour adds a Gaussian of its distance to the cell's centre times the share
// of a Gaussian of its direction difference that falls in the cell's bin; a sigmoid
// turns the sum into 0..1. Cells outside the print (beyond its outline's margin) are
// left out of every comparison, so a partial print is compared only where it shows
// something.
//
// Two views are compared by their most similar cylinders, paired one to one, then
// relaxed: each pair's similarity is pulled towards that of the pairs whose distances
// and angles to it agree, so a few look-alike neighbourhoods scattered over two
// unrelated prints lose most of their weight while a finger's consistent pairs keep
// theirs. The score is the mean of the pairs that gained most in relaxation.
#include "match/cylinders.h"

#include "common/grid.h"
#include "match/structures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

namespace fpcore::detail {

namespace {

constexpr float kPiF = static_cast<float>(kPi);
constexpr float kTwoPiF = static_cast<float>(kTwoPi);

constexpr float kRadius = 60;                // pixels at 500 ppi
constexpr float kSigmaS = 28.0f / 3.0f;      // spatial blur of a neighbour
constexpr float kSigmaD = 2 * kPiF / 9;      // blur of its direction difference
constexpr float kSigmoidAt = 0.01f;          // a cell's sum that counts half
constexpr float kSigmoidSteep = 400;         //
constexpr float kOutlineMargin = 50;         // a cell counts this far outside the outline
constexpr float kMinValidShare = 0.75f;      // of the cells within kRadius
constexpr int kMinNeighbours = 2;            // within kRadius + 3 kSigmaS
constexpr float kMaxMinutiaTurn = kPiF / 2;  // minutiae turned more never correspond
constexpr float kMinCommonShare = 0.6f;      // cells both cylinders must show
constexpr int kMinPairs = 4, kMaxPairs = 12; // pairs averaged, by the smaller view's size
constexpr float kPairsAt = 20, kPairsSteep = 0.4f;
constexpr int kRelaxRounds = 5;
constexpr float kRelaxKeep = 0.5f; // share of a pair's own similarity per round

constexpr int kCells = kCylinderCells * kCylinderCells;
constexpr float kCellSize = 2 * kRadius / kCylinderCells;
constexpr float kDirectionBin = kTwoPiF / kCylinderDirections;

// Angle difference in (-pi, pi], as float for the inner loops.
float turn(float a) {
    return static_cast<float>(angleDiff(a, 0.0));
}

// 1 / (1 + e^(-steep (v - at))); a negative `steep` falls from 1 to 0 around `at`.
float sigmoid(float v, float at, float steep) {
    return 1.0f / (1.0f + std::exp(-steep * (v - at)));
}

// The sides of a counter-clockwise outline, ready for many tests of nearness.
struct Outline {
    struct Side {
        float ax, ay, ex, ey, inverseLength2;
    };
    std::vector<Side> sides;
    explicit Outline(const std::vector<std::array<float, 2>>& hull) {
        if (hull.size() < 3)
            return;
        for (std::size_t i = 0; i < hull.size(); ++i) {
            const auto& a = hull[i];
            const auto& b = hull[(i + 1) % hull.size()];
            const float ex = b[0] - a[0], ey = b[1] - a[1];
            const float length2 = ex * ex + ey * ey;
            sides.push_back({a[0], a[1], ex, ey, length2 > 0 ? 1.0f / length2 : 0.0f});
        }
    }
    // Inside, or within `margin` of a side.
    bool near(float x, float y, float margin) const {
        if (sides.empty())
            return false;
        bool inside = true;
        for (const Side& e : sides)
            if (e.ex * (y - e.ay) - e.ey * (x - e.ax) < 0) {
                inside = false;
                break;
            }
        if (inside)
            return true;
        for (const Side& e : sides) {
            const float t =
                std::clamp(((x - e.ax) * e.ex + (y - e.ay) * e.ey) * e.inverseLength2, 0.0f, 1.0f);
            const float dx = e.ax + t * e.ex - x, dy = e.ay + t * e.ey - y;
            if (dx * dx + dy * dy <= margin * margin)
                return true;
        }
        return false;
    }
};

// Cell offsets in the minutia's frame and whether they lie within kRadius.
struct Layout {
    std::array<float, kCells> u{}, v{};
    std::uint64_t inRadius = 0;
    int inRadiusCount = 0;
    Layout() {
        for (int i = 0; i < kCylinderCells; ++i)
            for (int j = 0; j < kCylinderCells; ++j) {
                const int c = i * kCylinderCells + j;
                u[c] = kCellSize * (i + 0.5f - kCylinderCells / 2.0f);
                v[c] = kCellSize * (j + 0.5f - kCylinderCells / 2.0f);
                if (u[c] * u[c] + v[c] * v[c] <= kRadius * kRadius) {
                    inRadius |= std::uint64_t{1} << c;
                    ++inRadiusCount;
                }
            }
    }
};

const Layout& layout() {
    static const Layout l;
    return l;
}

// Share of a Gaussian of the direction difference that falls in each bin, tabled at a
// fifth of a degree (erf is the costliest part of a cylinder otherwise).
struct DirectionShares {
    static constexpr int kSteps = 1800;
    std::vector<std::array<float, kCylinderDirections>> table;
    DirectionShares() : table(kSteps) {
        const float scale = 1.0f / (kSigmaD * std::sqrt(2.0f));
        for (int step = 0; step < kSteps; ++step) {
            const float d = -kPiF + (step + 0.5f) * kTwoPiF / kSteps;
            for (int k = 0; k < kCylinderDirections; ++k) {
                const float a = turn(-kPiF + (k + 0.5f) * kDirectionBin - d);
                table[step][k] = 0.5f * (std::erf((a + kDirectionBin / 2) * scale) -
                                         std::erf((a - kDirectionBin / 2) * scale));
            }
        }
    }
    // `d` in [-pi, pi)
    const std::array<float, kCylinderDirections>& operator()(float d) const {
        const int step = static_cast<int>((d + kPiF) * (kSteps / kTwoPiF));
        return table[std::clamp(step, 0, kSteps - 1)];
    }
};

const DirectionShares& directionShares() {
    static const DirectionShares shares;
    return shares;
}

// 1 - |a - b| / (|a| + |b|) over the cells both show; the values of a cell outside a
// print are 0, so only the norms need the common cells.
float cylinderSimilarity(const Cylinder& a, const Cylinder& b) {
    const std::uint64_t common = a.cells & b.cells;
    float na = 0, nb = 0;
    int count = 0;
    // Four lanes at a time (what every x86-64 and ARM64 processor has); the order of the
    // sums is fixed, so scores stay the same on every run.
    typedef float Lanes __attribute__((vector_size(16)));
    static_assert(kCylinderDirectionsPadded == 8);
    Lanes dot = {0, 0, 0, 0};
    for (std::uint64_t bits = common; bits; bits &= bits - 1) {
        const int c = std::countr_zero(bits);
        ++count;
        na += a.cellNorms[c];
        nb += b.cellNorms[c];
        Lanes x0, x1, y0, y1;
        const float* x = a.values.data() + c * kCylinderDirectionsPadded;
        const float* y = b.values.data() + c * kCylinderDirectionsPadded;
        std::memcpy(&x0, x, sizeof x0);
        std::memcpy(&x1, x + 4, sizeof x1);
        std::memcpy(&y0, y, sizeof y0);
        std::memcpy(&y1, y + 4, sizeof y1);
        dot += x0 * y0 + x1 * y1;
    }
    if (count < kMinCommonShare * kCells)
        return 0.0f;
    const float d = (dot[0] + dot[1]) + (dot[2] + dot[3]);
    const float norms = std::sqrt(na) + std::sqrt(nb);
    return norms > 0 ? 1.0f - std::sqrt(std::max(0.0f, na + nb - 2 * d)) / norms : 0.0f;
}

} // namespace

void cylindersOf(const Prepared& view, std::vector<Cylinder>& out) {
    const Layout& l = layout();
    const DirectionShares& shares = directionShares();
    const Outline outline(view.hull);
    const std::vector<Point>& pts = view.points;
    out.assign(pts.size(), Cylinder{});
    const float spatialNorm = 1.0f / (kSigmaS * std::sqrt(2 * kPiF));
    const float reach2 = 9 * kSigmaS * kSigmaS;
    const float around = kRadius + 3 * kSigmaS;
    std::array<float, kCells> cx{}, cy{};
    std::array<float, kCells * kCylinderDirectionsPadded> sums{};
    for (std::size_t m = 0; m < pts.size(); ++m) {
        const Point& pm = pts[m];
        Cylinder& cyl = out[m];
        const float co = std::cos(pm.angle), si = std::sin(pm.angle);
        int inPrint = 0;
        for (int c = 0; c < kCells; ++c) {
            cx[c] = pm.x + co * l.u[c] - si * l.v[c];
            cy[c] = pm.y + si * l.u[c] + co * l.v[c];
            if ((l.inRadius >> c & 1) && outline.near(cx[c], cy[c], kOutlineMargin)) {
                cyl.cells |= std::uint64_t{1} << c;
                ++inPrint;
            }
        }
        sums.fill(0.0f);
        int neighbours = 0;
        for (std::size_t t = 0; t < pts.size(); ++t) {
            if (t == m)
                continue;
            const float dx = pts[t].x - pm.x, dy = pts[t].y - pm.y;
            if (dx * dx + dy * dy > around * around)
                continue;
            ++neighbours;
            const auto& share = shares(turn(pm.angle - pts[t].angle));
            for (std::uint64_t bits = cyl.cells; bits; bits &= bits - 1) {
                const int c = std::countr_zero(bits);
                const float ex = pts[t].x - cx[c], ey = pts[t].y - cy[c];
                const float d2 = ex * ex + ey * ey;
                if (d2 > reach2)
                    continue;
                const float g = spatialNorm * std::exp(-d2 / (2 * kSigmaS * kSigmaS));
                float* s = sums.data() + c * kCylinderDirectionsPadded;
                for (int k = 0; k < kCylinderDirections; ++k)
                    s[k] += g * share[k];
            }
        }
        for (std::uint64_t bits = cyl.cells; bits; bits &= bits - 1) {
            const int c = std::countr_zero(bits);
            float norm = 0;
            for (int k = 0; k < kCylinderDirections; ++k) {
                const int at = c * kCylinderDirectionsPadded + k;
                cyl.values[at] = sigmoid(sums[at], kSigmoidAt, kSigmoidSteep);
                norm += cyl.values[at] * cyl.values[at];
            }
            cyl.cellNorms[c] = norm;
        }
        cyl.valid = inPrint >= kMinValidShare * l.inRadiusCount && neighbours >= kMinNeighbours;
    }
}

namespace {

// Two cylinders paired in a comparison: their minutiae, and the pair's similarity
// before and during relaxation.
struct CylinderPair {
    std::uint32_t i, j;
    float start, now;
};

// Working memory of one comparison, per thread, as the matcher's: this runs inside
// comparisons.
struct SimilarityScratch {
    std::vector<float> sim;           // of every cylinder of one view with every other's
    std::vector<std::uint32_t> order; // the similar ones, most similar first
    std::vector<CylinderPair> pairs;
    std::vector<std::uint8_t> usedA, usedB;
    std::vector<float> agree, next;
    std::vector<std::uint32_t> gained;
};

SimilarityScratch& similarityScratch() {
    thread_local SimilarityScratch s;
    return s;
}

// The similarity of every valid cylinder of `a` with every valid one of `b` whose
// minutia is turned no more than kMaxMinutiaTurn, in s.sim (row i, column j; 0 for the
// others), and those above 0 in s.order, the most similar first.
void cylinderSimilarities(const Prepared& a, const std::vector<Cylinder>& ca, std::size_t na,
                          const Prepared& b, const std::vector<Cylinder>& cb, std::size_t nb,
                          SimilarityScratch& s) {
    std::vector<float>& sim = s.sim;
    sim.assign(na * nb, 0.0f);
    for (std::size_t i = 0; i < na; ++i) {
        if (!ca[i].valid)
            continue;
        for (std::size_t j = 0; j < nb; ++j)
            if (cb[j].valid &&
                std::fabs(turn(a.points[i].angle - b.points[j].angle)) <= kMaxMinutiaTurn)
                sim[i * nb + j] = cylinderSimilarity(ca[i], cb[j]);
    }
    // Only similar pairs can be chosen; most are 0 (turned too far, or too little shown).
    s.order.clear();
    for (std::uint32_t k = 0; k < na * nb; ++k)
        if (sim[k] > 0)
            s.order.push_back(k);
    std::sort(s.order.begin(), s.order.end(), [&sim](std::uint32_t x, std::uint32_t y) {
        return sim[x] != sim[y] ? sim[x] > sim[y] : x < y;
    });
}

// The most similar cylinders, one to one, as many as the smaller view has, in s.pairs.
void mostSimilarPairs(std::size_t na, std::size_t nb, SimilarityScratch& s) {
    std::vector<CylinderPair>& pairs = s.pairs;
    pairs.clear();
    s.usedA.assign(na, 0);
    s.usedB.assign(nb, 0);
    const std::size_t wanted = std::min(na, nb);
    for (std::uint32_t k : s.order) {
        if (pairs.size() >= wanted)
            break;
        const std::uint32_t i = k / static_cast<std::uint32_t>(nb);
        const std::uint32_t j = k % static_cast<std::uint32_t>(nb);
        if (s.usedA[i] || s.usedB[j])
            continue;
        s.usedA[i] = s.usedB[j] = 1;
        pairs.push_back({i, j, s.sim[k], s.sim[k]});
    }
}

// How well every two pairs agree, in s.agree (row t, column k: as seen from pair t):
// the distance between their minutiae, the turn between them, and where each sees the
// other, the same in both views.
void pairAgreement(const Prepared& a, const Prepared& b, SimilarityScratch& s) {
    const std::vector<CylinderPair>& pairs = s.pairs;
    const std::size_t n = pairs.size();
    std::vector<float>& agree = s.agree;
    agree.assign(n * n, 0.0f);
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t k = t + 1; k < n; ++k) {
            const Point &a1 = a.points[pairs[t].i], &a2 = a.points[pairs[k].i];
            const Point &b1 = b.points[pairs[t].j], &b2 = b.points[pairs[k].j];
            const float ax = a2.x - a1.x, ay = a2.y - a1.y, bx = b2.x - b1.x, by = b2.y - b1.y;
            const float d1 = std::fabs(std::sqrt(ax * ax + ay * ay) - std::sqrt(bx * bx + by * by));
            const float d2 = std::fabs(turn(turn(a1.angle - a2.angle) - turn(b1.angle - b2.angle)));
            // The direction from one minutia to the other, against each one's own direction;
            // seen from the second, the line runs the other way, which the difference of
            // the two views cancels.
            const float lineA = std::atan2(ay, ax), lineB = std::atan2(by, bx);
            const float d3t = std::fabs(turn((a1.angle - lineA) - (b1.angle - lineB)));
            const float d3k = std::fabs(turn((a2.angle - lineA) - (b2.angle - lineB)));
            const float both = sigmoid(d1, 5, -8.0f / 5) * sigmoid(d2, kPiF / 12, -30);
            agree[t * n + k] = both * sigmoid(d3t, kPiF / 12, -30);
            agree[k * n + t] = both * sigmoid(d3k, kPiF / 12, -30);
        }
}

// kRelaxRounds of relaxation: each pair keeps kRelaxKeep of its similarity and takes
// the rest from the pairs that agree with it.
void relax(SimilarityScratch& s) {
    std::vector<CylinderPair>& pairs = s.pairs;
    const std::size_t n = pairs.size();
    std::vector<float>& next = s.next;
    next.resize(n);
    for (int round = 0; round < kRelaxRounds; ++round) {
        for (std::size_t t = 0; t < n; ++t) {
            float sum = 0;
            for (std::size_t k = 0; k < n; ++k)
                sum += s.agree[t * n + k] * pairs[k].now;
            next[t] =
                kRelaxKeep * pairs[t].now + (1 - kRelaxKeep) * sum / static_cast<float>(n - 1);
        }
        for (std::size_t t = 0; t < n; ++t)
            pairs[t].now = next[t];
    }
}

// The mean relaxed similarity of the pairs that gained most, more of them the more
// minutiae the smaller view has; `counted`, when given, receives those pairs.
double meanOfGained(std::size_t smallerView, SimilarityScratch& s,
                    std::vector<std::array<std::uint32_t, 2>>* counted) {
    const std::vector<CylinderPair>& pairs = s.pairs;
    const std::size_t n = pairs.size();
    std::vector<std::uint32_t>& gained = s.gained;
    gained.resize(n);
    std::iota(gained.begin(), gained.end(), 0u);
    std::sort(gained.begin(), gained.end(), [&pairs](std::uint32_t x, std::uint32_t y) {
        const float ex = pairs[x].now / pairs[x].start, ey = pairs[y].now / pairs[y].start;
        return ex != ey ? ex > ey : x < y;
    });
    const float smaller = static_cast<float>(smallerView);
    const int kept =
        kMinPairs + static_cast<int>(std::lround(sigmoid(smaller, kPairsAt, kPairsSteep) *
                                                 (kMaxPairs - kMinPairs)));
    double sum = 0;
    int used = 0;
    for (std::size_t k = 0; k < n && used < kept; ++k, ++used) {
        sum += pairs[gained[k]].now;
        if (counted)
            counted->push_back({pairs[gained[k]].i, pairs[gained[k]].j});
    }
    return sum / used;
}

} // namespace

double localSimilarity(const Prepared& a, const std::vector<Cylinder>& ca, const Prepared& b,
                       const std::vector<Cylinder>& cb,
                       std::vector<std::array<std::uint32_t, 2>>* counted) {
    if (counted)
        counted->clear();
    const std::size_t na = std::min(a.points.size(), ca.size());
    const std::size_t nb = std::min(b.points.size(), cb.size());
    if (na < 2 || nb < 2)
        return 0.0;
    SimilarityScratch& s = similarityScratch();
    cylinderSimilarities(a, ca, na, b, cb, nb, s);
    mostSimilarPairs(na, nb, s);
    if (s.pairs.size() < 2)
        return 0.0;
    pairAgreement(a, b, s);
    relax(s);
    return meanOfGained(std::min(na, nb), s, counted);
}

} // namespace fpcore::detail
