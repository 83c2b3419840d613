// A reader's frame and background: what a sensor's housing, window and optics add to
// every image it takes, in the same place each time. Drawn over impressions, so that the
// extraction can be measured on readers whose frames the real sets do not show: strangers
// pressed against the same frame share its edges, corners and lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fpsynth/fpsynth.h"

namespace fpsynth {

enum class FrameKind {
    Band,     // a dark or bright band of a few pixels at or just inside the image's edge
    Window,   // everything outside an inset rectangle is housing: the finger is pressed into it
    Rounded,  // a window with rounded corners
    Overlap,  // a mark on the glass that the print lies over: ridges show through it
    Sides,    // a band on one to three sides only
    Stripes,  // a striped or textured background where the skin does not touch
    Gradient, // strong shading across the whole image
    Line,     // a dead or hot row or column of the sensor, across the print too
};

// Every kind, in the order above.
const std::vector<FrameKind>& frameKinds();
const char* frameKindName(FrameKind kind);
std::optional<FrameKind> frameKindFromName(std::string_view name);

// One reader's frame, fixed for every impression it takes (pixel units of the image).
struct Frame {
    FrameKind kind = FrameKind::Band;
    int width = 0, height = 0;
    // Housing or band: the region between `outer` and `outer + band` pixels from the image
    // edge on the sides in `sides` (bit 0 left, 1 top, 2 right, 3 bottom), with rounded
    // inner corners of `cornerRadius`. `band` 0 draws none.
    int sides = 0;
    double outer = 0;
    double band = 0;
    double cornerRadius = 0;
    double grey = 0;     // the housing's grey level
    double opacity = 1;  // 1 hides the print under the housing; less lets it show through
    double softness = 1; // width of the housing's edge, pixels
    double grain = 0;    // the housing's own noise
    double beyond = -1;  // grey level outside the band's outer edge; < 0 leaves the image
    // Background texture where the skin does not touch: stripes of this period and angle.
    double stripePeriod = 0, stripeAngle = 0, stripeAmplitude = 0;
    // Linear shading across the image: grey levels added from one corner to the other.
    double gradientAmplitude = 0, gradientAngle = 0;
    // Rows or columns of the sensor that read dark or bright.
    struct Line {
        bool vertical = true;
        double position = 0, thickness = 1, delta = 0;
    };
    std::vector<Line> lines;
};

// A reader's frame of the given kind for images of width x height, drawn from the seed.
Frame makeFrame(FrameKind kind, std::uint64_t seed, int width, int height, int ppi = 500);

// Draws the frame over an impression; `contact` is the impression's placement contact
// (one byte per pixel, 1 where skin touched), which the background texture avoids.
// `impressionSeed` varies the frame's grain between impressions.
void drawFrame(const Frame& frame, const std::vector<std::uint8_t>& contact,
               std::uint64_t impressionSeed, Image& image);

// The pixels the frame's housing, band or lines cover (1), where no print can be read.
std::vector<std::uint8_t> frameCover(const Frame& frame);

} // namespace fpsynth
