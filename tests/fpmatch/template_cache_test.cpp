// The comparison library keeps stored templates prepared per context. Whatever it holds,
// a comparison must score exactly as fpcore does on the decoded records: after repeats,
// after the oldest templates were dropped, and for bytes that differ from a held
// template in one place only.
#include "dpHMatch.h"

#include "TemplateCache.h"
#include "synthetic.h"

#include <gtest/gtest.h>

// Under AddressSanitizer the heap is the sanitizer's, and it counts its own bytes.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_IS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IS_ASAN 1
#endif
#endif
#ifdef HEAP_IS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include <malloc.h>
#include <random>
#include <vector>

namespace fpcore::test {
namespace {

constexpr int kW = 360, kH = 420;

using Bytes = std::vector<std::uint8_t>;

Record finger(unsigned seed, int count = 36) {
    return randomRecord(seed, count, kW, kH);
}

struct Context {
    MC_CONTEXT handle = nullptr;
    Context() { EXPECT_EQ(MC_createContext(&handle), 0); }
    ~Context() { MC_closeContext(handle); }
    // Return code and score of one comparison.
    std::pair<int, double> verify(const Bytes& templ, const Bytes& features) const {
        double score = -1;
        int32_t decision = -1;
        int rc = MC_verifyFeaturesEx(handle, static_cast<uint32_t>(templ.size()), templ.data(),
                                     static_cast<uint32_t>(features.size()), features.data(), 0,
                                     nullptr, 0, nullptr, &score, &decision);
        EXPECT_EQ(decision, rc == 0 && score >= matchThreshold() ? 1 : 0);
        return {rc, score};
    }
};

TEST(TemplateCache, RepeatedSearchesScoreAsFreshComparisons) {
    ASSERT_EQ(MC_init(), 0);
    // More templates than a context keeps, so later rounds meet dropped ones again.
    std::vector<Bytes> files;
    for (unsigned k = 0; k < 4200; ++k) {
        Record r = finger(1000 + k % 40, 20 + static_cast<int>(k % 40));
        r.width = kW + static_cast<int>(k); // all distinct
        files.push_back(writeRecord(r));
    }
    const std::vector<Record> captures = {finger(1017, 30), finger(7)};
    Context ctx;
    for (int round = 0; round < 2; ++round)
        for (const Record& capture : captures) {
            const Bytes features = writeRecord(capture);
            const Matcher m(readRecord(features)); // as written: angles in record units
            // The first round fills the cache past its bound; the second meets both
            // templates still held and templates dropped and read again.
            const std::size_t step = round == 0 ? (&capture == &captures[0] ? 1 : 13) : 97;
            for (std::size_t k = 0; k < files.size(); k += step) {
                auto [rc, value] = ctx.verify(files[k], features);
                ASSERT_EQ(rc, 0) << k;
                ASSERT_EQ(value, m.screenedScore(readRecord(files[k])))
                    << "round " << round << " template " << k;
            }
        }
}

TEST(TemplateCache, BytesThatDifferOnceAreNotTakenForAHeldTemplate) {
    const Record stored = finger(2001);
    const Record capture = finger(2001, 30); // the same finger, fewer minutiae
    const Bytes features = writeRecord(capture);
    Bytes templ = writeRecord(stored);
    Context ctx;
    const double genuine = ctx.verify(templ, features).second;
    EXPECT_GE(genuine, matchThreshold());

    // Same size, other minutiae: the record of another finger with as many minutiae.
    Bytes other = writeRecord(finger(2002));
    ASSERT_EQ(other.size(), templ.size());
    EXPECT_EQ(ctx.verify(other, features).second,
              Matcher(readRecord(features)).screenedScore(readRecord(other)));

    // One byte broken: the header's format identifier. Not decodable, every time.
    Bytes broken = templ;
    broken[0] ^= 0x20;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ctx.verify(broken, features), std::make_pair(2, 0.0));
    // The intact template is still held and still scores the same.
    EXPECT_EQ(ctx.verify(templ, features).second, genuine);
}

// A search finds the template it expects next through the entry it met there last time,
// not through the bytes' hash: that entry is used only while the cache still holds it,
// and using it makes it the most recently used, as finding it by its bytes does.
TEST(TemplateCache, AnEntryIsUsedThroughItsPointerOnlyWhileHeld) {
    std::vector<fpmatch::Entry> made;
    for (unsigned k = 0; k < 4; ++k)
        made.push_back(fpmatch::makeEntry(writeRecord(finger(3000 + k))));
    // Room for three of them.
    std::size_t room = 0;
    for (std::size_t k = 0; k < 3; ++k)
        room += made[k].cost();
    fpmatch::TemplateCache cache(room);
    std::vector<fpmatch::EntryPtr> held;
    for (fpmatch::Entry& e : made)
        held.push_back(cache.insert(std::move(e)));
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.use(held[0])); // dropped for the fourth
    EXPECT_FALSE(cache.use(nullptr));
    EXPECT_TRUE(cache.use(held[1]));
    const std::vector<const fpmatch::Entry*> order = cache.byUse();
    EXPECT_EQ(order,
              (std::vector<const fpmatch::Entry*>{held[2].get(), held[3].get(), held[1].get()}));
    // The next insertion drops the least recently used, no longer the one just used.
    cache.insert(fpmatch::makeEntry(writeRecord(finger(3010))));
    EXPECT_FALSE(cache.use(held[2]));
    EXPECT_TRUE(cache.use(held[1]));
}

// Heap bytes in use by the whole process.
std::size_t HeapInUse() {
#ifdef HEAP_IS_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(TemplateCache, TemplateLargerThanTheWholeBoundIsNeverKept) {
    const Bytes features = writeRecord(finger(3001, 30));
    const Bytes templ = writeRecord(finger(3001));
    Context ctx;
    const double genuine = ctx.verify(templ, features).second;
    EXPECT_GE(genuine, matchThreshold());

    // 80 MB that do not decode: more than the context's 64 MB bound on its own. The
    // comparison fails, and no copy of it stays behind.
    Bytes huge(std::size_t{80} << 20, 0x5A);
    const std::size_t before = HeapInUse();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ctx.verify(huge, features), std::make_pair(2, 0.0));
    const std::size_t after = HeapInUse();
    EXPECT_LT(after, before + (std::size_t{8} << 20)) << before << " -> " << after;
    // What was held before still scores the same.
    EXPECT_EQ(ctx.verify(templ, features).second, genuine);
}

} // namespace
} // namespace fpcore::test
