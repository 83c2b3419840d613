// Ridge orientation per block from image gradients. Gradients across a ridge point
// both ways, so they are averaged as doubled-angle vectors (gx^2 - gy^2, 2 gx gy),
// which add up instead of cancelling; the field is then smoothed the same way over
// neighbouring blocks to bridge creases and noise. The ridge runs perpendicular to
// the mean gradient.
#include "common/gaussian.h"
#include "extract/stages.h"

namespace fpcore::detail {

namespace {

// The band of scales ridges live in, at the working resolution: finer detail is pixel
// noise, dots and pores, coarser is the background's shading and the pressure of the
// touch. Both steered the gradients away from the ridges in poor prints.
constexpr double kFineSigma = 1.0;
constexpr double kCoarseSigma = 3.0;

// Separable Gaussian blur, the image's edge repeated beyond it. Each pass adds whole
// rows scaled by one tap at a time, which the compiler turns into vector code.
Image blur(const Image& in, double sigma) {
    const int r = static_cast<int>(std::ceil(3 * sigma));
    const std::vector<float> k = gaussianTaps(sigma, r);
    const int w = in.width, h = in.height;
    Image across(w, h), out(w, h);
    std::vector<float> padded(static_cast<std::size_t>(w + 2 * r));
    for (int y = 0; y < h; ++y) {
        const float* row = &in.data[static_cast<std::size_t>(y) * w];
        for (int x = -r; x < w + r; ++x)
            padded[static_cast<std::size_t>(x + r)] = row[std::clamp(x, 0, w - 1)];
        float* acc = &across.data[static_cast<std::size_t>(y) * w];
        for (int i = 0; i <= 2 * r; ++i) {
            const float tap = k[static_cast<std::size_t>(i)];
            const float* src = &padded[static_cast<std::size_t>(i)];
            for (int x = 0; x < w; ++x)
                acc[x] += tap * src[x];
        }
    }
    for (int y = 0; y < h; ++y) {
        float* acc = &out.data[static_cast<std::size_t>(y) * w];
        for (int i = -r; i <= r; ++i) {
            const float tap = k[static_cast<std::size_t>(i + r)];
            const float* src =
                &across.data[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w];
            for (int x = 0; x < w; ++x)
                acc[x] += tap * src[x];
        }
    }
    return out;
}

} // namespace

Image ridgeBand(const Image& img) {
    Image fine = blur(img, kFineSigma);
    const Image coarse = blur(img, kCoarseSigma);
    for (std::size_t i = 0; i < fine.data.size(); ++i)
        fine.data[i] -= coarse.data[i];
    return fine;
}

OrientationField orientation(const Image& original, const Mask& blocks) {
    const Image img = ridgeBand(original);
    int bw = blocks.width, bh = blocks.height;
    Grid<double> vx(bw, bh), vy(bw, bh), energy(bw, bh);
    for (int y = 1; y + 1 < img.height; ++y)
        for (int x = 1; x + 1 < img.width; ++x) {
            // Sobel gradients.
            double gx = (img(x + 1, y - 1) + 2 * img(x + 1, y) + img(x + 1, y + 1)) -
                        (img(x - 1, y - 1) + 2 * img(x - 1, y) + img(x - 1, y + 1));
            double gy = (img(x - 1, y + 1) + 2 * img(x, y + 1) + img(x + 1, y + 1)) -
                        (img(x - 1, y - 1) + 2 * img(x, y - 1) + img(x + 1, y - 1));
            int bx = std::min(x / kBlock, bw - 1), by = std::min(y / kBlock, bh - 1);
            vx(bx, by) += gx * gx - gy * gy;
            vy(bx, by) += 2 * gx * gy;
            energy(bx, by) += gx * gx + gy * gy;
        }

    // Gaussian smoothing over blocks, only from blocks of print.
    const int r = 2;
    const double sigma = 1.5;
    double w[2 * r + 1][2 * r + 1];
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            w[dy + r][dx + r] = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));

    OrientationField f;
    f.angle = Grid<float>(bw, bh);
    f.coherence = Grid<float>(bw, bh);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            double sx = 0, sy = 0, se = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    int nx = bx + dx, ny = by + dy;
                    if (!blocks.inside(nx, ny))
                        continue;
                    double k = w[dy + r][dx + r];
                    // Background blocks still count a little so the field is defined
                    // everywhere, but never outweigh the print.
                    if (!blocks(nx, ny))
                        k *= 0.01;
                    sx += k * vx(nx, ny);
                    sy += k * vy(nx, ny);
                    se += k * energy(nx, ny);
                }
            double gradientAngle = 0.5 * std::atan2(sy, sx);
            f.angle(bx, by) = static_cast<float>(wrapAngle(gradientAngle + kPi / 2));
            f.coherence(bx, by) =
                se > 0 ? static_cast<float>(std::min(1.0, std::hypot(sx, sy) / se)) : 0.0f;
        }
    return f;
}

} // namespace fpcore::detail
