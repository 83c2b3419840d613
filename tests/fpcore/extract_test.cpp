// Extraction on synthetic ridge images whose minutiae are known.
#include "synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace fpcore::test {
namespace {

// The name becomes the suffix of the generated test, ppi and tilt shape the drawn ridges, and a
// row that leaves out the extractor runs with Classic.
struct ExtractCase {
    const char* name;
    int ppi;
    double tilt; // radians
    Extractor extractor = Extractor::Classic;
};

class PlantedMinutiae : public ::testing::TestWithParam<ExtractCase> {};

// Eight minutiae on a 3 x 3 grid 100 apart, from 110 to 310. k counts cells row by row and still
// advances past the skipped centre, so the corners (0, 2, 6, 8) are bifurcations and the side
// cells (1, 3, 5, 7) endings. k / 2 flips the spin every two cells, which gives each type two
// minutiae of either spin. No angle is set here.
std::vector<Planted> layout() {
    std::vector<Planted> planted;
    int k = 0;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col, ++k) {
            if (k == 4)
                continue; // leave the centre plain
            Planted p;
            p.x = 110 + 100 * col;
            p.y = 110 + 100 * row;
            p.bifurcation = k % 2 == 0;
            p.spin = (k / 2) % 2 == 0 ? 1 : -1;
            planted.push_back(p);
        }
    return planted;
}

// Smallest turn between two directions, from 0 to pi, whichever way round they are given.
// Directions of 0.1 and 6.2 differ by 6.1, which folds to about 0.18, so a pair either side of
// zero doesn't count as far apart.
double angleGap(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 2 * kPi);
    return d > kPi ? 2 * kPi - d : d;
}

TEST_P(PlantedMinutiae, FoundInPlaceWithDirectionAndType) {
    const ExtractCase& c = GetParam();
    auto planted = layout();
    // The list is handed over before the loop below reads each p.angle, which layout() leaves
    // alone.
    RidgeImage img = ridgeImage(420, 420, c.ppi, c.tilt, planted);
    Record r = extract(img.view(), 3, {}, c.extractor);

    ASSERT_EQ(r.views.size(), 1u);
    EXPECT_EQ(r.width, img.width);
    EXPECT_EQ(r.height, img.height);
    EXPECT_EQ(r.ppi, c.ppi);
    EXPECT_EQ(r.views[0].fingerPosition, 3);
    const auto& found = r.views[0].minutiae;
    // Planted positions are in 500 ppi pixels, found ones in the image's own. At 1000 ppi the
    // scale is 2, so a minutia planted at 110 is sought within 14 pixels of 220; at 250 ppi,
    // within 3.5 pixels of 55.
    const double scale = c.ppi / 500.0;
    const double near = 7.0 * scale; // under one ridge period

    std::vector<bool> explained(found.size(), false);
    for (const Planted& p : planted) {
        int best = -1;
        // Starting at the limit instead of infinity makes one comparison do both jobs: anything
        // farther is ignored, and best stays -1 if nothing is close enough.
        double bestDist = near;
        for (std::size_t i = 0; i < found.size(); ++i) {
            double d = std::hypot(found[i].x - p.x * scale, found[i].y - p.y * scale);
            if (d <= bestDist) {
                bestDist = d;
                best = static_cast<int>(i);
            }
        }
        SCOPED_TRACE(::testing::Message() << "planted at " << p.x << "," << p.y);
        // This has to stop the test, because best is used as an index next and -1 would become a
        // huge one.
        ASSERT_GE(best, 0) << "no minutia found near a planted one";
        const Minutia& m = found[static_cast<std::size_t>(best)];
        // Planted minutiae lie at least 100 units apart and the search reaches 7, so two of them
        // can't claim the same find. A second find beside a planted one stays unexplained and
        // counts as spurious.
        explained[static_cast<std::size_t>(best)] = true;
        EXPECT_LT(angleGap(m.angle, p.angle), 25 * kPi / 180) << "direction " << m.angle;
        EXPECT_EQ(m.type, p.bifurcation ? MinutiaType::Bifurcation : MinutiaType::Ending);
        EXPECT_GT(m.quality, 0);
        EXPECT_LE(m.quality, 100);
    }
    int spurious = static_cast<int>(std::count(explained.begin(), explained.end(), false));
    EXPECT_LE(spurious, 2) << "of " << found.size() << " minutiae";
    EXPECT_GT(r.views[0].quality, 50);
    EXPECT_TRUE(isUsable(r) || found.size() < 12);
}

// The lambda turns each row's name into a test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Extraction, PlantedMinutiae,
    ::testing::Values(ExtractCase{"vertical_500ppi", 500, 0.0},
                      ExtractCase{"tilted_500ppi", 500, 0.5},
                      ExtractCase{"vertical_1000ppi", 1000, 0.0},
                      ExtractCase{"tilted_250ppi", 250, -0.4},
                      ExtractCase{"learned_vertical_500ppi", 500, 0.0, Extractor::Learned},
                      ExtractCase{"learned_tilted_500ppi", 500, 0.5, Extractor::Learned},
                      ExtractCase{"learned_tilted_250ppi", 250, -0.4, Extractor::Learned},
                      ExtractCase{"combined_tilted_500ppi", 500, 0.5, Extractor::Combined},
                      ExtractCase{"combined_vertical_1000ppi", 1000, 0.0, Extractor::Combined},
                      ExtractCase{"minutiae_vertical_500ppi", 500, 0.0, Extractor::LearnedMinutiae},
                      ExtractCase{"minutiae_tilted_250ppi", 250, -0.4, Extractor::LearnedMinutiae}),
    [](const auto& info) { return std::string(info.param.name); });

// A print that runs into the frame of its sensor, as optical readers show it: outside the
// glass a flat grey, the frame's edge a dark line, the ridges ending on it. Those endings
// are the frame's, not the finger's, and a print joined to the frame kept them.
TEST(Extraction, SensorFrameIsNotPrint) {
    for (Extractor extractor : {Extractor::Classic, Extractor::Learned, Extractor::LearnedMinutiae,
                                Extractor::Combined}) {
        SCOPED_TRACE(static_cast<int>(extractor));
        auto planted = layout();
        const RidgeImage print = ridgeImage(420, 420, 500, 0.5, planted);
        // width is the row stride for the pixels below and must equal the width given to
        // ridgeImage. Columns 0 to 13 become grey, 14 to 16 dark, and the ridges start at 17.
        constexpr int frame = 14, width = 420;
        std::vector<std::uint8_t> px(print.pixels);
        for (int y = 0; y < print.height; ++y)
            for (int x = 0; x < frame + 3; ++x)
                px[static_cast<std::size_t>(y) * width + x] = x < frame ? 150 : 40;
        Record r = extract({px.data(), width, print.height, 500}, 0, {}, extractor);
        ASSERT_EQ(r.views.size(), 1u);
        int nearFrame = 0;
        // Counts minutiae left of x = 44. The leftmost planted column is at 110, so a genuine one
        // can't be counted.
        for (const Minutia& m : r.views[0].minutiae)
            nearFrame += m.x < frame + 3 + 27; // three ridge periods of the frame's edge
        EXPECT_EQ(nearFrame, 0) << "of " << r.views[0].minutiae.size() << " minutiae";
        // Without this, an extraction that found nothing at all would pass the check above.
        EXPECT_TRUE(isUsable(r));
    }
}

TEST(Extraction, BlankAndNoiseImagesGiveNoUsableFeatures) {
    for (Extractor extractor : {Extractor::Classic, Extractor::Learned, Extractor::LearnedMinutiae,
                                Extractor::Combined}) {
        SCOPED_TRACE(static_cast<int>(extractor));
        std::vector<std::uint8_t> flat(300 * 300, 200);
        Record r = extract({flat.data(), 300, 300, 500}, 0, {}, extractor);
        ASSERT_EQ(r.views.size(), 1u);
        EXPECT_FALSE(isUsable(r));
        EXPECT_LT(r.views[0].quality, 20);

        // Seeded anew for each extractor, so all of them get the same noise and the same tiny
        // images.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> grey(0, 255);
        std::vector<std::uint8_t> noise(300 * 300);
        for (auto& p : noise)
            p = static_cast<std::uint8_t>(grey(rng));
        Record n = extract({noise.data(), 300, 300, 500}, 0, {}, extractor);
        EXPECT_LT(n.views[0].quality, 50);

        // The smallest images, down to one that the working resolution halves to 8 x 8.
        for (int ppi : {250, 500, 1000}) {
            std::vector<std::uint8_t> tiny(16 * 16);
            for (auto& p : tiny)
                p = static_cast<std::uint8_t>(grey(rng));
            EXPECT_EQ(extract({tiny.data(), 16, 16, ppi}, 0, {}, extractor).views.size(), 1u);
        }
    }
}

TEST(Extraction, RejectsInvalidImages) {
    std::vector<std::uint8_t> px(100 * 100, 128);
    struct Bad {
        ImageView view;
        int finger;
    };
    // Each row breaks one thing: null pixels, zero width, too few pixels, too low a resolution,
    // too high a resolution, and a finger position out of range.
    const Bad cases[] = {
        {{nullptr, 100, 100, 500}, 0},    {{px.data(), 0, 100, 500}, 0},
        {{px.data(), 8, 8, 500}, 0},      {{px.data(), 100, 100, 100}, 0},
        {{px.data(), 100, 100, 2000}, 0}, {{px.data(), 100, 100, 500}, 11},
    };
    for (const Bad& b : cases)
        EXPECT_THROW(extract(b.view, b.finger), std::invalid_argument);
}

TEST(Extraction, StageHookSeesEveryStage) {
    auto planted = layout();
    RidgeImage img = ridgeImage(300, 300, 500, 0.0, planted);
    // Names are copied into strings, so they can be compared after the extraction has returned.
    std::vector<std::string> names;
    Record withHook = extract(img.view(), 0, [&](const StageImage& s) {
        names.push_back(s.name);
        EXPECT_EQ(s.pixels.size(), static_cast<std::size_t>(s.width) * s.height);
    });
    EXPECT_GE(names.size(), 7u);
    Record plain = extract(img.view());
    // Comparing the serialised records covers whatever writeRecord stores, not just a few chosen
    // fields.
    EXPECT_EQ(writeRecord(withHook), writeRecord(plain)) << "the hook must not change results";
    EXPECT_EQ(std::count(names.begin(), names.end(), "8-minutia-map"), 0);

    // The learned minutia map adds its own picture, again without changing the record.
    std::vector<std::string> mapNames;
    Record mapHook = extract(
        img.view(), 0, [&](const StageImage& s) { mapNames.push_back(s.name); },
        Extractor::LearnedMinutiae);
    EXPECT_EQ(mapNames.size(), names.size() + 1);
    EXPECT_EQ(mapNames.back(), "8-minutia-map");
    // The reference run uses the same extractor without a hook; plain came from the default one
    // and may rightly differ.
    EXPECT_EQ(writeRecord(mapHook),
              writeRecord(extract(img.view(), 0, {}, Extractor::LearnedMinutiae)));
}

} // namespace
} // namespace fpcore::test
