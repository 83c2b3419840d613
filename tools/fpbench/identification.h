// Identification: every probe of the enrollment protocol searched in one store made of
// the templates of all sets given, decided as the till decided before (the first template
// in the store's order at the verification threshold) and as it decides now (the best
// template of the store, at the search threshold of the store's size); and the same
// extrapolated to larger stores from the template tail's fit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fpbench {

// One probe's search: its score against every template of the store, in the store's
// order (NaN for a template that is neither its own nor another finger's, the same
// finger in a twin set), and which template is its own.
struct SearchRow {
    std::vector<double> scores;
    std::size_t own = 0;
};

struct IdentificationRates {
    double threshold = 0;
    double fnir = 0;        // own finger not named (nobody, or another finger)
    double wrongFinger = 0; // another finger named (a part of fnir)
    double fpir = 0;        // own template left out of the store: someone named
};

// The two decisions side by side.
struct Decisions {
    IdentificationRates firstMatch, best;
};

struct Identification {
    long probes = 0;
    long storeTemplates = 0;
    Decisions observed;
    struct AtSize {
        long templates = 0;
        Decisions decisions;
    };
    std::vector<AtSize> extrapolated;
};

// The scores a search gives strangers: the share of other fingers' templates that reach
// a score (the fitted template tail, used above the verification threshold only).
using StrangerTail = std::function<double(double)>;
using SearchThreshold = std::function<double(std::size_t)>;

// Observed on `rows`, and extrapolated to each of `sizes` templates: a store of that many
// templates, the probe's own among strangers drawn from `tail`, listed anywhere with
// equal chance; its own template scores as it did here.
Identification identify(const std::vector<SearchRow>& rows, double verifyThreshold,
                        const SearchThreshold& searchThreshold, const StrangerTail& tail,
                        const std::vector<long>& sizes);

// The search threshold for stores of `sizes` templates and the share of genuine template
// scores below it: `genuine` of the full comparison, and the probes' own scores in `rows`
// as a search scores them.
struct CurvePoint {
    long templates = 0;
    double threshold = 0;
    double fnmr = 0, fnmrAsSearched = 0;
};
std::vector<CurvePoint> thresholdCurve(const std::vector<double>& genuine,
                                       const std::vector<SearchRow>& rows,
                                       const SearchThreshold& searchThreshold,
                                       const std::vector<long>& sizes);

// The identification object, with the curve as "threshold_curve".
std::string identificationJson(const Identification& id, const std::vector<CurvePoint>& curve);

} // namespace fpbench
