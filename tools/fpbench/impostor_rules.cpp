/*
 * Decides which prints count as strangers, finds labels that the scores contradict, and turns a
 * fitted tail into a threshold or a rate. Labels come first: the identity and person strings made
 * here are what the later choice of an impostor kind compares. The functions keep no state between
 * calls.
 */
#include "impostor_rules.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace fpbench {

PrintLabel labelPrint(const std::vector<std::string>& setNames, std::size_t set, Source source,
                      const std::string& finger) {
    PrintLabel l;
    l.source = source;
    l.set = set;
    const std::string& name = setNames[set];
    switch (source) {
    case Source::Benchmark: {
        // The pair is merged only when both sets are given: finger 3 of either is then
        // "FVC2000_DB1+2/3", while DB1 alone gives "FVC2000_DB1_B/3".
        const auto given = [&](const char* s) {
            return std::find(setNames.begin(), setNames.end(), s) != setNames.end();
        };
        const bool twin = name == "FVC2000_DB1_B" || name == "FVC2000_DB2_B";
        l.identity =
            (twin && given("FVC2000_DB1_B") && given("FVC2000_DB2_B") ? "FVC2000_DB1+2" : name) +
            "/" + finger;
        l.person = l.identity;
        break;
    }
    case Source::Persons:
        l.identity = name + "/" + finger;
        // "012-3" gives person "012"; without a hyphen find returns npos and the whole name is the
        // person.
        l.person = name + "/" + finger.substr(0, finger.find('-'));
        break;
    case Source::Synthetic:
        l.identity = l.person = name + "/" + finger;
        break;
    }
    return l;
}

const char* kindName(ImpostorKind kind) {
    switch (kind) {
    case ImpostorKind::BenchmarkWithinSet:
        return "benchmark_within_sets";
    case ImpostorKind::BenchmarkAcrossSets:
        return "benchmark_across_sets";
    case ImpostorKind::AcrossPersons:
        return "across_persons";
    case ImpostorKind::Synthetic:
        return "synthetic";
    case ImpostorKind::AcrossSources:
        return "across_sources";
    }
    return "?";
}

std::optional<ImpostorKind> impostorKind(const PrintLabel& a, const PrintLabel& b) {
    // Tested before the source and set, so two prints of one person never become impostors.
    if (a.person == b.person)
        return std::nullopt;
    if (a.source != b.source)
        return ImpostorKind::AcrossSources;
    switch (a.source) {
    case Source::Benchmark:
        return a.set == b.set ? ImpostorKind::BenchmarkWithinSet
                              : ImpostorKind::BenchmarkAcrossSets;
    case Source::Persons:
        return ImpostorKind::AcrossPersons;
    case Source::Synthetic:
        return ImpostorKind::Synthetic;
    }
    return std::nullopt;
}

std::vector<int> numberFingers(const std::vector<std::string>& labels,
                               std::vector<std::string>& names) {
    std::map<std::string, int> number;
    std::vector<int> finger;
    names.clear();
    for (const std::string& l : labels) {
        // The size is read before the insertion, so labels B, A, B become 0, 1, 0.
        const auto [it, added] = number.emplace(l, static_cast<int>(number.size()));
        if (added)
            names.push_back(l);
        finger.push_back(it->second);
    }
    return finger;
}

std::vector<Mislabel> findMislabelled(const std::vector<int>& finger,
                                      const std::function<double(std::size_t, std::size_t)>& score,
                                      double agreeScore) {
    std::vector<Mislabel> out;
    for (std::size_t i = 0; i < finger.size(); ++i) {
        std::map<int, int> agreeing;
        std::map<int, double> best;
        for (std::size_t j = 0; j < finger.size(); ++j) {
            if (j == i)
                continue;
            const double s = score(i, j);
            // A new map entry starts at 0, so the best is never below 0.
            best[finger[j]] = std::max(best[finger[j]], s);
            agreeing[finger[j]] += s >= agreeScore;
        }
        const int own = agreeing[finger[i]];
        Mislabel m{i, finger[i], finger[i], own, 0, 0};
        for (const auto& [other, n] : agreeing) {
            if (other == finger[i])
                continue;
            // More agreements win, and equal counts go to the higher best score; n > 0 keeps
            // fingers without agreement out.
            if (n > m.otherAgreeing || (n == m.otherAgreeing && n > 0 && best[other] > m.otherBest))
                m = {i, finger[i], other, own, n, best[other]};
        }
        // With 2 agreements elsewhere, 1 of its own is outvoted but 2 keep the label.
        if (m.otherAgreeing >= 2 && m.otherAgreeing > own)
            out.push_back(m);
    }
    return out;
}

double thresholdFromFit(const TailFit& fit, double rate) {
    // With x99 8, beta 0.8 and rate 1e-5: 8 + 0.8 * ln(1000) = 13.53, so 14.
    return std::ceil(fit.x99 + fit.beta * std::log(0.01 / rate));
}

double fittedRate(const TailFit& fit, double score) {
    // A tail without spread becomes a step, which also avoids dividing by zero.
    if (fit.beta <= 0)
        return score <= fit.x99 ? 0.01 : 0;
    return 0.01 * std::exp(-(score - fit.x99) / fit.beta);
}

} // namespace fpbench
