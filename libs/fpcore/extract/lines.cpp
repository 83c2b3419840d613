// Straight line artefacts: sensor rows or columns that read darker or brighter than their
// neighbours (a dead or hot line), and a frame's thin straight edges that
// run along them. Ridges cross such a line everywhere along it, so left in place it cuts
// every ridge it meets into endings that sit on the same line in every image the reader
// takes, strangers' included.
//
// A pixel of a line differs from the pixels a few columns to either side with the same
// sign all along the line; a ridge does so only where it runs exactly along that column,
// and a step edge (a frame's housing) only to one side. A column is a line where the
// median of that two-sided difference is at least 10 grey levels and at least 70% of its
// pixels (80% of a 128-row stretch, for a line that stops) differ the same way; its
// pixels are then drawn again from their neighbours across it, so the ridges it cut run
// on. Rows are done the same way.
#include "extract/stages.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fpcore::detail {

namespace {

// Neighbours 4 to 10 pixels to either side: a line up to 6 pixels wide is not its own
// reference, and the reference stays within about one ridge period.
constexpr int kNear = 4, kFar = 10;
constexpr float kMinOffset = 10.0f;   // grey levels: fainter lines leave the ridges whole
constexpr double kWholeAgree = 0.7;   // share of a column agreeing with its offset
constexpr double kStretchAgree = 0.8; // stricter for a stretch: fewer pixels to judge
constexpr int kStretch = 128, kStep = 64;
constexpr int kMaxWidth = 6;
constexpr int kAlone = 18; // two ridge periods either side free of other lines

// Two-sided difference of every pixel from its row neighbours (0 where the two sides
// disagree in sign, the smaller of the two otherwise).
Grid<float> twoSided(const Image& img) {
    Grid<float> d(img.width, img.height, 0.0f);
    std::vector<double> prefix(static_cast<std::size_t>(img.width) + 1);
    const double n = kFar - kNear + 1;
    for (int y = 0; y < img.height; ++y) {
        prefix[0] = 0;
        for (int x = 0; x < img.width; ++x)
            prefix[static_cast<std::size_t>(x) + 1] =
                prefix[static_cast<std::size_t>(x)] + img(x, y);
        for (int x = kFar; x + kFar < img.width; ++x) {
            const auto sum = [&](int a, int b) {
                return prefix[static_cast<std::size_t>(b) + 1] -
                       prefix[static_cast<std::size_t>(a)];
            };
            const double left = img(x, y) - sum(x - kFar, x - kNear) / n;
            const double right = img(x, y) - sum(x + kNear, x + kFar) / n;
            if (left * right > 0)
                d(x, y) = static_cast<float>(std::abs(left) < std::abs(right) ? left : right);
        }
    }
    return d;
}

// Whether column x over rows [y0, y1) is a line: the median two-sided difference is
// clear of the noise and most pixels differ the same way. Only the sign and a floor are
// asked of each pixel: where a line saturates the sensor, or crosses ridges, its offset
// is not one constant.
bool isLine(const Grid<float>& d, int x, int y0, int y1, double agree,
            std::vector<float>& scratch) {
    scratch.clear();
    for (int y = y0; y < y1; ++y)
        scratch.push_back(d(x, y));
    auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    const float o = *mid;
    if (std::abs(o) < kMinOffset)
        return false;
    int with = 0;
    for (int y = y0; y < y1; ++y)
        with += d(x, y) * o > 0.5f * kMinOffset * std::abs(o);
    return with >= agree * (y1 - y0);
}

// Columns 1 to 6 wide, found along their whole length or 128-row stretches, are drawn
// again from the pixels either side (a pixel more each way for the line's soft edge);
// returns whether any was found.
bool flattenColumns(Image& img) {
    if (img.width < 2 * kFar + 1 || img.height < kStretch / 2)
        return false;
    const Grid<float> d = twoSided(img);
    Mask line(img.width, img.height, 0);
    std::vector<float> scratch;
    bool any = false;
    for (int x = kFar; x + kFar < img.width; ++x) {
        if (isLine(d, x, 0, img.height, kWholeAgree, scratch)) {
            for (int y = 0; y < img.height; ++y)
                line(x, y) = 1;
            any = true;
        }
    }
    if (!any)
        return false;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width;) {
            if (!line(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < img.width && line(end, y))
                ++end;
            // [x, end) is marked. Wider runs are structure, not a line, and so are runs
            // with another close by: straight ridges along a column come in parallel, a
            // ridge period apart, a line alone.
            const int a = x - 2, b = end + 1;
            bool alone = true;
            for (int u = std::max(0, x - kAlone); u < std::min(img.width, end + kAlone); ++u)
                alone = alone && (u >= x - 2 && u < end + 2 ? true : !line(u, y));
            if (alone && end - x <= kMaxWidth && a >= 0 && b < img.width) {
                const float va = img(a, y), vb = img(b, y);
                for (int u = a + 1; u < b; ++u)
                    img(u, y) = va + (vb - va) * float(u - a) / float(b - a);
            }
            x = end;
        }
    return true;
}

Image transposed(const Image& img) {
    Image t(img.height, img.width);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            t(y, x) = img(x, y);
    return t;
}

} // namespace

bool flattenLines(Image& img) {
    const bool columns = flattenColumns(img);
    Image t = transposed(img);
    const bool rows = flattenColumns(t);
    if (rows)
        img = transposed(t);
    return columns || rows;
}

} // namespace fpcore::detail
