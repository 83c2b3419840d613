// The learned ridge stage: a small convolutional network, trained on synthetic prints
// whose true ridges are known (tools/fptrain), maps the working image to a clean ridge
// map and a contact map. Its weights are embedded in the library at build time.
#pragma once

#include "extract/layers.h"
#include "extract/stages.h"

namespace fpcore::detail {

// The network's two outputs at half the working resolution, before their activations:
// channel 0 the ridge value (tanh: +1 ridge centre, -1 valley), channel 1 the contact
// (logit). `working` must have sides that are multiples of 4.
Tensor ridgeNetOutputs(const Image& working);

// The print redrawn by the network at the working resolution: inside `mask` dark ridges
// on a light ground (128 -+ 90 at ridge and valley centres), outside it `img` as it is.
Image learnedRidges(const Image& img, const Mask& mask);

} // namespace fpcore::detail
