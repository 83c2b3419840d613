// The minutia network's C++ inference against the trainer's own output, the map it
// gives over an image, and the ways the extraction uses the map, on hand-made maps.
#include "extract/minutianet.h"

#include "network_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace fpcore::detail {
namespace {

NetworkFixture loadFixture() {
    return loadNetworkFixture(MINUTIANET_FIXTURE, "minutianet-fixture", 4, 4);
}

TEST(MinutiaNet, MatchesTheTrainersOutput) {
    const NetworkFixture fx = loadFixture();
    const Tensor out = minutiaNetOutputs(fx.input);
    expectTrainersOutput(out, fx, 4, 4);
    // Same output on another thread and run.
    Tensor other;
    std::thread t([&] { other = minutiaNetOutputs(fx.input); });
    t.join();
    EXPECT_EQ(out.data, other.data);
    EXPECT_THROW(minutiaNetOutputs(Image(62, 64)), std::invalid_argument);
}

// Over a whole image the map is the network's output on the print's box, cell for cell:
// the fixture's crop placed into a larger image at an offset on the cell grid.
TEST(MinutiaNet, MapOverAnImageIsTheNetworksOutputInPlace) {
    const NetworkFixture fx = loadFixture();
    Image img(260, 240, 200.f);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            img(100 + x, 96 + y) = fx.input(x, y);
    Mask mask(260, 240, 0);
    for (int y = 96; y < 160; ++y)
        for (int x = 100; x < 164; ++x)
            mask(x, y) = 1;
    const MinutiaMap map = minutiaMap(img, mask);
    ASSERT_EQ(map.probability.width, 65);
    ASSERT_EQ(map.probability.height, 60);
    // Every cell's probability is a sigmoid, its angle an atan2.
    for (float p : map.probability.data)
        ASSERT_TRUE(p >= 0 && p <= 1);
    // The whole image through the network gives the same cells inside the mask.
    Image padded(260, 240);
    padded.data = img.data;
    const Tensor whole = minutiaNetOutputs(padded);
    for (int cy = 96 / 4; cy < 160 / 4; ++cy)
        for (int cx = 100 / 4; cx < 164 / 4; ++cx) {
            const float logit = whole.plane(0)[static_cast<std::size_t>(cy) * whole.width + cx];
            EXPECT_NEAR(map.probability(cx, cy), 1 / (1 + std::exp(-logit)), 1e-5);
        }
    EXPECT_EQ(map.near(8, 8, 4), 0) << "off the print's box";
}

MinutiaMap handMadeMap() {
    MinutiaMap map{Grid<float>(40, 40, 0.05f), Grid<float>(40, 40, 1.0f),
                   Grid<float>(40, 40, 0.9f)};
    map.probability(10, 10) = 0.9f; // confirms a classic minutia at (42, 42)
    map.probability(25, 20) = 0.8f; // a peak with no classic minutia near: (101.5, 81.5)
    map.probability(26, 20) = 0.4f;
    map.probability(2, 30) = 0.95f; // a peak off the print
    return map;
}

TEST(MinutiaMapUse, DropsUnconfirmedAddsConfidentPeaksTurnsAndWeighs) {
    const MinutiaMap map = handMadeMap();
    Mask blocks(20, 20, 0);
    for (int y = 2; y < 18; ++y)
        for (int x = 4; x < 18; ++x)
            blocks(x, y) = 1;
    RawMinutia confirmed, unconfirmed;
    confirmed.x = confirmed.y = 42;
    unconfirmed.x = 70;
    unconfirmed.y = 100;
    std::vector<RawMinutia> kept{confirmed, unconfirmed};
    MinutiaMapUse use;
    use.dropBelow = 0.3;
    use.addAbove = 0.7;
    filterByMap(kept, kept, map, blocks, 9.0, use);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].x, 42);
    // The added peak sits at the weighted centre of its cells, direction and type from
    // the map.
    EXPECT_NEAR(kept[1].x, 103, 1);
    EXPECT_NEAR(kept[1].y, 82, 1);
    EXPECT_NEAR(kept[1].angle, 1.0, 1e-6);
    EXPECT_TRUE(kept[1].bifurcation);

    // A classic minutia (even one filtered out) near the peak keeps it out.
    RawMinutia filtered;
    filtered.x = 98;
    filtered.y = 84;
    std::vector<RawMinutia> again{confirmed};
    filterByMap(again, {confirmed, filtered}, map, blocks, 9.0, use);
    EXPECT_EQ(again.size(), 1u);

    // Directions: a minutia the map is sure of takes the map's where they agree within
    // 30 degrees; one it is not sure of, or that points elsewhere, keeps its own.
    MinutiaMapUse directions;
    directions.directionAbove = 0.3;
    std::vector<RawMinutia> turned{confirmed, confirmed, unconfirmed};
    turned[0].angle = 0.8;
    turned[1].angle = 3.0;
    turned[2].angle = 0.8;
    filterByMap(turned, turned, map, blocks, 9.0, directions);
    ASSERT_EQ(turned.size(), 3u);
    EXPECT_NEAR(turned[0].angle, 1.0, 1e-6);
    EXPECT_EQ(turned[1].angle, 3.0);
    EXPECT_EQ(turned[2].angle, 0.8);

    // Weighing: quality x (1 - w + w p).
    std::vector<RawMinutia> weighed{confirmed, unconfirmed};
    weighed[0].quality = weighed[1].quality = 0.5;
    use.weigh = 0.5;
    weighByMap(weighed, map, use);
    EXPECT_NEAR(weighed[0].quality, 0.5 * (0.5 + 0.5 * 0.9), 1e-6);
    EXPECT_NEAR(weighed[1].quality, 0.5 * (0.5 + 0.5 * 0.05), 1e-6);
}

} // namespace
} // namespace fpcore::detail
