// The first stage of a search: a few microseconds per template view instead of the
// full comparison's tenth of a millisecond. A candidate view is summed up by its local
// edges (those to the nearest few of the neighbours the full comparison joins each
// minutia to), each reduced to one code: the bins
// of its length and of its two minutia angles (which do not change when the print is
// moved or turned), its direction and its midpoint. The probe lists its own edges by
// the same bins. Every candidate edge that finds a probe edge with the same invariants
// votes for the alignment (rotation and translation) that carries one onto the other.
// Two views of one finger share many edges that vote for one alignment; unrelated views
// share few, scattered over all alignments. The largest number of votes for one
// alignment is the screen value: views below the first-stage threshold are not
// compared in full.
//
// Positions are taken from each view's centre, so the rotation turns a view about its
// own middle: an edge's small error of direction then moves the translation it votes
// for by that error times the distance from the centre (a few pixels), not times the
// distance from the image corner (up to ten times as much), and the votes of one
// finger stay in one bin. The minutiae the winning alignment pairs count only when
// other pairs confirm their distances, as in the full comparison: unrelated prints of
// like ridge flow share many edges, but rarely a constellation of minutiae.
#include "match/prefilter.h"

#include "match/structures.h"

#include "common/grid.h"
#include "common/vector_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fpcore::detail {

namespace {

constexpr float kTwoPiF = static_cast<float>(kTwoPi);
// Multiplied rather than divided by, once for every fit.
constexpr float kPerTurnBin = kScreenTurnBins / kTwoPiF;
constexpr float kPerShiftBin = 1.0f / kScreenShiftBin;
constexpr int kDirections = 256; // a candidate edge's direction, in 256ths of a turn

// Which fits vote, by their lower rotation bin: a fit votes for the two bins whose
// centres bracket its turn, and only when one of those centres lies within kMaxTurn and
// a bin's width of no turn (the fits of one alignment scatter by about a bin). The full
// comparison never turns a print further, so the other fits only added to strangers'
// counts.
constexpr std::array<std::uint8_t, 64> kTurnVotes = [] {
    std::array<std::uint8_t, 64> votes{};
    constexpr double width = kTwoPi / kScreenTurnBins;
    constexpr double reach = kMaxTurn + width;
    for (int r = 0; r < kScreenTurnBins; ++r) {
        const double from = (r + 0.5) * width, to = (r + 1.5) * width;
        votes[static_cast<std::size_t>(r)] = from <= reach || to >= kTwoPi - reach;
    }
    return votes;
}();

int lengthBin(float length) {
    return std::clamp(static_cast<int>(length / kScreenLengthBin), 0, kScreenLengthBins - 1);
}

int wrapBin(int b, int bins) {
    return ((b % bins) + bins) % bins;
}

int angleBin(float a, int bins) {
    return wrapBin(static_cast<int>(std::floor(a * (bins / kTwoPiF))), bins);
}

// cos and sin of every candidate direction, so that voting needs no trigonometry.
const std::array<std::array<float, 2>, kDirections>& directionTable() {
    static const auto table = [] {
        std::array<std::array<float, 2>, kDirections> t{};
        for (int d = 0; d < kDirections; ++d) {
            const double a = (d + 0.5) * kTwoPi / kDirections;
            t[static_cast<std::size_t>(d)] = {static_cast<float>(std::cos(a)),
                                              static_cast<float>(std::sin(a))};
        }
        return t;
    }();
    return table;
}

// Vote counts for every alignment bin, 16 bits each: a stamp in the upper 6 says which
// screening wrote the count in the lower 10, so the table (200 KB, cache-resident) is
// cleared only once every 63 screenings. Stamps only grow between clearings, so a count
// left by an earlier screening lies below the current stamp's base, and a vote lifts
// it to the base first, without a branch. A view has at most 1,024 edges, so a count
// cannot overflow.
struct Votes {
    static constexpr std::size_t kBins =
        static_cast<std::size_t>(kScreenTurnBins) * kScreenShiftBins * kScreenShiftBins;
    std::vector<std::uint16_t> counts = std::vector<std::uint16_t>(kBins, 0);
    std::uint16_t stamp = 0;

    // Starts a screening; returns the base of its counts.
    std::uint16_t next() {
        if (++stamp == 64) {
            std::fill(counts.begin(), counts.end(), std::uint16_t{0});
            stamp = 1;
        }
        return static_cast<std::uint16_t>(stamp << 10);
    }
};

} // namespace

std::uint32_t screenCode(const Edge& e) {
    const int cell = screenCell(lengthBin(e.length), angleBin(e.fromAngle, kScreenAngleBins),
                                angleBin(e.toAngle, kScreenAngleBins));
    return ScreenCode::pack(cell, angleBin(e.direction, kDirections), e.from);
}

namespace {

// The middle of a view's minutiae, in whole pixels as the summary keeps positions.
std::array<int, 2> centreOf(const std::vector<Point>& points) {
    if (points.empty())
        return {0, 0};
    double x = 0, y = 0;
    for (const Point& q : points) {
        x += std::round(q.x);
        y += std::round(q.y);
    }
    const double n = static_cast<double>(points.size());
    return {static_cast<int>(std::lround(x / n)), static_cast<int>(std::lround(y / n))};
}

// Every cell within tolerance of each probe edge, in `cells`, edge after edge; edge i's
// end at edgeEnd[i].
void cellsWithinTolerance(const Prepared& probe, std::vector<std::uint32_t>& cells,
                          std::vector<std::uint32_t>& edgeEnd) {
    const float angleStep = kTwoPiF / kScreenAngleBins;
    for (const Edge& e : probe.edges) {
        const float tol = kScreenLengthSlack + kScreenLengthTolerance * e.length;
        const int l0 = lengthBin(std::max(0.0f, e.length - tol));
        const int l1 = lengthBin(e.length + tol);
        const int f0 =
            static_cast<int>(std::floor((e.fromAngle - kScreenAngleTolerance) / angleStep));
        const int f1 =
            static_cast<int>(std::floor((e.fromAngle + kScreenAngleTolerance) / angleStep));
        const int t0 =
            static_cast<int>(std::floor((e.toAngle - kScreenAngleTolerance) / angleStep));
        const int t1 =
            static_cast<int>(std::floor((e.toAngle + kScreenAngleTolerance) / angleStep));
        for (int l = l0; l <= l1; ++l)
            for (int f = f0; f <= f1; ++f)
                for (int t = t0; t <= t1; ++t)
                    cells.push_back(static_cast<std::uint32_t>(
                        screenCell(l, wrapBin(f, kScreenAngleBins), wrapBin(t, kScreenAngleBins))));
        edgeEnd.push_back(static_cast<std::uint32_t>(cells.size()));
    }
}

// The table's index: where each cell's edges start, and whether it has any.
void indexCells(const std::vector<std::uint32_t>& cells, ScreenTable& table) {
    table.first.assign(static_cast<std::size_t>(kScreenCells) + 1, 0);
    table.occupied.assign(static_cast<std::size_t>(kScreenCells) + 1, 0); // the last: none
    for (std::uint32_t c : cells) {
        ++table.first[c + 1];
        table.occupied[c] = 1;
    }
    for (std::size_t c = 0; c < static_cast<std::size_t>(kScreenCells); ++c)
        table.first[c + 1] += table.first[c];
}

// The probe's minutiae, rounded, from the centre of them all.
void centredPoints(const Prepared& probe, ScreenTable& table) {
    const auto [mx, my] = centreOf(probe.points);
    table.points.reserve(probe.points.size());
    for (const Point& q : probe.points)
        table.points.push_back(
            {std::round(q.x) - static_cast<float>(mx), std::round(q.y) - static_cast<float>(my)});
}

// Each edge's direction, its cosine and sine and its starting minutia, in every cell the
// edge lies within tolerance of, one array each (padded for the lanes read past a cell's
// last edge).
void fillCells(const Prepared& probe, const std::vector<std::uint32_t>& cells,
               const std::vector<std::uint32_t>& edgeEnd, ScreenTable& table) {
    const std::size_t slots = cells.size() + kScreenLanes;
    for (std::vector<float>* v : {&table.direction, &table.cos, &table.sin, &table.x, &table.y})
        v->assign(slots, 0.0f);
    table.from.assign(slots, 0);
    std::vector<std::uint32_t> fill(table.first.begin(), table.first.end() - 1);
    std::size_t k = 0;
    for (std::size_t i = 0; i < probe.edges.size(); ++i) {
        const Edge& e = probe.edges[i];
        const auto [ax, ay] = table.points[e.from];
        const float cos = std::cos(e.direction), sin = std::sin(e.direction);
        for (; k < edgeEnd[i]; ++k) {
            const std::uint32_t at = fill[cells[k]]++;
            table.direction[at] = e.direction;
            table.cos[at] = cos;
            table.sin[at] = sin;
            table.x[at] = ax;
            table.y[at] = ay;
            table.from[at] = e.from & 0x7f; // as a fit packs it: a view keeps at most 128
        }
    }
}

} // namespace

ScreenTable screenTable(const Prepared& probe) {
    ScreenTable table;
    // Every cell within tolerance of each probe edge, counted first, then filled.
    std::vector<std::uint32_t> cells, edgeEnd;
    cellsWithinTolerance(probe, cells, edgeEnd);
    indexCells(cells, table);
    centredPoints(probe, table);
    fillCells(probe, cells, edgeEnd, table);
    table.pointCount = probe.points.size();
    return table;
}

namespace {

// A rotation bin as floorBin gives it (-1 .. kScreenTurnBins) wrapped round: a table
// lookup instead of two remainders, for every fit.
struct TurnBins {
    std::array<std::uint8_t, kScreenTurnBins + 2> wrapped{};
    constexpr TurnBins() {
        for (int r = -1; r <= kScreenTurnBins; ++r)
            wrapped[static_cast<std::size_t>(r + 1)] =
                static_cast<std::uint8_t>((r + kScreenTurnBins) % kScreenTurnBins);
    }
    int operator()(int r) const { return wrapped[static_cast<std::size_t>(r + 1)]; }
};
constexpr TurnBins kTurnBin;

// Every probe edge that a candidate edge fits, packed with the alignment bin (the lower
// corner of the 2 x 2 x 2 bins its vote goes to) carrying one onto the other, appended
// to `out` in the order of the candidate's edges and, for one edge, of the probe's.
void appendFits(const ScreenTable& table, const ScreenView& view, ScreenFits& out) {
    const auto& directions = directionTable();
    const std::uint8_t* const occupied = table.occupied.data();
    const std::uint32_t* const firsts = table.first.data();
    std::size_t k = out.size();
#if defined(__SSE2__)
    const __m128 twoPi = _mm_set1_ps(kTwoPiF), half = _mm_set1_ps(0.5f);
    const __m128 perTurn = _mm_set1_ps(kPerTurnBin), perShift = _mm_set1_ps(kPerShiftBin);
    const __m128i turns = _mm_set1_epi32(kScreenTurnBins);
    const __m128i shiftMask = _mm_set1_epi32(63);
    // floor() of four bins at once, as floorBin() takes it of one.
    auto floorBins = [](__m128 v) {
        const __m128i i = _mm_cvttps_epi32(v);
        return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), v)));
    };
#endif
    // Most candidate edges find no probe edge, and which do is a toss of a coin: the
    // edges that do are picked out first without a branch (a byte a cell answers for
    // each), a chunk at a time, so the loop below takes no mispredicted branch for
    // the others.
    constexpr std::size_t kChunk = 256;
    std::array<std::uint32_t, kChunk> hits;
    for (std::size_t start = 0; start < view.count; start += kChunk) {
        const std::size_t end = std::min(view.count, start + kChunk);
        std::size_t n = 0;
        // Unrolled: counting the loop itself was a fifth of its instructions.
#pragma GCC unroll 8
        for (std::size_t e = start; e < end; ++e) {
            const std::uint32_t code = view.codes[e];
            const std::size_t cell = static_cast<std::size_t>(ScreenCode::cell(code));
            // A cell beyond the table's reads the empty one past its end.
            const std::size_t c = std::min(cell, static_cast<std::size_t>(kScreenCells));
            hits[n] = code;
            n += occupied[c];
        }
        for (std::size_t h = 0; h < n; ++h) {
            const std::uint32_t code = hits[h];
            const std::size_t from = static_cast<std::size_t>(ScreenCode::from(code));
            if (from >= view.pointCount) // only in a summary not made by summarize()
                continue;
            const std::size_t cell = static_cast<std::size_t>(ScreenCode::cell(code));
            const std::uint32_t first = firsts[cell], last = firsts[cell + 1];
            // Room for its fits and for the lanes past the last one, which are written
            // and then written over or cut off.
            if (out.size() < k + (last - first) + kScreenLanes)
                out.resize(std::max(2 * out.size(), k + (last - first) + kScreenLanes));
            std::uint32_t* const packed = out.data();
            const int d = ScreenCode::direction(code);
            const float cc = directions[static_cast<std::size_t>(d)][0];
            const float sc = directions[static_cast<std::size_t>(d)][1];
            const float angle = (d + 0.5f) * (kTwoPiF / kDirections);
            const float cx = static_cast<float>(ScreenPoint::x(view.points[from]));
            const float cy = static_cast<float>(ScreenPoint::y(view.points[from]));
            // The rotation carrying the candidate edge onto the probe edge, and the
            // translation that then brings their starting minutiae together. Wrapped
            // without a branch: which way an edge's direction lies from its partner's is
            // a toss of a coin, so a branch here is mispredicted half the time. Adding 0
            // leaves the others exactly as they were.
#if defined(__SSE2__)
            // Four of the probe's edges at a time, with the same operations in the same
            // order as one at a time, so every fit is the same to the bit.
            const __m128 vcc = _mm_set1_ps(cc), vsc = _mm_set1_ps(sc);
            const __m128 vangle = _mm_set1_ps(angle);
            const __m128 vcx = _mm_set1_ps(cx), vcy = _mm_set1_ps(cy);
            const __m128i vfrom = _mm_set1_epi32(static_cast<int>((from & 0x7f) << 7));
            for (std::uint32_t i = first; i < last; i += kScreenLanes) {
                const __m128 dir = _mm_loadu_ps(table.direction.data() + i);
                const __m128 pc = _mm_loadu_ps(table.cos.data() + i);
                const __m128 ps = _mm_loadu_ps(table.sin.data() + i);
                const __m128 px = _mm_loadu_ps(table.x.data() + i);
                const __m128 py = _mm_loadu_ps(table.y.data() + i);
                const __m128i to =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.from.data() + i));
                const __m128 turn = _mm_add_ps(_mm_sub_ps(dir, vangle),
                                               _mm_and_ps(_mm_cmplt_ps(dir, vangle), twoPi));
                const __m128 c = _mm_add_ps(_mm_mul_ps(pc, vcc), _mm_mul_ps(ps, vsc));
                const __m128 s = _mm_sub_ps(_mm_mul_ps(ps, vcc), _mm_mul_ps(pc, vsc));
                const __m128 tx =
                    _mm_sub_ps(px, _mm_sub_ps(_mm_mul_ps(c, vcx), _mm_mul_ps(s, vcy)));
                const __m128 ty =
                    _mm_sub_ps(py, _mm_add_ps(_mm_mul_ps(s, vcx), _mm_mul_ps(c, vcy)));
                __m128i r = floorBins(_mm_sub_ps(_mm_mul_ps(turn, perTurn), half));
                // -1 wrapped round, as kTurnBin does. (A turn is below a full one, or a
                // hair's breadth over it, so the bin never reaches kScreenTurnBins.)
                r = _mm_add_epi32(r, _mm_and_si128(_mm_cmplt_epi32(r, _mm_setzero_si128()), turns));
                const __m128i x0 =
                    _mm_and_si128(floorBins(_mm_sub_ps(_mm_mul_ps(tx, perShift), half)), shiftMask);
                const __m128i y0 =
                    _mm_and_si128(floorBins(_mm_sub_ps(_mm_mul_ps(ty, perShift), half)), shiftMask);
                __m128i fit = _mm_or_si128(_mm_slli_epi32(r, 26), _mm_slli_epi32(x0, 20));
                fit = _mm_or_si128(fit, _mm_slli_epi32(y0, 14));
                fit = _mm_or_si128(fit, _mm_or_si128(vfrom, to));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + k + (i - first)), fit);
            }
            k += last - first;
#else
            for (std::uint32_t i = first; i < last; ++i) {
                const float pd = table.direction[i], pc = table.cos[i], ps = table.sin[i];
                const float turn = pd - angle + kTwoPiF * static_cast<float>(pd < angle);
                const float c = pc * cc + ps * sc, s = ps * cc - pc * sc;
                const float tx = table.x[i] - (c * cx - s * cy),
                            ty = table.y[i] - (s * cx + c * cy);
                packed[k++] = ScreenFit::pack(
                    from, table.from[i], kTurnBin(floorBin(turn * kPerTurnBin - 0.5f)),
                    floorBin(tx * kPerShiftBin - 0.5f), floorBin(ty * kPerShiftBin - 0.5f));
            }
#endif
        }
        out.resize(k);
    }
}

// The counts of every alignment bin (see screenValue) lie by rotation bin, then x bin,
// then y bin moved by kYOffset and wrapped round.
constexpr int kRowShift = 12;                  // a rotation bin's counts: 64 x 64
constexpr int kShiftBits = 6;                  // an x bin's: 64
constexpr int kYOffset = kScreenShiftBins / 2; // see screenValue
static_assert(1 << kRowShift == kScreenShiftBins * kScreenShiftBins &&
              1 << kShiftBits == kScreenShiftBins);

// Where each fit votes: for its rotation bins r0 and r0 + 1 and its x bins x0 and
// x0 + 1 (wrapped round), the counts of its first y bin.
struct VoteOffsets {
    using Offsets = std::vector<std::uint32_t, GrowingAllocator<std::uint32_t>>;
    Offsets at[4]; // (r0, x0), (r0, x0 + 1), (r0 + 1, x0), (r0 + 1, x0 + 1)
    // Room for the offsets of n fits (offsetsOf writes whole lanes only within them).
    void hold(std::size_t n) {
        for (Offsets& a : at)
            if (a.size() < n)
                a.resize(n);
    }
};

void offsetsOf(const std::uint32_t* fits, std::size_t count, VoteOffsets& out) {
    std::uint32_t* const at0 = out.at[0].data();
    std::uint32_t* const at1 = out.at[1].data();
    std::uint32_t* const at2 = out.at[2].data();
    std::uint32_t* const at3 = out.at[3].data();
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i sixBits = _mm_set1_epi32(63), one = _mm_set1_epi32(1);
    const __m128i turns = _mm_set1_epi32(kScreenTurnBins),
                  lastTurn = _mm_set1_epi32(kScreenTurnBins - 1);
    const __m128i yOffset = _mm_set1_epi32(kYOffset);
    for (; k + kScreenLanes <= count; k += kScreenLanes) {
        const __m128i fit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fits + k));
        const __m128i r = _mm_srli_epi32(fit, 26);
        __m128i r1 = _mm_add_epi32(r, one);
        r1 = _mm_sub_epi32(r1, _mm_and_si128(_mm_cmpgt_epi32(r1, lastTurn), turns));
        const __m128i x0 = _mm_and_si128(_mm_srli_epi32(fit, 20), sixBits);
        const __m128i y = _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(fit, 14), yOffset), sixBits);
        const __m128i ra = _mm_add_epi32(_mm_slli_epi32(r, kRowShift), y);
        const __m128i rb = _mm_add_epi32(_mm_slli_epi32(r1, kRowShift), y);
        const __m128i xa = _mm_slli_epi32(x0, kShiftBits);
        const __m128i xb =
            _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(x0, one), sixBits), kShiftBits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at0 + k), _mm_add_epi32(ra, xa));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at1 + k), _mm_add_epi32(ra, xb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at2 + k), _mm_add_epi32(rb, xa));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at3 + k), _mm_add_epi32(rb, xb));
    }
#endif
    for (; k < count; ++k) {
        const std::uint32_t fit = fits[k];
        const auto r = static_cast<int>(ScreenFit::turn(fit));
        const std::uint32_t x0 = ScreenFit::x(fit), y = (ScreenFit::y(fit) + kYOffset) & 63;
        const auto ra = static_cast<std::uint32_t>(r) << kRowShift | y;
        const auto rb = static_cast<std::uint32_t>(kTurnBin(r + 1)) << kRowShift | y;
        const std::uint32_t xa = x0 << kShiftBits, xb = ((x0 + 1) & 63) << kShiftBits;
        at0[k] = ra + xa;
        at1[k] = ra + xb;
        at2[k] = rb + xa;
        at3[k] = rb + xb;
    }
}

// The fits from `start` on whose turn lies within reach (kTurnVotes), kept in order
// without a branch: whether a fit's turn is within reach is a toss of a coin for a
// stranger's view.
void keepWithinTurn(ScreenFits& out, std::size_t start) {
    std::size_t kept = start;
    for (std::size_t k = start; k < out.size(); ++k) {
        const std::uint32_t fit = out[k];
        out[kept] = fit;
        kept += kTurnVotes[ScreenFit::turn(fit)];
    }
    out.resize(kept);
}

// The votes of `fitCount` fits counted: returns the largest count of one alignment bin
// and that bin in `bin` (the first to reach the count, in the order of the votes).
int countVotes(const std::uint32_t* fits, std::size_t fitCount, std::size_t& bin) {
    thread_local Votes votes;
    // In locals: the counts are 16-bit stores, which the compiler would otherwise have to
    // expect to change the stamp and the table's address under it at every vote.
    const std::uint16_t base = votes.next();
    std::uint16_t* const counts = votes.counts.data();
    // The best count as stored, stamp included: one subtraction at the end instead of
    // one at every vote.
    std::uint16_t best = base;
    std::size_t bestBin = 0;
    // The counts of a row lie at y + kYOffset (wrapped), so that the two y bins of a vote,
    // y0 and y0 + 1, lie side by side but where y0 is the last bin before the offset:
    // views of one finger, taken from their centres, vote about y0 = 63 (shifts just
    // under 0), strangers rarely as far as y0 = 31 (some 600 pixels).
    // Votes for the bins in `order` (logical indices, as the caller reads the bin) at the
    // counts' `at`, one at a time.
    auto voteEach = [&](const std::size_t(&order)[8], const std::size_t(&at)[8]) {
        for (std::size_t l = 0; l < 8; ++l) {
            const auto c = static_cast<std::uint16_t>(std::max(counts[at[l]], base) + 1);
            counts[at[l]] = c;
            if (c > best) {
                best = c;
                bestBin = order[l];
            }
        }
    };
#if defined(__SSE2__)
    // Unsigned 16-bit maximum and comparison, from the signed ones SSE2 has.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i biasedBase = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(base)), bias);
    const __m128i one = _mm_set1_epi16(1);
    __m128i biasedBest = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(best)), bias);
#endif
    // Where each fit's votes go, four fits at a time: for its two rotation bins and its
    // two x bins, the counts of its first y bin. Worked out of the fits before the votes
    // so that the vote loop, which cannot vote four fits at once (their bins may be the
    // same), only reads them.
    thread_local VoteOffsets offsets;
    offsets.hold(fitCount);
    offsetsOf(fits, fitCount, offsets);
    const std::uint32_t* const at[4] = {offsets.at[0].data(), offsets.at[1].data(),
                                        offsets.at[2].data(), offsets.at[3].data()};
    for (std::size_t v = 0; v < fitCount; ++v) {
        // Each vote to the two nearest bins along each axis, in the order of the bins
        // (r0 + dr, x0 + dx, y0 + dy) for dr, dx, dy = 0, 1 (ties go to the first bin to
        // reach a count): the counts of the first y bin for each rotation and x bin.
        const std::size_t first[4] = {at[0][v], at[1][v], at[2][v], at[3][v]};
        const std::size_t at0 = first[0] & 63;
        // What the caller reads a bin as: the y bin without the offset.
        auto logical = [&](std::size_t q, std::size_t dy) {
            return first[q] - at0 + ((at0 + kScreenShiftBins - kYOffset + dy) & 63);
        };
#if defined(__SSE2__)
        if (at0 != 63) {
            // The eight counts as four pairs of neighbours, raised together.
            std::uint32_t pair[4];
            for (std::size_t q = 0; q < 4; ++q)
                std::memcpy(&pair[q], counts + first[q], sizeof pair[q]);
            const __m128i old = _mm_set_epi32(static_cast<int>(pair[3]), static_cast<int>(pair[2]),
                                              static_cast<int>(pair[1]), static_cast<int>(pair[0]));
            // Raised in the biased domain: adding 1 there is adding 1 to the count.
            const __m128i raised =
                _mm_add_epi16(_mm_max_epi16(_mm_xor_si128(old, bias), biasedBase), one);
            alignas(16) std::uint16_t c[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(c), _mm_xor_si128(raised, bias));
            for (std::size_t q = 0; q < 4; ++q)
                std::memcpy(counts + first[q], c + 2 * q, sizeof pair[q]);
            if (_mm_movemask_epi8(_mm_cmpgt_epi16(raised, biasedBest))) {
                for (std::size_t l = 0; l < 8; ++l)
                    if (c[l] > best) {
                        best = c[l];
                        bestBin = logical(l / 2, l % 2);
                    }
                biasedBest = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(best)), bias);
            }
            continue;
        }
#endif
        // The second y bin's counts wrapped round to the row's start.
        const std::size_t row[4] = {first[0] - at0, first[1] - at0, first[2] - at0, first[3] - at0};
        const std::size_t at1 = (at0 + 1) & 63;
        voteEach({logical(0, 0), logical(0, 1), logical(1, 0), logical(1, 1), logical(2, 0),
                  logical(2, 1), logical(3, 0), logical(3, 1)},
                 {first[0], row[0] + at1, first[1], row[1] + at1, first[2], row[2] + at1, first[3],
                  row[3] + at1});
#if defined(__SSE2__)
        biasedBest = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(best)), bias);
#endif
    }
    bin = bestBin;
    return best - base;
}

} // namespace

int screenValue(const ScreenTable& table, const ScreenView& view, std::size_t* bin,
                ScreenFits* fits) {
    clearUpperVectorState();
    // Every fit first, then the votes: the vote loop then runs with nothing else in its
    // way, a quarter faster than voting as each fit is found.
    thread_local ScreenFits own;
    ScreenFits& out = fits ? *fits : own;
    if (!fits)
        own.clear();
    const std::size_t start = out.size();
    appendFits(table, view, out);
    keepWithinTurn(out, start);
    std::size_t best = 0;
    const int value = countVotes(out.data() + start, out.size() - start, best);
    if (bin)
        *bin = best;
    return value;
}

int screenPairs(const ScreenTable& table, const ScreenView& view, const std::uint32_t* fits,
                std::size_t count, std::size_t bin) {
    const int r = static_cast<int>(bin / (kScreenShiftBins * kScreenShiftBins));
    const int x = static_cast<int>(bin / kScreenShiftBins % kScreenShiftBins);
    const int y = static_cast<int>(bin % kScreenShiftBins);
    // The fits of that alignment, one to one (first come first served): both views have
    // at most kScreenPoints minutiae, as a prepared view keeps no more.
    std::array<std::uint64_t, kScreenPoints / 64> candidate{}, probe{};
    struct Pair {
        float cx, cy, px, py;
    };
    std::array<Pair, kScreenPoints> pairs;
    std::size_t n = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t fit = fits[k];
        if (!ScreenFit::votedFor(fit, r, x, y))
            continue;
        const std::size_t from = ScreenFit::from(fit);
        const std::uint32_t to = ScreenFit::to(fit);
        if (from >= view.pointCount || to >= table.points.size())
            continue;
        std::uint64_t& c = candidate[from / 64];
        std::uint64_t& q = probe[to / 64];
        const std::uint64_t cBit = std::uint64_t{1} << (from % 64);
        const std::uint64_t qBit = std::uint64_t{1} << (to % 64);
        if ((c & cBit) || (q & qBit))
            continue;
        c |= cBit;
        q |= qBit;
        pairs[n++] = {static_cast<float>(ScreenPoint::x(view.points[from])),
                      static_cast<float>(ScreenPoint::y(view.points[from])), table.points[to][0],
                      table.points[to][1]};
    }
    // A pair counts when enough others lie at the same distance from it in both views;
    // counted without a branch, as whether they do is a toss of a coin.
    std::array<int, kScreenPoints> confirmed{};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const float cx = pairs[i].cx - pairs[j].cx, cy = pairs[i].cy - pairs[j].cy;
            const float px = pairs[i].px - pairs[j].px, py = pairs[i].py - pairs[j].py;
            const float dc = std::sqrt(cx * cx + cy * cy), dp = std::sqrt(px * px + py * py);
            const int agree = std::fabs(dc - dp) <= kScreenConfirmBase + kScreenConfirmSlope * dc;
            confirmed[i] += agree;
            confirmed[j] += agree;
        }
    return static_cast<int>(std::count_if(confirmed.begin(), confirmed.begin() + n,
                                          [](int c) { return c >= kScreenConfirmations; }));
}

int screenPairs(const ScreenTable& table, const ScreenView& view, std::size_t bin) {
    ScreenFits fits;
    screenValue(table, view, nullptr, &fits);
    return screenPairs(table, view, fits.data(), fits.size(), bin);
}

double screenStrength(int pairs, std::size_t candidatePoints, std::size_t probePoints) {
    if (candidatePoints == 0 || probePoints == 0)
        return 0.0;
    return 100.0 * pairs * pairs /
           (static_cast<double>(candidatePoints) * static_cast<double>(probePoints));
}

} // namespace fpcore::detail

namespace fpcore {

ScreenSummary summarize(const Record& candidate) {
    ScreenSummary s;
    for (const View& v : candidate.views) {
        const detail::Prepared p = detail::prepare(v, candidate.ppi, false);
        const auto [mx, my] = detail::centreOf(p.points);
        for (const detail::Point& q : p.points)
            s.points.push_back(detail::ScreenPoint::pack(
                std::clamp(static_cast<int>(std::lround(q.x)) - mx, -32768, 32767),
                std::clamp(static_cast<int>(std::lround(q.y)) - my, -32768, 32767)));
        // prepare() lists each minutia's edges nearest first.
        std::size_t run = 0;
        for (std::size_t k = 0; k < p.edges.size(); ++k) {
            const detail::Edge& e = p.edges[k];
            run = k > 0 && p.edges[k - 1].from == e.from ? run + 1 : 0;
            if (run < detail::kScreenNeighbours)
                s.codes.push_back(detail::screenCode(e));
        }
        s.pointEnds.push_back(static_cast<std::uint32_t>(s.points.size()));
        s.viewEnds.push_back(static_cast<std::uint32_t>(s.codes.size()));
    }
    s.consolidated = static_cast<std::uint32_t>(consolidatedView(candidate));
    return s;
}

std::uint32_t screenFormat() {
    // The summary of a fixed record, hashed: any change to how views are prepared or
    // summarised changes it, without anyone having to remember to bump a number.
    static const std::uint32_t format = [] {
        Record r;
        r.width = r.height = 400;
        View v;
        std::uint32_t seed = 12345;
        for (int i = 0; i < 40; ++i) {
            seed = seed * 1103515245u + 12345u;
            Minutia m;
            m.x = static_cast<int>(seed >> 8) % 380 + 10;
            seed = seed * 1103515245u + 12345u;
            m.y = static_cast<int>(seed >> 8) % 380 + 10;
            seed = seed * 1103515245u + 12345u;
            m.angle = (seed >> 8) % 1000 * (detail::kTwoPi / 1000);
            m.type = i % 2 ? MinutiaType::Ending : MinutiaType::Bifurcation;
            m.quality = 20 + i;
            v.minutiae.push_back(m);
        }
        r.views.push_back(v);
        // Two more views, the last one consolidated, so that the index is part of it.
        for (int k = 0; k < 2; ++k) {
            for (Minutia& m : v.minutiae)
                m.x = (m.x + 37) % 380 + 10;
            v.consolidated = k == 1;
            r.views.push_back(v);
        }
        const ScreenSummary s = summarize(r);
        std::uint32_t h = 2166136261u ^ 2u; // 2: the layout of a summary
        auto mix = [&h](const std::vector<std::uint32_t>& words) {
            for (std::uint32_t w : words)
                h = (h ^ w) * 16777619u;
        };
        mix(s.viewEnds);
        mix(s.pointEnds);
        mix(s.points);
        mix(s.codes);
        mix({s.consolidated});
        return h;
    }();
    return format;
}

bool wellFormed(ScreenSummaryRef summary) {
    if (summary.pointEnds.size() != summary.viewEnds.size() ||
        (summary.consolidated > summary.viewEnds.size() &&
         summary.consolidated != ScreenSummary::kNoView))
        return false;
    std::uint32_t points = 0, codes = 0;
    for (std::size_t v = 0; v < summary.viewEnds.size(); ++v) {
        const std::uint32_t pointEnd = summary.pointEnds[v], codeEnd = summary.viewEnds[v];
        if (pointEnd < points || pointEnd - points > detail::kScreenPoints || codeEnd < codes ||
            codeEnd > summary.codes.size())
            return false;
        for (std::uint32_t k = codes; k < codeEnd; ++k) {
            const std::uint32_t c = summary.codes[k];
            if (detail::ScreenCode::cell(c) >= detail::kScreenCells ||
                static_cast<std::uint32_t>(detail::ScreenCode::from(c)) >= pointEnd - points)
                return false;
        }
        points = pointEnd;
        codes = codeEnd;
    }
    return points == summary.points.size() && codes == summary.codes.size();
}

} // namespace fpcore
