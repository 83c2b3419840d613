// Which touches of an enrollment belong together, on scores given by hand.
#include "match/agreement.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace fpcore::detail {
namespace {

constexpr double kThreshold = 13.0;

// Symmetric scores from (i, j, score) triples; every other pair scores 0.
std::vector<std::vector<double>>
scoresOf(int n, std::initializer_list<std::tuple<int, int, double>> pairs) {
    std::vector<std::vector<double>> s(static_cast<std::size_t>(n),
                                       std::vector<double>(static_cast<std::size_t>(n), 0.0));
    for (const auto& [i, j, v] : pairs)
        s[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
            s[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = v;
    return s;
}

struct Case {
    const char* name;
    int touches;
    std::initializer_list<std::tuple<int, int, double>> scores;
    std::vector<int> group;
};

TEST(Agreement, TouchesJoinByOneMatchOrTwoCorroborations) {
    const Case cases[] = {
        {"chain_of_matches", 4, {{0, 1, 20}, {1, 2, 14}, {2, 3, 13}}, {0, 1, 2, 3}},
        // Touch 2 matches neither alone, but corroborates with both.
        {"two_corroborations_join", 3, {{0, 1, 20}, {0, 2, 11}, {1, 2, kCorroboration}}, {0, 1, 2}},
        {"one_corroboration_does_not",
         3,
         {{0, 1, 20}, {0, 2, 12.9}, {1, 2, kCorroboration - 0.1}},
         {0, 1}},
        // Touch 3 corroborates with 2 only once 2 is in: the group grows until it is whole.
        {"grows_through_a_late_member",
         4,
         {{0, 1, 20}, {0, 2, 11}, {1, 2, 11}, {2, 3, kCorroboration}, {1, 3, kCorroboration}},
         {0, 1, 2, 3}},
        // Touch 2 is in the group of 0 and 1, and corroborates with 3 and 4 of the other
        // group: it joins both, so both are one finger.
        {"a_touch_in_two_groups_joins_them",
         5,
         {{0, 1, 20}, {1, 2, 20}, {3, 4, 20}, {2, 3, kCorroboration}, {2, 4, kCorroboration}},
         {0, 1, 2, 3, 4}},
        // Two unrelated pairs: the one holding the earliest touch wins a tie.
        {"tie_goes_to_the_earliest", 4, {{1, 3, 20}, {0, 2, 15}}, {0, 2}},
        {"larger_group_wins", 5, {{0, 1, 20}, {2, 3, 20}, {3, 4, 20}}, {2, 3, 4}},
        {"one_touch", 1, {}, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agreeingGroup(scoresOf(c.touches, c.scores), kThreshold, kCorroboration), c.group)
            << c.name;
    EXPECT_TRUE(agreeingGroup({}, kThreshold, kCorroboration).empty());
}

// Scores are read both ways: the enrollment scores each new touch against the kept ones.
TEST(Agreement, EitherDirectionCounts) {
    std::vector<std::vector<double>> s(3, std::vector<double>(3, 0.0));
    s[1][0] = 20; // touch 1 against touch 0 only
    s[2][0] = 11;
    s[1][2] = kCorroboration;
    EXPECT_EQ(agreeingGroup(s, kThreshold, kCorroboration), (std::vector<int>{0, 1, 2}));
}

} // namespace
} // namespace fpcore::detail
