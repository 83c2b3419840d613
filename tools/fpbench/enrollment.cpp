/*
 * Enrolls the fingers of all given sets, then compares the impressions left over with the
 * templates and counts errors twice: by full scores and as a search with a first stage decides.
 * Enrollment has to end before the first comparison, because a search row is sized by the final
 * number of templates and a probe refers to its template by index. Templates and probes point into
 * the caller's samples, which must stay in place during the run. Figures gather per set and are
 * added up last; the JSON function turns one such block into text.
 */
#include "enrollment.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

namespace fpbench {

namespace {

struct Enrolled {
    std::size_t set = 0;
    QString finger;
    std::string identity; // whose finger: the same finger seen in two sets has one identity,
                          // two fingers of one person of a set of persons share theirs
    std::unique_ptr<fpcore::PreparedRecord> templ;
    fpcore::ScreenSummary summary;      // the first stage of a search; names the consolidated view
    std::vector<const Sample*> touches; // the touches the template took
};

// Refers to its template by index and not by pointer, since the vector of templates still grows,
// and may move its elements, while probes are being collected.
struct Probe {
    std::size_t set = 0;
    std::size_t enrolled = 0; // index of its own finger's template
    const Sample* sample = nullptr;
};

// Two templates with equal identities are not compared as impostors. The set name in front keeps
// equal finger names of unrelated sets apart. Finger 101 becomes "FVC2000_DB1+2/101" in both twin
// sets when both are given, but "FVC2000_DB1_B/101" when the second is absent. A set of persons is
// keyed by person before the twin rule is looked at.
std::string identityOf(const std::vector<SampleSet>& sets, std::size_t set, const QString& finger) {
    bool db1 = false, db2 = false;
    for (const SampleSet& s : sets) {
        db1 = db1 || s.name == "FVC2000_DB1_B";
        db2 = db2 || s.name == "FVC2000_DB2_B";
    }
    const std::string& name = sets[set].name;
    if (sets[set].persons)
        return name + "/" + personOf(finger).toStdString();
    if (db1 && db2 && (name == "FVC2000_DB1_B" || name == "FVC2000_DB2_B"))
        return "FVC2000_DB1+2/" + finger.toStdString();
    return name + "/" + finger.toStdString();
}

} // namespace

EnrollmentResult runEnrollment(const std::vector<SampleSet>& sets, std::ostream* scores) {
    EnrollmentResult result;
    result.perSet.resize(sets.size());
    std::vector<Enrolled> templates;
    std::vector<Probe> probes;
    const double threshold = fpcore::matchThreshold();

    for (std::size_t si = 0; si < sets.size(); ++si) {
        const std::vector<Sample>& samples = sets[si].samples;
        EnrollmentFigures& f = result.perSet[si];
        // Walks runs of neighbouring samples with the same finger, so a finger's samples must be
        // adjacent; a second run of the same finger would be enrolled and counted again. The loop
        // header has no step: both ways out of the body set first to last.
        for (std::size_t first = 0; first < samples.size();) {
            std::size_t last = first;
            while (last < samples.size() && samples[last].finger == samples[first].finger)
                ++last;
            ++f.fingers;
            fpcore::Enrollment enrollment(0);
            std::size_t k = first;
            for (; k < last && !enrollment.finished(); ++k) {
                const Sample& s = samples[k];
                // An image that failed is still offered, as an empty record, so that the n-th
                // offer stays the n-th impression. The touch numbers read back below are used as
                // offsets from first and would shift if it were skipped.
                auto step = enrollment.offer(s.ok ? s.record : fpcore::Record{});
                f.touchesRefused += step.verdict != fpcore::Enrollment::Verdict::Accepted;
            }
            // A finger without a template adds neither probes nor impostor comparisons; it shows
            // up only in failedToEnroll and touchesRefused, so the miss rate covers enrolled
            // fingers alone.
            if (!enrollment.enrolled()) {
                ++f.failedToEnroll;
                first = last;
                continue;
            }
            const std::vector<int> took = enrollment.templateTouches();
            templates.push_back({si,
                                 samples[first].finger,
                                 identityOf(sets, si, samples[first].finger),
                                 std::make_unique<fpcore::PreparedRecord>(enrollment.templ()),
                                 fpcore::summarize(enrollment.templ()),
                                 {}});
            for (int j : took)
                templates.back().touches.push_back(&samples[first + static_cast<std::size_t>(j)]);
            // Covers the whole run, including impressions not offered because enrollment had
            // finished. With six impressions and took = {0, 2, 3}, the probes are 1, 4 and 5, tied
            // to the template just appended.
            for (std::size_t j = first; j < last; ++j)
                if (std::find(took.begin(), took.end(), static_cast<int>(j - first)) == took.end())
                    probes.push_back({si, templates.size() - 1, &samples[j]});
            first = last;
        }
    }

    for (const Probe& p : probes) {
        EnrollmentFigures& f = result.perSet[p.set];
        ++f.probes;
        // Stays null for a failed image. Such a probe is still counted and scores 0 against the
        // templates it meets, instead of dropping out of the figures.
        std::unique_ptr<fpcore::Matcher> matcher;
        if (p.sample->ok)
            matcher = std::make_unique<fpcore::Matcher>(p.sample->record);
        const std::string& own = templates[p.enrolled].identity;
        // Starts below 0 so that even a score of 0 replaces it. On a tie the earlier template
        // stays the best.
        double bestScore = -1;
        bool bestIsOwn = false;
        // Templates skipped below keep NaN, which tells the search evaluation to pass over them; a
        // 0 would look like a real comparison. The probe's own template is not skipped, so its
        // entry gets a score.
        SearchRow search{std::vector<double>(templates.size(), std::nan("")), p.enrolled};
        for (std::size_t t = 0; t < templates.size(); ++t) {
            const Enrolled& e = templates[t];
            const bool genuine = t == p.enrolled;
            if (!genuine && e.identity == own)
                continue; // the finger in the twin set, or its owner's other finger: neither kind
            std::vector<double> views;
            std::vector<int> screens;
            std::vector<double> strengths;
            double s = 0, screened = 0;
            std::vector<char> through; // the views the search compares in full
            bool any = false;
            if (matcher) {
                // The full scores are taken for all views, also those the first stage rejects,
                // because the gate figures below ask what other gates would have let through.
                views = matcher->viewScores(*e.templ);
                s = matcher->score(*e.templ);
                through = matcher->screen(e.summary);
                std::size_t compared = 0;
                screened = matcher->scoreViews(*e.templ, through, &compared);
                (genuine ? f.screen.genuineViewsPassed : f.screen.impostorViewsPassed) +=
                    static_cast<long>(compared);
                // Builds screens and strengths in step with views, so one index v means the same
                // view in these vectors and in through.
                for (std::size_t v = 0; v < views.size(); ++v) {
                    screens.push_back(matcher->screenValue(e.summary, v));
                    strengths.push_back(matcher->screenStrength(e.summary, v));
                    any = any || through[v];
                    (genuine ? f.screen.genuineViews : f.screen.impostorViews) += 1;
                }
                if (!genuine)
                    f.screen.impostorTemplatesPassed += any;
            }
            // Only a genuine pair that matches in full can be lost by a gate, so only these pairs
            // bound the gates. Non-empty screens also imply that matcher is set, which the code
            // below relies on.
            if (genuine && s >= threshold && !screens.empty()) {
                // The highest view gate under which the views it lets through still
                // match (one view, or two agreeing touch views), by the engine's rule.
                // The consolidated view is decided by its own gate, as the search
                // decides it.
                int matching = 0;
                // The set of views kept changes only at the views' own screen values, so trying
                // those is enough. With screens 12, 30 and 20, gate 30 keeps one view and gate 20
                // keeps two; if 30 fails and 20 matches, the result is 20. It stays 0 when no gate
                // above 0 gives a match.
                for (std::size_t g = 0; g < screens.size(); ++g) {
                    const int gate = screens[g];
                    if (gate <= matching || g == e.summary.consolidated)
                        continue;
                    std::vector<char> kept(screens.size(), 0);
                    for (std::size_t v = 0; v < screens.size(); ++v)
                        kept[v] = v == e.summary.consolidated ? through[v] : screens[v] >= gate;
                    if (matcher->scoreViews(*e.templ, kept) >= threshold)
                        matching = gate;
                }
                const double two = matcher->screenGate(e.summary);
                // Keeps the lowest value over the genuine matches, with a negative gate meaning
                // none seen yet: 40, 25, 30 leaves 40, then 25, then 25. Gate and value must have
                // the same type, as std::min takes a single one; hence matching is an int and two
                // a double.
                auto lower = [](auto& gate, auto value) {
                    gate = gate < 0 ? value : std::min(gate, value);
                };
                lower(f.screen.zeroLossTemplateGate, two);
                lower(f.screen.zeroLossViewGate, matching);
                // The touch views beyond the two strongest: the highest strength gate
                // for them under which the template still matches, when its two
                // strongest touch views (and the consolidated one) are not enough.
                auto matchesFrom = [&](double strength) {
                    return matcher->scoreViews(*e.templ, matcher->screen(e.summary, strength)) >=
                           threshold;
                };
                // An infinite strength gate shuts out the touch views beyond the two strongest. A
                // template that still matches then does not need them and sets no bound.
                if (any && !matchesFrom(std::numeric_limits<double>::infinity())) {
                    std::vector<double> gates = strengths;
                    // Descending order makes the first gate that matches the highest one.
                    // Strengths 5, 9 and 7 are tried as 9, 7, 5, and a first match at 7 records 7.
                    std::sort(gates.rbegin(), gates.rend());
                    double kept = 0;
                    for (double g : gates)
                        if (matchesFrom(g)) {
                            kept = g;
                            break;
                        }
                    lower(f.screen.zeroLossViewStrength, kept);
                }
                // The lead view: the lowest score of one that does not match alone but
                // whose template matches with its other views (they are compared only
                // from the lead score on).
                const auto lead =
                    std::find(through.begin(), through.end(), fpcore::Matcher::kLeadView);
                if (lead != through.end()) {
                    const auto v = static_cast<std::size_t>(lead - through.begin());
                    // Marking the lead view as an ordinary one has the other views compared
                    // whatever the lead scores. If that reaches the threshold while the lead alone
                    // does not, a lead gate above views[v] would lose this match.
                    std::vector<char> all = through;
                    all[v] = fpcore::Matcher::kCompareView;
                    if (views[v] < threshold && matcher->scoreViews(*e.templ, all) >= threshold)
                        lower(f.screen.zeroLossLeadScore, views[v]);
                }
                // The touch views as the search decides them; only a template that
                // passes the template gate has its consolidated view screened at all.
                if (e.summary.consolidated < screens.size() && any) {
                    // Scores the template without its consolidated view. A result below the
                    // threshold means the match hangs on that view, so its gate may not rise above
                    // the screen value recorded here.
                    std::vector<char> others = through;
                    others[e.summary.consolidated] = 0;
                    if (matcher->scoreViews(*e.templ, others) < threshold)
                        lower(f.screen.zeroLossConsolidatedGate, screens[e.summary.consolidated]);
                }
            }
            // The search row gets the score after the first stage, while the genuine and impostor
            // lists below get the full score s. The two kinds must not be mixed up when reading
            // the results.
            search.scores[t] = screened;
            if (genuine)
                f.screen.genuineMisses += screened < threshold;
            else
                f.screen.impostorMatches += screened >= threshold;
            if (genuine) {
                f.genuine.push_back(s);
                f.genuineMisses += s < threshold;
            } else {
                f.impostor.push_back(s);
                ++f.impostorComparisons;
                f.impostorMatches += s >= threshold;
                f.impostorMax = std::max(f.impostorMax, s);
            }
            if (s > bestScore) {
                bestScore = s;
                bestIsOwn = genuine;
            }
            // For a failed image the three value lists are empty, but the words "screen" and
            // "strength" are still written, so a reader of the line can rely on them as
            // separators.
            if (scores) {
                *scores << "enroll " << (genuine ? "g " : "i ") << sets[p.set].name << "/"
                        << p.sample->finger.toStdString() << "_" << p.sample->impression << " "
                        << sets[e.set].name << "/" << e.finger.toStdString() << " " << s;
                for (double v : views)
                    *scores << " " << v;
                *scores << " screen";
                for (int v : screens)
                    *scores << " " << v;
                *scores << " strength";
                for (double v : strengths)
                    *scores << " " << v;
                *scores << "\n";
            }
        }
        // A hit needs the own template to be the best by full score and also to reach the
        // threshold; being the best of a weak field is not enough.
        f.rank1Hits += bestIsOwn && bestScore >= threshold;
        result.searches.push_back(std::move(search));
    }

    // A touch one template took is a stranger to every other finger's template as much as
    // a probe is: with the touches, the tail the threshold is read from rests on twice the
    // impostor scores.
    for (std::size_t own = 0; own < templates.size(); ++own)
        for (const Sample* touch : templates[own].touches) {
            // Built once per touch and used against all strangers.
            const fpcore::Matcher matcher(touch->record);
            for (std::size_t other = 0; other < templates.size(); ++other) {
                const Enrolled& e = templates[other];
                if (other == own || e.identity == templates[own].identity)
                    continue;
                const double s = matcher.score(*e.templ);
                // Kept apart from the per-set figures, so these extra scores change neither the
                // impostor counts nor the rates.
                result.touchImpostor.push_back(s);
                if (!scores)
                    continue;
                *scores << "enroll t " << sets[templates[own].set].name << "/"
                        << touch->finger.toStdString() << "_" << touch->impression << " "
                        << sets[e.set].name << "/" << e.finger.toStdString() << " " << s;
                for (double v : matcher.viewScores(*e.templ))
                    *scores << " " << v;
                *scores << "\n";
            }
        }

    // Adds counts and not rates, so larger sets weigh more: 1 miss in 10 probes and 3 in 90 give 4
    // in 100, or 0.04, where the mean of the two rates would be 0.067.
    EnrollmentFigures& t = result.total;
    for (const EnrollmentFigures& f : result.perSet) {
        t.fingers += f.fingers;
        t.failedToEnroll += f.failedToEnroll;
        t.touchesRefused += f.touchesRefused;
        t.probes += f.probes;
        t.genuineMisses += f.genuineMisses;
        t.impostorComparisons += f.impostorComparisons;
        t.impostorMatches += f.impostorMatches;
        t.rank1Hits += f.rank1Hits;
        t.impostorMax = std::max(t.impostorMax, f.impostorMax);
        t.screen.genuineMisses += f.screen.genuineMisses;
        t.screen.impostorMatches += f.screen.impostorMatches;
        t.screen.genuineViews += f.screen.genuineViews;
        t.screen.genuineViewsPassed += f.screen.genuineViewsPassed;
        t.screen.impostorViews += f.screen.impostorViews;
        t.screen.impostorViewsPassed += f.screen.impostorViewsPassed;
        t.screen.impostorTemplatesPassed += f.screen.impostorTemplatesPassed;
        // A set without a value holds -1 and must be left out, or it would win as the minimum: 30,
        // -1 and 25 give 25.
        auto lowest = [](auto& total, auto set) {
            if (set >= 0)
                total = total < 0 ? set : std::min(total, set);
        };
        lowest(t.screen.zeroLossTemplateGate, f.screen.zeroLossTemplateGate);
        lowest(t.screen.zeroLossViewGate, f.screen.zeroLossViewGate);
        lowest(t.screen.zeroLossConsolidatedGate, f.screen.zeroLossConsolidatedGate);
        lowest(t.screen.zeroLossViewStrength, f.screen.zeroLossViewStrength);
        lowest(t.screen.zeroLossLeadScore, f.screen.zeroLossLeadScore);
        // Scores are appended set by set, in the order of the sets given.
        t.genuine.insert(t.genuine.end(), f.genuine.begin(), f.genuine.end());
        t.impostor.insert(t.impostor.end(), f.impostor.begin(), f.impostor.end());
    }
    return result;
}

// Rates with a zero denominator are printed as 0, and zero-loss values without a bound as -1, so a
// reader has to check the counts before trusting a 0. The pair in zero_loss_gates is the template
// gate, then the view gate.
std::string enrollmentJson(const EnrollmentFigures& f) {
    std::ostringstream o;
    o.precision(6);
    o << "{\"fingers\": " << f.fingers << ", \"failed_to_enroll\": " << f.failedToEnroll
      << ", \"touches_refused\": " << f.touchesRefused << ", \"probes\": " << f.probes
      << ", \"fnmr_at_threshold\": " << f.fnmrAtThreshold()
      << ", \"impostor_comparisons\": " << f.impostorComparisons
      << ", \"fmr_at_threshold\": " << f.fmrAtThreshold() << ", \"rank1\": " << f.rank1()
      << ", \"impostor_max\": " << f.impostorMax
      << ", \"first_stage\": {\"fnmr_at_threshold\": " << f.screen.fnmrAtThreshold(f.probes)
      << ", \"fmr_at_threshold\": " << f.screen.fmrAtThreshold(f.impostorComparisons)
      << ", \"impostor_templates_passed\": "
      << (f.impostorComparisons ? double(f.screen.impostorTemplatesPassed) / f.impostorComparisons
                                : 0)
      << ", \"impostor_views_passed\": " << f.screen.impostorPassRate()
      << ", \"genuine_views_passed\": " << f.screen.genuinePassRate() << ", \"zero_loss_gates\": ["
      << f.screen.zeroLossTemplateGate << ", " << f.screen.zeroLossViewGate
      << "], \"zero_loss_consolidated_gate\": " << f.screen.zeroLossConsolidatedGate
      << ", \"zero_loss_view_strength\": " << f.screen.zeroLossViewStrength
      << ", \"zero_loss_lead_score\": " << f.screen.zeroLossLeadScore << "}}";
    return o.str();
}

} // namespace fpbench
