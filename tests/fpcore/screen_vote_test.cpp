// The first stage's fits, votes and confirmed pairs, which are computed several at a
// time, against the same computed one at a time in the plainest way: every fit of a
// candidate edge to a probe edge of its cell, the count of every alignment bin, every
// pair of pairs.
#include "synthetic.h"

#include "match/prefilter.h"
#include "match/structures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace fpcore::test {
namespace {

using detail::ScreenFit;

// Prints far larger than a sensor's, so that the translations between two views (from
// their centres) reach every shift bin, the last ones before they wrap round included.
constexpr int kW = 1500, kH = 1500;

struct Views {
    detail::Prepared probe;
    detail::ScreenTable table;
    ScreenSummary summary;
    detail::ScreenView view;
};

Views viewsOf(const Record& probe, const Record& candidate) {
    Views v{detail::prepare(probe.views[0], probe.ppi, true), {}, summarize(candidate), {}};
    v.table = detail::screenTable(v.probe);
    v.view = {v.summary.points.data(), v.summary.points.size(), v.summary.codes.data(),
              v.summary.codes.size()};
    return v;
}

int floorOf(float v) {
    return static_cast<int>(std::floor(v));
}

// Every fit, one candidate edge and one probe edge at a time.
std::vector<std::uint32_t> plainFits(const detail::ScreenTable& t, const detail::ScreenView& v) {
    const float twoPi = static_cast<float>(detail::kTwoPi);
    std::vector<std::uint32_t> fits;
    for (std::size_t k = 0; k < v.count; ++k) {
        const std::uint32_t code = v.codes[k];
        const auto cell = static_cast<std::size_t>(detail::ScreenCode::cell(code));
        const auto from = static_cast<std::size_t>(detail::ScreenCode::from(code));
        const int d = detail::ScreenCode::direction(code);
        const double a = (d + 0.5) * detail::kTwoPi / 256;
        const float cc = static_cast<float>(std::cos(a)), sc = static_cast<float>(std::sin(a));
        const float angle = (d + 0.5f) * (twoPi / 256);
        const auto cx = static_cast<float>(detail::ScreenPoint::x(v.points[from]));
        const auto cy = static_cast<float>(detail::ScreenPoint::y(v.points[from]));
        for (std::uint32_t i = t.first[cell]; i < t.first[cell + 1]; ++i) {
            float turn = t.direction[i] - angle;
            if (turn < 0)
                turn += twoPi;
            const float c = t.cos[i] * cc + t.sin[i] * sc, s = t.sin[i] * cc - t.cos[i] * sc;
            const float tx = t.x[i] - (c * cx - s * cy), ty = t.y[i] - (s * cx + c * cy);
            const int r = floorOf(turn * (detail::kScreenTurnBins / twoPi) - 0.5f);
            // A fit votes only when one of its two rotation bins has its centre within
            // a bin's width of the turns a comparison takes.
            const auto within = [](int bin) {
                const double width = detail::kTwoPi / detail::kScreenTurnBins;
                double centre = std::fmod((bin + 0.5) * width, detail::kTwoPi);
                if (centre > detail::kTwoPi / 2)
                    centre -= detail::kTwoPi;
                return std::fabs(centre) <= detail::kMaxTurn + width;
            };
            if (!within(r) && !within(r + 1))
                continue;
            fits.push_back(ScreenFit::pack(from, t.from[i],
                                           (r + detail::kScreenTurnBins) % detail::kScreenTurnBins,
                                           floorOf(tx * (1.0f / detail::kScreenShiftBin) - 0.5f),
                                           floorOf(ty * (1.0f / detail::kScreenShiftBin) - 0.5f)));
        }
    }
    return fits;
}

// The largest count of one bin, each fit voting for the 2 x 2 x 2 bins above its corner
// in order, and the first bin to reach it.
std::pair<int, std::size_t> plainVote(const std::vector<std::uint32_t>& fits) {
    constexpr int kShift = detail::kScreenShiftBins;
    std::map<std::size_t, int> counts;
    int best = 0;
    std::size_t bin = 0;
    for (const std::uint32_t fit : fits)
        for (int dr = 0; dr < 2; ++dr)
            for (int dx = 0; dx < 2; ++dx)
                for (int dy = 0; dy < 2; ++dy) {
                    const auto r = static_cast<std::size_t>(
                        (static_cast<int>(ScreenFit::turn(fit)) + dr) % detail::kScreenTurnBins);
                    const auto x = static_cast<std::size_t>(
                        (static_cast<int>(ScreenFit::x(fit)) + dx) % kShift);
                    const auto y = static_cast<std::size_t>(
                        (static_cast<int>(ScreenFit::y(fit)) + dy) % kShift);
                    const std::size_t b = (r * kShift + x) * kShift + y;
                    if (++counts[b] > best) {
                        best = counts[b];
                        bin = b;
                    }
                }
    return {best, bin};
}

// The minutiae the fits voting for `bin` pair up one to one, counted where enough other
// pairs lie at the same distance from them in both views.
int plainPairs(const detail::ScreenTable& t, const detail::ScreenView& v,
               const std::vector<std::uint32_t>& fits, std::size_t bin) {
    constexpr int kShift = detail::kScreenShiftBins;
    const int r = static_cast<int>(bin / (kShift * kShift));
    const int x = static_cast<int>(bin / kShift % kShift), y = static_cast<int>(bin % kShift);
    const auto votedFor = [&](std::uint32_t fit) {
        const auto within = [](int from, int to, int bins) {
            return (to - from + bins) % bins < 2;
        };
        return within(static_cast<int>(ScreenFit::turn(fit)), r, detail::kScreenTurnBins) &&
               within(static_cast<int>(ScreenFit::x(fit)), x, kShift) &&
               within(static_cast<int>(ScreenFit::y(fit)), y, kShift);
    };
    std::vector<bool> candidateUsed(v.pointCount), probeUsed(t.points.size());
    std::vector<std::array<float, 4>> pairs;
    for (const std::uint32_t fit : fits) {
        const std::size_t from = ScreenFit::from(fit), to = ScreenFit::to(fit);
        if (!votedFor(fit) || candidateUsed[from] || probeUsed[to])
            continue;
        candidateUsed[from] = probeUsed[to] = true;
        pairs.push_back({static_cast<float>(detail::ScreenPoint::x(v.points[from])),
                         static_cast<float>(detail::ScreenPoint::y(v.points[from])),
                         t.points[to][0], t.points[to][1]});
    }
    std::vector<int> confirmed(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        for (std::size_t j = 0; j < pairs.size(); ++j) {
            const auto &a = pairs[i], &b = pairs[j];
            const float cx = a[0] - b[0], cy = a[1] - b[1], px = a[2] - b[2], py = a[3] - b[3];
            const float dc = std::sqrt(cx * cx + cy * cy);
            const float dp = std::sqrt(px * px + py * py);
            confirmed[i] += j != i && std::fabs(dc - dp) <= detail::kScreenConfirmBase +
                                                                detail::kScreenConfirmSlope * dc;
        }
    return static_cast<int>(std::count_if(confirmed.begin(), confirmed.end(),
                                          [](int c) { return c >= detail::kScreenConfirmations; }));
}

TEST(FirstStageVotes, EveryFitTheBestBinAndItsPairsAreThoseOfThePlainCount) {
    int shiftsAtTheWrap = 0, fitsSeen = 0, pairsSeen = 0;
    for (unsigned seed = 0; seed < 12; ++seed) {
        const Record finger = randomRecord(500 + seed, 80, kW, kH);
        // The same finger moved and turned, and a stranger.
        std::mt19937 rng(seed);
        const Record touch = recordOf(transformView(finger.views[0], 0.4 * seed, kW / 2.0, kH / 2.0,
                                                    30, -20, 2.0, rng, kW, kH),
                                      kW, kH);
        for (const Record* candidate : {&touch, &finger}) {
            const Record stranger = randomRecord(900 + seed, 80, kW, kH);
            for (const Record* probe : {&finger, &stranger}) {
                const Views v = viewsOf(*probe, *candidate);
                detail::ScreenFits fits;
                std::size_t bin = 0;
                const int value = detail::screenValue(v.table, v.view, &bin, &fits);
                const std::vector<std::uint32_t> plain = plainFits(v.table, v.view);
                ASSERT_EQ(std::vector<std::uint32_t>(fits.begin(), fits.end()), plain)
                    << "seed " << seed;
                const auto [plainValue, plainBin] = plainVote(plain);
                EXPECT_EQ(value, plainValue) << "seed " << seed;
                EXPECT_EQ(bin, plainBin) << "seed " << seed;
                const int pairs =
                    detail::screenPairs(v.table, v.view, fits.data(), fits.size(), bin);
                EXPECT_EQ(pairs, plainPairs(v.table, v.view, plain, bin)) << "seed " << seed;
                pairsSeen += pairs;
                for (const std::uint32_t fit : plain)
                    shiftsAtTheWrap += ScreenFit::y(fit) == detail::kScreenShiftBins / 2 - 1;
                fitsSeen += static_cast<int>(plain.size());
            }
        }
    }
    // The votes whose two y bins are not side by side in the counts were met too.
    EXPECT_GT(shiftsAtTheWrap, 0);
    EXPECT_GT(fitsSeen, 1000);
    EXPECT_GT(pairsSeen, 100);
}

} // namespace
} // namespace fpcore::test
