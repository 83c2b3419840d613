// Enrollment: the impressions of one finger become the views of one template, but
// only when they match each other. Every impression must be usable and the
// impressions must form one connected group under the decision threshold, so two
// fingers' impressions can never end up in one template.
#include "fpcore/fpcore.h"

#include <numeric>

namespace fpcore {

EnrollResult enroll(const std::vector<Record>& impressions, int fingerPosition) {
    EnrollResult result;
    if (fingerPosition < 0 || fingerPosition > 10) {
        result.reason = "finger position out of range";
        return result;
    }
    if (impressions.empty()) {
        result.reason = "no impressions";
        return result;
    }
    if (impressions.size() > 15) {
        result.reason = "too many impressions";
        return result;
    }
    for (std::size_t i = 0; i < impressions.size(); ++i)
        if (impressions[i].views.size() != 1 || !isUsable(impressions[i])) {
            result.reason = "impression " + std::to_string(i + 1) + " has too few features";
            return result;
        }
    // Union-find over the pairs that match.
    const std::size_t n = impressions.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](std::size_t k) {
        while (parent[k] != k)
            k = parent[k] = parent[parent[k]];
        return k;
    };
    std::vector<int> matches(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        Matcher m(impressions[i]);
        for (std::size_t j = i + 1; j < n; ++j)
            if (m.score(impressions[j]) >= matchThreshold()) {
                parent[find(i)] = find(j);
                ++matches[i];
                ++matches[j];
            }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (n > 1 && matches[i] == 0) {
            result.reason = "impression " + std::to_string(i + 1) + " does not match the others";
            return result;
        }
    for (std::size_t i = 1; i < n; ++i)
        if (find(i) != find(0)) {
            result.reason = "the impressions do not all come from the same finger";
            return result;
        }
    Record& t = result.templ;
    t.width = impressions[0].width;
    t.height = impressions[0].height;
    t.ppi = impressions[0].ppi;
    for (std::size_t i = 0; i < n; ++i) {
        View v = impressions[i].views.front();
        v.fingerPosition = fingerPosition;
        v.viewNumber = static_cast<int>(i);
        v.consolidated = false; // the impressions' own views, touches all
        t.views.push_back(std::move(v));
    }
    result.ok = true;
    return result;
}

} // namespace fpcore
