// The learned ridge stage: a small convolutional network, trained on synthetic prints
// whose true ridges are known (tools/fptrain), maps the working image to a clean ridge
// map and a contact map. Its weights are embedded in the library at build time.
#pragma once

#include "extract/layers.h"
#include "extract/stages.h"

namespace fpcore::detail {

// The networks' common input: the working image averaged 2 x 2 and normalised by its
// local mean and deviation (a window clipped at the image's edges), as the trainer does.
Tensor normalisedInput(const Image& working);

// The print's bounding box in the mask (min/max, maxX < 0 when empty) widened by `reach`
// so that inside the mask a network's result is what the whole image would give; the
// box starts on the pooling grid (multiples of 4) at (x, y) and its sides are padded to
// multiples of 4 by repeating the image's last row and column.
struct NetworkBox {
    int x = 0, y = 0;
    int minX = 0, minY = 0, maxX = -1, maxY = -1;
    Image image;
};
NetworkBox networkBox(const Image& img, const Mask& mask, int reach);

// The network's two outputs at half the working resolution, before their activations:
// channel 0 the ridge value (tanh: +1 ridge centre, -1 valley), channel 1 the contact
// (logit). `working` must have sides that are multiples of 4.
Tensor ridgeNetOutputs(const Image& working);

// The print redrawn by the network at the working resolution: inside `mask` dark ridges
// on a light ground (128 -+ 90 at ridge and valley centres), outside it `img` as it is.
// With `contact`, also where inside `mask` the network sees skin (1) and where it does not.
Image learnedRidges(const Image& img, const Mask& mask, Mask* contact = nullptr);

} // namespace fpcore::detail
