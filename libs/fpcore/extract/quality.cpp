// Quality. A block is good when its ridges are clearly oriented (coherence) and
// well contrasted; the image quality is the mean block quality over the print,
// lowered when the print is too small to hold many minutiae.
#include "extract/stages.h"

namespace fpcore::detail {

Grid<float> blockQuality(const Segmentation& seg, const OrientationField& field) {
    Grid<float> q(seg.blocks.width, seg.blocks.height, 0.0f);
    for (int y = 0; y < q.height; ++y)
        for (int x = 0; x < q.width; ++x)
            if (seg.blocks(x, y))
                q(x, y) = field.coherence(x, y) * std::min(1.0f, seg.contrast(x, y) / 25.0f);
    return q;
}

int imageQuality(const Grid<float>& quality, const Mask& blocks) {
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < blocks.data.size(); ++i)
        if (blocks.data[i]) {
            sum += quality.data[i];
            ++count;
        }
    if (count == 0)
        return 0;
    // About 12 x 12 mm of print is what a good plain impression shows at least.
    double area = count * kBlock * kBlock / double(kWorkingPpi * kWorkingPpi) * 645.16;
    double coverage = std::min(1.0, area / 144.0);
    return std::clamp(static_cast<int>(std::lround(100.0 * sum / count * coverage)), 0, 100);
}

} // namespace fpcore::detail
