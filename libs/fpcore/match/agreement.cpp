#include "match/agreement.h"

#include <algorithm>
#include <cstddef>

namespace fpcore::detail {

std::vector<int> agreeingGroup(const std::vector<std::vector<double>>& scores, double threshold,
                               double corroboration) {
    const std::size_t n = scores.size();
    auto score = [&scores](std::size_t i, std::size_t j) {
        return std::max(scores[i][j], scores[j][i]);
    };
    std::vector<int> best;
    // Every touch's group is grown over all touches, even those an earlier group took:
    // a touch that joins two groups joins them into one. Taking it away from the later
    // group would leave two groups of one finger, each too small, where one is whole.
    std::vector<char> in(n);
    for (std::size_t start = 0; start < n; ++start) {
        std::fill(in.begin(), in.end(), 0);
        std::vector<int> members{static_cast<int>(start)};
        in[start] = 1;
        // Grown until no touch joins: a corroborated touch may join only once a
        // second member it agrees with is in.
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t j = 0; j < n; ++j) {
                if (in[j])
                    continue;
                int corroborating = 0;
                bool matches = false;
                for (int m : members) {
                    const double s = score(static_cast<std::size_t>(m), j);
                    matches = matches || s >= threshold;
                    corroborating += s >= corroboration;
                }
                if (matches || corroborating >= 2) {
                    members.push_back(static_cast<int>(j));
                    in[j] = 1;
                    grew = true;
                }
            }
        }
        std::sort(members.begin(), members.end());
        // Larger wins; of one size, the group holding the earliest touches.
        if (members.size() > best.size() || (members.size() == best.size() && members < best))
            best = std::move(members);
    }
    return best;
}

} // namespace fpcore::detail
