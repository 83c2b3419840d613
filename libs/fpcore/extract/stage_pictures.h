// The pictures of one extraction's stages, for fpbench --dump and the docs.
#pragma once

#include "extract/stages.h"
#include "fpcore/fpcore.h"

namespace fpcore::detail {

// What the stages made, at the working resolution.
struct StageResults {
    const Image& input;
    const Segmentation& segmentation;
    const Mask& mask;
    const OrientationField& field;
    const Image& ridgeMap; // enhanced or learned: ridges positive
    const Mask& ridges;
    const Mask& skeleton;
    const std::vector<RawMinutia>& detected;
    const std::vector<RawMinutia>& kept;
};

void drawStages(const StageSink& sink, const StageResults& r);

// The learned minutia map over the print: the print drawn faint, each cell of `cell`
// pixels darkened by the chance of a minutia there.
void drawMinutiaMap(const StageSink& sink, const Image& input, const Grid<float>& probability,
                    int cell);

} // namespace fpcore::detail
