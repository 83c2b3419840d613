// fpsynth: synthetic fingerprints with known identity, so that tests and the demo need no
// real images. A finger is a master print grown from an orientation field (placed by its
// singular points) and a ridge-period map; impressions of it differ as real captures do:
// placement, rotation, partial contact, elastic skin distortion, dry or wet skin, noise.
// Plain C++20, no Qt. Everything is deterministic for a given seed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fpsynth {

// 8-bit grayscale, row-major, stride == width, dark ridges on light background.
struct Image {
    int width = 0;
    int height = 0;
    int ppi = 500;
    std::vector<std::uint8_t> pixels;

    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Henry classes; natural frequencies are drawn when a class is not asked for.
enum class FingerClass { Arch, TentedArch, LeftLoop, RightLoop, Whorl };
const char* className(FingerClass c);
// The class makeFinger draws for a seed when Params does not name one; cheap.
FingerClass drawnClass(std::uint64_t seed);

struct SingularPoint {
    double x = 0; // master pixels
    double y = 0;
    bool core = true; // else a delta
};

// A flexion crease: a thin furrow across the ridges that prints white.
struct Crease {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // master pixels
    double width = 0;                      // pixels
};

struct Params {
    int ppi = 500;                          // 250..1000
    std::optional<FingerClass> fingerClass; // drawn from the seed when empty
    double ridgePeriodMm = 0;               // mean ridge period; 0 draws 0.44..0.50 mm
    double minutiaDensity = 1.0;            // scales the number of ridge growth seeds
};

// A finger: its generating fields and the master print grown from them, all sampled on
// the same pixel grid (width x height at ppi).
struct Finger {
    std::uint64_t seed = 0;
    FingerClass fingerClass = FingerClass::Arch;
    int width = 0;
    int height = 0;
    int ppi = 500;
    std::vector<SingularPoint> singularPoints;
    std::vector<float> orientation; // ridge direction in radians, [0, pi), image axes (y down)
    std::vector<float> period;      // ridge period in pixels
    std::vector<float> ridges;      // master print: +1 ridge centre, -1 valley centre
    std::vector<std::uint8_t> mask; // 1 inside the fingertip silhouette
    std::vector<Crease> creases;    // printed by impressions; not part of `ridges`

    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }
    // Bilinear sample of the master print: -1 (valley) outside the grid, 0 where no ridges
    // were grown (well outside the silhouette).
    double ridgeAt(double x, double y) const;
};

Finger makeFinger(std::uint64_t seed, const Params& params = {});

// The master print as an image: black ridges on white inside the silhouette, creases
// drawn white.
Image masterImage(const Finger& finger);

struct ImpressionParams {
    int width = 400;
    int height = 400;
    double maxRotationDeg = 20;     // uniform in +-maxRotationDeg
    double maxShiftMm = 3.0;        // uniform displacement of the fingertip on the sensor
    double distortion = 1.0;        // scale of the elastic skin distortion, 0 none
    double noise = 1.0;             // scale of sensor noise and background, 0 clean
    std::optional<double> skin;     // -1 very dry .. 0 normal .. +1 very wet; drawn if empty
    std::optional<double> pressure; // 0 light .. 1 hard; drawn if empty
};

// How an impression was taken: enough to map each impression pixel back to the master
// print (tests use it to undo the transform).
struct Placement {
    double rotation = 0; // radians, impression = rotate(master)
    double masterCx = 0; // master point that lands on (imageCx + shiftX, imageCy + shiftY)
    double masterCy = 0;
    double imageCx = 0;
    double imageCy = 0;
    double shiftX = 0;
    double shiftY = 0;
    // Elastic distortion: outside the close-contact ellipse the skin follows a small
    // rigid motion (distortAngle, distortX/Y about the contact centre), braked smoothly.
    double contactCx = 0, contactCy = 0; // master pixels
    double contactA = 0, contactB = 0;   // semi-axes, master pixels
    double closeContact = 0.5;           // fraction of the contact ellipse held still
    double distortAngle = 0, distortX = 0, distortY = 0;
    // Uneven stretch of the skin everywhere: a sum of long smooth waves of displacement.
    struct Wave {
        double ax = 0, ay = 0; // displacement amplitude, master pixels
        double kx = 0, ky = 0; // wave vector, radians per master pixel
        double phase = 0;
    };
    std::vector<Wave> warp;
    double skin = 0;
    double pressure = 0.5;
    std::vector<std::uint8_t> contact; // per impression pixel: 1 where skin touched

    struct Point {
        double x, y;
    };
    Point toMaster(double x, double y) const;
};

Image impression(const Finger& finger, std::uint64_t impressionSeed,
                 const ImpressionParams& params = {}, Placement* placement = nullptr);

// Seeds for numbered fingers and impressions of a set (fingers and impressions from 1).
std::uint64_t fingerSeed(std::uint64_t setSeed, int finger);
std::uint64_t impressionSeed(std::uint64_t setSeed, int finger, int impression);

} // namespace fpsynth
