// Impressions: determinism, shared structure with their own master print and none with
// other fingers', placement and skin conditions.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "common.h"

namespace fpsynth::test {
namespace {

constexpr double pi = std::numbers::pi;

// Correlation between an impression's ink and a master print sampled where the
// placement maps each touched pixel.
double correlation(const Image& img, const Placement& placement, const Finger& master) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
    for (int y = 0; y < img.height; y += 2)
        for (int x = 0; x < img.width; x += 2) {
            // Pixels the finger did not touch carry no ridge signal and would only dilute the
            // correlation.
            if (!placement.contact[static_cast<std::size_t>(y) * img.width + x])
                continue;
            const auto q = placement.toMaster(x, y);
            // Ink is dark, so the grey value is inverted: a ridge, positive in the master, then
            // gives a large value here and a true match correlates positively.
            const double a = 255.0 - img.at(x, y);
            const double b = master.ridgeAt(q.x, q.y);
            sx += a;
            sy += b;
            sxx += a * a;
            syy += b * b;
            sxy += a * b;
            n += 1;
        }
    // Covariance and variances come from the running sums as mean of products minus product of
    // means. With no contact pixel, or a constant image, the result is NaN and the callers'
    // comparisons fail.
    const double cov = sxy / n - sx / n * sy / n;
    const double va = sxx / n - sx / n * sx / n;
    const double vb = syy / n - sy / n * sy / n;
    return cov / std::sqrt(va * vb);
}

struct SkinCase {
    const char* name;
    double skin;
    double pressure;
};

class Impressions : public ::testing::TestWithParam<SkinCase> {};

TEST_P(Impressions, ShareTheirMastersStructureAndNotOthers) {
    const Finger& own = finger(41, FingerClass::RightLoop);
    // One stranger has the same class as the finger itself, so a similar overall ridge flow must
    // not be enough to correlate.
    const Finger& other1 = finger(42, FingerClass::RightLoop);
    const Finger& other2 = finger(43, FingerClass::Whorl);
    ImpressionParams ip;
    ip.skin = GetParam().skin;
    ip.pressure = GetParam().pressure;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Placement placement;
        const Image img = impression(own, seed, ip, &placement);
        EXPECT_GT(correlation(img, placement, own), 0.5) << "impression " << seed;
        // The absolute value also rules out an inverted resemblance, with ridges falling on the
        // other print's valleys.
        EXPECT_LT(std::abs(correlation(img, placement, other1)), 0.15);
        EXPECT_LT(std::abs(correlation(img, placement, other2)), 0.15);
    }
}

TEST_P(Impressions, DarkRidgesOnLightBackground) {
    const Finger& f = finger(41, FingerClass::RightLoop);
    ImpressionParams ip;
    ip.skin = GetParam().skin;
    ip.pressure = GetParam().pressure;
    ip.width = 320;
    ip.height = 360;
    Placement placement;
    const Image img = impression(f, 5, ip, &placement);
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 360);
    ASSERT_EQ(img.ppi, 500);
    ASSERT_EQ(img.pixels.size(), 320u * 360u);
    ASSERT_EQ(placement.contact.size(), img.pixels.size());
    double touched = 0, inkSum = 0, bgSum = 0;
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        if (placement.contact[i]) {
            touched += 1;
            inkSum += img.pixels[i];
        } else {
            bgSum += img.pixels[i];
        }
    }
    // A share strictly between 0 and 1 means that both groups hold pixels, so neither mean below
    // divides by zero.
    const double share = touched / img.pixels.size();
    EXPECT_GT(share, 0.25);
    EXPECT_LT(share, 0.98);
    // Compares mean grey values: the untouched background must be more than 30 levels lighter than
    // the contact area, whose mean includes its valleys as well as its ridges.
    EXPECT_GT(bgSum / (img.pixels.size() - touched), inkSum / touched + 30);
}

// Three cases vary the skin at medium pressure and two vary the pressure at normal skin. The
// case's name becomes the suffix of the test's name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(Skin, Impressions,
                         ::testing::Values(SkinCase{"dry", -0.8, 0.5}, SkinCase{"normal", 0, 0.5},
                                           SkinCase{"wet", 0.8, 0.5}, SkinCase{"light", 0, 0.0},
                                           SkinCase{"hard", 0, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImpressionSkin, WetSkinInksMoreThanDrySkin) {
    const Finger& f = finger(41, FingerClass::RightLoop);
    // Every call uses seed 9 and the same pressure, so the skin value is the only input that
    // changes between the means.
    auto meanInk = [&f](double skin) {
        ImpressionParams ip;
        ip.skin = skin;
        ip.pressure = 0.5;
        Placement placement;
        const Image img = impression(f, 9, ip, &placement);
        double sum = 0, n = 0;
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            if (placement.contact[i]) {
                sum += 255 - img.pixels[i];
                n += 1;
            }
        return sum / n;
    };
    const double dry = meanInk(-0.9), normal = meanInk(0), wet = meanInk(0.9);
    // Each step must add more than 10 grey levels of ink, so the order cannot come from rounding
    // alone.
    EXPECT_LT(dry + 10, normal);
    EXPECT_LT(normal + 10, wet);
}

TEST(ImpressionDeterminism, SameSeedSameImageOtherSeedOtherImage) {
    const Finger& f = finger(41, FingerClass::RightLoop);
    Placement pa, pb;
    const Image a = impression(f, 3, {}, &pa);
    const Image b = impression(f, 3, {}, &pb);
    const Image c = impression(f, 4);
    // Pixels are compared exactly, without tolerance: a repeated seed has to reproduce every byte,
    // and the placement with it.
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(pa.rotation, pb.rotation);
    EXPECT_EQ(pa.contact, pb.contact);
    EXPECT_NE(a.pixels, c.pixels);
}

TEST(ImpressionPlacement, RotationAndShiftStayWithinLimitsAndVary) {
    const Finger& f = finger(41, FingerClass::RightLoop);
    ImpressionParams ip;
    ip.width = 64; // placement does not depend on size; small images keep this quick
    ip.height = 64;
    ip.maxRotationDeg = 20;
    ip.maxShiftMm = 3;
    double maxRot = 0, maxShift = 0;
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        Placement p;
        impression(f, seed, ip, &p);
        EXPECT_LE(std::abs(p.rotation), 20 * pi / 180 + 1e-12);
        // The limit holds for each axis separately: 3 mm at 500 ppi is 3 * 500 / 25.4, about 59.06
        // pixels. The tiny allowance covers rounding only.
        EXPECT_LE(std::abs(p.shiftX), 3 * 500 / 25.4 + 1e-9);
        EXPECT_LE(std::abs(p.shiftY), 3 * 500 / 25.4 + 1e-9);
        maxRot = std::max(maxRot, std::abs(p.rotation));
        maxShift = std::max(maxShift, std::hypot(p.shiftX, p.shiftY));
    }
    // The upper limits would also pass if nothing ever moved, so over the 60 seeds at least one
    // rotation must exceed 8 degrees and one combined shift 1.5 mm, about 29.5 pixels.
    EXPECT_GT(maxRot, 8 * pi / 180);
    EXPECT_GT(maxShift, 1.5 * 500 / 25.4);
}

TEST(ImpressionPlacement, WithoutDistortionTheMappingIsRigid) {
    const Finger& f = finger(41, FingerClass::RightLoop);
    ImpressionParams ip;
    // Without this the skin's stretch would be added to the mapping and the inverse below would no
    // longer recover the image point.
    ip.distortion = 0;
    Placement p;
    impression(f, 12, ip, &p);
    const double c = std::cos(p.rotation), s = std::sin(p.rotation);
    for (double y : {0.0, 133.0, 399.0})
        for (double x : {0.0, 250.0, 399.0}) {
            const auto q = p.toMaster(x, y);
            // The impression is the master turned by `rotation`: turning back recovers it.
            const double dx = q.x - p.masterCx, dy = q.y - p.masterCy;
            // The offset from the master's centre is turned by the rotation, then moved to the
            // image centre and by the shift. This undoes toMaster, so the starting point must come
            // back to within rounding.
            EXPECT_NEAR(c * dx - s * dy + p.imageCx + p.shiftX, x, 1e-9);
            EXPECT_NEAR(s * dx + c * dy + p.imageCy + p.shiftY, y, 1e-9);
        }
}

TEST(ImpressionPlacement, DistortionLeavesTheMiddleAndMovesTheRim) {
    const Finger& f = finger(41, FingerClass::RightLoop);
    double rimMoves = 0;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Placement p;
        impression(f, seed, {}, &p);
        // The copy keeps rotation, shift and centres and loses only the distortion, so any
        // difference between the two mappings is the distortion itself.
        Placement rigid = p;
        rigid.distortAngle = rigid.distortX = rigid.distortY = 0;
        // Image point landing on the contact centre without distortion: unmoved.
        const double c = std::cos(p.rotation), s = std::sin(p.rotation);
        // Inverse of the rigid mapping: gives the image point that lands on a chosen master point
        // when there is no distortion.
        auto imagePoint = [&](double mx, double my) {
            const double dx = mx - p.masterCx, dy = my - p.masterCy;
            return Placement::Point{c * dx - s * dy + p.imageCx + p.shiftX,
                                    s * dx + c * dy + p.imageCy + p.shiftY};
        };
        const auto mid = imagePoint(p.contactCx, p.contactCy);
        const auto a = p.toMaster(mid.x, mid.y), b = rigid.toMaster(mid.x, mid.y);
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
        // On the rim the skin follows the finger's own small motion in full.
        const auto rim = imagePoint(p.contactCx + p.contactA, p.contactCy);
        const auto r1 = p.toMaster(rim.x, rim.y), r2 = rigid.toMaster(rim.x, rim.y);
        const double moved = std::hypot(r1.x - r2.x, r1.y - r2.y);
        // The rim point lies contactA to the side of the centre. Turning that offset by
        // distortAngle and adding the distortion shift gives the expected move. With contactA =
        // 100, an angle of 0.03 and a shift of (2, 0), the move is about (1.96, 3.00), or 3.58
        // pixels long.
        const double want = std::hypot(p.contactA * (std::cos(p.distortAngle) - 1) + p.distortX,
                                       p.contactA * std::sin(p.distortAngle) + p.distortY);
        EXPECT_NEAR(moved, want, 1e-6);
        rimMoves = std::max(rimMoves, moved);
    }
    // Some impressions stretch the skin by more than a third of a ridge.
    EXPECT_GT(rimMoves, 3.0);
}

} // namespace
} // namespace fpsynth::test

namespace fpsynth::test {
namespace {

TEST(ImpressionCreases, PrintWhiteAlongTheCreaseAndNowhereElse) {
    // A copy, because the cached finger is shared by other tests and must keep its own creases.
    Finger f = finger(41, FingerClass::RightLoop);
    // The finger's own creases go first, so that the plain image has none and the added one is the
    // only difference.
    f.creases.clear();
    ImpressionParams ip;
    ip.skin = 0.3; // well inked, so a white line stands out
    ip.pressure = 0.5;
    Placement placement;
    const Image plain = impression(f, 6, ip, &placement);
    // A crease across the middle of the contact area, in master coordinates.
    const Crease crease{placement.contactCx - 60, placement.contactCy, placement.contactCx + 60,
                        placement.contactCy, 3};
    f.creases.push_back(crease);
    // Same seed and parameters as the plain image, so the prints can be compared pixel by pixel
    // and the first placement serves for both.
    const Image creased = impression(f, 6, ip);
    double nearPlain = 0, nearCreased = 0, n = 0;
    int farChanged = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * plain.width + x;
            if (!placement.contact[i])
                continue;
            const auto q = placement.toMaster(x, y);
            // Stays 5 pixels clear of both ends, so only the crease's full-length middle is
            // measured.
            const bool onLine = q.x > crease.x0 + 5 && q.x < crease.x1 - 5;
            const double d = std::abs(q.y - crease.y0);
            // The crease is horizontal in master coordinates, so the distance to it is just the
            // difference in y.
            if (onLine && d < 1.5) {
                nearPlain += plain.pixels[i];
                nearCreased += creased.pixels[i];
                n += 1;
            } else if (d > 12 || q.x < crease.x0 - 12 || q.x > crease.x1 + 12) {
                farChanged += plain.pixels[i] != creased.pixels[i];
            }
        }
    // Fatal, because both means below divide by n.
    ASSERT_GT(n, 100);
    EXPECT_GT(nearCreased / n, nearPlain / n + 40);
    EXPECT_EQ(farChanged, 0);
}

} // namespace
} // namespace fpsynth::test
