// Who is a stranger to whom when the threshold is read from every impostor at hand, and
// which impressions of a set whose labels cannot be trusted are left out.
#pragma once

#include "metrics.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fpbench {

// Where a print comes from. A benchmark set names each finger on its own; a set of
// persons names fingers PPP-F (person PPP, finger F), and its labels may be wrong; a
// synthetic finger is a stranger to every other.
enum class Source { Benchmark, Persons, Synthetic };

struct PrintLabel {
    Source source = Source::Benchmark;
    std::size_t set = 0;
    std::string identity; // one finger, wherever it was seen
    std::string person;   // its owner: two fingers of one person are never impostors
};

// The label of a print of `finger` (as its file name gives it) in set `set` of `setNames`.
// FVC2000_DB1_B and FVC2000_DB2_B hold the same fingers: when both are given, one finger
// number in them is one identity.
PrintLabel labelPrint(const std::vector<std::string>& setNames, std::size_t set, Source source,
                      const std::string& finger);

enum class ImpostorKind {
    BenchmarkWithinSet,
    BenchmarkAcrossSets,
    AcrossPersons, // fingers of different persons of a set of persons
    Synthetic,
    AcrossSources, // a print of one source against one of another
};
inline constexpr std::size_t kImpostorKinds = 5;
const char* kindName(ImpostorKind kind);

// The kind of impostor comparison two prints make; none when they belong to one person.
std::optional<ImpostorKind> impostorKind(const PrintLabel& a, const PrintLabel& b);

// An impression whose label names the wrong finger: it agrees with more impressions of
// another finger than of its own.
struct Mislabel {
    std::size_t impression = 0;
    int labelled = 0;      // the finger its label names
    int belongs = 0;       // the finger it agrees with
    int ownAgreeing = 0;   // impressions of its labelled finger it agrees with
    int otherAgreeing = 0; // impressions of `belongs` it agrees with
    double otherBest = 0;  // its best score against `belongs`
};

// Impressions' finger labels as the numbers findMislabelled takes, in the order the
// fingers first come; `names` receives the label of each number.
std::vector<int> numberFingers(const std::vector<std::string>& labels,
                               std::vector<std::string>& names);

// Impressions i of one set with labels `finger[i]`; `score(i, j)` their comparison (for
// i != j). Two impressions agree when they score at least `agreeScore`, set far above
// any stranger's score, so that a stranger's one high score never removes a print from
// the counts: an impression is mislabelled when it agrees with at least two impressions
// of another finger and with more of them than of its own finger's.
std::vector<Mislabel> findMislabelled(const std::vector<int>& finger,
                                      const std::function<double(std::size_t, std::size_t)>& score,
                                      double agreeScore);

// The lowest whole score the fitted tail gives a false match rate of at most `rate`
// (a print matches at or above the threshold); `rate` below the 1% the fit starts at.
double thresholdFromFit(const TailFit& fit, double rate);

// The rate the fitted tail gives at `score`; the fit describes the scores above x99 only.
double fittedRate(const TailFit& fit, double score);

} // namespace fpbench
