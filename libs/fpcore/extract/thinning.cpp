// Thinning in two steps. Zhang and Suen's parallel thinning peels the ridges
// symmetrically down to their centre lines but leaves two-pixel-thick corners on
// diagonal runs; a sequential pass then removes every remaining simple point (one
// whose removal changes no connectivity) that is not a line end, so each skeleton
// pixel has exactly two neighbours except at endings and junctions.
#include "extract/stages.h"

#include <array>

namespace fpcore::detail {

namespace {

// Neighbour order: N, NE, E, SE, S, SW, W, NW (clockwise from the top).
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

int neighbourBits(const Mask& m, int x, int y) {
    int bits = 0;
    for (int k = 0; k < 8; ++k) {
        int nx = x + kDx[k], ny = y + kDy[k];
        if (m.inside(nx, ny) && m(nx, ny))
            bits |= 1 << k;
    }
    return bits;
}

// Zhang-Suen deletion tables for the two sub-iterations.
struct ZhangSuenTables {
    std::array<bool, 256> pass[2]{};
    ZhangSuenTables() {
        for (int b = 0; b < 256; ++b) {
            auto p = [&](int k) { return (b >> k) & 1; }; // P2 = N = bit 0 ... P9 = NW = bit 7
            int count = 0, transitions = 0;
            for (int k = 0; k < 8; ++k) {
                count += p(k);
                transitions += !p(k) && p((k + 1) % 8);
            }
            bool base = count >= 2 && count <= 6 && transitions == 1;
            // N=0 NE=1 E=2 SE=3 S=4 SW=5 W=6 NW=7
            pass[0][static_cast<std::size_t>(b)] =
                base && !(p(0) && p(2) && p(4)) && !(p(2) && p(4) && p(6));
            pass[1][static_cast<std::size_t>(b)] =
                base && !(p(0) && p(2) && p(6)) && !(p(0) && p(4) && p(6));
        }
    }
};

// Simple points of the 8-connected foreground that are not line ends.
struct SimpleTable {
    std::array<bool, 256> removable{};
    SimpleTable() {
        for (int b = 0; b < 256; ++b) {
            auto on = [&](int k) { return ((b >> (k & 7)) & 1) != 0; };
            int count = 0;
            for (int k = 0; k < 8; ++k)
                count += on(k);
            if (count < 2)
                continue;
            // 8-connected components among the foreground neighbours.
            int parent[8];
            for (int k = 0; k < 8; ++k)
                parent[k] = k;
            auto find = [&](int k) {
                while (parent[k] != k)
                    k = parent[k];
                return k;
            };
            for (int i = 0; i < 8; ++i)
                for (int j = i + 1; j < 8; ++j)
                    if (on(i) && on(j) && std::abs(kDx[i] - kDx[j]) <= 1 &&
                        std::abs(kDy[i] - kDy[j]) <= 1)
                        parent[find(i)] = find(j);
            int fg = 0;
            for (int k = 0; k < 8; ++k)
                fg += on(k) && find(k) == k;
            // 4-connected background components touching the pixel's 4-neighbours.
            for (int k = 0; k < 8; ++k)
                parent[k] = k;
            for (int i = 0; i < 8; ++i)
                for (int j = i + 1; j < 8; ++j)
                    if (!on(i) && !on(j) &&
                        std::abs(kDx[i] - kDx[j]) + std::abs(kDy[i] - kDy[j]) == 1)
                        parent[find(i)] = find(j);
            int bgRoots = 0;
            bool seen[8] = {};
            for (int k = 0; k < 8; k += 2)
                if (!on(k) && !seen[find(k)]) {
                    seen[find(k)] = true;
                    ++bgRoots;
                }
            removable[static_cast<std::size_t>(b)] = fg == 1 && bgRoots == 1;
        }
    }
};

} // namespace

Mask thin(const Mask& ridges) {
    static const ZhangSuenTables zs;
    static const SimpleTable simple;
    Mask m = ridges;
    const int w = m.width, h = m.height;
    // Clear the frame so neighbourhoods never leave the image.
    for (int x = 0; x < w; ++x)
        m(x, 0) = m(x, h - 1) = 0;
    for (int y = 0; y < h; ++y)
        m(0, y) = m(w - 1, y) = 0;

    std::vector<std::pair<int, int>> candidates, remove;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
            if (m(x, y))
                candidates.emplace_back(x, y);
    bool changed = true;
    while (changed) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            remove.clear();
            for (auto [x, y] : candidates)
                if (m(x, y) && zs.pass[pass][static_cast<std::size_t>(neighbourBits(m, x, y))])
                    remove.emplace_back(x, y);
            for (auto [x, y] : remove)
                m(x, y) = 0;
            changed = changed || !remove.empty();
        }
        // Only pixels still set can be removed later.
        std::size_t n = 0;
        for (auto p : candidates)
            if (m(p.first, p.second))
                candidates[n++] = p;
        candidates.resize(n);
    }
    for (auto [x, y] : candidates)
        if (m(x, y) && simple.removable[static_cast<std::size_t>(neighbourBits(m, x, y))])
            m(x, y) = 0;
    return m;
}

} // namespace fpcore::detail
