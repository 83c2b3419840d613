/*
 * Builds the inputs that tests feed to the library: ridge images drawn as a cosine wave with
 * spirals added, and random minutia sets that can be turned and shifted into a second impression.
 * ridgeImage first moves the planted points, then writes their angles, then renders, so the caller
 * must read `planted` after the call. The random functions draw from the caller's generator, which
 * makes the order of calls part of the result; randomRecord seeds its own.
 */
#include "synthetic.h"

#include <algorithm>
#include <cmath>

namespace fpcore::test {

namespace {

// Maps an angle into [-pi, pi). fmod keeps the sign of its first argument, hence the extra turn
// for negatives: 3pi/2 becomes 5pi/2, then pi/2, then -pi/2.
double wrapPi(double a) {
    a = std::fmod(a + kPi, 2 * kPi);
    if (a < 0)
        a += 2 * kPi;
    return a - kPi;
}

} // namespace

RidgeImage ridgeImage(int width500, int height500, int ppi, double tilt,
                      std::vector<Planted>& planted) {
    const double period = 9.0, omega = 2 * kPi / period;
    // Across-ridge axis u and along-ridge axis v.
    const double ux = std::cos(tilt), uy = std::sin(tilt);
    auto u = [&](double x, double y) { return x * ux + y * uy; };
    auto v = [&](double x, double y) { return -x * uy + y * ux; };
    auto spiral = [&](const Planted& p, double x, double y) {
        return p.spin * std::atan2(v(x, y) - v(p.x, p.y), u(x, y) - u(p.x, p.y));
    };
    // Phase left at a planted point by the wave and every other spiral: +pi/2 gives a
    // ridge ending there, -pi/2 a bifurcation (with ridges dark where the phase is 0).
    for (int iteration = 0; iteration < 6; ++iteration)
        for (std::size_t i = 0; i < planted.size(); ++i) {
            // Moving one point changes the phase its spiral leaves at the others, so the sweep is
            // repeated and the positions settle together.
            Planted& p = planted[i];
            double psi = omega * u(p.x, p.y);
            for (std::size_t j = 0; j < planted.size(); ++j)
                if (j != i)
                    psi += spiral(planted[j], p.x, p.y);
            double target = p.bifurcation ? -kPi / 2 : kPi / 2;
            // Wrapping picks the nearest solution, at most half a period (4.5 px) away. With psi 0
            // and target pi/2 the point moves 2.25 px.
            double shift = wrapPi(target - psi) / omega;
            p.x += shift * ux;
            p.y += shift * uy;
        }
    // A minutia points along +v for spin +1 (image coordinates, y down); records
    // measure angles counter-clockwise with y up.
    for (Planted& p : planted) {
        double imageAngle = tilt + (p.spin > 0 ? kPi / 2 : -kPi / 2);
        // Adding two turns keeps the argument of fmod positive for a moderate tilt. Tilt 0 and
        // spin +1 give 3pi/2, which is downwards with y up.
        p.angle = std::fmod(-imageAngle + 4 * kPi, 2 * kPi);
    }
    RidgeImage img;
    const double scale = ppi / 500.0;
    img.ppi = ppi;
    img.width = static_cast<int>(std::lround(width500 * scale));
    img.height = static_cast<int>(std::lround(height500 * scale));
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
    for (int yi = 0; yi < img.height; ++yi)
        for (int xi = 0; xi < img.width; ++xi) {
            // Maps pixel centres, not corners: at 1000 ppi pixel 0 lies at -0.25, at 500 ppi at
            // exactly 0.
            double x = (xi + 0.5) / scale - 0.5, y = (yi + 0.5) / scale - 0.5;
            double phase = omega * u(x, y);
            for (const Planted& p : planted)
                phase += spiral(p, x, y);
            double value = 128 - 90 * std::cos(phase);
            img.pixels[static_cast<std::size_t>(yi) * img.width + xi] =
                static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    return img;
}

View randomView(std::mt19937& rng, int count, int width, int height) {
    std::uniform_real_distribution<double> ux(20, width - 20), uy(20, height - 20), ua(0, 2 * kPi);
    std::uniform_int_distribution<int> type(1, 2), quality(40, 100);
    View v;
    int attempts = 0;
    // The cap on attempts ends the loop when the area is too full, so the view may hold fewer than
    // `count` minutiae.
    while (static_cast<int>(v.minutiae.size()) < count && attempts++ < 100000) {
        Minutia m;
        m.x = static_cast<int>(ux(rng));
        m.y = static_cast<int>(uy(rng));
        bool crowded = std::any_of(v.minutiae.begin(), v.minutiae.end(), [&](const Minutia& o) {
            return std::hypot(o.x - m.x, o.y - m.y) < 14;
        });
        if (crowded)
            continue;
        m.angle = ua(rng);
        m.type = static_cast<MinutiaType>(type(rng));
        m.quality = quality(rng);
        v.minutiae.push_back(m);
    }
    v.quality = 80;
    return v;
}

View transformView(const View& v, double angle, double cx, double cy, double dx, double dy,
                   double jitter, std::mt19937& rng, int width, int height) {
    std::uniform_real_distribution<double> j(-jitter, jitter);
    View out = v;
    out.minutiae.clear();
    // Image y points down: a counter-clockwise turn on screen is a negative angle in
    // image coordinates.
    double c = std::cos(-angle), s = std::sin(-angle);
    for (const Minutia& m : v.minutiae) {
        double x = cx + c * (m.x - cx) - s * (m.y - cy) + dx + (jitter > 0 ? j(rng) : 0);
        double y = cy + s * (m.x - cx) + c * (m.y - cy) + dy + (jitter > 0 ? j(rng) : 0);
        if (x < 0 || y < 0 || x >= width || y >= height)
            continue;
        Minutia t = m;
        t.x = static_cast<int>(std::lround(x));
        t.y = static_cast<int>(std::lround(y));
        // The angle is added here but negated for the positions, because record angles have y up.
        t.angle = std::fmod(m.angle + angle + 4 * kPi, 2 * kPi);
        out.minutiae.push_back(t);
    }
    return out;
}

Record recordOf(const View& v, int width, int height, int ppi) {
    Record r;
    r.width = width;
    r.height = height;
    r.ppi = ppi;
    r.views.push_back(v);
    return r;
}

Record randomRecord(unsigned seed, int count, int width, int height) {
    std::mt19937 rng(seed);
    return recordOf(randomView(rng, count, width, height), width, height);
}

} // namespace fpcore::test
