// A finger: class, outline, fields, master print.
#include <cmath>

#include "stages.h"

namespace fpsynth {

const char* className(FingerClass c) {
    switch (c) {
    case FingerClass::Arch:
        return "arch";
    case FingerClass::TentedArch:
        return "tented arch";
    case FingerClass::LeftLoop:
        return "left loop";
    case FingerClass::RightLoop:
        return "right loop";
    case FingerClass::Whorl:
        return "whorl";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return "unknown";
}

// Repeats the first step of makeFinger: the same seed and the same fork(1), without growing a
// print. The two must change together, or the class reported here stops matching the finger made.
FingerClass drawnClass(std::uint64_t seed) {
    detail::Rng rng(seed);
    detail::Rng classRng = rng.fork(1);
    return detail::drawClass(classRng);
}

double Finger::ridgeAt(double x, double y) const {
    // Written as a negated test so that NaN coordinates also return -1 and never reach the integer
    // casts below.
    if (!(x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1))
        return -1;
    // The cell's left column stops at width - 2, as its right neighbour is read too: at width 416,
    // x = 415 gives ix = 414 and fx = 1.
    const int ix = std::min(static_cast<int>(x), width - 2);
    const int iy = std::min(static_cast<int>(y), height - 2);
    const double fx = x - ix;
    const double fy = y - iy;
    const float* r0 = &ridges[index(ix, iy)];
    const float* r1 = r0 + width;
    const double top = r0[0] + (r0[1] - r0[0]) * fx;
    const double bottom = r1[0] + (r1[1] - r1[0]) * fx;
    return top + (bottom - top) * fy;
}

Finger makeFinger(std::uint64_t seed, const Params& params) {
    detail::Rng rng(seed);
    // Each stage draws from its own stream: tuning one leaves the others' draws intact.
    detail::Rng classRng = rng.fork(1);
    detail::Rng shapeRng = rng.fork(2);
    detail::Rng pointRng = rng.fork(3);
    detail::Rng fieldRng = rng.fork(4);
    detail::Rng periodRng = rng.fork(5);
    detail::Rng growRng = rng.fork(6);
    detail::Rng creaseRng = rng.fork(7);

    Finger f;
    f.seed = seed;
    f.ppi = std::clamp(params.ppi, 250, 1000);
    const double scale = f.ppi / 500.0;
    f.width = static_cast<int>(std::lround(416 * scale));
    f.height = static_cast<int>(std::lround(540 * scale));
    f.fingerClass = params.fingerClass ? *params.fingerClass : detail::drawClass(classRng);

    const detail::Silhouette s = detail::drawSilhouette(shapeRng, f.width, f.height, scale);
    f.singularPoints = detail::placeSingularPoints(pointRng, f.fingerClass, s, scale);
    // Reads the class, grid size and singular points set above; for a loop it takes point 0 as the
    // core and point 1 as the delta.
    detail::orientationField(fieldRng, s, f);

    // A given period skips this draw, so periodMap then starts one draw earlier in the stream and
    // its variation differs.
    const double periodMm =
        params.ridgePeriodMm > 0 ? params.ridgePeriodMm : periodRng.uniform(0.44, 0.50);
    // Millimetres to pixels: 0.47 mm at 500 ppi is about 9.25 pixels.
    detail::periodMap(periodRng, s, periodMm / 25.4 * f.ppi, f);
    // Ridges are grown a little beyond the outline, so that filters near it see ridges.
    std::vector<std::uint8_t> area(static_cast<std::size_t>(f.width) * f.height, 0);
    f.mask.assign(area.size(), 0);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double d = s.distance(x, y);
            f.mask[f.index(x, y)] = d <= 1.0 ? 1 : 0;
            area[f.index(x, y)] = d <= 1.08 ? 1 : 0;
        }
    // Needs the orientation and period maps filled, since its filters are picked from them pixel
    // by pixel.
    detail::growRidges(growRng, params.minutiaDensity, area, f);
    f.creases = detail::drawCreases(creaseRng, s, scale);
    return f;
}

Image masterImage(const Finger& finger) {
    Image img;
    img.width = finger.width;
    img.height = finger.height;
    img.ppi = finger.ppi;
    img.pixels.assign(finger.ridges.size(), 255);
    for (std::size_t i = 0; i < finger.ridges.size(); ++i)
        if (finger.mask[i]) {
            // Ridge centre +1 maps to 0, valley centre -1 to 255, and 0 to 128 after rounding.
            const double v = std::clamp((1.0 - finger.ridges[i]) * 127.5, 0.0, 255.0);
            img.pixels[i] = static_cast<std::uint8_t>(std::lround(v));
        }
    // Painted last, so that creases overwrite the ridges.
    for (const Crease& c : finger.creases)
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (detail::segmentDistance(x, y, c) <= c.width / 2)
                    img.pixels[finger.index(x, y)] = 255;
    return img;
}

std::uint64_t fingerSeed(std::uint64_t setSeed, int finger) {
    // Mixing the set seed first keeps set 1, finger 2 apart from set 2, finger 1, which a bare XOR
    // would make equal.
    return detail::mix64(detail::mix64(setSeed) ^ static_cast<std::uint64_t>(finger));
}

std::uint64_t impressionSeed(std::uint64_t setSeed, int finger, int impression) {
    return detail::mix64(fingerSeed(setSeed, finger) ^
                         (static_cast<std::uint64_t>(impression) << 32 | 0x1234567ULL));
}

} // namespace fpsynth
