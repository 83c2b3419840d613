// Readers' frames: what a sensor draws into every image it takes (line artefacts, bands,
// windows, housings on some sides) gives no minutiae, and strangers pressed against the
// same frame share nothing through it.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fpsynth/frame.h"
#include "synthetic.h"

namespace fpcore::test {
namespace {

// Minutiae within `radius` pixels of a covered pixel.
int onCover(const Record& r, const std::vector<std::uint8_t>& cover, int width, int radius) {
    int n = 0;
    for (const Minutia& m : r.views.at(0).minutiae) {
        bool near = false;
        for (int dy = -radius; dy <= radius && !near; ++dy)
            for (int dx = -radius; dx <= radius && !near; ++dx) {
                const int x = m.x + dx, y = m.y + dy;
                const int height = static_cast<int>(cover.size()) / width;
                near = x >= 0 && y >= 0 && x < width && y < height &&
                       cover[static_cast<std::size_t>(y) * width + x];
            }
        n += near;
    }
    return n;
}

// A dead column and a hot row of the sensor across a print with planted minutiae, away
// from the lines: every ridge the lines cross would end on them.
TEST(ReaderFrame, SensorLinesGiveNoMinutiae) {
    struct LineCase {
        int column, columnWidth, columnDelta, row, rowWidth, rowDelta;
    };
    for (const LineCase c : {LineCase{165, 1, -90, 255, 2, 70}, LineCase{160, 3, 80, 260, 1, -60},
                             LineCase{255, 2, -120, 160, 3, 100}}) {
        SCOPED_TRACE("column " + std::to_string(c.column) + " row " + std::to_string(c.row));
        std::vector<Planted> planted;
        for (double x : {110.0, 210.0, 310.0})
            for (double y : {110.0, 210.0, 310.0})
                if (std::abs(x - c.column) > 30 && std::abs(y - c.row) > 30) {
                    Planted p;
                    p.x = x;
                    p.y = y;
                    p.bifurcation = int(x + y) % 200 == 20;
                    planted.push_back(p);
                }
        RidgeImage img = ridgeImage(420, 420, 500, 0.4, planted);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                int v = img.pixels[static_cast<std::size_t>(y) * img.width + x];
                if (x >= c.column && x < c.column + c.columnWidth)
                    v += c.columnDelta;
                if (y >= c.row && y < c.row + c.rowWidth)
                    v += c.rowDelta;
                img.pixels[static_cast<std::size_t>(y) * img.width + x] =
                    static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        const Record r = extract(img.view());
        ASSERT_TRUE(isUsable(r));
        int onLines = 0;
        for (const Minutia& m : r.views[0].minutiae)
            onLines += (m.x >= c.column - 9 && m.x < c.column + c.columnWidth + 9) ||
                       (m.y >= c.row - 9 && m.y < c.row + c.rowWidth + 9);
        EXPECT_EQ(onLines, 0) << "of " << r.views[0].minutiae.size() << " minutiae";
        int found = 0;
        for (const Planted& p : planted)
            for (const Minutia& m : r.views[0].minutiae)
                if (std::hypot(m.x - p.x, m.y - p.y) < 8) {
                    ++found;
                    break;
                }
        EXPECT_GE(found, static_cast<int>(planted.size()) - 1);
    }
}

struct Framed {
    fpsynth::Image image;
    fpsynth::Image plain;
};

Framed framedImpression(const fpsynth::Frame& frame, const fpsynth::Finger& finger,
                        std::uint64_t seed) {
    fpsynth::ImpressionParams ip;
    ip.width = frame.width;
    ip.height = frame.height;
    ip.distortion = 1.5; // as hard as the real sets
    fpsynth::Placement p;
    Framed f;
    f.plain = fpsynth::impression(finger, seed, ip, &p);
    f.image = f.plain;
    fpsynth::drawFrame(frame, p.contact, seed, f.image);
    return f;
}

Record extractOf(const fpsynth::Image& img) {
    return extract({img.pixels.data(), img.width, img.height, img.ppi});
}

// The frames that cover part of the image and that the extraction answers for; a mark on
// the glass that the print lies over (FrameKind::Overlap) still leaves some minutiae where
// it crosses the ridges. Stripes and shading cover nothing; strangers are tried on them too.
const std::vector<fpsynth::FrameKind> kCovering = {
    fpsynth::FrameKind::Band, fpsynth::FrameKind::Window, fpsynth::FrameKind::Rounded,
    fpsynth::FrameKind::Sides, fpsynth::FrameKind::Line};
const std::vector<fpsynth::FrameKind> kHandled = {
    fpsynth::FrameKind::Band,  fpsynth::FrameKind::Window,  fpsynth::FrameKind::Rounded,
    fpsynth::FrameKind::Sides, fpsynth::FrameKind::Stripes, fpsynth::FrameKind::Gradient,
    fpsynth::FrameKind::Line};

// Fingers pressed against a frame: about as many minutiae near it as the same
// impressions without the frame have there (the fingers' own, where a line crosses the
// print or the print reaches the housing). A line the extraction left in place added
// about one minutia per impression within a ridge period of it.
TEST(ReaderFrame, FramedFingersGiveNoMinutiaeOnTheFrame) {
    // Impressions of four fingers per reader, grown once; each kind of frame drawn over them.
    struct Taken {
        std::uint64_t seed;
        fpsynth::Image plain;
        std::vector<std::uint8_t> contact;
        Record record;
    };
    std::vector<std::vector<Taken>> byReader(3);
    for (int reader = 1; reader <= 3; ++reader)
        for (int f = 1; f <= 4; ++f) {
            const fpsynth::Finger finger =
                fpsynth::makeFinger(fpsynth::fingerSeed(100 + reader, f));
            for (int k = 1; k <= 2; ++k) {
                Taken t;
                t.seed = fpsynth::impressionSeed(100 + reader, f, k);
                fpsynth::ImpressionParams ip;
                ip.distortion = 1.5; // as hard as the real sets
                fpsynth::Placement p;
                t.plain = fpsynth::impression(finger, t.seed, ip, &p);
                t.contact = std::move(p.contact);
                t.record = extractOf(t.plain);
                byReader[static_cast<std::size_t>(reader - 1)].push_back(std::move(t));
            }
        }
    for (fpsynth::FrameKind kind : kCovering) {
        SCOPED_TRACE(fpsynth::frameKindName(kind));
        int framedOn = 0, plainOn = 0, images = 0;
        for (int reader = 1; reader <= 3; ++reader) {
            const fpsynth::Frame frame = fpsynth::makeFrame(kind, reader, 400, 400);
            const auto cover = fpsynth::frameCover(frame);
            for (const Taken& t : byReader[static_cast<std::size_t>(reader - 1)]) {
                fpsynth::Image framed = t.plain;
                fpsynth::drawFrame(frame, t.contact, t.seed, framed);
                framedOn += onCover(extractOf(framed), cover, frame.width, 8);
                plainOn += onCover(t.record, cover, frame.width, 8);
                ++images;
            }
        }
        EXPECT_LE(framedOn, plainOn + images / 4);
    }
}

// Two strangers on one reader: the frame they share does not bring them near the
// threshold.
TEST(ReaderFrame, FramedStrangersStayFarBelowTheThreshold) {
    const fpsynth::Finger a = fpsynth::makeFinger(31), b = fpsynth::makeFinger(32);
    for (fpsynth::FrameKind kind : kHandled) {
        SCOPED_TRACE(fpsynth::frameKindName(kind));
        const fpsynth::Frame frame = fpsynth::makeFrame(kind, 5, 400, 400);
        for (std::uint64_t seed : {1, 2}) {
            const Record ra = extractOf(framedImpression(frame, a, seed).image);
            const Record rb = extractOf(framedImpression(frame, b, seed + 10).image);
            ASSERT_TRUE(isUsable(ra));
            ASSERT_TRUE(isUsable(rb));
            EXPECT_LT(Matcher(ra).score(rb), 0.6 * matchThreshold());
        }
    }
}

} // namespace
} // namespace fpcore::test

namespace fpcore::test {
namespace {

// The learned ridge network draws ridges into whatever the segmentation calls print, and
// the empty glass of a window the finger is pressed into is enclosed by the window's edge.
// The combined extraction adds the drawing's minutiae only where the network sees skin,
// so off the finger it finds about what the classic extraction finds there.
TEST(ReaderFrame, TheLearnedDrawingAddsNoMinutiaeOnEmptyGlass) {
    int classicOff = 0, combinedOff = 0, images = 0;
    for (int reader = 1; reader <= 2; ++reader) {
        const fpsynth::Frame frame =
            fpsynth::makeFrame(fpsynth::FrameKind::Window, reader, 400, 400);
        const auto cover = fpsynth::frameCover(frame);
        for (int f = 1; f <= 3; ++f) {
            const fpsynth::Finger finger =
                fpsynth::makeFinger(fpsynth::fingerSeed(200 + reader, f));
            const std::uint64_t seed = fpsynth::impressionSeed(200 + reader, f, 1);
            fpsynth::ImpressionParams ip;
            ip.distortion = 1.5;
            fpsynth::Placement p;
            fpsynth::Image img = fpsynth::impression(finger, seed, ip, &p);
            fpsynth::drawFrame(frame, p.contact, seed, img);
            // Glass: neither skin nor frame, more than a ridge period from both.
            std::vector<std::uint8_t> glass(p.contact.size(), 0);
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x) {
                    bool near = false;
                    for (int dy = -10; dy <= 10 && !near; dy += 2)
                        for (int dx = -10; dx <= 10 && !near; dx += 2) {
                            const int u = std::clamp(x + dx, 0, img.width - 1);
                            const int v = std::clamp(y + dy, 0, img.height - 1);
                            const std::size_t i = static_cast<std::size_t>(v) * img.width + u;
                            near = p.contact[i] || cover[i];
                        }
                    glass[static_cast<std::size_t>(y) * img.width + x] = !near;
                }
            const ImageView view{img.pixels.data(), img.width, img.height, img.ppi};
            classicOff += onCover(extract(view, 0, {}, Extractor::Classic), glass, img.width, 0);
            combinedOff += onCover(extract(view, 0, {}, Extractor::Combined), glass, img.width, 0);
            ++images;
        }
    }
    EXPECT_LE(combinedOff, classicOff + images) << "classic " << classicOff;
}

} // namespace
} // namespace fpcore::test
