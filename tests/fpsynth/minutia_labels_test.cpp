// Minutia labels: the master's minutiae found where they were planted, and carried into
// an impression exactly where its placement and distortion put them.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "common.h"
#include "minutia_labels.h"

namespace fpsynth::test {
namespace {

constexpr double pi = std::numbers::pi;

double directedDiff(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 2 * pi);
    return std::min(d, 2 * pi - d);
}

// Straight ridges of period 10 across a 400 x 400 master; the ridge at y = 200 stops at
// x = 200, so there is one ending there and nothing else away from the edges.
Finger plantedEnding() {
    Finger f;
    f.width = f.height = 400;
    f.ppi = 500;
    f.ridges.resize(400 * 400);
    f.mask.assign(f.ridges.size(), 1);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            f.ridges[f.index(x, y)] = std::abs(y - 200) <= 5 && x > 200
                                          ? -1.f
                                          : static_cast<float>(std::cos(2 * pi * y / 10));
    return f;
}

Placement rigid(double rotation, double shiftX, int w, int h) {
    Placement p;
    p.rotation = rotation;
    p.masterCx = p.masterCy = 200;
    p.imageCx = (w - 1) / 2.0;
    p.imageCy = (h - 1) / 2.0;
    p.shiftX = shiftX;
    p.contactCx = p.contactCy = 200;
    p.contactA = p.contactB = 1000;
    p.contact.assign(static_cast<std::size_t>(w) * h, 1);
    return p;
}

TEST(MinutiaLabels, ThePlantedEndingIsFoundAndCarriedThroughTheRotation) {
    const Finger f = plantedEnding();
    const auto master = labels::masterMinutiae(f);
    int near = 0;
    labels::LabelMinutia planted;
    for (const auto& m : master)
        if (std::hypot(m.x - 200, m.y - 200) < 5) {
            ++near;
            planted = m;
        }
    ASSERT_EQ(near, 1);
    EXPECT_FALSE(planted.bifurcation);
    // Along the ridges, either way round (the engine's convention decides which).
    EXPECT_LT(std::min(directedDiff(planted.angle, 0), directedDiff(planted.angle, pi)), 0.2);

    const double rotation = 0.5;
    const Placement p = rigid(rotation, 30, 300, 300);
    const auto carried = labels::impressionMinutiae({planted}, p, 300, 300);
    ASSERT_EQ(carried.size(), 1u);
    // The impression is the master rotated by `rotation` about the placement's centre.
    const double dx = planted.x - 200, dy = planted.y - 200;
    EXPECT_NEAR(carried[0].x, p.imageCx + 30 + std::cos(rotation) * dx - std::sin(rotation) * dy,
                0.01);
    EXPECT_NEAR(carried[0].y, p.imageCy + std::sin(rotation) * dx + std::cos(rotation) * dy, 0.01);
    EXPECT_LT(directedDiff(carried[0].angle, planted.angle + rotation), 0.01);
    EXPECT_FALSE(carried[0].bifurcation);

    // Off the contact, or off the image, there is no label.
    Placement off = p;
    off.contact.assign(off.contact.size(), 0);
    EXPECT_TRUE(labels::impressionMinutiae({planted}, off, 300, 300).empty());
    EXPECT_TRUE(labels::impressionMinutiae({{1000, 1000, 0, false}}, p, 300, 300).empty());
}

// Through a real impression's distortion: every label maps back onto its master minutia,
// and its direction turns with the skin.
TEST(MinutiaLabels, LabelsOfADistortedImpressionMapBackOntoTheMaster) {
    const Finger& f = finger(5, FingerClass::Whorl);
    const auto master = labels::masterMinutiae(f);
    ASSERT_GT(master.size(), 40u);
    ImpressionParams ip;
    ip.distortion = 1.5;
    Placement p;
    impression(f, impressionSeed(9, 1, 1), ip, &p);
    const auto carried = labels::impressionMinutiae(master, p, ip.width, ip.height);
    ASSERT_GT(carried.size(), 15u);
    for (const auto& m : carried) {
        const auto q = p.toMaster(m.x, m.y);
        double best = 1e9;
        const labels::LabelMinutia* source = nullptr;
        for (const auto& s : master)
            if (std::hypot(s.x - q.x, s.y - q.y) < best) {
                best = std::hypot(s.x - q.x, s.y - q.y);
                source = &s;
            }
        ASSERT_LT(best, 0.01);
        EXPECT_EQ(m.bifurcation, source->bifurcation);
        // A step along the carried direction lands on a step along the master's.
        const auto ahead = p.toMaster(m.x + 3 * std::cos(m.angle), m.y + 3 * std::sin(m.angle));
        EXPECT_LT(directedDiff(std::atan2(ahead.y - q.y, ahead.x - q.x), source->angle), 0.1);
        EXPECT_TRUE(
            p.contact[static_cast<std::size_t>(std::lround(m.y)) * ip.width + std::lround(m.x)]);
    }
}

} // namespace
} // namespace fpsynth::test
