// The combined extraction's join: a learned minutia is added only where no classic one
// already stands for it, and what only the drawing shows counts for less.
#include "extract/stages.h"

#include <gtest/gtest.h>

namespace fpcore::detail {
namespace {

RawMinutia at(int x, int y, double angle, double quality = 0.8) {
    RawMinutia m;
    m.x = x;
    m.y = y;
    m.angle = angle;
    m.quality = quality;
    return m;
}

TEST(JoinMinutiae, AddsOnlyWhatTheClassicStagesMissed) {
    const std::vector<RawMinutia> classic = {at(100, 100, 0.2), at(200, 150, 3.0)};
    struct Case {
        const char* what;
        RawMinutia learned;
        bool added;
    };
    const Case cases[] = {
        {"the same minutia, a few pixels off", at(104, 103, 0.3), false},
        {"the same place, read the other way round", at(101, 100, 0.2 + kPi), true},
        {"just beyond the radius", at(100 + 9, 100, 0.2), true},
        {"turned by more than the tolerance", at(100, 100, 0.2 + 0.8), true},
        {"across the angle's wrap", at(198, 151, 3.0 - kTwoPi + 0.1), false},
        {"far from any", at(300, 40, 1.0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto joined = joinMinutiae(classic, {c.learned});
        ASSERT_EQ(joined.size(), c.added ? 3u : 2u);
        EXPECT_EQ(joined[0].x, 100); // the classic ones first, as they were
        EXPECT_DOUBLE_EQ(joined[1].quality, 0.8);
        if (c.added) {
            EXPECT_EQ(joined[2].x, c.learned.x);
            EXPECT_DOUBLE_EQ(joined[2].quality, 0.8 * kJoinedQuality);
        }
    }
}

TEST(JoinMinutiae, EitherSideEmpty) {
    const std::vector<RawMinutia> some = {at(10, 10, 0), at(50, 60, 1)};
    EXPECT_EQ(joinMinutiae({}, some).size(), 2u);
    EXPECT_EQ(joinMinutiae(some, {}).size(), 2u);
    EXPECT_TRUE(joinMinutiae({}, {}).empty());
}

} // namespace
} // namespace fpcore::detail
