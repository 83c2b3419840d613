// The public matcher: a probe prepared once, compared with candidates view by view.
#include "fpcore/fpcore.h"

#include "match/structures.h"

#include <algorithm>

namespace fpcore {

struct Matcher::Impl {
    std::vector<detail::Prepared> views;
};

Matcher::Matcher(const Record& probe) : impl_(std::make_unique<Impl>()) {
    for (const View& v : probe.views)
        impl_->views.push_back(detail::prepare(v, probe.ppi, true));
}

Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

struct PreparedRecord::Impl {
    std::vector<detail::Prepared> views;
};

PreparedRecord::PreparedRecord(const Record& candidate) : impl_(std::make_unique<Impl>()) {
    impl_->views.reserve(candidate.views.size());
    for (const View& v : candidate.views)
        impl_->views.push_back(detail::prepare(v, candidate.ppi, false));
}

PreparedRecord::~PreparedRecord() = default;
PreparedRecord::PreparedRecord(PreparedRecord&&) noexcept = default;
PreparedRecord& PreparedRecord::operator=(PreparedRecord&&) noexcept = default;

PreparedRecord prepare(const Record& candidate) {
    return PreparedRecord(candidate);
}

double Matcher::score(const Record& candidate) const {
    if (!impl_)
        return 0.0;
    double best = 0.0;
    for (const View& v : candidate.views) {
        detail::Prepared c = detail::prepare(v, candidate.ppi, false);
        for (const detail::Prepared& p : impl_->views)
            best = std::max(best, detail::compareViews(p, c));
    }
    return best;
}

double Matcher::score(const PreparedRecord& candidate) const {
    if (!impl_ || !candidate.impl_)
        return 0.0;
    double best = 0.0;
    for (const detail::Prepared& c : candidate.impl_->views)
        for (const detail::Prepared& p : impl_->views)
            best = std::max(best, detail::compareViews(p, c));
    return best;
}

std::vector<double> Matcher::viewScores(const PreparedRecord& candidate) const {
    std::vector<double> out;
    if (!impl_ || !candidate.impl_)
        return out;
    for (const detail::Prepared& c : candidate.impl_->views) {
        double best = 0.0;
        for (const detail::Prepared& p : impl_->views)
            best = std::max(best, detail::compareViews(p, c));
        out.push_back(best);
    }
    return out;
}

double score(const Record& probe, const Record& candidate) {
    return Matcher(probe).score(candidate);
}

// Derived on the benchmark sets (docs/engine.md) from every impostor they give: the
// highest of 201,600 single-touch impostor scores is 11.4 and of 22,205 probe-against-
// template scores 10.3; exponential fits to the top 1% put a false match rate of 1e-5
// at 11.3 and 12.5 respectively, and 5.3e-6 for templates at 13.
double matchThreshold() {
    return 13.0;
}

} // namespace fpcore
