/*
 * Turns lists of genuine and impostor scores into error rates, where a score at or above a
 * threshold counts as a match. One sweep over the candidate thresholds feeds both the summary
 * rates and the DET curve. The tail fit works apart from it, estimating from the upper impostor
 * scores what the sweep cannot resolve, and its result can be printed as JSON. The functions share
 * no state, and those that sort work on their own copies, so callers may pass scores in any order.
 */
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fpbench {

namespace {

// FMR(t) = impostors >= t, FNMR(t) = genuines < t, for t at every distinct score
// and just above the highest one.
std::vector<std::pair<double, DetPoint>> sweep(std::vector<double> g, std::vector<double> i) {
    std::sort(g.begin(), g.end());
    std::sort(i.begin(), i.end());
    std::vector<double> ts = g;
    ts.insert(ts.end(), i.begin(), i.end());
    std::sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    // The extra step just above the top score is where no impostor matches, so every non-empty
    // sweep ends with an FMR of 0 if the top score is an impostor's.
    if (!ts.empty())
        ts.push_back(std::nextafter(ts.back(), 1e300));
    std::vector<std::pair<double, DetPoint>> out;
    for (double t : ts) {
        // In a sorted list the position of the first score not below t is the number of scores
        // below t; an empty list counts as rate 0.
        double fnmr =
            g.empty() ? 0 : double(std::lower_bound(g.begin(), g.end(), t) - g.begin()) / g.size();
        double fmr =
            i.empty() ? 0 : double(i.end() - std::lower_bound(i.begin(), i.end(), t)) / i.size();
        out.push_back({t, {fmr, fnmr}});
    }
    return out;
}

} // namespace

double shareBelow(const std::vector<double>& scores, double point) {
    if (scores.empty())
        return 0;
    return static_cast<double>(
               std::count_if(scores.begin(), scores.end(), [&](double s) { return s < point; })) /
           static_cast<double>(scores.size());
}

Rates rates(std::vector<double> genuine, std::vector<double> impostor, double threshold) {
    Rates r;
    // Passed as copies, since both lists are read again below.
    auto s = sweep(genuine, impostor);
    if (s.empty())
        return r;
    // A gap is at most 1, so the first point always replaces this. Genuine {0.4, 0.8} and impostor
    // {0.1, 0.5} give FMR and FNMR both 0.5 at t = 0.5, hence an EER of 0.5.
    double bestGap = 2;
    r.fmr100 = r.fmr1000 = r.zeroFmr = 1;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const DetPoint& p = s[k].second;
        if (p.fmr <= 0.01)
            r.fmr100 = std::min(r.fmr100, p.fnmr);
        if (p.fmr <= 0.001)
            r.fmr1000 = std::min(r.fmr1000, p.fnmr);
        if (p.fmr == 0)
            r.zeroFmr = std::min(r.zeroFmr, p.fnmr);
        // EER where the curves cross: between consecutive thresholds FMR falls and
        // FNMR rises; take the midpoint of the pair closest to equal.
        double gap = std::fabs(p.fmr - p.fnmr);
        // Strictly less, so among equal gaps the lowest threshold wins.
        if (gap < bestGap) {
            bestGap = gap;
            r.eer = (p.fmr + p.fnmr) / 2;
        }
    }
    auto count = [](const std::vector<double>& v, auto pred) {
        return double(std::count_if(v.begin(), v.end(), pred));
    };
    // Strictly below here and at or above in the next rate, so a score equal to the threshold is a
    // match in both.
    r.fnmrAtThreshold = shareBelow(genuine, threshold);
    r.fmrAtThreshold = impostor.empty() ? 0 : count(impostor, [&](double x) {
                                                  return x >= threshold;
                                              }) / impostor.size();
    r.impostorMax = impostor.empty() ? 0 : *std::max_element(impostor.begin(), impostor.end());
    r.genuineMin = genuine.empty() ? 0 : *std::min_element(genuine.begin(), genuine.end());
    return r;
}

std::optional<TailFit> tailFit(std::vector<double> impostor, const std::vector<double>& genuine,
                               double threshold) {
    if (impostor.size() < kTailMinimum)
        return std::nullopt;
    std::sort(impostor.begin(), impostor.end());
    TailFit f;
    f.impostors = static_cast<long>(impostor.size());
    // The percentile between the two nearest ranks, as the usual linear definition.
    const double rank = 0.99 * static_cast<double>(impostor.size() - 1);
    // With 1000 scores the rank is 989.01, so x99 lies a hundredth of the way from impostor[989]
    // to impostor[990].
    const std::size_t low = static_cast<std::size_t>(rank);
    const double above = low + 1 < impostor.size() ? impostor[low + 1] : impostor[low];
    f.x99 = impostor[low] + (rank - static_cast<double>(low)) * (above - impostor[low]);
    double excess = 0;
    std::size_t n = 0;
    for (auto it = std::lower_bound(impostor.begin(), impostor.end(), f.x99); it != impostor.end();
         ++it, ++n)
        excess += *it - f.x99;
    f.beta = n ? excess / static_cast<double>(n) : 0;
    // Solving 0.01 exp(-(s - x99) / beta) = 1e-5 for s gives x99 + beta ln(1000); x99 = 40 and
    // beta = 2 give about 53.8.
    f.fmr1e5At = f.x99 + f.beta * std::log(1e3);
    // Only the error of beta is carried over; x99 is taken as exact.
    f.fmr1e5StdError = n ? std::log(1e3) * f.beta / std::sqrt(static_cast<double>(n)) : 0;
    f.fmr1e6At = f.x99 + f.beta * std::log(1e4);
    if (threshold <= f.x99) // the fit holds above x99 only; below it the scores speak
        f.fittedFmrAtThreshold =
            static_cast<double>(impostor.end() -
                                std::lower_bound(impostor.begin(), impostor.end(), threshold)) /
            static_cast<double>(impostor.size());
    else
        f.fittedFmrAtThreshold = f.beta > 0 ? 0.01 * std::exp(-(threshold - f.x99) / f.beta) : 0;
    f.fnmrAtFmr1e5 = shareBelow(genuine, f.fmr1e5At);
    return f;
}

std::string tailJson(const std::optional<TailFit>& t) {
    if (!t)
        return "null";
    char buf[512];
    // snprintf cuts the text at the buffer's size, so added fields must still fit in it.
    std::snprintf(buf, sizeof buf,
                  "{\"impostors\": %ld, \"x99\": %g, \"beta\": %g, \"score_at_fmr_1e5\": %g, "
                  "\"score_at_fmr_1e5_se\": %g, \"score_at_fmr_1e6\": %g, "
                  "\"fitted_fmr_at_threshold\": %g, \"fnmr_at_fmr_1e5\": %g}",
                  t->impostors, t->x99, t->beta, t->fmr1e5At, t->fmr1e5StdError, t->fmr1e6At,
                  t->fittedFmrAtThreshold, t->fnmrAtFmr1e5);
    return buf;
}

std::vector<DetPoint> det(std::vector<double> genuine, std::vector<double> impostor) {
    std::vector<DetPoint> out;
    // Points come in order of rising threshold, so FMR never rises and FNMR never falls along the
    // result.
    for (auto& [t, p] : sweep(std::move(genuine), std::move(impostor)))
        out.push_back(p);
    return out;
}

} // namespace fpbench
