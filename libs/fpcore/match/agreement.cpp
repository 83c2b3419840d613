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
    std::vector<char> placed(n, 0);
    std::vector<int> best;
    for (std::size_t start = 0; start < n; ++start) {
        if (placed[start])
            continue;
        std::vector<int> members{static_cast<int>(start)};
        placed[start] = 1;
        // Grown until no touch joins: a corroborated touch may join only once a
        // second member it agrees with is in.
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t j = 0; j < n; ++j) {
                if (placed[j])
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
                    placed[j] = 1;
                    grew = true;
                }
            }
        }
        if (members.size() > best.size()) {
            std::sort(members.begin(), members.end());
            best = std::move(members);
        }
    }
    return best;
}

} // namespace fpcore::detail
