// The public matcher: a probe prepared once, compared with candidates view by view.
#include "fpcore/fpcore.h"

#include "match/prefilter.h"
#include "match/structures.h"

#include <algorithm>
#include <array>
#include <optional>

namespace fpcore {

struct Matcher::Impl {
    std::vector<detail::Prepared> views;
    std::vector<detail::ScreenTable> screens; // the first stage, one per view
};

Matcher::Matcher(const Record& probe) : impl_(std::make_unique<Impl>()) {
    for (const View& v : probe.views) {
        impl_->views.push_back(detail::prepare(v, probe.ppi, true));
        impl_->screens.push_back(detail::screenTable(impl_->views.back()));
    }
}

Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

struct PreparedRecord::Impl {
    std::vector<detail::Prepared> views;
    std::size_t consolidated = 0; // consolidatedView() of the record
};

namespace {

// Candidate view `v` prepared for comparison, told whether it is the record's
// consolidated view (consolidatedView()).
detail::Prepared preparedView(const Record& candidate, std::size_t v, std::size_t consolidated) {
    detail::Prepared p = detail::prepare(candidate.views[v], candidate.ppi, false);
    p.consolidated = v == consolidated;
    return p;
}

} // namespace

PreparedRecord::PreparedRecord(const Record& candidate) : impl_(std::make_unique<Impl>()) {
    impl_->consolidated = consolidatedView(candidate);
    impl_->views.reserve(candidate.views.size());
    for (std::size_t v = 0; v < candidate.views.size(); ++v)
        impl_->views.push_back(preparedView(candidate, v, impl_->consolidated));
}

PreparedRecord::~PreparedRecord() = default;
PreparedRecord::PreparedRecord(PreparedRecord&&) noexcept = default;
PreparedRecord& PreparedRecord::operator=(PreparedRecord&&) noexcept = default;

PreparedRecord prepare(const Record& candidate) {
    return PreparedRecord(candidate);
}

std::size_t consolidatedView(const Record& r) {
    const std::size_t n = r.views.size();
    // A view alone is the record's only view, whatever it says of itself.
    if (n < 2)
        return n;
    for (std::size_t v = n; v-- > 0;)
        if (r.views[v].consolidated)
            return v;
    // Templates written before views were marked: enrollment put the consolidated view
    // last, and it mostly holds at least 1.5 times the minutiae of every touch (not where
    // the touches overlap closely, which is why views are marked now).
    if (n < 3)
        return n;
    auto count = [&r](std::size_t v) {
        return std::min(r.views[v].minutiae.size(), detail::kScreenPoints);
    };
    for (std::size_t v = 0; v + 1 < n; ++v)
        if (2 * count(n - 1) < 3 * count(v))
            return n;
    return n - 1;
}

namespace {

// A template's score from its views' scores: its best view, or, when two of its touch
// views agree with the probe, the weaker of them times kTwoViews. A stranger almost
// never agrees with two touches of one finger at once (one of the benchmark's 22,805
// impostor template comparisons has two touch views above 10.1), while a genuine touch
// that shares little with each touch often does. The consolidated view holds the touches'
// minutiae, so its agreement is no second opinion.
constexpr double kTwoViews = 1.2;

// Gathers a template's view scores as they come, so a comparison keeps no list of them.
class TemplateScore {
public:
    explicit TemplateScore(std::size_t consolidated) : consolidated_(consolidated) {}
    void add(std::size_t view, double score) {
        best_ = std::max(best_, score);
        if (view == consolidated_)
            return;
        if (score > first_) {
            second_ = first_;
            first_ = score;
        } else if (score > second_) {
            second_ = score;
        }
    }
    double value() const { return std::max(best_, kTwoViews * second_); }

private:
    std::size_t consolidated_;
    double best_ = 0.0, first_ = 0.0, second_ = 0.0;
};

} // namespace

double Matcher::score(const Record& candidate) const {
    return score(candidate, {});
}

double Matcher::score(const Record& candidate, const MatchSink& sink) const {
    if (!impl_)
        return 0.0;
    const std::size_t consolidated = consolidatedView(candidate);
    TemplateScore total(consolidated);
    detail::Correspondence found;
    for (std::size_t c = 0; c < candidate.views.size(); ++c) {
        const detail::Prepared cand = preparedView(candidate, c, consolidated);
        double view = 0.0;
        for (std::size_t p = 0; p < impl_->views.size(); ++p) {
            const detail::Prepared& probe = impl_->views[p];
            const double score = detail::compareViews(probe, cand, sink ? &found : nullptr);
            view = std::max(view, score);
            if (!sink)
                continue;
            MatchTrace trace;
            trace.probeView = p;
            trace.candidateView = c;
            trace.score = score;
            for (const auto& [i, j] : found.pairs)
                trace.pairs.push_back({probe.origin(i), cand.origin(j)});
            trace.pairingScore = found.pairing;
            trace.pairWeight = found.weight;
            trace.probeInside = found.probeInside;
            trace.candidateInside = found.candidateInside;
            trace.descriptorSimilarity = found.descriptors;
            trace.descriptorsAligned = found.descriptorsAligned;
            sink(trace);
        }
        total.add(c, view);
    }
    return total.value();
}

namespace {

// The best score of the probe's views against one candidate view.
double viewScore(const std::vector<detail::Prepared>& probe, const detail::Prepared& candidate) {
    double best = 0.0;
    for (const detail::Prepared& p : probe)
        best = std::max(best, detail::compareViews(p, candidate));
    return best;
}

// A template's score over the views of `n` that `views` flags, each scored by
// `scoreView(v)`: the lead view first, and the others only when it reaches the lead
// score.
template <typename ScoreView>
double scoreFlagged(std::size_t n, std::size_t consolidated, const std::vector<char>& views,
                    std::size_t* compared, ScoreView scoreView) {
    TemplateScore total(consolidated);
    std::size_t count = 0;
    n = std::min(n, views.size());
    const std::size_t lead = static_cast<std::size_t>(
        std::find(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(n),
                  Matcher::kLeadView) -
        views.begin());
    bool others = true;
    if (lead < n) {
        const double s = scoreView(lead);
        total.add(lead, s);
        ++count;
        others = s >= detail::kScreenLeadScore;
    }
    for (std::size_t v = 0; v < n && others; ++v)
        if (views[v] && v != lead) {
            total.add(v, scoreView(v));
            ++count;
        }
    if (compared)
        *compared = count;
    return total.value();
}

} // namespace

double Matcher::score(const PreparedRecord& candidate) const {
    if (!impl_ || !candidate.impl_)
        return 0.0;
    const std::vector<detail::Prepared>& views = candidate.impl_->views;
    TemplateScore total(candidate.impl_->consolidated);
    for (std::size_t c = 0; c < views.size(); ++c)
        total.add(c, viewScore(impl_->views, views[c]));
    return total.value();
}

std::vector<double> Matcher::viewScores(const PreparedRecord& candidate) const {
    std::vector<double> out;
    if (!impl_ || !candidate.impl_)
        return out;
    for (const detail::Prepared& c : candidate.impl_->views)
        out.push_back(viewScore(impl_->views, c));
    return out;
}

namespace {

// A summarised view's codes and points; nothing when the summary does not hold them (so
// even a summary nobody checked cannot make the first stage read outside it).
std::optional<detail::ScreenView> summarisedView(ScreenSummaryRef summary, std::size_t view) {
    if (view >= summary.viewEnds.size() || summary.pointEnds.size() != summary.viewEnds.size())
        return std::nullopt;
    const std::size_t first = view == 0 ? 0 : summary.viewEnds[view - 1];
    const std::size_t last = summary.viewEnds[view];
    const std::size_t firstPoint = view == 0 ? 0 : summary.pointEnds[view - 1];
    const std::size_t lastPoint = summary.pointEnds[view];
    if (last < first || last > summary.codes.size() || lastPoint < firstPoint ||
        lastPoint > summary.points.size())
        return std::nullopt;
    return detail::ScreenView{summary.points.data() + firstPoint, lastPoint - firstPoint,
                              summary.codes.data() + first, last - first};
}

} // namespace

int Matcher::screenValue(ScreenSummaryRef summary, std::size_t view) const {
    const auto v = summarisedView(summary, view);
    if (!impl_ || !v)
        return 0;
    int best = 0;
    for (const detail::ScreenTable& t : impl_->screens)
        best = std::max(best, detail::screenValue(t, *v));
    return best;
}

double Matcher::screenStrength(ScreenSummaryRef summary, std::size_t view) const {
    const auto v = summarisedView(summary, view);
    if (!impl_ || !v)
        return 0.0;
    double best = 0.0;
    for (const detail::ScreenTable& t : impl_->screens) {
        std::size_t bin = 0;
        if (detail::screenValue(t, *v, &bin) > 0)
            best = std::max(best, detail::screenStrength(detail::screenPairs(t, *v, bin),
                                                         v->pointCount, t.pointCount));
    }
    return best;
}

struct Matcher::Screening {
    struct Found {
        int value = 0;
        std::size_t bin = 0;
        std::size_t fitsFrom = 0, fitsTo = 0; // in `fits`
    };
    struct Screened {
        int value = 0;
        double bound = 0.0, strength = 0.0;
    };
    std::vector<Found> found;
    std::vector<std::optional<detail::ScreenView>> views;
    std::vector<Screened> s;
    std::size_t consolidated = 0; // index, or s.size() when none
    std::size_t gateViews = 0;    // the views the template gate counts

    // Ready for the views of `summary` against `tables` probe tables.
    void start(ScreenSummaryRef summary, std::size_t tables) {
        const std::size_t n = summary.viewEnds.size();
        found.assign(n * tables, {});
        s.assign(n, {});
        views.resize(n);
        for (std::size_t v = 0; v < n; ++v)
            views[v] = summarisedView(summary, v);
        // A template's consolidated view holds about twice the minutiae of any touch, so
        // it meets a probe's edges by chance about twice as often: it costs the first
        // stage a third of its time and, counted in the template gate, lets more
        // strangers' templates through while adding nothing a genuine template's touches
        // do not show (docs/engine-experiments.md).
        consolidated = std::min<std::size_t>(summary.consolidated, n);
        gateViews = consolidated < n ? n - 1 : n;
    }

    // View `v`'s screen values against every probe table, what they found recorded in
    // `fits`, and the bound on its strength they allow.
    void screenView(const std::vector<detail::ScreenTable>& screens, std::size_t v,
                    detail::ScreenFits& fits) {
        if (!views[v])
            return;
        for (std::size_t t = 0; t < screens.size(); ++t) {
            Found& f = found[v * screens.size() + t];
            f.fitsFrom = fits.size();
            f.value = detail::screenValue(screens[t], *views[v], &f.bin, &fits);
            f.fitsTo = fits.size();
            s[v].value = std::max(s[v].value, f.value);
            s[v].bound = std::max(s[v].bound, detail::screenStrength(f.value, views[v]->pointCount,
                                                                     screens[t].pointCount));
        }
    }

    // View `v`'s strength: the minutiae its screenings' best bins pair, from the fits they
    // recorded.
    void pair(const std::vector<detail::ScreenTable>& screens, std::size_t v,
              const detail::ScreenFits& fits) {
        for (std::size_t t = 0; t < screens.size() && views[v]; ++t) {
            const Found& f = found[v * screens.size() + t];
            if (f.value > 0)
                s[v].strength = std::max(
                    s[v].strength,
                    detail::screenStrength(detail::screenPairs(screens[t], *views[v],
                                                               fits.data() + f.fitsFrom,
                                                               f.fitsTo - f.fitsFrom, f.bin),
                                           views[v]->pointCount, screens[t].pointCount));
        }
    }

    // The two strongest views by `of`, the consolidated one left out, the first of
    // equals first; s.size() where there is none.
    std::array<std::size_t, 2> strongest(double Screened::*of) const {
        const std::size_t none = s.size();
        std::size_t first = none, second = none;
        for (std::size_t v = 0; v < s.size(); ++v) {
            if (v == consolidated)
                continue;
            if (first == none || s[v].*of > s[first].*of) {
                second = first;
                first = v;
            } else if (second == none || s[v].*of > s[second].*of) {
                second = v;
            }
        }
        return {first, second};
    }

    // What the template gate compares: the two strongest views by `of` together; a
    // template of one view counts it twice.
    double twoStrongest(double Screened::*of) const {
        const std::size_t n = s.size();
        const auto [first, second] = strongest(of);
        const double a = first < n ? s[first].*of : 0.0, b = second < n ? s[second].*of : 0.0;
        return a + (gateViews == 1 ? a : b);
    }
};

// Screen values first; a view's strength can be no more than its value's would be if
// every agreeing edge started from a minutia of its own, so most templates are turned
// away before any minutiae are paired. The template gate counts the views other than
// the consolidated one, which is screened only for a template that passes it. Returns
// the gate's sum; with `stopEarly`, 0 as soon as the bounds fall short of the gate.
double Matcher::screenTemplate(ScreenSummaryRef summary, Screening& out, bool stopEarly) const {
    const std::vector<detail::ScreenTable>& screens = impl_->screens;
    out.start(summary, screens.size());
    const std::size_t n = out.s.size();
    // What each screening found, so that pairing minutiae needs no second look.
    thread_local detail::ScreenFits fits;
    fits.clear();
    for (std::size_t v = 0; v < n; ++v)
        if (v != out.consolidated)
            out.screenView(screens, v, fits);
    if (stopEarly && out.twoStrongest(&Screening::Screened::bound) < detail::kScreenTemplateGate)
        return 0.0;
    for (std::size_t v = 0; v < n; ++v)
        if (v != out.consolidated)
            out.pair(screens, v, fits);
    const double gate = out.twoStrongest(&Screening::Screened::strength);
    // Its screen value is all that decides whether it is compared in full.
    if (stopEarly && gate >= detail::kScreenTemplateGate && out.consolidated < n)
        out.screenView(screens, out.consolidated, fits);
    return gate;
}

std::vector<char> Matcher::screen(ScreenSummaryRef summary) const {
    return screen(summary, detail::kScreenViewStrength);
}

std::vector<char> Matcher::screen(ScreenSummaryRef summary, double viewStrength) const {
    const std::size_t n = summary.viewEnds.size();
    std::vector<char> views(n, 0);
    if (!impl_)
        return views;
    thread_local Screening screening;
    if (screenTemplate(summary, screening, true) < detail::kScreenTemplateGate)
        return views;
    // The two strongest touch views are compared whatever their strength, the others
    // only from `viewStrength`; the strongest leads.
    const auto [first, second] = screening.strongest(&Screening::Screened::strength);
    for (std::size_t v = 0; v < n; ++v) {
        const Screening::Screened& view = screening.s[v];
        if (v == screening.consolidated)
            views[v] = view.value >= detail::kScreenConsolidatedGate;
        else
            views[v] = view.value >= detail::kScreenViewGate &&
                       (v == first || v == second || view.strength >= viewStrength);
    }
    if (first < n && views[first])
        views[first] = kLeadView;
    return views;
}

double Matcher::screenGate(ScreenSummaryRef summary) const {
    if (!impl_)
        return 0.0;
    thread_local Screening screening;
    return screenTemplate(summary, screening, false);
}

double Matcher::scoreViews(const Record& candidate, const std::vector<char>& views,
                           std::size_t* compared) const {
    if (!impl_)
        return 0.0;
    const std::size_t consolidated = consolidatedView(candidate);
    return scoreFlagged(candidate.views.size(), consolidated, views, compared, [&](std::size_t v) {
        return viewScore(impl_->views, preparedView(candidate, v, consolidated));
    });
}

double Matcher::scoreViews(const PreparedRecord& candidate, const std::vector<char>& views,
                           std::size_t* compared) const {
    if (!impl_ || !candidate.impl_)
        return 0.0;
    const std::vector<detail::Prepared>& prepared = candidate.impl_->views;
    return scoreFlagged(prepared.size(), candidate.impl_->consolidated, views, compared,
                        [&](std::size_t v) { return viewScore(impl_->views, prepared[v]); });
}

double Matcher::screenedScore(const Record& candidate, ScreenSummaryRef summary) const {
    return scoreViews(candidate, screen(summary));
}

double Matcher::screenedScore(const PreparedRecord& candidate, ScreenSummaryRef summary) const {
    return scoreViews(candidate, screen(summary));
}

double Matcher::screenedScore(const Record& candidate) const {
    return screenedScore(candidate, summarize(candidate));
}

double score(const Record& probe, const Record& candidate) {
    return Matcher(probe).score(candidate);
}

// Read from every impostor comparison at hand (docs/engine.md, `fpbench --impostors`):
// 1.8 million template comparisons of the benchmark sets, FCJ2020's persons and synthetic
// fingers. With the combined extraction their top 1% fits 0.01 exp(-(s - 7.39) / 0.86): a
// false match rate of 1e-5 per template comparison at 13.4, so 13 does not hold it, and
// 4.8e-6 at 14 (the classic extraction's alone: 13.3 and 4.2e-6).
double matchThreshold() {
    return 14.0;
}

double screenLeadScore() {
    return detail::kScreenLeadScore;
}

} // namespace fpcore
