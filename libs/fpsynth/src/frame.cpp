// A reader's frame drawn over its impressions. The housing is a rounded rectangle ring
// given by signed distances, so that bands, windows, rounded corners and frames on some
// sides are one shape; texture, shading and line artefacts are added to the grey levels.
#include "fpsynth/frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "random.h"
#include "stages.h"

namespace fpsynth {

namespace {

constexpr double pi = std::numbers::pi;

using detail::smoothstep;

// Signed distance to a rectangle with rounded corners (negative inside).
double roundedBox(double x, double y, double x0, double y0, double x1, double y1, double r) {
    // The radius is capped at half the shorter side, so an oversized one gives a rounded end
    // instead of corners that overlap.
    r = std::min({r, 0.5 * (x1 - x0), 0.5 * (y1 - y0)});
    const double qx = std::abs(x - 0.5 * (x0 + x1)) - 0.5 * (x1 - x0) + r;
    const double qy = std::abs(y - 0.5 * (y0 + y1)) - 0.5 * (y1 - y0) + r;
    // The first term measures distance outside the edges or corner arcs, the second depth inside.
    // For a box from 0 to 100 with r = 10, the point (50, 50) gives 0 - 40 - 10 = -50 and (105,
    // 50) gives 15 + 0 - 10 = 5.
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

bool side(const Frame& f, int bit) {
    return (f.sides >> bit & 1) != 0;
}

// The inset of a side: `depth` pixels on the frame's sides, far outside on the others.
double inset(const Frame& f, int bit, double depth) {
    // Pushing an unused side a million pixels out keeps its edge and its rounded corners off the
    // image, so one box formula serves any mix of sides.
    return side(f, bit) ? depth : -1e6;
}

// How much housing covers pixel (x, y), 0..1, and whether it lies beyond the band.
struct Cover {
    double housing = 0;
    double beyond = 0;
};

// Compares the pixel with two nested boxes: past the inner one is housing, past the outer one is
// beyond. With outer 10, band 5 and softness 1 on the left side, x = 12 is full housing, while x =
// 5 is fully beyond and has none.
Cover housingAt(const Frame& f, double x, double y) {
    Cover c;
    if (f.band <= 0 || f.sides == 0)
        return c;
    const double in = f.outer + f.band;
    const double inner =
        roundedBox(x, y, inset(f, 0, in), inset(f, 1, in), f.width - inset(f, 2, in),
                   f.height - inset(f, 3, in), f.cornerRadius);
    const double outer =
        roundedBox(x, y, inset(f, 0, f.outer), inset(f, 1, f.outer), f.width - inset(f, 2, f.outer),
                   f.height - inset(f, 3, f.outer), std::max(0.0, f.cornerRadius - f.band));
    // The floor keeps the edge ramp from shrinking to zero width when softness is tiny.
    const double s = 0.5 * std::max(0.3, f.softness);
    // With `outer` 0 the housing runs right to the image edge, so nothing lies beyond it.
    c.beyond = f.outer > 0 ? smoothstep(-s, s, outer) : 0;
    c.housing = smoothstep(-s, s, inner) * (1 - c.beyond);
    return c;
}

// Sums the grey offsets of the lines at this point; crossing lines add up.
double lineAt(const Frame& f, double x, double y) {
    double delta = 0;
    for (const Frame::Line& l : f.lines) {
        const double d = std::abs((l.vertical ? x : y) - l.position);
        delta += l.delta * smoothstep(0.5 * l.thickness + 0.5, 0.5 * l.thickness - 0.5, d);
    }
    return delta;
}

// Contact softened over a few pixels, so that texture fades in where the skin lifts.
std::vector<float> softContact(const std::vector<std::uint8_t>& contact, int w, int h, int r) {
    std::vector<float> a(contact.begin(), contact.end()), b(a.size());
    // A map of the wrong size counts as no contact anywhere, which also keeps the loops below
    // inside the buffer.
    if (a.size() != static_cast<std::size_t>(w) * h)
        return std::vector<float>(static_cast<std::size_t>(w) * h, 0.f);
    // A box blur split into a horizontal and a vertical pass. Each pass writes to `b` and swaps,
    // so the second reads the first's result and the final one ends up in `a`.
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0;
                int n = 0;
                for (int d = -r; d <= r; ++d) {
                    const int u = pass == 0 ? x + d : x, v = pass == 0 ? y : y + d;
                    if (u >= 0 && v >= 0 && u < w && v < h) {
                        s += a[static_cast<std::size_t>(v) * w + u];
                        ++n;
                    }
                }
                // Dividing by the pixels actually inside the image keeps contact at the borders
                // from fading.
                b[static_cast<std::size_t>(y) * w + x] = s / n;
            }
        std::swap(a, b);
    }
    return a;
}

double darkOrBright(detail::Rng& rng) {
    return rng.uniform() < 0.5 ? rng.uniform(10, 70) : rng.uniform(235, 255);
}

} // namespace

const std::vector<FrameKind>& frameKinds() {
    // New kinds must be listed here too, since frameKindFromName searches this list.
    static const std::vector<FrameKind> all{
        FrameKind::Band,  FrameKind::Window,  FrameKind::Rounded,  FrameKind::Overlap,
        FrameKind::Sides, FrameKind::Stripes, FrameKind::Gradient, FrameKind::Line};
    return all;
}

const char* frameKindName(FrameKind kind) {
    switch (kind) {
    case FrameKind::Band:
        return "band";
    case FrameKind::Window:
        return "window";
    case FrameKind::Rounded:
        return "rounded";
    case FrameKind::Overlap:
        return "overlap";
    case FrameKind::Sides:
        return "sides";
    case FrameKind::Stripes:
        return "stripes";
    case FrameKind::Gradient:
        return "gradient";
    case FrameKind::Line:
        return "line";
    }
    return "?";
}

std::optional<FrameKind> frameKindFromName(std::string_view name) {
    for (FrameKind k : frameKinds())
        if (name == frameKindName(k))
            return k;
    return std::nullopt;
}

Frame makeFrame(FrameKind kind, std::uint64_t seed, int width, int height, int ppi) {
    // Mixing in the kind gives each kind its own random sequence for the same seed. Adding or
    // reordering draws below changes the frames that existing seeds produce.
    detail::Rng rng(detail::mix64(seed) ^ (0xf7a3e5ULL + static_cast<std::uint64_t>(kind)));
    const double scale = ppi / 500.0;
    Frame f;
    f.kind = kind;
    f.width = width;
    f.height = height;
    f.softness = rng.uniform(0.8, 3.0) * scale;
    f.grain = rng.uniform(1, 6);
    switch (kind) {
    case FrameKind::Band:
        f.sides = 15;
        f.outer = rng.uniform() < 0.5 ? 0 : rng.uniform(2, 12) * scale;
        f.band = rng.uniform(3, 8) * scale;
        f.grey = darkOrBright(rng);
        // Takes effect just when `outer` is above 0; housingAt reports nothing beyond a band that
        // starts at the edge.
        f.beyond = rng.uniform(180, 245);
        break;
    case FrameKind::Window:
    case FrameKind::Rounded:
        f.sides = 15;
        f.band = rng.uniform(15, 70) * scale;
        f.grey = rng.uniform() < 0.25 ? rng.uniform(100, 160) : darkOrBright(rng);
        f.cornerRadius = kind == FrameKind::Rounded ? rng.uniform(20, 70) * scale : 0;
        break;
    case FrameKind::Overlap:
        f.sides = 15;
        f.outer = rng.uniform(8, 40) * scale;
        f.band = rng.uniform(2, 10) * scale;
        f.grey = darkOrBright(rng);
        // Draws above 1 are capped, so roughly 27% of these marks (0.2 / 0.75) are fully opaque.
        // `beyond` stays negative, leaving the image outside the mark untouched.
        f.opacity = std::min(1.0, rng.uniform(0.45, 1.2));
        f.cornerRadius = rng.uniform() < 0.5 ? 0 : rng.uniform(10, 40) * scale;
        break;
    case FrameKind::Sides: {
        // One to three sides, any of them.
        const int count = 1 + rng.below(3);
        // A repeated side leaves the mask unchanged, so drawing goes on until `count` different
        // bits are set.
        while (__builtin_popcount(static_cast<unsigned>(f.sides)) < count)
            f.sides |= 1 << rng.below(4);
        f.band = rng.uniform(5, 60) * scale;
        f.grey = darkOrBright(rng);
        break;
    }
    case FrameKind::Stripes:
        f.stripePeriod = rng.uniform(3, 24) * scale;
        f.stripeAngle = rng.uniform(0, pi);
        f.stripeAmplitude = rng.uniform(15, 45);
        break;
    case FrameKind::Gradient:
        f.gradientAmplitude = rng.uniform(60, 140);
        f.gradientAngle = rng.uniform(0, 2 * pi);
        break;
    case FrameKind::Line: {
        const int count = 1 + rng.below(3);
        for (int i = 0; i < count; ++i) {
            Frame::Line l;
            l.vertical = rng.uniform() < 0.5;
            l.position = rng.uniform(0.1, 0.9) * (l.vertical ? width : height);
            l.thickness = rng.uniform(1, 3) * scale;
            l.delta = (rng.uniform() < 0.5 ? -1 : 1) * rng.uniform(40, 120);
            f.lines.push_back(l);
        }
        break;
    }
    }
    return f;
}

// The image must have the size the frame was made for, because the housing is placed by the
// frame's own width and height. Texture and shading go on first, then housing covers them, and
// lines come last so that they cross the housing as well.
void drawFrame(const Frame& frame, const std::vector<std::uint8_t>& contact,
               std::uint64_t impressionSeed, Image& image) {
    const int w = image.width, h = image.height;
    detail::Rng rng(detail::mix64(impressionSeed) ^ 0x3c6ef372fe94f82bULL);
    std::vector<float> touch;
    if (frame.stripeAmplitude > 0)
        touch = softContact(contact, w, h, std::max(1, image.ppi / 125));
    const double diag = std::hypot(w, h);
    const double gc = std::cos(frame.gradientAngle), gs = std::sin(frame.gradientAngle);
    const double sc = std::cos(frame.stripeAngle), ss = std::sin(frame.stripeAngle);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            // Sampling at pixel centres puts whole-number edges between pixels; frameCover does
            // the same, so both agree.
            const double px = x + 0.5, py = y + 0.5;
            double g = image.pixels[i];
            if (frame.stripeAmplitude > 0)
                g += frame.stripeAmplitude * (1 - touch[i]) *
                     std::sin(2 * pi * (px * sc + py * ss) / frame.stripePeriod);
            // Dividing by the diagonal limits the swing to half the amplitude either way: on a 400
            // x 400 image, amplitude 100 gives about -50 to +50 along a diagonal but -35 to +35
            // straight across.
            if (frame.gradientAmplitude > 0)
                g += frame.gradientAmplitude * ((px - 0.5 * w) * gc + (py - 0.5 * h) * gs) / diag;
            const Cover c = housingAt(frame, px, py);
            // Drawn for every pixel, covered or not, so the grain at a pixel does not depend on
            // the frame's shape.
            const double noise = frame.grain * rng.normal();
            // Blends towards the housing's grey: with full cover, opacity 0.5, grey 40 and no
            // noise, a pixel of 200 becomes 120.
            if (c.housing > 0)
                g += c.housing * frame.opacity * (frame.grey + noise - g);
            if (c.beyond > 0 && frame.beyond >= 0)
                g += c.beyond * (frame.beyond + noise - g);
            g += lineAt(frame, px, py);
            // Rounding and clamping wait until here, so a sum that passes 255 midway can still
            // come back into range.
            image.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(g), 0L, 255L));
        }
}

std::vector<std::uint8_t> frameCover(const Frame& frame) {
    std::vector<std::uint8_t> cover(static_cast<std::size_t>(frame.width) * frame.height, 0);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            // Opacity is ignored, so a see-through mark counts as covered too. Stripes and shading
            // have no housing or lines and leave the map at 0.
            const Cover c = housingAt(frame, x + 0.5, y + 0.5);
            const bool beyond = c.beyond > 0.5 && frame.beyond >= 0;
            // Half cover is the limit for housing, which puts the border in the middle of its soft
            // edge; a line counts once it shifts the grey by more than one level.
            cover[static_cast<std::size_t>(y) * frame.width + x] =
                c.housing > 0.5 || beyond || std::abs(lineAt(frame, x + 0.5, y + 0.5)) > 1;
        }
    return cover;
}

} // namespace fpsynth
