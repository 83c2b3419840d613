// Inference of the ridge network; tools/fptrain/ridgenet.py is the same network in
// PyTorch, and the two change together (the weights file's first line names the layout).
#include "extract/ridgenet.h"

#include <cmath>
#include <stdexcept>

namespace fpcore::detail {

// Redraws a fingerprint's ridges by running a small convolutional network over the part of the
// image that the mask covers. learnedRidges crops with networkBox, ridgeNetOutputs normalises the
// crop at half resolution and joins a coarser pooled path with the finer one, and learnedRidges
// scales the two output planes back up. The weights are parsed on first use and then shared
// read-only by later calls. The input is halved twice, so the network's sides must be multiples of
// 4, which networkBox sees to.
extern const char* const kRidgeNetWeights; // ridgenet_weights.cpp, made by the build

namespace {

constexpr std::string_view kFormat = "tavolund-ridgenet 1";
// Local contrast normalisation of the half-resolution input (window side in pixels and
// variance floor in grey levels squared), as the trainer does it.
constexpr int kNormWindow = 17;
constexpr double kNormFloor = 100.0;

struct RidgeNet {
    Conv3x3 e1, e2, m1, m2, m3, d1, out;
};

// The layers' widths come from the weights' shapes; how they connect is fixed.
RidgeNet loadNet() {
    std::vector<NamedTensor> tensors = readWeights(kRidgeNetWeights, kFormat);
    auto conv = [&](const char* name, int in, int dilation) {
        return takeConv(tensors, "ridge network", name, in, dilation);
    };
    RidgeNet n;
    // Each layer's input width is the output width of the layer before it, so the layers have to
    // be loaded in this order.
    n.e1 = conv("e1", 1, 1);
    n.e2 = conv("e2", n.e1.out, 1);
    n.m1 = conv("m1", n.e2.out, 1);
    // Dilation 2 spreads the 3x3 kernel over 5 cells of the pooled grid, about 20 working pixels,
    // at no extra weights.
    n.m2 = conv("m2", n.m1.out, 2);
    n.m3 = conv("m3", n.m2.out, 1);
    // Takes the upsampled m3 channels followed by those of e2, the order of the concat in
    // ridgeNetOutputs.
    n.d1 = conv("d1", n.m3.out + n.e2.out, 1);
    n.out = conv("out", n.d1.out, 1);
    // learnedRidges reads planes 0 and 1 without checking how many there are.
    if (n.out.out != 2)
        throw std::runtime_error("ridge network weights: the last layer must have 2 outputs");
    return n;
}

const RidgeNet& net() {
    // Initialised once even when several threads arrive together; if loadNet throws, the next call
    // tries again.
    static const RidgeNet loaded = loadNet();
    return loaded;
}

} // namespace

// 2x2 average, then (x - local mean) / sqrt(local variance + floor) over a window that
// is clipped at the image's edges.
Tensor normalisedInput(const Image& working) {
    const int w = working.width / 2, h = working.height / 2;
    Tensor x(1, h, w);
    float* p = x.plane(0);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < w; ++c)
            p[static_cast<std::size_t>(y) * w + c] =
                0.25f * (working(2 * c, 2 * y) + working(2 * c + 1, 2 * y) +
                         working(2 * c, 2 * y + 1) + working(2 * c + 1, 2 * y + 1));
    // Summed-area tables with an extra row and column of zeros, so that a window touching the top
    // or left edge needs no special case.
    const std::size_t stride = static_cast<std::size_t>(w) + 1;
    std::vector<double> sum(stride * (h + 1), 0.0), sq(sum.size(), 0.0);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < w; ++c) {
            const double v = p[static_cast<std::size_t>(y) * w + c];
            const std::size_t i = (y + 1) * stride + c + 1;
            sum[i] = v + sum[i - 1] + sum[i - stride] - sum[i - stride - 1];
            sq[i] = v * v + sq[i - 1] + sq[i - stride] - sq[i - stride - 1];
        }
    const int r = kNormWindow / 2;
    Tensor out(1, h, w);
    float* q = out.plane(0);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < w; ++c) {
            // Half-open bounds: at column 0 the window is columns 0 to 8, and n below counts just
            // the pixels really covered.
            const int y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
            const int x0 = std::max(0, c - r), x1 = std::min(w, c + r + 1);
            auto box = [&](const std::vector<double>& s) {
                return s[y1 * stride + x1] - s[y0 * stride + x1] - s[y1 * stride + x0] +
                       s[y0 * stride + x0];
            };
            const double n = double(y1 - y0) * (x1 - x0);
            const double mean = box(sum) / n;
            // Rounding can push a flat window's variance slightly below zero.
            const double var = std::max(0.0, box(sq) / n - mean * mean);
            // The floor keeps noise in flat areas small: 20 above the mean gives 20 / sqrt(300 +
            // 100) = 1 at variance 300, and a flat window divides by 10 instead of by nearly 0.
            q[static_cast<std::size_t>(y) * w + c] = static_cast<float>(
                (p[static_cast<std::size_t>(y) * w + c] - mean) / std::sqrt(var + kNormFloor));
        }
    return out;
}

Tensor ridgeNetOutputs(const Image& working) {
    // A side of 10 would become 5 after averaging, which pooling cannot halve evenly, and the
    // upsampled path would no longer match e in the concat.
    if (working.width % 4 || working.height % 4 || working.width < 4 || working.height < 4)
        throw std::invalid_argument("ridge network: sides must be multiples of 4");
    const RidgeNet& n = net();
    Tensor e = conv3x3(conv3x3(normalisedInput(working), n.e1, true), n.e2, true);
    Tensor m = conv3x3(conv3x3(conv3x3(maxPool2(e), n.m1, true), n.m2, true), n.m3, true);
    Tensor d = conv3x3(concat(upsampleNearest2(m), e), n.d1, true);
    // No activation here: the caller needs signed values for tanh and for the contact test.
    return conv3x3(d, n.out, false);
}

NetworkBox networkBox(const Image& img, const Mask& mask, int reach) {
    const int w = img.width, h = img.height;
    NetworkBox nb;
    // Starts past the far edge so that the first mask pixel replaces it; maxX and maxY start at -1
    // and stay there if the mask is empty.
    nb.minX = w;
    nb.minY = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask(x, y)) {
                nb.minX = std::min(nb.minX, x);
                nb.maxX = std::max(nb.maxX, x);
                nb.minY = std::min(nb.minY, y);
                nb.maxY = std::max(nb.maxY, y);
            }
    if (nb.maxX < 0)
        return nb;
    // Rounded down to keep the pooling cells on the same pixels as in the whole image. With minX
    // 61 and reach 48, 13 becomes 12.
    nb.x = std::max(0, nb.minX - reach) / 4 * 4;
    nb.y = std::max(0, nb.minY - reach) / 4 * 4;
    // Rounded up: in an image 300 wide with maxX 200, the box from 12 to 249 is 237 wide and
    // becomes 240.
    const int bw = (std::min(w, nb.maxX + 1 + reach) - nb.x + 3) / 4 * 4;
    const int bh = (std::min(h, nb.maxY + 1 + reach) - nb.y + 3) / 4 * 4;
    nb.image = Image(bw, bh);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            nb.image(x, y) = img(std::min(nb.x + x, w - 1), std::min(nb.y + y, h - 1));
    return nb;
}

Image learnedRidges(const Image& img, const Mask& mask, Mask* contact) {
    // The network runs on the print's bounding box only, widened by more than its reach
    // (about 42 pixels, normalisation included).
    Image r = img;
    // Done before the early return, so an empty mask still leaves a contact map of the image's
    // size.
    if (contact)
        *contact = Mask(img.width, img.height);
    const NetworkBox nb = networkBox(img, mask, 48);
    if (nb.maxX < 0)
        return r;
    const int bx = nb.x, by = nb.y, minX = nb.minX, minY = nb.minY, maxX = nb.maxX, maxY = nb.maxY;
    const Image& box = nb.image;
    const Tensor out = ridgeNetOutputs(box);
    const int hw = out.width, hh = out.height;
    const float* ridge = out.plane(0);
    const float* skin = out.plane(1);
    auto at = [&](int xx, int yy) { return double(ridge[static_cast<std::size_t>(yy) * hw + xx]); };
    auto skinAt = [&](int xx, int yy) {
        return double(skin[static_cast<std::size_t>(yy) * hw + xx]);
    };
    // Bilinear back to the working resolution (half-pixel centres), then tanh.
    for (int y = minY; y <= maxY; ++y) {
        // Output row i covers box rows 2i and 2i + 1. Box row 5 gives 2.25, so row 2 weighs 0.75
        // and row 3 0.25; box row 0 gives -0.25 and is clamped to the first row.
        const double fy = std::clamp((y - by + 0.5) / 2 - 0.5, 0.0, hh - 1.0);
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, hh - 1);
        const double ty = fy - y0;
        for (int x = minX; x <= maxX; ++x) {
            if (!mask(x, y))
                continue;
            const double fx = std::clamp((x - bx + 0.5) / 2 - 0.5, 0.0, hw - 1.0);
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, hw - 1);
            const double tx = fx - x0;
            const double v = (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x1, y0)) +
                             ty * ((1 - tx) * at(x0, y1) + tx * at(x1, y1));
            // Interpolated before tanh, so the grey stays between 38 (strong ridge) and 218
            // (strong valley), with 128 at v = 0.
            r(x, y) = static_cast<float>(128.0 - 90.0 * std::tanh(v));
            if (contact) {
                const double c = (1 - ty) * ((1 - tx) * skinAt(x0, y0) + tx * skinAt(x1, y0)) +
                                 ty * ((1 - tx) * skinAt(x0, y1) + tx * skinAt(x1, y1));
                (*contact)(x, y) = c > 0; // the logit's sign: more likely skin than not
            }
        }
    }
    return r;
}

} // namespace fpcore::detail
