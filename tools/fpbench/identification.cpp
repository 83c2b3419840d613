/*
 * Turns search rows, which hold one probe's scores against a store, into identification error
 * rates. The rates are first counted on the store as it is, then computed for other store sizes
 * from the probes' own scores and a function giving a stranger's chance to reach a score. Both
 * ways cover two decisions: the first template at the verification threshold and the best one at a
 * threshold that depends on the store size.
 */
#include "identification.h"
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <sstream>

namespace fpbench {

namespace {

// Each probe's score against its own finger's template.
std::vector<double> ownScores(const std::vector<SearchRow>& rows) {
    std::vector<double> own;
    own.reserve(rows.size());
    for (const SearchRow& row : rows)
        own.push_back(row.scores[row.own]);
    return own;
}

// The template a search names: the first in the store's order at `threshold`, or the
// best of the store when it reaches `threshold`. `skip` leaves one template out.
std::optional<std::size_t> named(const std::vector<double>& scores, double threshold, bool best,
                                 std::optional<std::size_t> skip = std::nullopt) {
    // NaN needs its own test, since NaN < threshold is false and a skipped template would pass as
    // a match. On equal scores the earlier template stays.
    std::optional<std::size_t> found;
    for (std::size_t t = 0; t < scores.size(); ++t) {
        if (t == skip || std::isnan(scores[t]) || scores[t] < threshold)
            continue;
        if (!best)
            return t;
        if (!found || scores[t] > scores[*found])
            found = t;
    }
    return found;
}

IdentificationRates observe(const std::vector<SearchRow>& rows, double threshold, bool best) {
    IdentificationRates r;
    r.threshold = threshold;
    if (rows.empty())
        return r;
    for (const SearchRow& row : rows) {
        // An empty result also differs from row.own, so fnir counts both naming nobody and naming
        // another finger; wrongFinger counts only the latter. With scores 30, NaN, 50, own 0 and
        // threshold 40, template 2 is named and both rise. The search without the own template
        // stands for a person who is not enrolled, and here raises fpir too.
        const auto n = named(row.scores, threshold, best);
        r.fnir += n != row.own;
        r.wrongFinger += n && n != row.own;
        r.fpir += named(row.scores, threshold, best, row.own).has_value();
    }
    const auto count = static_cast<double>(rows.size());
    r.fnir /= count;
    r.wrongFinger /= count;
    r.fpir /= count;
    return r;
}

// (1 - p)^n without losing a small p.
double noneOf(double p, double n) {
    // For p = 1e-9 and n = 1000 this gives about 0.999999; forming 1 - p first would round away
    // digits of p.
    return std::exp(n * std::log1p(-std::min(p, 1.0 - 1e-300)));
}

// A store of `templates`: the probe's own template, scoring `own`, and templates - 1
// strangers, each reaching a score s with the chance tail(s).
IdentificationRates extrapolate(const std::vector<double>& own, long templates, double threshold,
                                bool best, const StrangerTail& tail) {
    IdentificationRates r;
    r.threshold = threshold;
    if (own.empty() || templates < 1)
        return r;
    const double strangers = static_cast<double>(templates - 1);
    // Example for the series below: with 3 templates and a chance of 0.1, the mean of 1, 0.9 and
    // 0.81 is 0.9033, and the closed form gives (1 - 0.729) / 0.3, the same. A chance of 0 would
    // divide by zero and is answered with 1.
    const double atThreshold = tail(threshold);
    // First match: the own template listed after k of the strangers, k = 0 .. strangers
    // with equal chance; one of those k passing is named instead. The mean over k of
    // (1 - p)^k, a geometric series.
    const double ownFirst =
        atThreshold > 0 ? (1 - noneOf(atThreshold, strangers + 1)) / ((strangers + 1) * atThreshold)
                        : 1.0;
    double found = 0, wrong = 0;
    for (double g : own) {
        const double someStranger = 1 - noneOf(atThreshold, strangers);
        // An own template below the threshold cannot be named, so any stranger that passes makes a
        // wrong finger. Otherwise somebody is named for certain, and what is not the own template
        // is wrong.
        if (g < threshold) {
            wrong += someStranger;
            continue;
        }
        // Best: named unless a stranger scores above the own template.
        const double ownNamed = best ? noneOf(tail(g), strangers) : ownFirst;
        found += ownNamed;
        wrong += 1 - ownNamed;
    }
    const auto count = static_cast<double>(own.size());
    r.fnir = 1 - found / count;
    r.wrongFinger = wrong / count;
    // Here the person is not in the store, so all templates are strangers, one more than above.
    r.fpir = 1 - noneOf(atThreshold, static_cast<double>(templates));
    return r;
}

void ratesJson(std::ostringstream& o, const IdentificationRates& r) {
    o << "{\"threshold\": " << r.threshold << ", \"fnir\": " << r.fnir
      << ", \"wrong_finger\": " << r.wrongFinger << ", \"fpir\": " << r.fpir << "}";
}

// Writes two members without enclosing braces, so that callers can place them beside other members
// of an object.
void decisionsJson(std::ostringstream& o, const Decisions& d) {
    o << "\"first_match\": ";
    ratesJson(o, d.firstMatch);
    o << ", \"best\": ";
    ratesJson(o, d.best);
}

} // namespace

Identification identify(const std::vector<SearchRow>& rows, double verifyThreshold,
                        const SearchThreshold& searchThreshold, const StrangerTail& tail,
                        const std::vector<long>& sizes) {
    Identification id;
    id.probes = static_cast<long>(rows.size());
    // Takes the store size from the first row; the rows must have equal lengths.
    id.storeTemplates = rows.empty() ? 0 : static_cast<long>(rows.front().scores.size());
    id.observed.firstMatch = observe(rows, verifyThreshold, false);
    id.observed.best =
        observe(rows, searchThreshold(static_cast<std::size_t>(id.storeTemplates)), true);
    const std::vector<double> own = ownScores(rows);
    for (long n : sizes) {
        Identification::AtSize at;
        at.templates = n;
        at.decisions.firstMatch = extrapolate(own, n, verifyThreshold, false, tail);
        at.decisions.best =
            extrapolate(own, n, searchThreshold(static_cast<std::size_t>(n)), true, tail);
        id.extrapolated.push_back(at);
    }
    return id;
}

std::vector<CurvePoint> thresholdCurve(const std::vector<double>& genuine,
                                       const std::vector<SearchRow>& rows,
                                       const SearchThreshold& searchThreshold,
                                       const std::vector<long>& sizes) {
    // Scores from the search rows stand beside the given genuine scores at the same threshold, so
    // the gap between the two shares shows what searching costs.
    const std::vector<double> searched = ownScores(rows);
    std::vector<CurvePoint> curve;
    for (long n : sizes) {
        CurvePoint p;
        p.templates = n;
        p.threshold = searchThreshold(static_cast<std::size_t>(n));
        p.fnmr = shareBelow(genuine, p.threshold);
        p.fnmrAsSearched = shareBelow(searched, p.threshold);
        curve.push_back(p);
    }
    return curve;
}

std::string identificationJson(const Identification& id, const std::vector<CurvePoint>& curve) {
    std::ostringstream o;
    o.precision(6);
    o << "{\"probes\": " << id.probes << ", \"store_templates\": " << id.storeTemplates << ", ";
    decisionsJson(o, id.observed);
    for (const Identification::AtSize& at : id.extrapolated) {
        // The store size becomes part of the key, as in "at_1000", so sizes should not repeat.
        o << ", \"at_" << at.templates << "\": {";
        decisionsJson(o, at.decisions);
        o << "}";
    }
    o << ", \"threshold_curve\": [";
    for (std::size_t k = 0; k < curve.size(); ++k)
        o << (k ? ", " : "") << "{\"templates\": " << curve[k].templates
          << ", \"threshold\": " << curve[k].threshold << ", \"template_fnmr\": " << curve[k].fnmr
          << ", \"template_fnmr_as_searched\": " << curve[k].fnmrAsSearched << "}";
    o << "]}";
    return o.str();
}

} // namespace fpbench
