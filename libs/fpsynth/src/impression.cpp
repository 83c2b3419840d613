// One impression of a finger: where and how the fingertip touched the sensor, and what
// the sensor made of it.
//
// Elastic distortion follows the usual plastic-distortion model of a fingertip pressed
// on glass: skin in the middle of the contact area sticks to the surface and keeps its
// shape, skin at the rim follows a small rotation and shift of the finger, and between
// the two a smooth brake function blends them. Skin condition moves the level at which
// the master print turns into ink: dry skin prints thin, broken ridges, wet skin thick
// ones that merge across valleys.
#include <cmath>
#include <numbers>

#include "stages.h"

namespace fpsynth {

namespace {

constexpr double pi = std::numbers::pi;

using detail::smoothstep;

double truncatedNormal(detail::Rng& rng, double sd, double limit) {
    return std::clamp(rng.normal() * sd, -limit, limit);
}

// Silhouette distance of the finger's outline, from its stored mask: we only need
// "inside or not" here, softened by a few pixels.
double insideSilhouette(const Finger& f, double x, double y) {
    const int ix = static_cast<int>(std::lround(x));
    const int iy = static_cast<int>(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= f.width || iy >= f.height)
        return 0;
    return f.mask[f.index(ix, iy)] ? 1 : 0;
}

// Sensor pixels that the well-inked part of the contact area covers, ignoring the elastic
// part; sampled.
double visibleContact(const Finger& f, const Placement& p, int w, int h) {
    const int step = 4;
    double covered = 0;
    for (int y = step / 2; y < h; y += step)
        for (int x = step / 2; x < w; x += step) {
            const auto q = p.toMaster(x, y);
            const double dx = (q.x - p.contactCx) / p.contactA;
            const double dy = (q.y - p.contactCy) / p.contactB;
            if (dx * dx + dy * dy < 0.85 * 0.85 && insideSilhouette(f, q.x, q.y) > 0)
                covered += step * step;
        }
    return covered;
}

void blur(std::vector<float>& img, int w, int h, double sigma) {
    if (sigma <= 0.05)
        return;
    const int r = static_cast<int>(std::ceil(2.5 * sigma));
    std::vector<float> k(2 * r + 1);
    float sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[i + r] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    for (auto& v : k)
        v /= sum;
    std::vector<float> tmp(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * img[static_cast<std::size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[static_cast<std::size_t>(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * tmp[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            img[static_cast<std::size_t>(y) * w + x] = s;
        }
}

} // namespace

Placement::Point Placement::toMaster(double x, double y) const {
    // Undo the placement on the sensor.
    const double px = x - imageCx - shiftX;
    const double py = y - imageCy - shiftY;
    const double c = std::cos(rotation), s = std::sin(rotation);
    double mx = masterCx + c * px + s * py;
    double my = masterCy - s * px + c * py;
    double wx = 0, wy = 0;
    for (const Wave& w : warp) {
        const double v = std::sin(w.kx * mx + w.ky * my + w.phase);
        wx += w.ax * v;
        wy += w.ay * v;
    }
    // Elastic part, braked towards the middle of the contact area.
    const double dx = (mx - contactCx) / contactA;
    const double dy = (my - contactCy) / contactB;
    const double rho = std::sqrt(dx * dx + dy * dy);
    const double brake = smoothstep(closeContact, 1.0, rho);
    double bx = 0, by = 0;
    if (brake > 0) {
        const double ca = std::cos(distortAngle), sa = std::sin(distortAngle);
        const double rx = mx - contactCx, ry = my - contactCy;
        const double tx = contactCx + ca * rx - sa * ry + distortX;
        const double ty = contactCy + sa * rx + ca * ry + distortY;
        bx = brake * (tx - mx);
        by = brake * (ty - my);
    }
    return {mx + wx + bx, my + wy + by};
}

Image impression(const Finger& finger, std::uint64_t seed, const ImpressionParams& params,
                 Placement* placementOut) {
    detail::Rng rng(seed);
    detail::Rng poseRng = rng.fork(1);
    detail::Rng skinRng = rng.fork(2);
    detail::Rng noiseRng = rng.fork(3);

    const int w = std::max(1, params.width);
    const int h = std::max(1, params.height);
    const double scale = finger.ppi / 500.0;
    const double mm = finger.ppi / 25.4;

    // Centre of the finger's pad: the middle of its outline's upper part.
    double padX = 0, padY = 0, count = 0;
    for (int y = 0; y < finger.height; y += 4)
        for (int x = 0; x < finger.width; x += 4)
            if (finger.mask[finger.index(x, y)] && y < finger.height * 0.75) {
                padX += x;
                padY += y;
                count += 1;
            }
    padX = count > 0 ? padX / count : finger.width / 2.0;
    padY = count > 0 ? padY / count : finger.height / 2.0;

    Placement p;
    p.rotation =
        truncatedNormal(poseRng, params.maxRotationDeg * 0.45, params.maxRotationDeg) * pi / 180;
    p.imageCx = (w - 1) / 2.0;
    p.imageCy = (h - 1) / 2.0;
    p.shiftX = poseRng.uniform(-1, 1) * params.maxShiftMm * mm;
    p.shiftY = poseRng.uniform(-1, 1) * params.maxShiftMm * mm;
    p.masterCx = padX + poseRng.uniform(-30, 30) * scale;
    p.masterCy = padY + poseRng.uniform(-30, 55) * scale;
    p.pressure = params.pressure ? std::clamp(*params.pressure, 0.0, 1.0) : poseRng.uniform();
    p.skin = params.skin ? std::clamp(*params.skin, -1.0, 1.0)
                         : std::clamp(poseRng.normal() * 0.35, -1.0, 1.0);
    // Harder pressure flattens more skin onto the sensor.
    p.contactA = (115 + 55 * p.pressure + poseRng.uniform(-15, 15)) * scale;
    p.contactB = (160 + 65 * p.pressure + poseRng.uniform(-20, 20)) * scale;
    p.contactCx = p.masterCx + poseRng.uniform(-12, 12) * scale;
    p.contactCy = p.masterCy + poseRng.uniform(-12, 12) * scale;
    p.closeContact = poseRng.uniform(0.3, 0.6);
    p.distortAngle = truncatedNormal(poseRng, 5, 10) * params.distortion * pi / 180;
    p.distortX = truncatedNormal(poseRng, 0.7, 1.5) * params.distortion * mm;
    p.distortY = truncatedNormal(poseRng, 0.7, 1.5) * params.distortion * mm;
    // Strain up to a few percent: enough to move minutiae by a pixel or two against
    // each other, as pressing a soft fingertip does.
    detail::Rng warpRng = rng.fork(4);
    for (int i = 0; i < 3; ++i) {
        Placement::Wave wv;
        const double dir = warpRng.uniform(0, 2 * pi);
        const double k = 2 * pi / (warpRng.uniform(110, 260) * scale);
        wv.kx = k * std::cos(dir);
        wv.ky = k * std::sin(dir);
        wv.phase = warpRng.uniform(0, 2 * pi);
        const double amp = warpRng.uniform(0.6, 1.6) * scale * params.distortion;
        const double adir = warpRng.uniform(0, 2 * pi);
        wv.ax = amp * std::cos(adir);
        wv.ay = amp * std::sin(adir);
        p.warp.push_back(wv);
    }

    // A person looks at the sensor: a finger that would land mostly off the glass is
    // moved back towards its middle until a fair part of the touching skin is on it.
    for (int attempt = 0; attempt < 4 && visibleContact(finger, p, w, h) < 0.3 * w * h; ++attempt) {
        p.shiftX *= 0.5;
        p.shiftY *= 0.5;
    }

    // Skin and sensor character of this impression.
    const double dry = std::max(0.0, -p.skin);
    const double wet = std::max(0.0, p.skin);
    detail::ValueNoise rim(skinRng, finger.width, finger.height, 60 * scale, 200 * scale);
    detail::ValueNoise thickness(skinRng, finger.width, finger.height, 14 * scale, 200 * scale);
    detail::ValueNoise breaks(skinRng, finger.width, finger.height, 5 * scale, 300 * scale);
    detail::ValueNoise breaks2(skinRng, finger.width, finger.height, 4 * scale, 300 * scale);
    detail::ValueNoise edges(skinRng, finger.width, finger.height, 2.2 * scale, 300 * scale);
    detail::ValueNoise puddles(skinRng, finger.width, finger.height, 12 * scale, 200 * scale);
    detail::ValueNoise press(skinRng, finger.width, finger.height, 70 * scale, 200 * scale);
    const double background = 225 + noiseRng.uniform(-25, 25) * params.noise;
    const double contrast = (150 + 60 * p.pressure) * (1 - 0.25 * dry);
    detail::ValueNoise shading(noiseRng, w, h, 120 * scale);
    const double shadingAmp = noiseRng.uniform(3, 10) * params.noise;
    const double grain = noiseRng.uniform(3, 9) * params.noise;
    const double psf = noiseRng.uniform(0.5, 1.0) * scale;

    std::vector<float> ink(static_cast<std::size_t>(w) * h, 0.f);
    p.contact.assign(ink.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto q = p.toMaster(x, y);
            const double dx = (q.x - p.contactCx) / p.contactA;
            const double dy = (q.y - p.contactCy) / p.contactB;
            const double rho = std::sqrt(dx * dx + dy * dy) + 0.035 * rim(q.x, q.y);
            // Skin leaves the glass gradually: towards the rim of the contact area the
            // ridges thin out and break up before they vanish.
            const double touch = smoothstep(1.0, 0.85, rho) * insideSilhouette(finger, q.x, q.y);
            if (rho >= 1.0 || touch <= 0)
                continue;
            p.contact[static_cast<std::size_t>(y) * w + x] = 1;
            const double r = finger.ridgeAt(q.x, q.y);
            // Ink level: dry skin and light touch need more ridge to leave a mark.
            double level = 0.55 * dry - 0.5 * wet + 0.25 * (0.5 - p.pressure) +
                           (0.12 + 0.25 * dry) * thickness(q.x, q.y) + 0.15 * press(q.x, q.y) +
                           0.12 * edges(q.x + q.y * 0.6, q.y - q.x * 0.6) + 1.0 * (1 - touch);
            level -= wet * 0.45 * std::max(0.0, puddles(q.x, q.y) - 0.3);
            double v = smoothstep(level - 0.3, level + 0.3, r);
            // Dry skin loses contact in small patches along the ridges.
            // Two lattices turned against each other, so the gaps have no preferred direction.
            if (dry > 0) {
                const double n = 0.7 * breaks(q.x, q.y) +
                                 0.7 * breaks2(0.8 * q.x + 0.6 * q.y, 0.8 * q.y - 0.6 * q.x);
                v *= 1 - smoothstep(1.2 - 0.9 * dry, 1.6 - 0.9 * dry, n);
            }
            // Creases open wider under light pressure.
            for (const Crease& c : finger.creases) {
                const double d = detail::segmentDistance(q.x, q.y, c);
                const double half = c.width * (1.3 - 0.6 * p.pressure);
                if (d < half + 1)
                    v *= 1 - 0.95 * smoothstep(half + 1, half - 0.5, d);
            }
            ink[static_cast<std::size_t>(y) * w + x] = static_cast<float>(v);
        }
    }
    blur(ink, w, h, psf + 0.6 * wet * scale);

    Image img;
    img.width = w;
    img.height = h;
    img.ppi = finger.ppi;
    img.pixels.resize(ink.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const double g = background + shadingAmp * shading(x, y) - contrast * ink[i] +
                             grain * noiseRng.normal();
            img.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(g), 0L, 255L));
        }
    if (placementOut)
        *placementOut = std::move(p);
    return img;
}

} // namespace fpsynth
