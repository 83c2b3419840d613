// The combined extraction's minutiae: the classic stages' own, and those the learned
// ridge drawing shows where the classic stages found none.
#include "extract/stages.h"

#include "common/grid.h"

#include <cmath>

namespace fpcore::detail {

namespace {

// Whether `m` is a minutia of `set` seen again: as close as the matcher's own pairing
// tolerance and pointing the same way (the type may be read either way without turning
// the direction round).
bool seenIn(const RawMinutia& m, const std::vector<RawMinutia>& set) {
    for (const RawMinutia& o : set) {
        const double dx = m.x - o.x, dy = m.y - o.y;
        if (dx * dx + dy * dy > kJoinRadius * kJoinRadius)
            continue;
        double turn = std::fmod(std::fabs(m.angle - o.angle), kTwoPi);
        if (turn > kPi)
            turn = kTwoPi - turn;
        if (turn < kJoinTurn)
            return true;
    }
    return false;
}

} // namespace

std::vector<RawMinutia> joinMinutiae(const std::vector<RawMinutia>& classic,
                                     const std::vector<RawMinutia>& learned) {
    std::vector<RawMinutia> out = classic;
    for (const RawMinutia& m : learned) {
        if (seenIn(m, classic))
            continue;
        RawMinutia added = m;
        added.quality *= kJoinedQuality;
        out.push_back(added);
    }
    return out;
}

} // namespace fpcore::detail
