// The extraction pipeline, one call per stage: resample to the working resolution,
// segment, (with the learned extractor) redraw the ridges with the ridge network,
// estimate orientations and the ridge period, enhance, binarise, thin, detect minutiae
// and remove false ones, (with the learned minutia map) check them against the map,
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

// Each minutia takes its block's quality; when there are too many, the most reliable
// are kept.
void weighByQuality(std::vector<RawMinutia>& minutiae, const Grid<float>& quality) {
    for (RawMinutia& m : minutiae)
        m.quality = quality.clamped(m.x / kBlock, m.y / kBlock);
    if (minutiae.size() > kMaxMinutiae) {
        std::stable_sort(
            minutiae.begin(), minutiae.end(),
            [](const RawMinutia& a, const RawMinutia& b) { return a.quality > b.quality; });
        minutiae.resize(kMaxMinutiae);
    }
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
    const Image img = toWorkingResolution(image);
    const Segmentation seg = segment(img);
    const Mask mask = pixelMask(seg.blocks, img.width, img.height);
    // The learned stage redraws the print's ridges; orientation, ridge period and the
    // contextual enhancement then work on its clean ridges instead of the raw image.
    // Bound by reference: the classic extraction works on `img` itself, uncopied.
    const bool learned = extractor == Extractor::Learned;
    std::optional<Image> drawn;
    const Image& ridgeSource = learned ? drawn.emplace(learnedRidges(img, mask)) : img;
    const OrientationField field = orientation(ridgeSource, seg.blocks);
    const RidgePeriods periods = ridgePeriods(ridgeSource, seg.blocks, field);
    const Image ridgeMap = enhance(ridgeSource, mask, field, periods);
    const Mask ridges = binarize(ridgeMap, mask);
    const Mask skeleton = thin(ridges);
    const std::vector<RawMinutia> detected = detectMinutiae(skeleton, field, periods.median);
    std::vector<RawMinutia> kept = detected;
    removeFalseMinutiae(kept, skeleton, seg.blocks, field, periods.median);
    // The learned minutia map checks the classic minutiae (kMapUse says how).
    std::optional<MinutiaMap> map;
    if (extractor == Extractor::LearnedMinutiae)
        filterByMap(kept, detected, map.emplace(minutiaMap(img, mask)), seg.blocks, periods.median,
                    kMapUse);
    // Quality weighs the raw image's evidence: the learned drawing is coherent even where
    // the network only guessed (it draws ridges into pure noise).
    std::optional<OrientationField> rawField;
    const Grid<float> quality =
        blockQuality(seg, learned ? rawField.emplace(orientation(img, seg.blocks)) : field);
    if (stages)
        drawStages(stages, {img, seg, mask, field, ridgeMap, ridges, skeleton, detected, kept});
    if (stages && map)
        drawMinutiaMap(stages, img, map->probability, kMinutiaCell);
    weighByQuality(kept, quality);
    if (map)
        weighByMap(kept, *map, kMapUse);
    return toRecord(kept, imageQuality(quality, seg.blocks), image, fingerPosition, img);
}

bool isUsable(const Record& featureSet) {
    return !featureSet.views.empty() && featureSet.views.front().minutiae.size() >= kUsableMinutiae;
}

} // namespace fpcore
