#include "minutia_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>

#include "fpcore/fpcore.h"

namespace fpsynth::labels {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

double wrap(double a) {
    a = std::fmod(a, kTwoPi);
    return a < 0 ? a + kTwoPi : a;
}

// The impression point that toMaster sends to `target`, by Newton's method from `start`
// (the mapping is a rotation plus small smooth displacements, so it converges in a few
// steps). Returns false when it does not.
bool invert(const Placement& p, Placement::Point target, Placement::Point start,
            Placement::Point& out) {
    constexpr double h = 0.25;
    Placement::Point x = start;
    for (int it = 0; it < 30; ++it) {
        const auto q = p.toMaster(x.x, x.y);
        const double ex = q.x - target.x, ey = q.y - target.y;
        if (ex * ex + ey * ey < 1e-8) {
            out = x;
            return true;
        }
        const auto qx = p.toMaster(x.x + h, x.y), qy = p.toMaster(x.x, x.y + h);
        const double a = (qx.x - q.x) / h, b = (qy.x - q.x) / h;
        const double c = (qx.y - q.y) / h, d = (qy.y - q.y) / h;
        const double det = a * d - b * c;
        if (std::fabs(det) < 1e-9)
            return false;
        x.x -= (d * ex - b * ey) / det;
        x.y -= (-c * ex + a * ey) / det;
    }
    return false;
}

} // namespace

std::vector<LabelMinutia> masterMinutiae(const Finger& finger) {
    // Dark ridges on a light ground, mid-grey where nothing was grown.
    std::vector<std::uint8_t> pixels(finger.ridges.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(
            std::lround(127.5 - 127.5 * std::clamp<double>(finger.ridges[i], -1, 1)));
    // In overlapping tiles: a record holds a bounded number of minutiae, and the border
    // filter drops those near a tile's edge, so each tile contributes its core only.
    const int tile = 320 * finger.ppi / 500, margin = 40 * finger.ppi / 500;
    const int core = tile - 2 * margin;
    std::vector<LabelMinutia> out;
    std::vector<std::uint8_t> crop;
    for (int ty = -margin; ty + margin < finger.height; ty += core)
        for (int tx = -margin; tx + margin < finger.width; tx += core) {
            crop.assign(static_cast<std::size_t>(tile) * tile, 128);
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    if (tx + x >= 0 && ty + y >= 0 && tx + x < finger.width &&
                        ty + y < finger.height)
                        crop[static_cast<std::size_t>(y) * tile + x] =
                            pixels[finger.index(tx + x, ty + y)];
            const fpcore::Record r =
                fpcore::extract({crop.data(), tile, tile, finger.ppi}, 0, fpcore::StageSink{},
                                fpcore::Extractor::Classic);
            if (r.views.empty())
                continue;
            for (const fpcore::Minutia& m : r.views.front().minutiae) {
                if (m.x < margin || m.y < margin || m.x >= margin + core || m.y >= margin + core)
                    continue;
                // Records measure angles counter-clockwise with y up.
                out.push_back({double(tx + m.x), double(ty + m.y), wrap(-m.angle),
                               m.type == fpcore::MinutiaType::Bifurcation});
            }
        }
    return out;
}

std::vector<LabelMinutia> impressionMinutiae(const std::vector<LabelMinutia>& master,
                                             const Placement& placement, int width, int height) {
    // A coarse grid of impression points and where they come from, to start each search.
    constexpr int kStep = 8;
    struct Sample {
        Placement::Point image, master;
    };
    std::vector<Sample> grid;
    for (int y = 0; y < height; y += kStep)
        for (int x = 0; x < width; x += kStep)
            grid.push_back({{double(x), double(y)}, placement.toMaster(x, y)});
    std::vector<LabelMinutia> out;
    for (const LabelMinutia& m : master) {
        const Placement::Point target{m.x, m.y};
        double best = std::numeric_limits<double>::max();
        Placement::Point start{};
        for (const Sample& s : grid) {
            const double d = std::hypot(s.master.x - m.x, s.master.y - m.y);
            if (d < best) {
                best = d;
                start = s.image;
            }
        }
        if (best > 2 * kStep)
            continue; // lands outside the image
        Placement::Point at{}, ahead{};
        constexpr double kReach = 4; // pixels along the minutia's direction
        if (!invert(placement, target, start, at) ||
            !invert(placement, {m.x + kReach * std::cos(m.angle), m.y + kReach * std::sin(m.angle)},
                    at, ahead))
            continue;
        const int ix = static_cast<int>(std::lround(at.x));
        const int iy = static_cast<int>(std::lround(at.y));
        if (ix < 0 || iy < 0 || ix >= width || iy >= height ||
            !placement.contact[static_cast<std::size_t>(iy) * width + ix])
            continue;
        out.push_back(
            {at.x, at.y, wrap(std::atan2(ahead.y - at.y, ahead.x - at.x)), m.bifurcation});
    }
    return out;
}

bool writeMinutiae(const std::vector<LabelMinutia>& minutiae, const std::filesystem::path& file) {
    std::ofstream f(file);
    f << "# x y angle(radians, y down) type(1 ending, 2 bifurcation)\n";
    char line[96];
    for (const LabelMinutia& m : minutiae) {
        std::snprintf(line, sizeof line, "%.2f %.2f %.4f %d\n", m.x, m.y, m.angle,
                      m.bifurcation ? 2 : 1);
        f << line;
    }
    f.close();
    if (!f) {
        std::fprintf(stderr, "fpsynth: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

} // namespace fpsynth::labels
