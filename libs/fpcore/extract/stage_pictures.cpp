/*
 * Paints the intermediate results of an extraction as 8-bit grey pictures and hands each one to
 * the caller's sink under a numbered name. A picture is filled pixel by pixel from a small
 * function, then strokes are drawn over it where directions or minutiae are to be shown. The
 * results are only read, and the per-pixel ones are indexed with the input's coordinates, so they
 * must have its size.
 */
#include "extract/stage_pictures.h"

#include <algorithm>
#include <cmath>

namespace fpcore::detail {

namespace {

// `pixel` must return int: std::clamp takes one type for all three arguments, hence the int casts
// in the callers.
StageImage toStage(const char* name, int w, int h, auto&& pixel) {
    StageImage s;
    s.name = name;
    s.width = w;
    s.height = h;
    s.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.pixels[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(std::clamp(pixel(x, y), 0, 255));
    return s;
}

void drawLine(StageImage& s, double x0, double y0, double x1, double y1, std::uint8_t v) {
    // One step more than the longer side, so neighbouring points are less than a pixel apart and a
    // zero-length line does not divide by zero.
    int steps = static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
    for (int i = 0; i <= steps; ++i) {
        int x = static_cast<int>(std::lround(x0 + (x1 - x0) * i / steps));
        int y = static_cast<int>(std::lround(y0 + (y1 - y0) * i / steps));
        // Strokes near the border may run out of the picture; those points are dropped.
        if (x >= 0 && y >= 0 && x < s.width && y < s.height)
            s.pixels[static_cast<std::size_t>(y) * s.width + x] = v;
    }
}

} // namespace

void drawStages(const StageSink& stages, const StageResults& r) {
    const Image& img = r.input;
    const Mask& mask = r.mask;
    const Mask& blocks = r.segmentation.blocks;
    const int w = img.width, h = img.height;
    stages(toStage("0-input", w, h, [&](int x, int y) { return int(img(x, y)); }));
    stages(toStage("1-segmentation", w, h,
                   [&](int x, int y) { return mask(x, y) ? int(img(x, y)) : int(img(x, y)) / 4; }));
    StageImage o = toStage("2-orientation", w, h, [&](int x, int y) {
        return mask(x, y) ? 240 - int(0.25 * (255 - img(x, y))) : 160;
    });
    for (int by = 0; by < blocks.height; ++by)
        for (int bx = 0; bx < blocks.width; ++bx) {
            // Every second block, as on a chessboard: strokes are 12.8 pixels long, and blocks
            // only 8 apart would run into each other.
            if (!blocks(bx, by) || (bx + by) % 2)
                continue;
            double cx = bx * kBlock + kBlock / 2.0, cy = by * kBlock + kBlock / 2.0;
            double a = r.field.angle(bx, by), len = kBlock * 0.8;
            drawLine(o, cx - len * std::cos(a), cy - len * std::sin(a), cx + len * std::cos(a),
                     cy + len * std::sin(a), 0);
        }
    stages(o);
    stages(toStage("3-enhanced", w, h, [&](int x, int y) {
        // Ridges are positive and come out dark: 40 gives 68, and values beyond about 85 either
        // way saturate.
        return mask(x, y) ? 128 - int(r.ridgeMap(x, y) * 1.5) : 128;
    }));
    stages(toStage("4-binary", w, h, [&](int x, int y) { return r.ridges(x, y) ? 0 : 255; }));
    stages(toStage("5-skeleton", w, h,
                   [&](int x, int y) { return r.skeleton(x, y) ? 0 : (mask(x, y) ? 255 : 200); }));
    auto marks = [&](const char* name, const std::vector<RawMinutia>& list) {
        StageImage s = toStage(name, w, h, [&](int x, int y) {
            return r.skeleton(x, y) ? 150 : (mask(x, y) ? 255 : 220);
        });
        for (const RawMinutia& m : list) {
            double rad = 5;
            std::uint8_t v = m.bifurcation ? 0 : 60;
            // A circle of 16 chords, then a stroke from its centre along the angle, reaching 9
            // pixels beyond it. Both greys, 0 and 60, stand out from the skeleton's 150.
            for (int k = 0; k < 16; ++k) {
                double a0 = k * kTwoPi / 16, a1 = (k + 1) * kTwoPi / 16;
                drawLine(s, m.x + rad * std::cos(a0), m.y + rad * std::sin(a0),
                         m.x + rad * std::cos(a1), m.y + rad * std::sin(a1), v);
            }
            drawLine(s, m.x, m.y, m.x + 14 * std::cos(m.angle), m.y + 14 * std::sin(m.angle), v);
        }
        stages(s);
    };
    marks("6-minutiae", r.detected);
    marks("7-filtered", r.kept);
}

void drawMinutiaMap(const StageSink& stages, const Image& input, const Grid<float>& probability,
                    int cell) {
    stages(toStage("8-minutia-map", input.width, input.height, [&](int x, int y) {
        // Black input is lifted to 178.5, so the map dominates: at p = 0.5 it drops to 89, white
        // paper to 128.
        const double faint = 255 - 0.3 * (255 - std::clamp<double>(input(x, y), 0, 255));
        const double p = probability.clamped(x / cell, y / cell);
        return int(std::lround(faint * (1 - p)));
    }));
}

} // namespace fpcore::detail
