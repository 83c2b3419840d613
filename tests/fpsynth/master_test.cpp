// Master prints against the fields they were grown from, classes and determinism.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "common.h"

namespace fpsynth::test {
namespace {

constexpr double pi = std::numbers::pi;
constexpr FingerClass kClasses[] = {FingerClass::Arch, FingerClass::TentedArch,
                                    FingerClass::LeftLoop, FingerClass::RightLoop,
                                    FingerClass::Whorl};

// Sum of direction changes along a circle, in turns: +1/2 around a core, -1/2 around a
// delta, 0 where the field is regular.
template <typename Direction>
double poincareIndex(Direction direction, double cx, double cy, double r) {
    // Each step covers 5.6 degrees of the circle, and the last sample returns to the start, so the
    // sum closes to a whole number of half turns.
    const int steps = 64;
    double total = 0;
    double prev = direction(cx + r, cy);
    for (int i = 1; i <= steps; ++i) {
        const double a = 2 * pi * i / steps;
        const double cur = direction(cx + r * std::cos(a), cy + r * std::sin(a));
        double d = cur - prev;
        // Ridge directions repeat after half a turn, so a jump is folded into the range from -pi/2
        // to pi/2. Going from 3.1 to 0.05 is a change of -3.05, which becomes +0.09. This holds
        // only while the true change between two samples stays below a quarter turn.
        while (d > pi / 2)
            d -= pi;
        while (d <= -pi / 2)
            d += pi;
        total += d;
        prev = cur;
    }
    return total / (2 * pi);
}

class PerClass : public ::testing::TestWithParam<FingerClass> {};

TEST_P(PerClass, SingularPointsMatchTheClass) {
    for (std::uint64_t seed : {11u, 12u}) {
        const Finger& f = finger(seed, GetParam());
        ASSERT_EQ(f.fingerClass, GetParam());
        int cores = 0, deltas = 0;
        for (const auto& p : f.singularPoints)
            (p.core ? cores : deltas)++;
        // Deltas are expected in the same number as cores: none for an arch, two for a whorl and
        // one for the other classes.
        const int expectCores = GetParam() == FingerClass::Arch    ? 0
                                : GetParam() == FingerClass::Whorl ? 2
                                                                   : 1;
        EXPECT_EQ(cores, expectCores);
        EXPECT_EQ(deltas, expectCores);
        if (GetParam() == FingerClass::LeftLoop || GetParam() == FingerClass::RightLoop) {
            // A left loop opens to the left: its delta lies to the right of its core.
            const double side = f.singularPoints[1].x - f.singularPoints[0].x;
            EXPECT_EQ(side > 0, GetParam() == FingerClass::LeftLoop);
        }
        for (const auto& p : f.singularPoints) {
            // The generating field turns by half a turn around each point, sign by kind.
            auto field = [&f](double x, double y) {
                // Takes the nearest pixel and clamps it, so a circle that crosses the print's
                // border still reads inside the array.
                const int ix = std::clamp(static_cast<int>(std::lround(x)), 0, f.width - 1);
                const int iy = std::clamp(static_cast<int>(std::lround(y)), 0, f.height - 1);
                return static_cast<double>(f.orientation[f.index(ix, iy)]);
            };
            // The radius must stay small enough to enclose one point only: the index of a circle
            // is the sum over all points inside it, and a core with a delta would give 0.
            EXPECT_NEAR(poincareIndex(field, p.x, p.y, 7), p.core ? 0.5 : -0.5, 1e-6)
                << "at " << p.x << "," << p.y;
            EXPECT_TRUE(f.mask[f.index(static_cast<int>(p.x), static_cast<int>(p.y))]);
        }
    }
}

TEST_P(PerClass, MasterPrintTurnsAroundItsCores) {
    // Unlike the test of the singular points, this one reads direction from the grown ridges, so
    // it fails if the print does not follow its field around the cores.
    const Finger& f = finger(11, GetParam());
    double cx = 0, cy = 0;
    int cores = 0;
    for (const auto& p : f.singularPoints)
        if (p.core) {
            cx += p.x;
            cy += p.y;
            ++cores;
        }
    if (cores == 0) {
        // No core: the print is regular around its middle.
        cx = f.width / 2.0;
        cy = f.height / 2.0;
    } else {
        cx /= cores;
        cy /= cores;
    }
    double r = 0;
    for (const auto& p : f.singularPoints)
        if (p.core)
            r = std::max(r, std::hypot(p.x - cx, p.y - cy));
    // The circle encloses all cores, and the extra 25 pixels keep the measuring window off them,
    // since no single direction exists there. A delta inside would take 1/2 off the sum.
    r += 25;
    auto measured = [&f](double x, double y) {
        return measuredOrientation(f, static_cast<int>(std::lround(x)),
                                   static_cast<int>(std::lround(y)), 6);
    };
    // Each core adds half a turn: 0 for an arch, 0.5 for a loop and 1 for a whorl.
    EXPECT_NEAR(poincareIndex(measured, cx, cy, r), 0.5 * cores, 1e-6);
}

TEST_P(PerClass, MasterFollowsTheGeneratingFields) {
    for (std::uint64_t seed : {21u, 22u}) {
        const Finger& f = finger(seed, GetParam());
        std::vector<double> angleErrors, periodErrors;
        // The 40 pixel margin leaves room for the period walk, which reaches four periods to each
        // side, 36 pixels at a period of 9.
        for (int y = 40; y < f.height - 40; y += 12)
            for (int x = 40; x < f.width - 40; x += 12) {
                // Close to a singular point the direction turns within the measuring window, so a
                // mismatch there says nothing about the print.
                if (!f.mask[f.index(x, y)] || distanceToSingular(f, x, y) < 45)
                    continue;
                angleErrors.push_back(
                    angleDiff(measuredOrientation(f, x, y, 8), f.orientation[f.index(x, y)]));
                const double want = f.period[f.index(x, y)];
                // A relative error, so places with wide and narrow ridges count alike. A walk that
                // finds too few crossings gives infinity and lands in the top quantile.
                periodErrors.push_back(std::abs(measuredPeriod(f, x, y, 8 * want) / want - 1));
            }
        // Fatal, so that the quantiles are never judged on a handful of samples.
        ASSERT_GT(angleErrors.size(), 300u);
        // The median bounds the typical error and the 0.9 quantile the spread, which leaves a
        // tenth of the places free to be worse.
        EXPECT_LT(median(angleErrors), 6 * pi / 180);
        EXPECT_LT(quantile(angleErrors, 0.9), 14 * pi / 180);
        EXPECT_LT(median(periodErrors), 0.06);
        EXPECT_LT(quantile(periodErrors, 0.9), 0.15);
    }
}

TEST_P(PerClass, RidgesAndValleysShareTheArea) {
    const Finger& f = finger(11, GetParam());
    double ridge = 0, inside = 0;
    for (std::size_t i = 0; i < f.ridges.size(); ++i)
        if (f.mask[i]) {
            inside += 1;
            // The comparison adds 1 for a ridge pixel and 0 for a valley pixel.
            ridge += f.ridges[i] > 0;
            ASSERT_GE(f.ridges[i], -1.f);
            ASSERT_LE(f.ridges[i], 1.f);
        }
    EXPECT_GT(inside, 0.4 * f.width * f.height);
    EXPECT_NEAR(ridge / inside, 0.5, 0.08);
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so spaces are taken
// out of the class name.
INSTANTIATE_TEST_SUITE_P(Classes, PerClass, ::testing::ValuesIn(kClasses), [](const auto& info) {
    std::string n = className(info.param);
    std::erase(n, ' ');
    return n;
});

struct PeriodCase {
    int ppi;
    double periodMm;
};

class RidgeSpacing : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(RidgeSpacing, FollowsResolutionAndRequestedPeriod) {
    Params p;
    p.ppi = GetParam().ppi;
    p.ridgePeriodMm = GetParam().periodMm;
    p.fingerClass = FingerClass::RightLoop;
    // Grown directly, because the shared cache is keyed by seed, class and resolution and cannot
    // tell two ridge periods apart.
    const Finger f = makeFinger(5, p);
    // The width scales with resolution from 416 pixels at 500 ppi: about 333 at 400 ppi and 582 at
    // 700.
    EXPECT_NEAR(f.width, 416.0 * p.ppi / 500, 1);
    // Millimetres to pixels: 0.46 mm at 500 ppi is 0.46 / 25.4 * 500, about 9.06 pixels.
    const double want = p.ridgePeriodMm / 25.4 * p.ppi;
    std::vector<double> periods;
    for (int y = f.height / 4; y < f.height * 3 / 4; y += 10)
        for (int x = f.width / 4; x < f.width * 3 / 4; x += 10)
            if (distanceToSingular(f, x, y) > 40 * p.ppi / 500.0)
                periods.push_back(measuredPeriod(f, x, y, 8 * want));
    EXPECT_NEAR(median(periods) / want, 1.0, 0.08);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, RidgeSpacing,
                         ::testing::Values(PeriodCase{500, 0.46}, PeriodCase{500, 0.40},
                                           PeriodCase{400, 0.48}, PeriodCase{700, 0.45}));

TEST(DefaultRidgeSpacing, IsAboutNinePixelsAt500Ppi) {
    for (std::uint64_t seed = 30; seed < 36; ++seed) {
        Params p;
        // The class comes from the seed itself, so these are the fingers makeFinger would grow
        // with no class given.
        p.fingerClass = drawnClass(seed);
        const Finger& f = finger(seed, *p.fingerClass);
        double mean = 0, n = 0;
        for (std::size_t i = 0; i < f.period.size(); ++i)
            if (f.mask[i]) {
                mean += f.period[i];
                n += 1;
            }
        mean /= n;
        // At 500 ppi these bounds correspond to 0.41 and 0.51 mm.
        EXPECT_GT(mean, 8.0);
        EXPECT_LT(mean, 10.0);
    }
}

TEST(Determinism, SameSeedSameFingerOtherSeedOtherFinger) {
    Params p;
    p.fingerClass = FingerClass::Whorl;
    const Finger a = makeFinger(77, p);
    const Finger b = makeFinger(77, p);
    const Finger c = makeFinger(78, p);
    EXPECT_EQ(a.ridges, b.ridges);
    EXPECT_EQ(a.orientation, b.orientation);
    EXPECT_EQ(a.period, b.period);
    EXPECT_EQ(a.mask, b.mask);
    // Fatal, because the loop below indexes both prints with one counter.
    ASSERT_EQ(a.ridges.size(), c.ridges.size());
    double agree = 0;
    for (std::size_t i = 0; i < a.ridges.size(); ++i)
        agree += (a.ridges[i] > 0) == (c.ridges[i] > 0);
    // Unrelated prints agree on ridge or valley about half the time.
    EXPECT_LT(agree / a.ridges.size(), 0.65);
}

TEST(Determinism, SeedsOfASetAreDistinct) {
    std::vector<std::uint64_t> seen;
    for (int f = 1; f <= 30; ++f) {
        seen.push_back(fingerSeed(9, f));
        for (int i = 1; i <= 8; ++i)
            seen.push_back(impressionSeed(9, f, i));
    }
    // A seed from another set joins the 270 of set 9, so the set number has to matter as well.
    seen.push_back(fingerSeed(10, 1));
    // Sorting puts equal seeds side by side, where adjacent_find detects them.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(fingerSeed(9, 3), fingerSeed(9, 3));
}

TEST(Classes, DrawnInNaturalProportions) {
    int counts[5] = {};
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        counts[static_cast<int>(drawnClass(fingerSeed(1, i)))]++;
    // Arch, tented arch, left loop, right loop, whorl.
    const double expected[5] = {0.037, 0.029, 0.338, 0.317, 0.279};
    // For the largest share, 0.338 of 20000 draws, one standard deviation is about 0.0033, so a
    // tolerance of 0.015 is more than four of them.
    for (int c = 0; c < 5; ++c)
        EXPECT_NEAR(counts[c] / double(n), expected[c], 0.015) << className(FingerClass(c));
    // makeFinger draws the same class.
    for (std::uint64_t seed : {3u, 4u})
        EXPECT_EQ(makeFinger(seed).fingerClass, drawnClass(seed));
}

TEST(MasterImage, DarkRidgesOnWhiteInsideTheOutline) {
    const Finger& f = finger(11, FingerClass::LeftLoop);
    const Image img = masterImage(f);
    ASSERT_EQ(img.width, f.width);
    ASSERT_EQ(img.height, f.height);
    ASSERT_EQ(img.pixels.size(), f.ridges.size());
    for (std::size_t i = 0; i < img.pixels.size(); i += 7) {
        const int x = static_cast<int>(i % f.width), y = static_cast<int>(i / f.width);
        bool onCrease = false;
        // Leaves out a disc around the crease's midpoint that is wide enough to hold the whole
        // line. It drops more pixels than the crease covers, but none that the crease whitened is
        // judged as ridge.
        for (const Crease& c : f.creases)
            onCrease |= std::hypot(x - (c.x0 + c.x1) / 2, y - (c.y0 + c.y1) / 2) <
                        std::hypot(c.x1 - c.x0, c.y1 - c.y0) / 2 + c.width;
        if (onCrease)
            continue;
        if (!f.mask[i]) {
            EXPECT_EQ(img.pixels[i], 255);
        } else if (f.ridges[i] > 0.5) {
            EXPECT_LE(img.pixels[i], 64);
        } else if (f.ridges[i] < -0.5) {
            EXPECT_GE(img.pixels[i], 191);
        }
    }
}

} // namespace
} // namespace fpsynth::test
