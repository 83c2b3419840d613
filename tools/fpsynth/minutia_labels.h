// Exact minutia labels for synthetic impressions: the minutiae of the clean master print
// carried through an impression's placement and elastic distortion, for training a
// learned minutia detector.
#pragma once

#include <filesystem>
#include <vector>

#include "fpsynth/fpsynth.h"

namespace fpsynth::labels {

struct LabelMinutia {
    double x = 0;     // pixels
    double y = 0;     // pixels
    double angle = 0; // radians in [0, 2 pi), image axes (y down): the ridge leaving it
    bool bifurcation = false;
};

// The master's minutiae, found by the engine's classic extraction on the master's ridges
// as grown (no creases, no noise), in master pixels.
std::vector<LabelMinutia> masterMinutiae(const Finger& finger);

// The master's minutiae where the impression's skin touched: each mapped from master to
// impression pixels by inverting `placement.toMaster`, its direction with it.
std::vector<LabelMinutia> impressionMinutiae(const std::vector<LabelMinutia>& master,
                                             const Placement& placement, int width, int height);

// One line per minutia: "x y angle type", type 1 ending, 2 bifurcation, after a header
// line "# x y angle(radians, y down) type(1 ending, 2 bifurcation)".
bool writeMinutiae(const std::vector<LabelMinutia>& minutiae, const std::filesystem::path& file);

} // namespace fpsynth::labels
