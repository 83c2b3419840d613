// Fingertip outline, singular points, orientation field and ridge-period map.
//
// Orientation follows the zero-pole model: around each core the ridge direction turns
// by half the polar angle, around each delta by minus half of it. Far from singular
// points that model flattens to horizontal ridges; a dome term bends the ridges over the
// fingertip the way real ones follow its rounded end, and the arch class uses a bump
// term alone. A weak smooth random term keeps fields from looking drawn with a ruler.
#include <cmath>
#include <numbers>

#include "stages.h"

namespace fpsynth::detail {

namespace {

constexpr double pi = std::numbers::pi;

} // namespace

double Silhouette::distance(double x, double y) const {
    const double u = std::abs(x - cx) / a;
    if (y <= cy) {
        const double v = (cy - y) / top;
        return std::sqrt(u * u + v * v);
    }
    // Below the centre the finger keeps its width down to the crease: a squarer curve.
    const double v = (y - cy) / bottom;
    return std::pow(std::pow(u, 4.0) + std::pow(v, 4.0), 0.25);
}

FingerClass drawClass(Rng& rng) {
    // Frequencies of the five classes in large fingerprint collections.
    const double u = rng.uniform();
    if (u < 0.037)
        return FingerClass::Arch;
    if (u < 0.066)
        return FingerClass::TentedArch;
    if (u < 0.404)
        return FingerClass::LeftLoop;
    if (u < 0.721)
        return FingerClass::RightLoop;
    return FingerClass::Whorl;
}

Silhouette drawSilhouette(Rng& rng, int width, int height, double scale) {
    Silhouette s;
    s.a = rng.uniform(150, 185) * scale;
    s.a = std::min(s.a, width / 2.0 - 12 * scale);
    s.cx = width / 2.0 + rng.uniform(-6, 6) * scale;
    s.top = rng.uniform(190, 230) * scale;
    s.cy = s.top + rng.uniform(12, 22) * scale;
    s.bottom = height - s.cy + 40 * scale;
    return s;
}

std::vector<SingularPoint> placeSingularPoints(Rng& rng, FingerClass c, const Silhouette& s,
                                               double scale) {
    std::vector<SingularPoint> points;
    const double coreX = s.cx + rng.uniform(-25, 25) * scale;
    const double coreY = s.cy + rng.uniform(-20, 35) * scale;
    switch (c) {
    case FingerClass::Arch:
        break;
    case FingerClass::TentedArch: {
        points.push_back({coreX, coreY - 10 * scale, true});
        points.push_back(
            {coreX + rng.uniform(-12, 12) * scale, coreY + rng.uniform(55, 95) * scale, false});
        break;
    }
    case FingerClass::LeftLoop:
    case FingerClass::RightLoop: {
        // A left loop opens to the left, so its delta lies to the right of the core.
        const double side = c == FingerClass::LeftLoop ? 1.0 : -1.0;
        const double cx = coreX - side * rng.uniform(5, 30) * scale;
        points.push_back({cx, coreY - 15 * scale, true});
        points.push_back({cx + side * rng.uniform(55, 110) * scale,
                          coreY + rng.uniform(115, 165) * scale, false});
        break;
    }
    case FingerClass::Whorl: {
        const double gap = rng.uniform(16, 40) * scale;
        const double tilt = rng.uniform(-0.6, 0.6) + pi / 2;
        points.push_back({coreX - gap / 2 * std::cos(tilt),
                          coreY - 10 * scale - gap / 2 * std::sin(tilt), true});
        points.push_back({coreX + gap / 2 * std::cos(tilt),
                          coreY - 10 * scale + gap / 2 * std::sin(tilt), true});
        const double dy = coreY + rng.uniform(80, 130) * scale;
        points.push_back(
            {coreX - rng.uniform(95, 140) * scale, dy + rng.uniform(-15, 15) * scale, false});
        points.push_back(
            {coreX + rng.uniform(95, 140) * scale, dy + rng.uniform(-15, 15) * scale, false});
        break;
    }
    }
    return points;
}

double segmentDistance(double x, double y, const Crease& c) {
    const double dx = c.x1 - c.x0, dy = c.y1 - c.y0;
    const double len2 = dx * dx + dy * dy;
    const double t =
        len2 > 0 ? std::clamp(((x - c.x0) * dx + (y - c.y0) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(x - c.x0 - t * dx, y - c.y0 - t * dy);
}

std::vector<Crease> drawCreases(Rng& rng, const Silhouette& s, double scale) {
    const double u = rng.uniform();
    const int n = u < 0.45 ? 0 : u < 0.75 ? 1 : u < 0.92 ? 2 : 3;
    std::vector<Crease> creases;
    for (int i = 0; i < n; ++i) {
        const double cx = s.cx + rng.uniform(-0.6, 0.6) * s.a;
        const double cy = s.cy + rng.uniform(-0.2, 1.0) * s.a;
        const double angle = rng.uniform(-0.45, 0.45);
        const double half = rng.uniform(25, 110) * scale;
        creases.push_back({cx - half * std::cos(angle), cy - half * std::sin(angle),
                           cx + half * std::cos(angle), cy + half * std::sin(angle),
                           rng.uniform(1.5, 3.5) * scale});
    }
    return creases;
}

void orientationField(Rng& rng, const Silhouette& s, Finger& finger) {
    const double scale = finger.ppi / 500.0;
    ValueNoise wobble(rng, finger.width, finger.height, 90 * scale);
    const double wobbleAmp = rng.uniform(0.04, 0.10);

    double topY = s.cy; // where the dome bending starts to fade out
    for (const auto& p : finger.singularPoints)
        if (p.core)
            topY = std::min(topY, p.y);
    const bool arch = finger.fingerClass == FingerClass::Arch;
    const double archY = s.cy + rng.uniform(0, 50) * scale;
    const double archWidth = rng.uniform(0.35, 0.55) * s.a;
    const double archHeight = rng.uniform(1.4, 2.4);
    const double domeWidth = rng.uniform(0.9, 1.2) * s.a;
    const double domeStrength = rng.uniform(0.5, 0.9);

    // The plain zero-pole model draws a loop as a wide parabola, close to a tented arch.
    // Real loops are narrow with nearly parallel legs: around a loop's core the polar
    // angle is remapped so that it changes slowly across the loop's opening and fast over
    // its head. The remapping keeps the angle's full turn, so the core stays a core.
    const bool loop =
        finger.fingerClass == FingerClass::LeftLoop || finger.fingerClass == FingerClass::RightLoop;
    const double narrowing = rng.uniform(1.8, 2.6);
    double opening = 0; // direction from the core into the loop's opening
    if (loop) {
        const auto& c = finger.singularPoints[0];
        const auto& d = finger.singularPoints[1];
        opening = -std::atan2(c.y - d.y, c.x - d.x);
    }

    finger.orientation.assign(static_cast<std::size_t>(finger.width) * finger.height, 0.f);
    for (int y = 0; y < finger.height; ++y) {
        for (int x = 0; x < finger.width; ++x) {
            double theta = 0;
            for (const auto& p : finger.singularPoints) {
                double a = std::atan2(y - p.y, x - p.x);
                if (loop && p.core) {
                    double b = std::remainder(a - opening, 2 * pi);
                    b = std::copysign(pi * std::pow(std::abs(b) / pi, narrowing), b);
                    a = opening + b;
                }
                theta += p.core ? 0.5 * a : -0.5 * a;
            }
            const double u = (x - s.cx) / (arch ? archWidth : domeWidth);
            if (arch) {
                // Ridges shaped like y = -h * exp(-u^2 / 2), strongest around archY.
                const double strength =
                    archHeight * std::exp(-std::pow((y - archY) / (1.1 * s.a), 2));
                theta += std::atan(strength * u * std::exp(-u * u / 2));
            } else {
                const double strength =
                    domeStrength * smoothstep(topY + 30 * scale, topY - 60 * scale, y);
                theta += std::atan(strength * u);
            }
            theta += wobbleAmp * wobble(x, y);
            theta = std::fmod(theta, pi);
            if (theta < 0)
                theta += pi;
            finger.orientation[finger.index(x, y)] = static_cast<float>(theta);
        }
    }
}

void periodMap(Rng& rng, const Silhouette& s, double meanPeriod, Finger& finger) {
    const double scale = finger.ppi / 500.0;
    ValueNoise variation(rng, finger.width, finger.height, 55 * scale);
    const double amp = rng.uniform(0.08, 0.12);
    finger.period.assign(static_cast<std::size_t>(finger.width) * finger.height, 0.f);
    for (int y = 0; y < finger.height; ++y) {
        for (int x = 0; x < finger.width; ++x) {
            // Ridges run a little closer towards the tip and the sides of the finger.
            const double d = s.distance(x, y);
            const double edge = 1.0 - 0.07 * smoothstep(0.5, 1.0, d);
            const double p = meanPeriod * edge * (1.0 + amp * variation(x, y));
            finger.period[finger.index(x, y)] = static_cast<float>(p);
        }
    }
}

} // namespace fpsynth::detail
