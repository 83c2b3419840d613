// A reader's frame: one frame per reader and seed, drawn the same into every impression,
// covering what each kind says it covers and leaving the rest of the print alone.
#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common.h"
#include "fpsynth/frame.h"

namespace fpsynth::test {
namespace {

// Renders synthetic prints, draws reader frames over them and compares covers and pixels.
// makeFrame turns a kind, a seed and a size into a Frame, and frameCover turns that into one byte
// per pixel, row by row, non-zero where the housing hides the print. framed() keeps the order that
// drawing needs: impression() fills the Placement first, because drawFrame reads its contact mask,
// and the frame then goes onto the finished image in place. So p must not be null here.
Image framed(const Frame& frame, const Finger& finger, std::uint64_t seed, Placement* p) {
    ImpressionParams ip;
    ip.width = frame.width;
    ip.height = frame.height;
    Image img = impression(finger, seed, ip, p);
    drawFrame(frame, p->contact, seed, img);
    return img;
}

TEST(Frame, KindsAreNamedAndFramesFollowTheirSeed) {
    std::set<std::string> names;
    for (FrameKind k : frameKinds()) {
        names.insert(frameKindName(k));
        EXPECT_EQ(frameKindFromName(frameKindName(k)), k);
        const Frame a = makeFrame(k, 3, 300, 320), b = makeFrame(k, 3, 300, 320);
        const Frame c = makeFrame(k, 4, 300, 320);
        EXPECT_EQ(frameCover(a), frameCover(b)) << frameKindName(k);
        EXPECT_EQ(a.grey, b.grey);
        // Another seed is another reader: some of its geometry or shading differs.
        EXPECT_TRUE(a.band != c.band || a.outer != c.outer || a.sides != c.sides ||
                    a.stripePeriod != c.stripePeriod || a.gradientAngle != c.gradientAngle ||
                    a.lines.size() != c.lines.size() ||
                    (!a.lines.empty() && a.lines[0].position != c.lines[0].position))
            << frameKindName(k);
    }
    // The set drops duplicates, so two kinds sharing one name would leave it smaller than the list
    // of kinds.
    EXPECT_EQ(names.size(), frameKinds().size());
    // An unknown name must give an empty optional, not some default kind.
    EXPECT_FALSE(frameKindFromName("bezel").has_value());
}

TEST(Frame, EveryImpressionOfAReaderShowsTheSameFrame) {
    const Finger& f1 = finger(11, FingerClass::LeftLoop);
    const Finger& f2 = finger(12, FingerClass::Whorl);
    for (FrameKind k : {FrameKind::Band, FrameKind::Window, FrameKind::Rounded, FrameKind::Sides}) {
        const Frame frame = makeFrame(k, 7, 320, 320);
        const auto cover = frameCover(frame);
        Placement p1, p2;
        // Both the finger and the impression seed differ, so whatever agrees under the cover comes
        // from the frame and not from the print.
        const Image a = framed(frame, f1, 101, &p1), b = framed(frame, f2, 202, &p2);
        double covered = 0, diff = 0;
        for (std::size_t i = 0; i < cover.size(); ++i)
            if (cover[i]) {
                ++covered;
                diff += std::abs(double(a.pixels[i]) - double(b.pixels[i]));
            }
        // Stops the test before the division below could become 0 / 0.
        ASSERT_GT(covered, 0) << frameKindName(k);
        // Only the housing's grain differs between two fingers on one reader.
        EXPECT_LT(diff / covered, 3 * frame.grain + 2) << frameKindName(k);
    }
}

TEST(Frame, KindsCoverWhatTheySay) {
    const int w = 300, h = 300;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const Frame band = makeFrame(FrameKind::Band, seed, w, h);
        const auto cover = frameCover(band);
        // A band of a few pixels on every side, the middle left alone.
        EXPECT_GE(band.band, 3);
        EXPECT_LE(band.outer + band.band, 21);
        EXPECT_FALSE(cover[static_cast<std::size_t>(h / 2) * w + w / 2]);
        // The middle of the band's thickness: outer 4 and band 6 give pixel 7, halfway between 4
        // and 10.
        const int inBand = static_cast<int>(band.outer + band.band / 2);
        EXPECT_TRUE(cover[static_cast<std::size_t>(h / 2) * w + inBand]) << seed;
        EXPECT_TRUE(cover[static_cast<std::size_t>(inBand) * w + w / 2]) << seed;

        const Frame rounded = makeFrame(FrameKind::Rounded, seed, w, h);
        const auto rc = frameCover(rounded);
        // Inside a rounded corner, just past where a square window's corner would be.
        const int c = static_cast<int>(rounded.band + 0.2 * rounded.cornerRadius);
        // A circular corner of radius r crosses the diagonal about 0.29 r past the band, so 0.2 r
        // is still housing. With band 10 and radius 40, c is 18 and the arc is met near 21.7.
        EXPECT_TRUE(rc[static_cast<std::size_t>(c) * w + c]) << seed;
        // Halfway down, the corners play no part, so two pixels past the band the print is already
        // open.
        EXPECT_FALSE(rc[static_cast<std::size_t>(h / 2) * w + static_cast<int>(rounded.band) + 2]);

        const Frame sides = makeFrame(FrameKind::Sides, seed, w, h);
        // sides is a bit set, one bit per covered side; at least one side is covered and at least
        // one stays open.
        const int n = __builtin_popcount(static_cast<unsigned>(sides.sides));
        EXPECT_TRUE(n >= 1 && n <= 3) << seed;
        const auto sc = frameCover(sides);
        const bool leftCovered = sc[static_cast<std::size_t>(h / 2) * w + 1];
        // Bit 0 stands for the left side, so column 1 of the middle row is covered exactly when
        // that bit is set.
        EXPECT_EQ(leftCovered, (sides.sides & 1) != 0) << seed;

        // Background kinds cover nothing; lines cover their rows or columns.
        EXPECT_EQ(frameCover(makeFrame(FrameKind::Stripes, seed, w, h)),
                  std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 0));
        const Frame line = makeFrame(FrameKind::Line, seed, w, h);
        ASSERT_FALSE(line.lines.empty());
        const auto lc = frameCover(line);
        const auto& l = line.lines[0];
        const int at = static_cast<int>(l.position);
        // position is a column for a vertical line and a row for a horizontal one, so it goes into
        // a different part of the index.
        EXPECT_TRUE(l.vertical ? lc[static_cast<std::size_t>(h / 3) * w + at]
                               : lc[static_cast<std::size_t>(at) * w + w / 3])
            << seed;
    }
}

TEST(Frame, BackgroundTextureStaysOffTheSkin) {
    const Finger& f = finger(11, FingerClass::LeftLoop);
    const Frame stripes = makeFrame(FrameKind::Stripes, 2, 320, 320);
    ImpressionParams ip;
    ip.width = ip.height = 320;
    Placement p;
    // The striped image starts as a copy of this one, so each difference between the two was made
    // by drawFrame.
    const Image plain = impression(f, 55, ip, &p);
    Image striped = plain;
    drawFrame(stripes, p.contact, 55, striped);
    double onSkin = 0, offSkin = 0, nOn = 0, nOff = 0;
    // The margin of 8 keeps the probes below, which reach 6 pixels out, inside the image: they
    // span 2 to 317.
    for (int y = 8; y < 312; ++y)
        for (int x = 8; x < 312; ++x) {
            // Far from the contact's rim either way.
            bool allOn = true, allOff = true;
            // Probes 25 points in steps of 3. A pixel with both skin and background around it sets
            // neither flag and is left out of both averages.
            for (int d = -6; d <= 6; d += 3)
                for (int e = -6; e <= 6; e += 3) {
                    const bool c = p.contact[static_cast<std::size_t>(y + d) * 320 + x + e];
                    allOn = allOn && c;
                    allOff = allOff && !c;
                }
            const std::size_t i = static_cast<std::size_t>(y) * 320 + x;
            const double d = std::abs(double(striped.pixels[i]) - double(plain.pixels[i]));
            if (allOn) {
                onSkin += d;
                ++nOn;
            } else if (allOff) {
                offSkin += d;
                ++nOff;
            }
        }
    ASSERT_GT(nOn, 1000);
    ASSERT_GT(nOff, 1000);
    EXPECT_LT(onSkin / nOn, 0.5);
    // The average change of a wave is below its amplitude, about 0.64 of it for a sine, so the
    // bound is only a part of stripeAmplitude.
    EXPECT_GT(offSkin / nOff, 0.3 * stripes.stripeAmplitude);
}

} // namespace
} // namespace fpsynth::test
