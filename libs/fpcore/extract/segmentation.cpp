// Separates the print from its background. Ridges make strong local contrast, the
// background (glass, air, sensor noise) little, so blocks are classified by their
// grey-level standard deviation against a threshold taken from the image itself,
// less a sensor's frame, then tidied: majority smoothing, the largest region only,
// holes filled.
#include "extract/stages.h"

#include <deque>

namespace fpcore::detail {

namespace {

// Labels 4-connected regions of value `v`; returns the label grid (0 = other value)
// and region sizes indexed by label.
std::vector<int> label(const Mask& m, std::uint8_t v, Grid<int>& labels) {
    labels = Grid<int>(m.width, m.height, 0);
    std::vector<int> sizes{0};
    std::deque<std::pair<int, int>> queue;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            if (m(x, y) != v || labels(x, y) != 0)
                continue;
            int id = static_cast<int>(sizes.size());
            sizes.push_back(0);
            labels(x, y) = id;
            queue.emplace_back(x, y);
            while (!queue.empty()) {
                auto [cx, cy] = queue.front();
                queue.pop_front();
                ++sizes.back();
                const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
                for (int k = 0; k < 4; ++k) {
                    int nx = cx + dx[k], ny = cy + dy[k];
                    if (m.inside(nx, ny) && m(nx, ny) == v && labels(nx, ny) == 0) {
                        labels(nx, ny) = id;
                        queue.emplace_back(nx, ny);
                    }
                }
            }
        }
    return sizes;
}

// Blocks whose contrast is below this share of the print's 95th percentile are
// background. Lower keeps more of a faint or wet print, higher leaves out more of the
// broken, low-contrast margins of dry prints, whose false minutiae cost genuine pairs
// more than the lost area does. Over the benchmark sets every share from 0.24 to 0.31
// had fewer single-touch false non-matches at the threshold than 0.22 and refused fewer
// touches, 0.28 to 0.30 fewer template misses as well (docs/engine-experiments.md); from 0.33
// impostor templates pass the threshold.
constexpr float kBackgroundShare = 0.29f;

// A sensor's frame is as contrasted as ridges, but it is one edge where ridges are many:
// over a window of three blocks, a finger's ridges of any period cross the window's
// mean grey level 3 to 10 times along a row or a column, a frame's edge once. Joined to
// the print, the frame kept the false endings where the ridges meet it inside the print,
// and those made the closest strangers of the benchmark sets. A frame lies at the
// image's edge, so only blocks that near it are asked: deeper in, a small print's own
// margin crosses less (half its window is background) and is print all the same.
constexpr double kRidgeCrossings = 2.0;
constexpr int kFrameBlocks = 4;

// Mean crossings of the window's mean per row or per column, whichever is more, over
// the 3 x 3 blocks around (bx, by).
double crossings(const Image& img, int bx, int by) {
    const int x0 = std::max(0, (bx - 1) * kBlock), x1 = std::min(img.width, (bx + 2) * kBlock);
    const int y0 = std::max(0, (by - 1) * kBlock), y1 = std::min(img.height, (by + 2) * kBlock);
    double mean = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            mean += img(x, y);
    mean /= double((x1 - x0) * (y1 - y0));
    int rows = 0, cols = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0 + 1; x < x1; ++x)
            rows += (img(x, y) > mean) != (img(x - 1, y) > mean);
    for (int x = x0; x < x1; ++x)
        for (int y = y0 + 1; y < y1; ++y)
            cols += (img(x, y) > mean) != (img(x, y - 1) > mean);
    return std::max(double(rows) / (y1 - y0), double(cols) / (x1 - x0));
}

Mask majority(const Mask& m) {
    Mask out(m.width, m.height);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            int on = 0, all = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (m.inside(x + dx, y + dy)) {
                        ++all;
                        on += m(x + dx, y + dy);
                    }
            out(x, y) = 2 * on > all ? 1 : 0;
        }
    return out;
}

} // namespace

Segmentation segment(const Image& img) {
    int bw = (img.width + kBlock - 1) / kBlock;
    int bh = (img.height + kBlock - 1) / kBlock;
    Grid<double> sum(bw, bh), sumSq(bw, bh), count(bw, bh);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            double v = img(x, y);
            sum(x / kBlock, y / kBlock) += v;
            sumSq(x / kBlock, y / kBlock) += v * v;
            count(x / kBlock, y / kBlock) += 1;
        }
    Segmentation seg;
    seg.contrast = Grid<float>(bw, bh);
    std::vector<float> all;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            // A 3x3-block window covers about two ridge periods either way.
            double s = 0, s2 = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (sum.inside(bx + dx, by + dy)) {
                        s += sum(bx + dx, by + dy);
                        s2 += sumSq(bx + dx, by + dy);
                        n += count(bx + dx, by + dy);
                    }
            double mean = s / n;
            float sd = static_cast<float>(std::sqrt(std::max(0.0, s2 / n - mean * mean)));
            seg.contrast(bx, by) = sd;
            all.push_back(sd);
        }
    std::vector<float> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    float high = sorted[static_cast<std::size_t>(0.95 * (sorted.size() - 1))];
    // A low share of the contrast of the print's best areas, so that faint and wet ridge
    // areas stay in the print (a third of `high` gave a fatter impostor tail and more
    // false non-matches on the benchmark sets).
    float threshold = std::max(4.0f, kBackgroundShare * high);

    Mask m(bw, bh);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            m(bx, by) = seg.contrast(bx, by) > threshold ? 1 : 0;
    Mask ridged = m;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            if (m(bx, by) && std::min({bx, by, bw - 1 - bx, bh - 1 - by}) < kFrameBlocks &&
                crossings(img, bx, by) < kRidgeCrossings)
                ridged(bx, by) = 0;
    m = majority(majority(ridged));

    // Keep the largest region of print.
    Grid<int> labels;
    auto sizes = label(m, 1, labels);
    int best = 0;
    for (int i = 1; i < static_cast<int>(sizes.size()); ++i)
        if (sizes[static_cast<std::size_t>(i)] > sizes[static_cast<std::size_t>(best)])
            best = i;
    for (int i = 0; i < bw * bh; ++i)
        m.data[static_cast<std::size_t>(i)] =
            best > 0 && labels.data[static_cast<std::size_t>(i)] == best;

    // Fill holes: background regions that do not reach the image edge.
    sizes = label(m, 0, labels);
    std::vector<bool> touchesEdge(sizes.size(), false);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            if ((bx == 0 || by == 0 || bx == bw - 1 || by == bh - 1) && labels(bx, by) > 0)
                touchesEdge[static_cast<std::size_t>(labels(bx, by))] = true;
    for (int i = 0; i < bw * bh; ++i) {
        int l = labels.data[static_cast<std::size_t>(i)];
        if (l > 0 && !touchesEdge[static_cast<std::size_t>(l)])
            m.data[static_cast<std::size_t>(i)] = 1;
    }
    seg.blocks = std::move(m);
    return seg;
}

Mask pixelMask(const Mask& blocks, int width, int height) {
    Mask out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out(x, y) = blocks(std::min(x / kBlock, blocks.width - 1),
                               std::min(y / kBlock, blocks.height - 1));
    return out;
}

Grid<float> blockBorderDistance(const Mask& blocks) {
    // Two-pass chamfer distance; outside the grid counts as background.
    const float inf = 1e6f;
    Grid<float> d(blocks.width, blocks.height);
    for (int i = 0; i < blocks.width * blocks.height; ++i)
        d.data[static_cast<std::size_t>(i)] = blocks.data[static_cast<std::size_t>(i)] ? inf : 0.0f;
    auto at = [&](int x, int y) { return d.inside(x, y) ? d(x, y) : 0.0f; };
    const float diag = 1.41421356f;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            if (d(x, y) > 0)
                d(x, y) = std::min({d(x, y), at(x - 1, y) + 1, at(x, y - 1) + 1,
                                    at(x - 1, y - 1) + diag, at(x + 1, y - 1) + diag});
    for (int y = d.height - 1; y >= 0; --y)
        for (int x = d.width - 1; x >= 0; --x)
            if (d(x, y) > 0)
                d(x, y) = std::min({d(x, y), at(x + 1, y) + 1, at(x, y + 1) + 1,
                                    at(x + 1, y + 1) + diag, at(x - 1, y + 1) + diag});
    return d;
}

} // namespace fpcore::detail
