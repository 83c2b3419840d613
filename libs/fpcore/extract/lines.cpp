// Straight line artefacts: sensor rows or columns that read darker or brighter than their
// neighbours all across the image (a dead or hot line, a scratch on the glass). Ridges
// cross such a line everywhere along it, so left in place it cuts the ridges it meets
// into endings that sit on the same line in every image the reader takes.
//
// A pixel of a line differs from the pixels a few columns to either side with the same
// sign all along the line; a ridge does so only where it runs exactly along that column,
// and a step edge (a frame's housing) only to one side. A column is a line where the
// median of that two-sided difference is at least 10 grey levels, at least 70% of its
// pixels differ the same way, and no column a ridge period or two away does the same;
// its pixels are then drawn again from their neighbours across it, so the ridges it cut
// run on. Rows are done the same way.
#include "extract/stages.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fpcore::detail {

namespace {

// Neighbours 4 to 10 pixels to either side: a line up to 6 pixels wide is not its own
// reference, and the reference stays within about one ridge period.
constexpr int kNear = 4, kFar = 10;
constexpr float kMinOffset = 10.0f; // grey levels: fainter lines leave the ridges whole
constexpr double kWholeAgree = 0.7; // share of a column agreeing with its offset
constexpr float kParallel = 0.4f;   // a neighbour's share of the offset that makes it a ridge
constexpr int kMinLength = 64;      // shorter images have too few pixels to judge a line
constexpr int kMaxWidth = 6;
constexpr int kAlone = 18; // two ridge periods either side

// Two-sided difference of every other row's pixels from their row neighbours (0 where
// the two sides disagree in sign, the smaller of the two otherwise): half the rows judge
// a line as well as all of them, at half the cost.
Grid<float> twoSided(const Image& img) {
    Grid<float> d(img.width, (img.height + 1) / 2, 0.0f);
    std::vector<float> prefix(static_cast<std::size_t>(img.width) + 1);
    const float n = kFar - kNear + 1;
    for (int y = 0; y < d.height; ++y) {
        const float* row = &img(0, 2 * y);
        prefix[0] = 0;
        for (int x = 0; x < img.width; ++x)
            prefix[static_cast<std::size_t>(x) + 1] = prefix[static_cast<std::size_t>(x)] + row[x];
        float* out = &d(0, y);
        for (int x = kFar; x + kFar < img.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(x);
            const float left = row[x] - (prefix[i - kNear + 1] - prefix[i - kFar]) / n;
            const float right = row[x] - (prefix[i + kFar + 1] - prefix[i + kNear]) / n;
            out[x] = left * right > 0 ? (std::abs(left) < std::abs(right) ? left : right) : 0.0f;
        }
    }
    return d;
}

// Median two-sided difference of each column, to the grey level, from per-column
// histograms filled row by row (the image is stored by rows).
std::vector<float> columnMedians(const Grid<float>& d) {
    constexpr int kBins = 511; // -255..255
    std::vector<int> histogram(static_cast<std::size_t>(d.width) * kBins, 0);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const int bin = static_cast<int>(std::clamp(d(x, y), -255.0f, 255.0f) + 255.5f);
            ++histogram[static_cast<std::size_t>(x) * kBins + static_cast<std::size_t>(bin)];
        }
    std::vector<float> m(static_cast<std::size_t>(d.width), 0.0f);
    for (int x = 0; x < d.width; ++x) {
        const int* h = &histogram[static_cast<std::size_t>(x) * kBins];
        int seen = 0, bin = 0;
        while (bin < kBins - 1 && (seen += h[bin]) <= d.height / 2)
            ++bin;
        m[static_cast<std::size_t>(x)] = static_cast<float>(bin - 255);
    }
    return m;
}

// Whether column x is a line: its median two-sided difference is clear of the noise, most
// of its pixels differ the same way (only the sign and a floor are asked of each pixel:
// where a line saturates the sensor, or crosses ridges, its offset is not one constant),
// and the columns a ridge period or two to either side show no such offset. Straight
// ridges come in parallel: the ridge next to one that runs along a column nearly does too.
bool isLine(const Grid<float>& d, const std::vector<float>& medians, int x) {
    const float o = medians[static_cast<std::size_t>(x)];
    if (std::abs(o) < kMinOffset)
        return false;
    for (int u = std::max(0, x - kAlone); u <= std::min(d.width - 1, x + kAlone); ++u)
        if (std::abs(u - x) > kMaxWidth / 2 + 2 &&
            medians[static_cast<std::size_t>(u)] * o > kParallel * o * o)
            return false;
    int with = 0;
    for (int y = 0; y < d.height; ++y)
        with += d(x, y) * o > 0.5f * kMinOffset * std::abs(o);
    return with >= kWholeAgree * d.height;
}

// Columns 1 to 6 wide are drawn again from the pixels either side (a pixel more each way
// for the line's soft edge); returns the runs of columns drawn again, first and last.
std::vector<std::array<int, 2>> flattenColumns(Image& img) {
    std::vector<std::array<int, 2>> drawn;
    if (img.width < 2 * kFar + 1 || img.height < kMinLength)
        return drawn;
    const Grid<float> d = twoSided(img);
    const std::vector<float> medians = columnMedians(d);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(img.width), 0);
    bool any = false;
    for (int x = kFar; x + kFar < img.width; ++x)
        if (isLine(d, medians, x)) {
            line[static_cast<std::size_t>(x)] = 1;
            any = true;
        }
    if (!any)
        return drawn;
    const auto marked = [&](int x) { return line[static_cast<std::size_t>(x)] != 0; };
    for (int x = 0; x < img.width;) {
        if (!marked(x)) {
            ++x;
            continue;
        }
        int end = x;
        while (end < img.width && marked(end))
            ++end;
        // [x, end) is marked. Wider runs are structure, not a line, and so are runs with
        // another close by: straight ridges along a column come in parallel, a ridge
        // period apart, a line alone.
        const int a = x - 2, b = end + 1;
        bool alone = true;
        for (int u = std::max(0, x - kAlone); u < std::min(img.width, end + kAlone); ++u)
            alone = alone && (u >= x - 2 && u < end + 2 ? true : !marked(u));
        if (alone && end - x <= kMaxWidth && a >= 0 && b < img.width) {
            for (int y = 0; y < img.height; ++y) {
                const float va = img(a, y), vb = img(b, y);
                for (int u = a + 1; u < b; ++u)
                    img(u, y) = va + (vb - va) * float(u - a) / float(b - a);
            }
            drawn.push_back({a + 1, b - 1});
        }
        x = end;
    }
    return drawn;
}

Image transposed(const Image& img) {
    Image t(img.height, img.width);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            t(y, x) = img(x, y);
    return t;
}

} // namespace

SensorLines flattenLines(Image& img) {
    SensorLines lines;
    lines.columns = flattenColumns(img);
    Image t = transposed(img);
    lines.rows = flattenColumns(t);
    if (!lines.rows.empty())
        img = transposed(t);
    return lines;
}

bool SensorLines::near(int x, int y, int reach) const {
    const auto within = [reach](const std::vector<std::array<int, 2>>& runs, int v) {
        return std::any_of(runs.begin(), runs.end(), [&](const std::array<int, 2>& r) {
            return v >= r[0] - reach && v <= r[1] + reach;
        });
    };
    return within(columns, x) || within(rows, y);
}

} // namespace fpcore::detail
