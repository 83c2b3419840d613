/*
 * Writes one line of score parts for each pair of usable images. Pairs are formed with the later
 * image of a set, or with images of later sets, so a pair appears once, with the earlier image as
 * the probe.
 */
#include "evidence.h"

#include <fpcore/fpcore.h>

namespace fpbench {

namespace {

// The trace filled by scoreTraced supplies the columns after the score, so both come from the same
// comparison.
void compare(const fpcore::Matcher& probe, const std::string& probeName, const Sample& candidate,
             const std::string& candidateName, bool genuine, std::ostream& out) {
    fpcore::MatchTrace best;
    const double score = scoreTraced(probe, candidate.record, best);
    out << (genuine ? "g " : "i ") << probeName << " " << candidateName << " " << score << " "
        << best.pairingScore << " " << best.pairWeight << " " << best.probeInside << " "
        << best.candidateInside << " " << best.descriptorSimilarity << " "
        << best.descriptorsAligned << "\n";
}

std::string nameOf(const SampleSet& set, const Sample& s) {
    return set.name + "/" + s.finger.toStdString() + "_" + std::to_string(s.impression);
}

} // namespace

void writeEvidence(const std::vector<SampleSet>& sets, bool cross, std::ostream& out) {
    for (std::size_t a = 0; a < sets.size(); ++a) {
        const std::vector<Sample>& xs = sets[a].samples;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (!xs[i].ok)
                continue;
            const fpcore::Matcher probe(xs[i].record);
            const std::string probeName = nameOf(sets[a], xs[i]);
            // In a set of persons, two different fingers of one person are left out: they are
            // neither the same finger nor strangers. Without such exclusions, 80 usable images
            // give 80 * 79 / 2 = 3160 lines.
            for (std::size_t j = i + 1; j < xs.size(); ++j)
                if (xs[j].ok && (!sets[a].persons || xs[i].finger == xs[j].finger ||
                                 personOf(xs[i].finger) != personOf(xs[j].finger)))
                    compare(probe, probeName, xs[j], nameOf(sets[a], xs[j]),
                            xs[i].finger == xs[j].finger, out);
            if (!cross)
                continue;
            // Pairs across sets are labelled as impostors without a look at the finger, so twin
            // fingers have to be filtered out first.
            for (std::size_t b = a + 1; b < sets.size(); ++b)
                for (const Sample& y : sets[b].samples)
                    if (y.ok && !twinFinger(sets[a].name, sets[b].name, xs[i], y))
                        compare(probe, probeName, y, nameOf(sets[b], y), false, out);
        }
    }
}

} // namespace fpbench
