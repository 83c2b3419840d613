// Inference of the minutia network; tools/fptrain/minutianet.py is the same network in
// PyTorch, and the two change together (the weights file's first line names the layout).
#include "extract/minutianet.h"

#include "extract/ridgenet.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace fpcore::detail {

extern const char* const kMinutiaNetWeights; // minutianet_weights.cpp, made by the build

namespace {

constexpr std::string_view kFormat = "tavolund-minutianet 1";
constexpr int kOutputs = 4;
// More than the network's reach in working pixels (about 58, normalisation included).
constexpr int kReach = 64;

struct MinutiaNet {
    Conv3x3 e1, e2, m1, m2, m3, m4, out;
};

// The layers' widths come from the weights' shapes; how they connect is fixed.
MinutiaNet loadNet() {
    std::vector<NamedTensor> tensors = readWeights(kMinutiaNetWeights, kFormat);
    auto conv = [&](const char* name, int in, int dilation) {
        return takeConv(tensors, "minutia network", name, in, dilation);
    };
    MinutiaNet n;
    n.e1 = conv("e1", 1, 1);
    n.e2 = conv("e2", n.e1.out, 1);
    n.m1 = conv("m1", n.e2.out, 1);
    n.m2 = conv("m2", n.m1.out, 2);
    n.m3 = conv("m3", n.m2.out, 4);
    n.m4 = conv("m4", n.m3.out, 1);
    n.out = conv("out", n.m4.out, 1);
    if (n.out.out != kOutputs)
        throw std::runtime_error("minutia network weights: the last layer must have 4 outputs");
    return n;
}

const MinutiaNet& net() {
    static const MinutiaNet loaded = loadNet();
    return loaded;
}

} // namespace

Tensor minutiaNetOutputs(const Image& working) {
    if (working.width % 4 || working.height % 4 || working.width < 4 || working.height < 4)
        throw std::invalid_argument("minutia network: sides must be multiples of 4");
    const MinutiaNet& n = net();
    Tensor e = conv3x3(conv3x3(normalisedInput(working), n.e1, true), n.e2, true);
    Tensor m = conv3x3(maxPool2(e), n.m1, true);
    m = conv3x3(conv3x3(conv3x3(m, n.m2, true), n.m3, true), n.m4, true);
    return conv3x3(m, n.out, false);
}

double MinutiaMap::near(int x, int y, int radius) const {
    const int c0 = std::max(0, (x - radius) / kMinutiaCell);
    const int c1 = std::min(probability.width - 1, (x + radius) / kMinutiaCell);
    const int r0 = std::max(0, (y - radius) / kMinutiaCell);
    const int r1 = std::min(probability.height - 1, (y + radius) / kMinutiaCell);
    double best = 0;
    for (int cy = r0; cy <= r1; ++cy)
        for (int cx = c0; cx <= c1; ++cx)
            best = std::max(best, double(probability(cx, cy)));
    return best;
}

MinutiaMap minutiaMap(const Image& img, const Mask& mask) {
    const int cw = (img.width + kMinutiaCell - 1) / kMinutiaCell;
    const int ch = (img.height + kMinutiaCell - 1) / kMinutiaCell;
    MinutiaMap map{Grid<float>(cw, ch, 0.f), Grid<float>(cw, ch, 0.f), Grid<float>(cw, ch, 0.f)};
    const NetworkBox nb = networkBox(img, mask, kReach);
    if (nb.maxX < 0)
        return map;
    const Tensor out = minutiaNetOutputs(nb.image);
    // The box starts on the cell grid, so its cells are the map's, shifted.
    const int ox = nb.x / kMinutiaCell, oy = nb.y / kMinutiaCell;
    for (int y = 0; y < out.height && oy + y < ch; ++y)
        for (int x = 0; x < out.width && ox + x < cw; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * out.width + x;
            map.probability(ox + x, oy + y) = 1.f / (1.f + std::exp(-out.plane(0)[i]));
            map.angle(ox + x, oy + y) = std::atan2(out.plane(2)[i], out.plane(1)[i]);
            map.bifurcation(ox + x, oy + y) = 1.f / (1.f + std::exp(-out.plane(3)[i]));
        }
    return map;
}

} // namespace fpcore::detail
