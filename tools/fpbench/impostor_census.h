// What the impostor census counted, for its report (fpbench --impostors).
#pragma once

#include "impostor_rules.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace fpbench {

struct HighImpostor {
    double score = 0;
    std::string a, b; // the print, and the other print or template
    ImpostorKind kind = ImpostorKind::BenchmarkWithinSet;
};

struct CensusResult {
    std::string extractor; // the extraction measured
    double threshold = 0;
    double rate = 0;       // the false match rate per template comparison the threshold must hold
    double agreeScore = 0; // two impressions scoring this or more are of one finger
    std::size_t prints = 0, failures = 0, fingers = 0, enrolled = 0, probes = 0;
    struct Kind {
        std::vector<double> single, templ; // impostor scores
    };
    std::array<Kind, kImpostorKinds> kinds;
    std::vector<double> singleGenuine, templateGenuine;
    std::vector<HighImpostor> highestSingle, highestTemplate; // the ten highest, highest first
    struct Mislabelled {
        std::string impression, agreesWith; // as set/finger_impression and set/finger
        Mislabel found;
    };
    std::vector<Mislabelled> mislabelled;
};

void printCensusJson(const CensusResult& census);
void printCensusTable(const CensusResult& census);

} // namespace fpbench
