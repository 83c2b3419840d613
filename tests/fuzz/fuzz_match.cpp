// libFuzzer target: the matcher on decoded records. The first two bytes (big-endian)
// give the length of the first record, the rest is the second; when both decode
// they are compared both ways. Scores must be finite, within 0..100 and the same
// every time.
#include <fpcore/fpcore.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    std::size_t first = std::min<std::size_t>((std::size_t{data[0]} << 8) | data[1], size - 2);
    fpcore::Record a, b;
    try {
        a = fpcore::readRecord({data + 2, first});
        b = fpcore::readRecord({data + 2 + first, size - 2 - first});
    } catch (const fpcore::RecordError&) {
        return 0;
    }
    fpcore::Matcher m(a);
    double s1 = m.score(b), s2 = m.score(b), s3 = fpcore::score(b, a);
    for (double s : {s1, s3})
        if (!std::isfinite(s) || s < 0 || s > 100)
            std::abort();
    if (s1 != s2)
        std::abort();
    (void)fpcore::isUsable(a);
    return 0;
}
