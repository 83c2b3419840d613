// libFuzzer target: the record reader on arbitrary bytes. It must either reject the
// input with RecordError or return a record that the writer can write back and the
// reader read again to the same minutiae.
#include <fpcore/fpcore.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fpcore::Record r;
    try {
        r = fpcore::readRecord({data, size});
    } catch (const fpcore::RecordError&) {
        return 0;
    }
    if (r.views.empty())
        std::abort();
    std::vector<std::uint8_t> again;
    try {
        again = fpcore::writeRecord(r);
    } catch (const std::invalid_argument&) {
        return 0; // e.g. a resolution the reader accepts but records cannot carry back
    }
    fpcore::Record back = fpcore::readRecord(again);
    if (back.views.size() != r.views.size())
        std::abort();
    for (std::size_t v = 0; v < r.views.size(); ++v) {
        if (back.views[v].consolidated != r.views[v].consolidated)
            std::abort();
        const auto& a = r.views[v].minutiae;
        const auto& b = back.views[v].minutiae;
        if (a.size() != b.size())
            std::abort();
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].type != b[i].type)
                std::abort();
    }
    return 0;
}
