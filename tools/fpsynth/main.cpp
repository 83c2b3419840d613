// fpsynth: writes <finger>_<impression>.png (8-bit grayscale) and a ppi file into OUTDIR,
// fingers and impressions numbered from 1, the layout fpbench reads. --labels also writes
// each impression's exact ground truth into OUTDIR/labels, for training a learned stage.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <QImage>
#include <QPainter>

#include "fpsynth/fpsynth.h"
#include "fpsynth/frame.h"
#include "minutia_labels.h"

namespace {

// Goes to stderr even for --help, so stdout carries only progress and timing lines. The caller
// picks the exit status: 0 for help, 2 for a bad command line.
void usage() {
    std::fprintf(
        stderr,
        "usage: fpsynth [--fingers N] [--impressions K] [--seed S] [--ppi P]\n"
        "               [--size WxH] [--rotation DEG] [--distortion X] [--noise X]\n"
        "               [--frame KIND] [--frame-seed S] [--masters] [--labels]\n"
        "               [--sheet FILE] [--time] OUTDIR\n"
        "  --rotation    largest rotation of an impression (default 20 degrees)\n"
        "  --distortion  scale of the elastic skin distortion (default 1, 0 none)\n"
        "  --noise       scale of sensor noise and background (default 1, 0 none)\n"
        "  --frame KIND  draw one reader's frame or background into every impression:\n"
        "                band, window, rounded, overlap, sides, stripes, gradient or line\n"
        "  --frame-seed S  which frame of that kind (default: the set's seed)\n"
        "  --masters     also write master_<finger>.png\n"
        "  --labels      also write labels/<finger>_<impression>_ridges.png (the master's\n"
        "                ridges carried through placement and distortion: 255 ridge centre,\n"
        "                0 valley centre, 128 off the contact) and ..._mask.png (255 where\n"
        "                the skin touched) and ..._minutiae.txt (the master's minutiae\n"
        "                carried likewise, those on the contact: x y angle type per line)\n"
        "  --sheet FILE  write finger 1's master print and three impressions side by "
        "side\n"
        "  --time        print how long fingers and impressions take\n");
}

// Copies row by row because QImage pads each scan line to a multiple of four bytes while
// img.pixels is packed tightly. A 402 pixel wide image takes 404 bytes a row in the QImage, so one
// block copy would shear the picture.
QImage toQImage(const fpsynth::Image& img) {
    QImage q(img.width, img.height, QImage::Format_Grayscale8);
    for (int y = 0; y < img.height; ++y)
        std::copy_n(img.pixels.data() + static_cast<std::size_t>(y) * img.width, img.width,
                    q.scanLine(y));
    return q;
}

// Reports a failure itself, so callers only have to pass the false on; main turns it into exit
// status 1.
bool save(const fpsynth::Image& img, const std::filesystem::path& path) {
    if (!toQImage(img).save(QString::fromStdString(path.string()), "PNG")) {
        std::fprintf(stderr, "fpsynth: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The impression seeds use finger number 1, so this must be given finger 1, as main does. They are
// the seeds of impressions 1 to 3 in the set, but no frame is drawn here, and the three prints
// appear even with --impressions 0.
bool writeSheet(const fpsynth::Finger& finger, std::uint64_t seed, int ppi,
                const fpsynth::ImpressionParams& ip, const std::string& file) {
    const QImage master = toQImage(fpsynth::masterImage(finger));
    QImage prints[3];
    for (int i = 0; i < 3; ++i)
        prints[i] =
            toQImage(fpsynth::impression(finger, fpsynth::impressionSeed(seed, 1, i + 1), ip));
    // 8 pixels at 500 ppi, scaled with the resolution: 4 at 250 ppi, 16 at 1000.
    const int gap = 8 * ppi / 500;
    const int height = std::max(master.height(), ip.height);
    // One gap goes before each print and none after the last. With 400 pixel prints and a gap of
    // 8, they start 8, 416 and 824 pixels past the master and end at 1224, which is 3 * 408.
    QImage sheet(master.width() + 3 * (ip.width + gap), height, QImage::Format_Grayscale8);
    // A new QImage holds uninitialised pixels; the fill covers the gaps and the space below
    // whichever picture is shorter.
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, master);
    for (int i = 0; i < 3; ++i)
        painter.drawImage(master.width() + gap + i * (ip.width + gap), 0, prints[i]);
    // Drawing has to be finished before the image is saved.
    painter.end();
    if (!sheet.save(QString::fromStdString(file), "PNG")) {
        std::fprintf(stderr, "fpsynth: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

// The master's ridges where the impression's skin touched the sensor, mapped through the
// same placement and distortion that made the impression, and the contact itself.
bool saveLabels(const fpsynth::Finger& finger, const fpsynth::Placement& placement, int width,
                int height, const std::filesystem::path& stem) {
    fpsynth::Image ridges{width, height, finger.ppi, {}}, mask{width, height, finger.ppi, {}};
    // Pixels the loop skips keep these values: 128 in the ridges and 0 in the mask.
    ridges.pixels.assign(static_cast<std::size_t>(width) * height, 128);
    mask.pixels.assign(ridges.pixels.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            // contact is indexed row by row at the impression's size, so width and height must be
            // the ones the impression was made with.
            if (!placement.contact[i])
                continue;
            // Works backwards, from each impression pixel to its place on the master, so every
            // touched pixel gets a value and stretching leaves no holes.
            const auto q = placement.toMaster(x, y);
            const double r = std::clamp(finger.ridgeAt(q.x, q.y), -1.0, 1.0);
            // Maps -1 to 0, 0 to 128 and 1 to 255. A touched pixel halfway between ridge and
            // valley therefore also reads 128, and only the mask tells it from one off the
            // contact.
            ridges.pixels[i] = static_cast<std::uint8_t>(std::lround(127.5 + 127.5 * r));
            mask.pixels[i] = 255;
        }
    return save(ridges, stem.string() + "_ridges.png") && save(mask, stem.string() + "_mask.png");
}

} // namespace

// Checks all arguments before anything is written, then makes each finger and its impressions in
// turn. Seeds come from the set's seed and the finger and impression numbers, not from the counts.
// Returns 2 for a bad command line and 1 when output fails, which stops the run and leaves the
// files already written.
int main(int argc, char** argv) {
    int fingers = 10, impressions = 8, ppi = 500, width = 400, height = 400;
    std::uint64_t seed = 1;
    bool masters = false, labels = false, timing = false;
    double rotation = 20, distortion = 1, noise = 1;
    std::string outdir, sheet;
    std::optional<fpsynth::FrameKind> frameKind;
    // Optional so that an explicit --frame-seed 0 differs from none given.
    std::optional<std::uint64_t> frameSeed;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value matches no branch below and ends in the usage message.
        const bool hasValue = i + 1 < argc;
        if (a == "--fingers" && hasValue)
            fingers = std::atoi(argv[++i]);
        else if (a == "--impressions" && hasValue)
            impressions = std::atoi(argv[++i]);
        else if (a == "--seed" && hasValue)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--ppi" && hasValue)
            ppi = std::atoi(argv[++i]);
        else if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) {
                usage();
                return 2;
            }
        } else if (a == "--rotation" && hasValue)
            rotation = std::atof(argv[++i]);
        else if (a == "--distortion" && hasValue)
            distortion = std::atof(argv[++i]);
        else if (a == "--noise" && hasValue)
            noise = std::atof(argv[++i]);
        else if (a == "--frame" && hasValue) {
            frameKind = fpsynth::frameKindFromName(argv[++i]);
            if (!frameKind) {
                std::fprintf(stderr, "fpsynth: unknown frame kind %s\n", argv[i]);
                usage();
                return 2;
            }
        } else if (a == "--frame-seed" && hasValue)
            frameSeed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--sheet" && hasValue)
            sheet = argv[++i];
        else if (a == "--masters")
            masters = true;
        else if (a == "--labels")
            labels = true;
        else if (a == "--time")
            timing = true;
        else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.starts_with("--") && outdir.empty())
            outdir = a;
        else {
            // Reached by an unknown option or a second output directory.
            usage();
            return 2;
        }
    }
    // atoi gives 0 for text that is no number, which the lower bounds on fingers, ppi and size
    // reject. The negated comparisons also reject NaN, which atof can return and which would pass
    // a plain "rotation < 0 || rotation > 180". Zero impressions are allowed, for a run that wants
    // only masters or a sheet.
    if (outdir.empty() || fingers < 1 || impressions < 0 || ppi < 250 || ppi > 1000 || width < 16 ||
        height < 16 || width > 4000 || height > 4000 || !(rotation >= 0 && rotation <= 180) ||
        !(distortion >= 0 && distortion <= 5) || !(noise >= 0 && noise <= 5)) {
        usage();
        return 2;
    }
    // With an error code the call does not throw, and a directory that already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    if (ec) {
        std::fprintf(stderr, "fpsynth: cannot create %s: %s\n", outdir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    {
        if (labels)
            std::filesystem::create_directories(std::filesystem::path(outdir) / "labels", ec);
        std::ofstream f(std::filesystem::path(outdir) / "ppi");
        f << ppi << "\n";
        if (!f) {
            std::fprintf(stderr, "fpsynth: cannot write the ppi file\n");
            return 1;
        }
    }

    fpsynth::Params params;
    params.ppi = ppi;
    fpsynth::ImpressionParams ip;
    ip.width = width;
    ip.height = height;
    ip.maxRotationDeg = rotation;
    ip.distortion = distortion;
    ip.noise = noise;

    std::optional<fpsynth::Frame> frame;
    if (frameKind) {
        // Made once, so every impression of the run shares the same frame, at the impressions' own
        // size.
        frame = fpsynth::makeFrame(*frameKind, frameSeed.value_or(seed), width, height, ppi);
        std::printf("frame: %s\n", fpsynth::frameKindName(*frameKind));
    }

    using Clock = std::chrono::steady_clock;
    double fingerSeconds = 0, impressionSeconds = 0;
    for (int f = 1; f <= fingers; ++f) {
        auto t0 = Clock::now();
        const fpsynth::Finger finger = fpsynth::makeFinger(fpsynth::fingerSeed(seed, f), params);
        // Covers growing the finger only, not rendering or saving its master image.
        fingerSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("finger %d: %s\n", f, fpsynth::className(finger.fingerClass));
        if (masters &&
            !save(fpsynth::masterImage(finger),
                  std::filesystem::path(outdir) / ("master_" + std::to_string(f) + ".png")))
            return 1;
        // Extracted once per finger and reused for each of its impressions, outside both timings.
        const std::vector<fpsynth::labels::LabelMinutia> masterMinutiae =
            labels ? fpsynth::labels::masterMinutiae(finger)
                   : std::vector<fpsynth::labels::LabelMinutia>{};
        if (f == 1 && !sheet.empty() && !writeSheet(finger, seed, ppi, ip, sheet))
            return 1;
        for (int k = 1; k <= impressions; ++k) {
            t0 = Clock::now();
            // Filled in by impression(), then read by drawFrame and the label writers, so it must
            // come from the same call as the picture it describes.
            fpsynth::Placement placement;
            const std::uint64_t impressionSeed = fpsynth::impressionSeed(seed, f, k);
            fpsynth::Image img = fpsynth::impression(finger, impressionSeed, ip, &placement);
            if (frame)
                fpsynth::drawFrame(*frame, placement.contact, impressionSeed, img);
            // Includes drawing the frame but not writing the PNG or the labels.
            impressionSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            const auto name = std::to_string(f) + "_" + std::to_string(k) + ".png";
            if (!save(img, std::filesystem::path(outdir) / name))
                return 1;
            // A path without extension to which the label writers add their endings: finger 2,
            // impression 3 gives labels/2_3_ridges.png.
            const auto stem = std::filesystem::path(outdir) / "labels" /
                              (std::to_string(f) + "_" + std::to_string(k));
            if (labels &&
                (!saveLabels(finger, placement, width, height, stem) ||
                 !fpsynth::labels::writeMinutiae(
                     fpsynth::labels::impressionMinutiae(masterMinutiae, placement, width, height),
                     stem.string() + "_minutiae.txt")))
                return 1;
        }
    }
    if (timing) {
        // fingers is at least 1 after the argument check, but impressions may be 0, hence the test
        // before the next division.
        std::printf("master print: %.3f s per finger\n", fingerSeconds / fingers);
        if (impressions > 0)
            std::printf("impression %dx%d: %.3f s each\n", width, height,
                        impressionSeconds / (fingers * impressions));
    }
    return 0;
}
