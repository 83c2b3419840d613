// The impostor census the decision threshold is read from: every stranger at hand,
// single touches and templates, from the benchmark folders, from folders of persons
// whose labels are checked by consistency first, and from synthetic fingers.
//
// Single touches: every pair of usable prints of different persons, wherever they come
// from. Templates: every finger enrolled touch by touch (its impressions offered in order,
// as a till enrolls), then every usable print (the probes a template did not take and the
// touches one did) against every template of another person. The template tail above its
// 99th percentile is fitted as in the benchmark, and the threshold read off it.
#pragma once

#include "impostor_rules.h"

#include <fpcore/fpcore.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fpbench {

struct ImpostorOptions {
    std::vector<QString> benchmark; // folders of <finger>_<impression> images
    std::vector<QString> persons;   // folders of <person>-<finger>_<impression> images
    int syntheticFingers = 0;
    int syntheticImpressions = 6;
    std::uint64_t syntheticSeed = 1;
    double syntheticDistortion = 1.5; // about as hard as the real sets
    int threads = 1;
    bool json = false;
    std::string scoresFile;
    double rate = 1e-5; // the false match rate per template comparison the threshold must hold
    // The extraction measured; the engine's own when empty.
    std::function<fpcore::Record(const fpcore::ImageView&)> extract;
    std::string extractorName = "classic"; // what the report calls it
};

// Takes the census's own option at argv[i] and its value: 1 when taken, 0 when argv[i]
// is none of them, -1 for a missing or bad value.
int takeImpostorOption(int argc, char** argv, int& i, ImpostorOptions& options);

// Runs the census and prints it (a table, or one JSON object); 0 on success, 1 when a
// folder cannot be read or holds no images.
int runImpostors(const ImpostorOptions& options);

} // namespace fpbench
