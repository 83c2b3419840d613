// The first stage of a search (see prefilter.cpp): a candidate view's local edges as
// compact codes, screened against a probe's table of edges.
#pragma once

#include "match/structures.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace fpcore::detail {

// The most minutiae of a view the summary keeps (as the full comparison reads them).
inline constexpr std::size_t kScreenPoints = 128;
// The edges a summary keeps of each minutia: to its 5 nearest neighbours of the 8 the
// full comparison reads. The nearest edges survive distortion and partial touches
// best; the farther ones cost the stage more than a third of its time and, for
// unrelated prints, chance agreements more than they add to a finger's own.
inline constexpr std::size_t kScreenNeighbours = 5;

// Bins of an edge's invariants: its length and the two minutia angles against it. Finer
// than the full comparison's tolerances: the first stage looks for the many edges a
// pair of views of one finger shares almost exactly, not for every edge that might fit.
inline constexpr float kScreenLengthBin = 4.0f; // pixels
inline constexpr int kScreenLengthBins = 35;    // up to 140 pixels, the longest edge
inline constexpr int kScreenAngleBins = 24;
inline constexpr int kScreenCells = kScreenLengthBins * kScreenAngleBins * kScreenAngleBins;
// A probe edge is listed in every cell within these of its own invariants.
inline constexpr float kScreenLengthSlack = 1.0f;      // pixels
inline constexpr float kScreenLengthTolerance = 0.02f; // per pixel of length
inline constexpr float kScreenAngleTolerance = 0.13f;  // radians, about 7.5 degrees
// Votes for an alignment: bins of rotation and of translation. A vote goes to the two
// nearest bins along each axis, so an alignment near a bin border is not split.
inline constexpr int kScreenTurnBins = 25;      // about 0.25 radians each
inline constexpr float kScreenShiftBin = 20.0f; // pixels
inline constexpr int kScreenShiftBins = 64;     // translations wrap round at 1,280 pixels

inline int screenCell(int lengthBin, int fromBin, int toBin) {
    return (lengthBin * kScreenAngleBins + fromBin) * kScreenAngleBins + toBin;
}

// One candidate edge, 32 bits: its invariant cell, its direction (256ths of a turn) and
// the minutia it starts from (an index into the view's points; a view has at most 128).
struct ScreenCode {
    static std::uint32_t pack(int cell, int direction, int from) {
        return static_cast<std::uint32_t>(cell) << 15 | static_cast<std::uint32_t>(direction) << 7 |
               static_cast<std::uint32_t>(from);
    }
    static int cell(std::uint32_t c) { return static_cast<int>(c >> 15); }
    static int direction(std::uint32_t c) { return static_cast<int>((c >> 7) & 0xff); }
    static int from(std::uint32_t c) { return static_cast<int>(c & 0x7f); }
};

// A minutia position, 32 bits: x and y in working pixels from the centre of its view's
// minutiae, 16 bits each.
struct ScreenPoint {
    static std::uint32_t pack(int x, int y) {
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
               static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16;
    }
    static int x(std::uint32_t p) { return static_cast<std::int16_t>(p & 0xffff); }
    static int y(std::uint32_t p) { return static_cast<std::int16_t>(p >> 16); }
};

std::uint32_t screenCode(const Edge& e);

// The probe's edges a candidate edge is fitted to at once.
inline constexpr std::size_t kScreenLanes = 4;

// A probe's edges by invariant cell (with tolerance), for the first stage: one array
// per quantity, so that the edges of one cell are fitted several at a time.
struct ScreenTable {
    std::vector<std::uint32_t> first;   // kScreenCells + 1 offsets into the edges
    std::vector<std::uint8_t> occupied; // a byte per cell, and an empty one: any edges at all
    // Each edge's direction, its cosine and sine, the minutia it starts from and that
    // minutia's index among the probe's points; kScreenLanes unused ones at the end.
    std::vector<float> direction, cos, sin, x, y;
    std::vector<std::uint32_t> from;
    std::size_t pointCount = 0;
    std::vector<std::array<float, 2>> points; // the probe's minutiae, from its centre
};

// `probe` prepared indexed (edges both ways).
ScreenTable screenTable(const Prepared& probe);

// A candidate view's edges and minutia positions, as a summary holds them.
struct ScreenView {
    const std::uint32_t* points;
    std::size_t pointCount;
    const std::uint32_t* codes;
    std::size_t count;
};

// A fit of a candidate edge to a probe edge, 32 bits: the lower corner of its votes
// (rotation bin, both shift bins, wrapped) and the candidate and probe minutiae it
// starts from (each view keeps at most 128).
struct ScreenFit {
    // `r0` wrapped already.
    static std::uint32_t pack(std::size_t from, std::uint32_t to, int r0, int x0, int y0) {
        return static_cast<std::uint32_t>(r0) << 26 | static_cast<std::uint32_t>(x0 & 63) << 20 |
               static_cast<std::uint32_t>(y0 & 63) << 14 |
               static_cast<std::uint32_t>(from & 0x7f) << 7 | (to & 0x7f);
    }
    // Whether the fit voted for `bin` (rotation bin r below kScreenTurnBins): the bin lies
    // in the 2 x 2 x 2 block above its corner. Wrapped by adding a turn, not by a
    // remainder: a division for every fit took a search's pairing more time than the
    // rest of it.
    static bool votedFor(std::uint32_t fit, int r, int x, int y) {
        const int t = static_cast<int>(turn(fit));
        const int dr = r - t + kScreenTurnBins * (r < t);
        const int dx = (x - static_cast<int>(ScreenFit::x(fit))) & 63;
        const int dy = (y - static_cast<int>(ScreenFit::y(fit))) & 63;
        return dr < 2 && dx < 2 && dy < 2;
    }
    static std::uint32_t turn(std::uint32_t fit) { return fit >> 26; }
    static std::uint32_t x(std::uint32_t fit) { return fit >> 20 & 63; }
    static std::uint32_t y(std::uint32_t fit) { return fit >> 14 & 63; }
    static std::size_t from(std::uint32_t fit) { return fit >> 7 & 0x7f; }
    static std::uint32_t to(std::uint32_t fit) { return fit & 0x7f; }
};

// Fits as screenValue lists them: a buffer that grows without clearing what it grows
// by, since every fit is written before it is read.
template <typename T> struct GrowingAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = GrowingAllocator<U>; };
    GrowingAllocator() = default;
    template <typename U> GrowingAllocator(const GrowingAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ScreenFits = std::vector<std::uint32_t, GrowingAllocator<std::uint32_t>>;

// The most candidate edges that agree with the probe on one alignment (the screen
// value); `bin`, when given, receives that alignment's bin. `fits`, when given, has
// every fit appended (ScreenFit, in the order of the candidate's edges and, for one
// edge, of the probe's), so the pairs need not be looked up again. Fits that turn the
// view further than the full comparison would (kMaxTurn and a rotation bin) neither
// vote nor are appended.
int screenValue(const ScreenTable& table, const ScreenView& view, std::size_t* bin = nullptr,
                ScreenFits* fits = nullptr);

// How many minutiae the edges voting for alignment `bin` pair up, one to one, counting
// only the pairs that at least kScreenConfirmations other pairs confirm: the distance
// between the two candidate minutiae is that between their probe partners, within
// kScreenConfirmBase pixels plus kScreenConfirmSlope of the distance. The edges of
// unrelated prints of like ridge flow agree on an alignment far more often than their
// minutiae make one constellation. From the view, or from the fits screenValue
// recorded for it.
inline constexpr float kScreenConfirmBase = 5.0f;
inline constexpr float kScreenConfirmSlope = 0.08f;
inline constexpr int kScreenConfirmations = 4;
int screenPairs(const ScreenTable& table, const ScreenView& view, std::size_t bin);
int screenPairs(const ScreenTable& table, const ScreenView& view, const std::uint32_t* fits,
                std::size_t count, std::size_t bin);

// The evidence of those pairs for the whole of both views: pairs squared over the
// product of the views' minutia counts, in percent. Many edges that a few minutiae
// share, or a crowded view's chance agreements, weigh less than the screen value
// alone makes them.
double screenStrength(int pairs, std::size_t candidatePoints, std::size_t probePoints);

// The first-stage thresholds, set on the benchmark's enrollment protocol so that
// almost no genuine template match is lost there (fpbench prints the highest gates that
// lose none; docs/engine.md): a template is compared only when the strengths of its two
// strongest views add up to the template gate (a genuine template has several views
// of the finger, a chance agreement rarely two), and then only its views whose screen
// value reaches the view gate. The gates sit below the benchmark's genuine templates
// but two (the weakest of the others at 5.77), so that one print a little worse does
// not fall through: one of the two shares next to nothing with its template's summary,
// the other's strength of 4.37 would cost a template gate (4.0) that lets 1.9% of the
// strangers' templates through against 1.2% at this one, and makes a search half as
// slow again.
inline constexpr double kScreenTemplateGate = 5.0;
inline constexpr int kScreenViewGate = 7;
// A template matches by one view at the threshold or by two touch views that agree, and
// a genuine template shows its finger best in its strongest views: its two strongest
// touch views are compared at the view gate whatever their strength, any other touch
// view only from this strength on (a handful of confirmed pairs). A touch view with
// almost none rarely decides what the two strongest do not, while strangers of like
// ridge flow pass the view gate in many such views.
inline constexpr double kScreenViewStrength = 1.5;
// The strongest touch view of a template that passes is compared first (the lead); when
// it scores below this in full, the first stage's strength was chance and the template's
// other views are not compared. A stranger of like ridge flow can pass the gates in
// several views and still share almost no minutiae with the probe, while a genuine
// template's strongest view shares its finger: on the benchmark the weakest lead of a
// genuine match scores 5.35 (its second view 15.2), strangers' leads score about 3.7.
inline constexpr double kScreenLeadScore = 4.0;
// A template's consolidated view, screened once its template passes, is compared in full
// only at this screen value. It holds about twice a touch's minutiae, so it costs about
// twice a touch view's comparison, and it rarely decides a match the touch views do not
// make: on the benchmark three genuine matches come from it alone, at screen values of
// 18, 25 and 27, while it was a third of the full comparisons' time on idbench's store.
inline constexpr int kScreenConsolidatedGate = 14;

} // namespace fpcore::detail
