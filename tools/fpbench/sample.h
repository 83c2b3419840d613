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
};

} // namespace fpbench
