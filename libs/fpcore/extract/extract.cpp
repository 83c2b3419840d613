// The extraction pipeline, one call per stage: resample to the working resolution,
// segment, (with the learned extractor) redraw the ridges with the ridge network,
// estimate orientations and the ridge period, enhance, binarise, thin, detect minutiae
// and remove false ones (the combined extractor does it for the image and for the
// drawing, and joins the two sets; the learned minutia map checks the classic ones),
// weigh them by the local quality, then map the survivors back to the caller's pixels.
#include "fpcore/fpcore.h"

#include "common/vector_state.h"
#include "extract/minutianet.h"
#include "extract/ridgenet.h"
#include "extract/stage_pictures.h"
#include "extract/stages.h"

#include <optional>

namespace fpcore {

using namespace detail;

namespace {

constexpr std::size_t kMaxMinutiae = 96;
// About a ridge period and a half at the working resolution.
constexpr int kLineReach = 12;

void checkInput(const ImageView& image, int fingerPosition) {
    if (!image.pixels || image.width < 16 || image.height < 16 || image.width > 4096 ||
        image.height > 4096)
        throw std::invalid_argument("image size out of range");
    if (image.ppi < 250 || image.ppi > 1000)
        throw std::invalid_argument("resolution must be 250..1000 ppi");
    if (fingerPosition < 0 || fingerPosition > 10)
        throw std::invalid_argument("finger position out of range");
}

Image toWorkingResolution(const ImageView& image) {
    Image original(image.width, image.height);
    for (std::size_t i = 0; i < original.data.size(); ++i)
        original.data[i] = image.pixels[i];
    const double scale = double(kWorkingPpi) / image.ppi;
    if (std::fabs(scale - 1.0) < 0.02)
        return original;
    return resample(original, scale);
}

// Each minutia takes its block's quality.
void weighByQuality(std::vector<RawMinutia>& minutiae, const Grid<float>& quality) {
    for (RawMinutia& m : minutiae)
        m.quality = quality.clamped(m.x / kBlock, m.y / kBlock);
}

// When there are too many minutiae, the most reliable are kept.
void keepMostReliable(std::vector<RawMinutia>& minutiae) {
    if (minutiae.size() > kMaxMinutiae) {
        std::stable_sort(
            minutiae.begin(), minutiae.end(),
            [](const RawMinutia& a, const RawMinutia& b) { return a.quality > b.quality; });
        minutiae.resize(kMaxMinutiae);
    }
}

// The stages from a ridge source to its true minutiae: the orientation field, the ridge
// period, the contextual enhancement, binarisation, thinning, detection and the removal
// of false minutiae.
struct RidgeMinutiae {
    OrientationField field;
    Image ridgeMap;
    Mask ridges;
    Mask skeleton;
    std::vector<RawMinutia> detected;
    std::vector<RawMinutia> kept;
    double period = 9.0; // the print's median ridge period
};

RidgeMinutiae minutiaeOf(const Image& source, const Segmentation& seg, const Mask& mask) {
    RidgeMinutiae r;
    r.field = orientation(source, seg.blocks);
    const RidgePeriods periods = ridgePeriods(source, seg.blocks, r.field);
    r.ridgeMap = enhance(source, mask, r.field, periods);
    r.ridges = binarize(r.ridgeMap, mask);
    r.skeleton = thin(r.ridges);
    r.detected = detectMinutiae(r.skeleton, r.field, periods.median);
    r.kept = r.detected;
    removeFalseMinutiae(r.kept, r.skeleton, seg.blocks, r.field, periods.median);
    r.period = periods.median;
    return r;
}

// A one-view record in the caller's pixels; `working` is the image the stages saw.
Record toRecord(const std::vector<RawMinutia>& minutiae, int quality, const ImageView& image,
                int fingerPosition, const Image& working) {
    const double sx = double(image.width) / working.width;
    const double sy = double(image.height) / working.height;
    Record r;
    r.width = image.width;
    r.height = image.height;
    r.ppi = image.ppi;
    View v;
    v.fingerPosition = fingerPosition;
    v.quality = quality;
    for (const RawMinutia& m : minutiae) {
        Minutia out;
        out.x =
            std::clamp(static_cast<int>(std::lround((m.x + 0.5) * sx - 0.5)), 0, image.width - 1);
        out.y =
            std::clamp(static_cast<int>(std::lround((m.y + 0.5) * sy - 0.5)), 0, image.height - 1);
        // Records measure angles counter-clockwise with y up; the pipeline works with y down.
        out.angle = wrapAngle(-m.angle);
        out.type = m.bifurcation ? MinutiaType::Bifurcation : MinutiaType::Ending;
        out.quality = std::clamp(static_cast<int>(std::lround(100 * m.quality)), 1, 100);
        v.minutiae.push_back(out);
    }
    r.views.push_back(std::move(v));
    return r;
}

// How the learned minutia map checks the classic minutiae: a minutia the map is fairly
// sure of (0.3) takes the map's direction where the two agree within 30 degrees, and
// each minutia's quality is weighed by half the map's probability near it. Chosen on
// FCJ2020 at equal false match rates; dropping unconfirmed minutiae, adding the map's
// own peaks and weighing in full all did worse (docs/engine-experiments.md).
constexpr MinutiaMapUse kMapUse{
    .dropBelow = 0, .weigh = 0.5, .addAbove = 2, .radius = 4, .gain = 1, .directionAbove = 0.3};

} // namespace

Record extract(const ImageView& image, int fingerPosition) {
    return extract(image, fingerPosition, StageSink{}, kDefaultExtractor);
}

Record extract(const ImageView& image, int fingerPosition, const StageSink& stages) {
    return extract(image, fingerPosition, stages, kDefaultExtractor);
}

Record extract(const ImageView& image, int fingerPosition, const StageSink& stages,
               Extractor extractor) {
    clearUpperVectorState();
    checkInput(image, fingerPosition);
    Image img = toWorkingResolution(image);
    const SensorLines lines = flattenLines(img);
    const Segmentation seg = segment(img);
    const Mask mask = pixelMask(seg.blocks, img.width, img.height);
    // The learned stage redraws the print's ridges; orientation, ridge period and the
    // contextual enhancement then work on its clean ridges instead of the raw image. The
    // combined extraction runs both and adds the minutiae only the drawing shows.
    const bool drawnOnly = extractor == Extractor::Learned;
    const bool withDrawing = drawnOnly || extractor == Extractor::Combined;
    std::optional<RidgeMinutiae> classic, learned;
    if (!drawnOnly)
        classic.emplace(minutiaeOf(img, seg, mask));
    Mask skin; // where the network sees skin, for the combined extraction's join
    if (withDrawing)
        learned.emplace(
            minutiaeOf(learnedRidges(img, mask, extractor == Extractor::Combined ? &skin : nullptr),
                       seg, mask));
    // The learned minutia map checks the classic minutiae (kMapUse says how).
    std::optional<MinutiaMap> map;
    if (extractor == Extractor::LearnedMinutiae)
        filterByMap(classic->kept, classic->detected, map.emplace(minutiaMap(img, mask)),
                    seg.blocks, classic->period, kMapUse);
    // Quality weighs the raw image's evidence: the learned drawing is coherent even where
    // the network only guessed (it draws ridges into pure noise).
    std::optional<OrientationField> rawField;
    const Grid<float> quality = blockQuality(
        seg, classic ? classic->field : rawField.emplace(orientation(img, seg.blocks)));
    const RidgeMinutiae& shown = classic ? *classic : *learned;
    std::vector<RawMinutia> kept = shown.kept;
    weighByQuality(kept, quality);
    if (map)
        weighByMap(kept, *map, kMapUse);
    if (classic && learned) {
        // The drawing's own minutiae count only where the network sees skin (it draws
        // ridges into empty glass and a reader's housing too) and away from a sensor line
        // drawn again, whose ridges are interpolated: there the classic ones stand alone.
        std::vector<RawMinutia> drawn;
        for (const RawMinutia& m : learned->kept)
            if (skin.clamped(m.x, m.y) && !lines.near(m.x, m.y, kLineReach))
                drawn.push_back(m);
        weighByQuality(drawn, quality);
        kept = joinMinutiae(kept, drawn);
    }
    keepMostReliable(kept);
    // The pictures show the classic stages, when they ran, and the minutiae kept in the end.
    if (stages)
        drawStages(stages, {img, seg, mask, shown.field, shown.ridgeMap, shown.ridges,
                            shown.skeleton, shown.detected, kept});
    if (stages && map)
        drawMinutiaMap(stages, img, map->probability, kMinutiaCell);
    return toRecord(kept, imageQuality(quality, seg.blocks), image, fingerPosition, img);
}

// Looks at the first view only, the one extract() fills; a record without views is not usable, and
// a count equal to the threshold is enough.
bool isUsable(const Record& featureSet) {
    return !featureSet.views.empty() && featureSet.views.front().minutiae.size() >= kUsableMinutiae;
}

} // namespace fpcore
