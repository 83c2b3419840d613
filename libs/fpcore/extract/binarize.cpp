// Ridge pixels are where the enhanced image is positive. A pass of 3x3 majority
// voting then removes one-pixel specks and notches, which would otherwise become
// short spurs and tiny holes in the skeleton.
#include "extract/stages.h"

namespace fpcore::detail {

Mask binarize(const Image& enhanced, const Mask& mask) {
    const int w = enhanced.width, h = enhanced.height;
    Mask raw(w, h);
    for (int i = 0; i < w * h; ++i)
        raw.data[static_cast<std::size_t>(i)] = mask.data[static_cast<std::size_t>(i)] &&
                                                enhanced.data[static_cast<std::size_t>(i)] > 0;
    Mask out(w, h);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            if (!mask(x, y))
                continue;
            int on = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    on += raw(x + dx, y + dy);
            out(x, y) = on >= 5 ? 1 : 0;
        }
    return out;
}

} // namespace fpcore::detail
