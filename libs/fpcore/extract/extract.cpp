// The extraction pipeline: resample to the working resolution, segment, estimate
// orientations and the ridge period, enhance, binarise, thin, detect minutiae and
// remove false ones, then map the survivors back to the caller's pixels.
#include "fpcore/fpcore.h"

#include "common/vector_state.h"
#include "extract/stages.h"

namespace fpcore {

using namespace detail;

namespace {

constexpr std::size_t kMaxMinutiae = 96;

// `pixel` returns an int for each (x, y), so a formula may overshoot; the clamp keeps it from
// wrapping round when narrowed to a byte.
StageImage toStage(const char* name, int w, int h, auto&& pixel) {
    StageImage s;
    s.name = name;
    s.width = w;
    s.height = h;
    s.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.pixels[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(std::clamp(pixel(x, y), 0, 255));
    return s;
}

// Samples lie less than a pixel apart, so the line has no gaps: (0,0) to (3,1) gives 4 steps and 5
// samples. A zero-length line still gets one step, which keeps the division valid, and points
// outside the picture are dropped.
void drawLine(StageImage& s, double x0, double y0, double x1, double y1, std::uint8_t v) {
    int steps = static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
    for (int i = 0; i <= steps; ++i) {
        int x = static_cast<int>(std::lround(x0 + (x1 - x0) * i / steps));
        int y = static_cast<int>(std::lround(y0 + (y1 - y0) * i / steps));
        if (x >= 0 && y >= 0 && x < s.width && y < s.height)
            s.pixels[static_cast<std::size_t>(y) * s.width + x] = v;
    }
}

} // namespace

Record extract(const ImageView& image, int fingerPosition) {
    return extract(image, fingerPosition, StageSink{});
}

Record extract(const ImageView& image, int fingerPosition, const StageSink& stages) {
    clearUpperVectorState();
    // These checks come before any allocation or pixel access. The pixels are then read as width *
    // height consecutive values, with no padding between rows.
    if (!image.pixels || image.width < 16 || image.height < 16 || image.width > 4096 ||
        image.height > 4096)
        throw std::invalid_argument("image size out of range");
    if (image.ppi < 250 || image.ppi > 1000)
        throw std::invalid_argument("resolution must be 250..1000 ppi");
    if (fingerPosition < 0 || fingerPosition > 10)
        throw std::invalid_argument("finger position out of range");

    Image original(image.width, image.height);
    for (std::size_t i = 0; i < original.data.size(); ++i)
        original.data[i] = image.pixels[i];
    const double scale = double(kWorkingPpi) / image.ppi;
    // Within 2% of the working resolution the image is used as it is. `original` may have been
    // moved from here, so later steps use only `img`.
    Image img = std::fabs(scale - 1.0) < 0.02 ? std::move(original) : resample(original, scale);
    const int w = img.width, h = img.height;
    // Taken from the actual sizes, not from 1 / scale, so that rounding of the resampled size does
    // not shift the minutiae when they are mapped back.
    const double sx = double(image.width) / w, sy = double(image.height) / h;

    Segmentation seg = segment(img);
    Mask mask = pixelMask(seg.blocks, w, h);
    OrientationField field = orientation(img, seg.blocks);
    RidgePeriods periods = ridgePeriods(img, seg.blocks, field);
    const double period = periods.median;
    Image enhanced = enhance(img, mask, field, periods);
    Mask ridges = binarize(enhanced, mask);
    Mask skeleton = thin(ridges);
    std::vector<RawMinutia> raw = detectMinutiae(skeleton, field, period);
    // The unfiltered list is kept so that the last two stage pictures can show the minutiae before
    // and after filtering.
    std::vector<RawMinutia> kept = raw;
    removeFalseMinutiae(kept, skeleton, seg.blocks, field, period);
    Grid<float> quality = blockQuality(seg, field);

    // The pictures only read the pipeline's results; with an empty sink none of them is built and
    // the record is the same.
    if (stages) {
        stages(toStage("0-input", w, h, [&](int x, int y) { return int(img(x, y)); }));
        stages(toStage("1-segmentation", w, h, [&](int x, int y) {
            return mask(x, y) ? int(img(x, y)) : int(img(x, y)) / 4;
        }));
        // Grey values 0..255 are squeezed into 177..240, so the orientation lines, drawn in 0,
        // stand out against the ridges.
        StageImage o = toStage("2-orientation", w, h, [&](int x, int y) {
            return mask(x, y) ? 240 - int(0.25 * (255 - img(x, y))) : 160;
        });
        for (int by = 0; by < seg.blocks.height; ++by)
            for (int bx = 0; bx < seg.blocks.width; ++bx) {
                // Only every other block is drawn, as on a chessboard: a line is 1.6 blocks long
                // and would run into those of its neighbours.
                if (!seg.blocks(bx, by) || (bx + by) % 2)
                    continue;
                double cx = bx * kBlock + kBlock / 2.0, cy = by * kBlock + kBlock / 2.0;
                double a = field.angle(bx, by), r = kBlock * 0.8;
                drawLine(o, cx - r * std::cos(a), cy - r * std::sin(a), cx + r * std::cos(a),
                         cy + r * std::sin(a), 0);
            }
        stages(o);
        // Ridges are positive in the enhanced image, so subtracting makes them dark: a response of
        // 40 gives 128 - 60 = 68.
        stages(toStage("3-enhanced", w, h, [&](int x, int y) {
            return mask(x, y) ? 128 - int(enhanced(x, y) * 1.5) : 128;
        }));
        stages(toStage("4-binary", w, h, [&](int x, int y) { return ridges(x, y) ? 0 : 255; }));
        stages(toStage("5-skeleton", w, h, [&](int x, int y) {
            return skeleton(x, y) ? 0 : (mask(x, y) ? 255 : 200);
        }));
        auto marks = [&](const char* name, const std::vector<RawMinutia>& list) {
            StageImage s = toStage(name, w, h, [&](int x, int y) {
                return skeleton(x, y) ? 150 : (mask(x, y) ? 255 : 220);
            });
            for (const RawMinutia& m : list) {
                double r = 5;
                std::uint8_t v = m.bifurcation ? 0 : 60;
                // A circle of 16 chords marks the position and a 14-pixel line the direction. The
                // angle needs no sign change here, since the picture has y down like the pipeline.
                for (int k = 0; k < 16; ++k) {
                    double a0 = k * kTwoPi / 16, a1 = (k + 1) * kTwoPi / 16;
                    drawLine(s, m.x + r * std::cos(a0), m.y + r * std::sin(a0),
                             m.x + r * std::cos(a1), m.y + r * std::sin(a1), v);
                }
                drawLine(s, m.x, m.y, m.x + 14 * std::cos(m.angle), m.y + 14 * std::sin(m.angle),
                         v);
            }
            stages(s);
        };
        marks("6-minutiae", raw);
        marks("7-filtered", kept);
    }

    for (RawMinutia& m : kept) {
        // Clamped so that a minutia beyond the last block takes the quality of the nearest one.
        double q = quality.clamped(m.x / kBlock, m.y / kBlock);
        m.quality = q;
    }
    // Keep the most reliable minutiae when there are too many.
    if (kept.size() > kMaxMinutiae) {
        // The stable sort keeps detection order among equal qualities, so which minutiae survive
        // the cut is well defined. A list within the limit is not sorted at all.
        std::stable_sort(kept.begin(), kept.end(), [](const RawMinutia& a, const RawMinutia& b) {
            return a.quality > b.quality;
        });
        kept.resize(kMaxMinutiae);
    }

    Record r;
    // Size and resolution are the caller's, not those of the working image, to agree with the
    // coordinates mapped back below.
    r.width = image.width;
    r.height = image.height;
    r.ppi = image.ppi;
    View v;
    v.fingerPosition = fingerPosition;
    v.quality = imageQuality(quality, seg.blocks);
    for (const RawMinutia& m : kept) {
        Minutia out;
        // The halves map pixel centres, not corners: with sx = 2, working pixel 10 covers 20 and
        // 21, its centre is 10.5 * 2 - 0.5 = 20.5, and that rounds to 21. The clamp keeps a
        // rounded edge position inside the image.
        out.x =
            std::clamp(static_cast<int>(std::lround((m.x + 0.5) * sx - 0.5)), 0, image.width - 1);
        out.y =
            std::clamp(static_cast<int>(std::lround((m.y + 0.5) * sy - 0.5)), 0, image.height - 1);
        // Records measure angles counter-clockwise with y up; the pipeline works with y down.
        out.angle = wrapAngle(-m.angle);
        out.type = m.bifurcation ? MinutiaType::Bifurcation : MinutiaType::Ending;
        // Becomes a whole number from 1 to 100: 0.736 gives 74, and 0.004 would round to 0 but is
        // raised to 1.
        out.quality = std::clamp(static_cast<int>(std::lround(100 * m.quality)), 1, 100);
        v.minutiae.push_back(out);
    }
    r.views.push_back(std::move(v));
    return r;
}

// Looks at the first view only, the one extract() fills; a record without views is not usable, and
// a count equal to the threshold is enough.
bool isUsable(const Record& featureSet) {
    return !featureSet.views.empty() && featureSet.views.front().minutiae.size() >= kUsableMinutiae;
}

} // namespace fpcore
