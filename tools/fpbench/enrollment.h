// What a till sees: every finger enrolled touch by touch through the engine's
// Enrollment, then probed with the impressions its template did not take.
//
// Protocol: a finger's impressions are offered in order until it has a template or all
// were offered; a finger without a template failed to enroll. Each enrolled finger is
// probed with every impression its template did not take (refused touches included).
// Impostors are every probe against every other finger's template of all sets given.
// FVC2000_DB1_B and FVC2000_DB2_B hold the same ten fingers: when both are given, the
// same finger number in those two sets is one finger, never an impostor.
#pragma once

#include "identification.h"
#include "sample.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace fpbench {

// The same comparisons decided as a search decides them: only the template views that
// pass the first stage are compared in full (fpcore::Matcher::screenedScore).
struct FirstStageFigures {
    long genuineMisses = 0;
    long impostorMatches = 0;
    long genuineViews = 0, genuineViewsPassed = 0;
    long impostorViews = 0, impostorViewsPassed = 0; // passed: compared in full
    long impostorTemplatesPassed = 0; // impostor comparisons that reached the full one
    // The highest first-stage gates that lose no genuine match: the lowest, over genuine
    // template matches, of the two strongest views' strengths added up and of the best
    // screen value of a view that matched on its own. -1 when there was no genuine match.
    double zeroLossTemplateGate = -1;
    int zeroLossViewGate = -1;
    // The lowest screen value of a consolidated view without which a genuine template
    // would not match (its touch views as the first stage lets them through): the
    // highest gate for it that loses no genuine match.
    int zeroLossConsolidatedGate = -1;
    // The highest strength from which touch views beyond a template's two strongest are
    // compared that loses no genuine match; -1 when no genuine match needs such a view.
    double zeroLossViewStrength = -1;
    // The highest score a template's lead view must reach for its other views to be
    // compared that loses no genuine match; -1 when no genuine match needs them.
    double zeroLossLeadScore = -1;

    double fnmrAtThreshold(long probes) const {
        return probes ? double(genuineMisses) / probes : 0;
    }
    double fmrAtThreshold(long comparisons) const {
        return comparisons ? double(impostorMatches) / comparisons : 0;
    }
    double impostorPassRate() const {
        return impostorViews ? double(impostorViewsPassed) / impostorViews : 0;
    }
    double genuinePassRate() const {
        return genuineViews ? double(genuineViewsPassed) / genuineViews : 0;
    }
};

struct EnrollmentFigures {
    int fingers = 0;
    int failedToEnroll = 0;
    int touchesRefused = 0;
    long probes = 0;
    long genuineMisses = 0; // probes below the threshold against their own template
    long impostorComparisons = 0;
    long impostorMatches = 0;
    long rank1Hits = 0;
    double impostorMax = 0;
    std::vector<double> genuine, impostor; // template scores, for the DET and the tail
    FirstStageFigures screen;

    double fnmrAtThreshold() const { return probes ? double(genuineMisses) / probes : 0; }
    double fmrAtThreshold() const {
        return impostorComparisons ? double(impostorMatches) / impostorComparisons : 0;
    }
    double rank1() const { return probes ? double(rank1Hits) / probes : 0; }
};

struct EnrollmentResult {
    EnrollmentFigures total;
    std::vector<EnrollmentFigures> perSet; // in the order of the sets given
    // Every touch a template took against every other finger's template: impostors
    // beyond the probes', for the template tail only.
    std::vector<double> touchImpostor;
    // Every probe searched in the store of all templates, scored as a search scores.
    std::vector<SearchRow> searches;
};

// `scores`, when given, receives one line per template comparison:
// "enroll g|i <set>/<probe> <set>/<finger> <score> <view scores...> screen <first-stage
// values of the views...>", and for the touches templates took against other fingers'
// templates "enroll t <set>/<touch> <set>/<finger> <score> <view scores...>".
EnrollmentResult runEnrollment(const std::vector<SampleSet>& sets, std::ostream* scores);

std::string enrollmentJson(const EnrollmentFigures& f);

} // namespace fpbench
