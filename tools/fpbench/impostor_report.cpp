/*
 * Writes a finished census to standard output, as one JSON object or as text tables. Both forms
 * start from the same pooling step, which joins the impostor scores of the separate kinds, fits
 * the tails of the joined scores and judges the threshold by the template fit, so the two reports
 * agree on the verdict. The figures per kind are then fitted from that kind's own impostors
 * against the genuine scores shared by all kinds. The census itself is only read.
 */
#include "impostor_census.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

namespace fpbench {

namespace {

// The whole scores whose impostor counts are listed, around where thresholds lie.
constexpr int kCountFrom = 8, kCountTo = 16;

// Quotes the text and puts a backslash before a quote or a backslash, so a\b is written as "a\\b";
// other bytes are copied unchanged.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The comparison includes the score itself, as a print matches at or above the threshold: of 11.9,
// 12 and 12.4, two count at 12.
long atOrAbove(const std::vector<double>& v, double t) {
    return std::count_if(v.begin(), v.end(), [t](double s) { return s >= t; });
}

// An empty list gives 0, since max_element would return the end iterator, which must not be
// dereferenced; a kind without comparisons thus shows 0.
double highest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The figures both reports give.
struct Pooled {
    std::vector<double> single, templ;
    // Empty when tailFit finds no fit; the reports then leave out the row or write that there is
    // none.
    std::optional<TailFit> singleTail, templateTail;
    double derived = 0; // the lowest whole score the template tail's fit allows (0 without one)
    bool holds = false; // the threshold holds the rate by that fit
};

// The kinds are joined before fitting, because the tail of all impostors together cannot be had
// from the separate fits. The scores are copied, so the census keeps its own lists for the figures
// per kind.
Pooled pool(const CensusResult& r) {
    Pooled p;
    for (const CensusResult::Kind& k : r.kinds) {
        p.single.insert(p.single.end(), k.single.begin(), k.single.end());
        p.templ.insert(p.templ.end(), k.templ.begin(), k.templ.end());
    }
    p.singleTail = tailFit(p.single, r.singleGenuine, r.threshold);
    p.templateTail = tailFit(p.templ, r.templateGenuine, r.threshold);
    // The 0 only marks a missing fit; both reports look at templateTail before they print this
    // figure.
    p.derived = p.templateTail ? thresholdFromFit(*p.templateTail, r.rate) : 0;
    // Without a fit this is false, so too few scores never count as evidence that the threshold
    // holds.
    p.holds = p.templateTail && p.templateTail->fittedFmrAtThreshold <= r.rate;
    return p;
}

} // namespace

void printCensusJson(const CensusResult& r) {
    const Pooled p = pool(r);
    const double threshold = r.threshold;
    std::ostringstream j;
    j.precision(6);
    j << "{\"extractor\": " << jsonString(r.extractor) << ", \"threshold\": " << threshold
      << ", \"rate\": " << r.rate << ", \"prints\": " << r.prints
      << ", \"extraction_failures\": " << r.failures << ", \"templates\": " << r.enrolled
      << ", \"fingers\": " << r.fingers << ", \"kinds\": {";
    // The position in the array is the enumerator's value, so the order of ImpostorKind decides
    // which name goes with which scores.
    for (std::size_t k = 0; k < kImpostorKinds; ++k) {
        const CensusResult::Kind& c = r.kinds[k];
        j << (k ? ", " : "") << jsonString(kindName(static_cast<ImpostorKind>(k)))
          << ": {\"single\": " << c.single.size()
          << ", \"single_at_threshold\": " << atOrAbove(c.single, threshold)
          << ", \"single_max\": " << highest(c.single) << ", \"templates\": " << c.templ.size()
          << ", \"templates_at_threshold\": " << atOrAbove(c.templ, threshold)
          << ", \"templates_max\": " << highest(c.templ)
          << ", \"single_tail\": " << tailJson(tailFit(c.single, r.singleGenuine, threshold))
          << ", \"template_tail\": " << tailJson(tailFit(c.templ, r.templateGenuine, threshold))
          << "}";
    }
    // Builds an object keyed by whole scores, each count including those above it, so the figures
    // can only fall or stay level from one key to the next.
    auto counts = [&](const std::vector<double>& v) {
        std::ostringstream c;
        c << "{";
        for (int t = kCountFrom; t <= kCountTo; ++t)
            c << (t > kCountFrom ? ", " : "") << "\"" << t << "\": " << atOrAbove(v, t);
        return c.str() + "}";
    };
    j << "}, \"single\": {\"impostors\": " << p.single.size()
      << ", \"at_or_above\": " << counts(p.single) << ", \"genuine\": " << r.singleGenuine.size()
      << ", \"tail\": " << tailJson(p.singleTail)
      << "}, \"template\": {\"impostors\": " << p.templ.size()
      << ", \"at_or_above\": " << counts(p.templ) << ", \"genuine\": " << r.templateGenuine.size()
      << ", \"tail\": " << tailJson(p.templateTail) << "}, \"threshold_from_fit\": ";
    // Null keeps a missing fit apart from a threshold of 0.
    if (p.templateTail)
        j << p.derived;
    else
        j << "null";
    j << ", \"threshold_holds\": " << (p.holds ? "true" : "false") << ", \"mislabelled\": [";
    for (std::size_t k = 0; k < r.mislabelled.size(); ++k) {
        // The binding follows the order in which Mislabelled declares its fields; swapping its two
        // strings there would swap them here without a compile error.
        const auto& [impression, agreesWith, m] = r.mislabelled[k];
        j << (k ? ", " : "") << "{\"impression\": " << jsonString(impression)
          << ", \"agrees_with\": " << jsonString(agreesWith)
          << ", \"own_agreeing\": " << m.ownAgreeing << ", \"other_agreeing\": " << m.otherAgreeing
          << ", \"other_best\": " << m.otherBest << "}";
    }
    j << "], \"highest\": {";
    // The separator goes before each list but the first, so a list added later must pass false.
    auto list = [&](const char* key, const std::vector<HighImpostor>& top, bool first) {
        j << (first ? "" : ", ") << jsonString(key) << ": [";
        for (std::size_t k = 0; k < top.size(); ++k)
            j << (k ? ", " : "") << "{\"score\": " << top[k].score
              << ", \"a\": " << jsonString(top[k].a) << ", \"b\": " << jsonString(top[k].b)
              << ", \"kind\": " << jsonString(kindName(top[k].kind)) << "}";
        j << "]";
    };
    list("single", r.highestSingle, true);
    list("templates", r.highestTemplate, false);
    j << "}}\n";
    // Written with fputs because names may hold a percent sign, which printf would read as a
    // format.
    std::fputs(j.str().c_str(), stdout);
}

void printCensusTable(const CensusResult& r) {
    const Pooled p = pool(r);
    const double threshold = r.threshold;
    std::printf(
        "%s extraction: %zu prints (%zu without usable features), %zu of %zu fingers enrolled, "
        "%zu probes\n",
        r.extractor.c_str(), r.prints, r.failures, r.enrolled, r.fingers, r.probes);
    if (!r.mislabelled.empty())
        std::printf("\nleft out as mislabelled (agreeing at %.0f or more with more impressions "
                    "of another finger than of its own):\n",
                    r.agreeScore);
    for (const auto& [impression, agreesWith, m] : r.mislabelled) {
        std::printf("  %s agrees with %d impressions of %s (best %.1f), with %d of its own\n",
                    impression.c_str(), m.otherAgreeing, agreesWith.c_str(), m.otherBest,
                    m.ownAgreeing);
    }
    std::printf("\nimpostor comparisons at threshold %.2f\n", threshold);
    std::printf("%-22s %10s %7s %8s %10s %7s %8s\n", "kind", "single", ">=thr", "highest",
                "templates", ">=thr", "highest");
    for (std::size_t k = 0; k < kImpostorKinds; ++k) {
        const CensusResult::Kind& c = r.kinds[k];
        // The widths repeat those of the heading above and of the "all" row below; the three
        // formats have to change together for the columns to line up.
        std::printf("%-22s %10zu %7ld %8.2f %10zu %7ld %8.2f\n",
                    kindName(static_cast<ImpostorKind>(k)), c.single.size(),
                    atOrAbove(c.single, threshold), highest(c.single), c.templ.size(),
                    atOrAbove(c.templ, threshold), highest(c.templ));
    }
    std::printf("%-22s %10zu %7ld %8.2f %10zu %7ld %8.2f\n", "all", p.single.size(),
                atOrAbove(p.single, threshold), highest(p.single), p.templ.size(),
                atOrAbove(p.templ, threshold), highest(p.templ));
    std::printf("\nimpostors at or above a score\n%-10s", "score");
    for (int t = kCountFrom; t <= kCountTo; ++t)
        std::printf(" %8d", t);
    std::printf("\n%-10s", "single");
    for (int t = kCountFrom; t <= kCountTo; ++t)
        std::printf(" %8ld", atOrAbove(p.single, t));
    std::printf("\n%-10s", "templates");
    for (int t = kCountFrom; t <= kCountTo; ++t)
        std::printf(" %8ld", atOrAbove(p.templ, t));
    std::printf("\n");
    // This is the formula fittedRate evaluates: at x99 it gives 1%, and each further beta divides
    // the rate by e, about 2.72.
    std::printf("\ntails above their 99th percentile fitted as 0.01 exp(-(s - x99) / beta)\n");
    std::printf("%-30s %9s %7s %6s %10s %6s %10s %14s\n", "impostors", "scores", "x99", "beta",
                "FMR1e-5 at", "+-se", "FMR1e-6 at", "fitted FMR@thr");
    // Prints nothing when there is no fit, so kinds with too few scores simply have no line in
    // this table.
    auto row = [](const std::string& what, const std::optional<TailFit>& t) {
        if (t)
            std::printf("%-30s %9ld %7.2f %6.2f %10.2f %6.2f %10.2f %14.1e\n", what.c_str(),
                        t->impostors, t->x99, t->beta, t->fmr1e5At, t->fmr1e5StdError, t->fmr1e6At,
                        t->fittedFmrAtThreshold);
    };
    row("single touches, all", p.singleTail);
    row("templates, all", p.templateTail);
    for (std::size_t k = 0; k < kImpostorKinds; ++k) {
        const std::string name = kindName(static_cast<ImpostorKind>(k));
        row("single, " + name, tailFit(r.kinds[k].single, r.singleGenuine, threshold));
        row("templates, " + name, tailFit(r.kinds[k].templ, r.templateGenuine, threshold));
    }
    // The verdict rests on the pooled templates and not on the single touches. The derived score
    // is a whole number, so the threshold in use may lie a little below it and still hold.
    if (p.templateTail)
        std::printf("\nthe template tail gives a false match rate of at most %g from %.0f on; at "
                    "%.2f it fits %.1e: %s\n",
                    r.rate, p.derived, threshold, p.templateTail->fittedFmrAtThreshold,
                    p.holds ? "the threshold holds" : "the threshold does NOT hold");
    else
        std::printf("\nfewer than %zu template impostor scores: no fit\n", kTailMinimum);
    auto list = [](const char* what, const std::vector<HighImpostor>& top) {
        std::printf("\nhighest %s impostors\n", what);
        for (const HighImpostor& h : top)
            std::printf("  %7.2f %-22s %s %s\n", h.score, kindName(h.kind), h.a.c_str(),
                        h.b.c_str());
    };
    list("single-touch", r.highestSingle);
    list("template", r.highestTemplate);
}

} // namespace fpbench
