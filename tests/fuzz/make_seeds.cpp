// Writes a small seed corpus for the fuzz targets: valid records of a few shapes,
// single ones for the reader and concatenated pairs for the matcher.
#include <fpcore/fpcore.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

fpcore::Record record(unsigned seed, int views, int count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> x(0, 299), y(0, 399), a(0, 255), t(0, 2), q(0, 100);
    fpcore::Record r;
    r.width = 300;
    r.height = 400;
    r.ppi = 500;
    for (int v = 0; v < views; ++v) {
        fpcore::View view;
        view.fingerPosition = 2;
        view.viewNumber = v;
        view.quality = 70;
        for (int i = 0; i < count; ++i) {
            fpcore::Minutia m;
            m.x = x(rng);
            m.y = y(rng);
            m.angle = a(rng) * 2 * 3.14159265358979323846 / 256;
            m.type = static_cast<fpcore::MinutiaType>(t(rng));
            m.quality = q(rng);
            view.minutiae.push_back(m);
        }
        r.views.push_back(view);
    }
    return r;
}

void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::filesystem::path reader = argv[1], matcher = argv[2];
    std::filesystem::remove_all(reader);
    std::filesystem::remove_all(matcher);
    std::filesystem::create_directories(reader);
    std::filesystem::create_directories(matcher);
    const int shapes[][2] = {{1, 0}, {1, 3}, {1, 25}, {2, 12}, {4, 30}};
    int k = 0;
    for (auto [views, count] : shapes) {
        // A template of several views ends with its consolidated view, marked.
        fpcore::Record r = record(static_cast<unsigned>(k), views, count);
        if (views >= 3)
            r.views.back().consolidated = true;
        auto a = fpcore::writeRecord(r);
        write(reader / ("seed" + std::to_string(k)), a);
        // Matcher seed: the first record's length, then two records; the second is a
        // shifted copy of the first.
        fpcore::Record moved = r;
        for (auto& v : moved.views)
            for (auto& m : v.minutiae)
                m.x = std::min(299, m.x + 7);
        auto b = fpcore::writeRecord(moved);
        std::vector<std::uint8_t> pair;
        pair.push_back(static_cast<std::uint8_t>(a.size() >> 8));
        pair.push_back(static_cast<std::uint8_t>(a.size() & 0xff));
        pair.insert(pair.end(), a.begin(), a.end());
        pair.insert(pair.end(), b.begin(), b.end());
        write(matcher / ("seed" + std::to_string(k)), pair);
        ++k;
    }
    return 0;
}
