// Enrollment: the impressions of one finger become the views of one template, but
// only when they match each other. Every impression must be usable and the
// impressions must form one connected group under the decision threshold, so two
// fingers' impressions can never end up in one template.
#include "fpcore/fpcore.h"

#include <numeric>
#include <string>

namespace fpcore {

namespace {

// Why the impressions cannot make a template before any is compared, or nothing.
std::string refusal(const std::vector<Record>& impressions, int fingerPosition) {
    if (fingerPosition < 0 || fingerPosition > 10)
        return "finger position out of range";
    if (impressions.empty())
        return "no impressions";
    if (impressions.size() > 15)
        return "too many impressions";
    for (std::size_t i = 0; i < impressions.size(); ++i)
        if (impressions[i].views.size() != 1 || !isUsable(impressions[i]))
            return "impression " + std::to_string(i + 1) + " has too few features";
    return {};
}

// Why the impressions do not form one group of matching pairs under the decision
// threshold (union-find over the pairs that match), or nothing.
std::string disagreement(const std::vector<Record>& impressions) {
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
        if (n > 1 && matches[i] == 0)
            return "impression " + std::to_string(i + 1) + " does not match the others";
    for (std::size_t i = 1; i < n; ++i)
        if (find(i) != find(0))
            return "the impressions do not all come from the same finger";
    return {};
}

// The template of the impressions' views, in their order, at `fingerPosition`.
Record templateOf(const std::vector<Record>& impressions, int fingerPosition) {
    Record t;
    t.width = impressions[0].width;
    t.height = impressions[0].height;
    t.ppi = impressions[0].ppi;
    for (std::size_t i = 0; i < impressions.size(); ++i) {
        View v = impressions[i].views.front();
        v.fingerPosition = fingerPosition;
        v.viewNumber = static_cast<int>(i);
        v.consolidated = false; // the impressions' own views, touches all
        t.views.push_back(std::move(v));
    }
    return t;
}

} // namespace

EnrollResult enroll(const std::vector<Record>& impressions, int fingerPosition) {
    EnrollResult result;
    result.reason = refusal(impressions, fingerPosition);
    if (result.reason.empty())
        result.reason = disagreement(impressions);
    if (!result.reason.empty())
        return result;
    result.templ = templateOf(impressions, fingerPosition);
    result.ok = true;
    return result;
}

} // namespace fpcore
