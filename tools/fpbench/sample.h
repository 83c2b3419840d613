// One image of a benchmark set and what extraction made of it.
#pragma once

#include <fpcore/fpcore.h>

#include <QString>

#include <string>
#include <vector>

namespace fpbench {

struct Sample {
    QString finger;
    int impression = 0;
    QString path;
    bool ok = false; // extraction gave a usable feature set
    fpcore::Record record;
};

// The samples of one folder, sorted by finger, then impression.
struct SampleSet {
    std::string name;
    std::vector<Sample> samples;
    bool persons = false; // fingers named PPP-F: two fingers of one person are never strangers
};

// The owner of a finger of a set of persons (PPP-F).
inline QString personOf(const QString& finger) {
    return finger.section('-', 0, 0);
}

// FVC2000_DB1_B and FVC2000_DB2_B hold the same ten fingers: a pair of them with one
// finger number is neither genuine nor impostor across those two sets.
inline bool twinFinger(const std::string& setA, const std::string& setB, const Sample& x,
                       const Sample& y) {
    const bool twins = (setA == "FVC2000_DB1_B" && setB == "FVC2000_DB2_B") ||
                       (setA == "FVC2000_DB2_B" && setB == "FVC2000_DB1_B");
    return twins && x.finger == y.finger;
}

// The score of `candidate` against `probe`, with the best view comparison's trace in
// `best`: what `--dump` draws and `--evidence` writes.
inline double scoreTraced(const fpcore::Matcher& probe, const fpcore::Record& candidate,
                          fpcore::MatchTrace& best) {
    best = {};
    return probe.score(candidate, [&best](const fpcore::MatchTrace& t) {
        if (t.score >= best.score)
            best = t;
    });
}

} // namespace fpbench
