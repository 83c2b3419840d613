// How a search decides, through the C interface as the system calls it: the caller walks
// the store in its own order and stops at the first match, and the library names only the
// best template of the store, at a threshold that grows with the store. A verification
// (at most ten templates a capture) decides each template alone at the threshold.
#include "dpHMatch.h"
#include "synthetic.h"

#include <fpcore/fpcore.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fpcore::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 400, kH = 500;

Bytes bytesOf(const View& v) {
    return writeRecord(recordOf(v, kW, kH));
}

Bytes filler(unsigned seed) {
    return writeRecord(randomRecord(seed, 30, kW, kH));
}

double screened(const Bytes& probe, const Bytes& templ) {
    return Matcher(readRecord(probe)).screenedScore(readRecord(templ));
}

// One finger, its touch at the till, and templates that agree with parts of it.
struct Finger {
    View whole;
    Bytes probe;
    // The view moved a little, with only the minutiae that `keep` accepts (in the
    // finger's own coordinates).
    template <class Keep> View part(unsigned seed, double turn, double dx, Keep keep) const {
        View v = whole;
        std::erase_if(v.minutiae, [&](const Minutia& m) { return !keep(m); });
        std::mt19937 rng(seed);
        return transformView(v, turn, kW / 2.0, kH / 2.0, dx, -dx / 2, 1.0, rng, kW, kH);
    }
};

Finger makeFinger() {
    Finger f;
    std::mt19937 rng(4101);
    f.whole = randomView(rng, 64, kW, kH);
    std::mt19937 touch(4102);
    f.probe = bytesOf(transformView(f.whole, 0.04, kW / 2.0, kH / 2.0, 5, 3, 1.0, touch, kW, kH));
    return f;
}

// Another finger that agrees with the touch where its minutiae lie left of `edge`: what a
// stranger's template looks like when it reaches the threshold.
View lookAlike(const Finger& f, unsigned seed, int edge) {
    View v = f.part(seed, -0.03, -4, [&](const Minutia& m) { return m.x < edge; });
    std::mt19937 rng(seed);
    for (const Minutia& m : randomView(rng, 40, kW, kH).minutiae)
        if (m.x >= edge + 30)
            v.minutiae.push_back(m);
    return v;
}

struct Outcome {
    double score = -1;
    int decision = -1;
};

Outcome compare(MC_CONTEXT context, const Bytes& templ, const Bytes& features) {
    Outcome o;
    std::int32_t decision = -1;
    EXPECT_EQ(MC_verifyFeaturesEx(context, static_cast<std::uint32_t>(templ.size()), templ.data(),
                                  static_cast<std::uint32_t>(features.size()), features.data(), 0,
                                  nullptr, 0, nullptr, &o.score, &decision),
              0);
    o.decision = decision;
    return o;
}

// The caller's search: the store in its order, up to the first match; the index of the
// template named, or nothing.
std::optional<std::size_t> search(MC_CONTEXT context, const std::vector<Bytes>& store,
                                  const Bytes& features) {
    for (std::size_t i = 0; i < store.size(); ++i)
        if (compare(context, store[i], features).decision == 1)
            return i;
    return std::nullopt;
}

class SearchDecision : public ::testing::Test {
protected:
    void SetUp() override {
        // A cache folder of this test's own: what one test's searches taught the library
        // must not reach another's.
        folder = std::filesystem::temp_directory_path() /
                 ("fpmatch-search-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
        ASSERT_EQ(MC_init(), 0);
    }
    void TearDown() override {
        MC_terminate();
        std::filesystem::remove_all(folder);
    }
    MC_CONTEXT open() {
        MC_CONTEXT c = nullptr;
        EXPECT_EQ(MC_createContext(&c), 0);
        return c;
    }
    std::filesystem::path folder;
    const Finger finger = makeFinger();
    // The employee's own template: two touches of the finger, without its left part.
    const Bytes genuine = writeRecord(
        Record{kW,
               kH,
               500,
               {finger.part(11, 0.02, 3, [](const Minutia& m) { return m.x >= 150; }),
                finger.part(12, -0.05, -2, [](const Minutia& m) { return m.x >= 150; })}});
    const Bytes stranger = filler(999);
};

// A weaker false candidate listed before the employee's own template: the search goes on
// to the employee's, in the same process and in the next one, which learns the store
// from the cache file; in stores small enough for the caller alone and large enough for
// the workers.
TEST_F(SearchDecision, TheBestTemplateIsNamedWhenAWeakerOneIsListedBefore) {
    const Bytes weaker = bytesOf(lookAlike(finger, 21, 150));
    const double weakerScore = screened(finger.probe, weaker);
    const double genuineScore = screened(finger.probe, genuine);
    ASSERT_GE(weakerScore, matchThreshold()) << "the false candidate must pass alone";
    ASSERT_GT(genuineScore, weakerScore);
    ASSERT_LT(score(readRecord(weaker), readRecord(genuine)), matchThreshold())
        << "the false candidate must be another finger than the genuine template's";

    for (const std::size_t size : {std::size_t{20}, std::size_t{80}}) {
        SCOPED_TRACE(std::to_string(size) + " templates");
        std::filesystem::remove_all(folder);
        std::vector<Bytes> store;
        for (unsigned k = 0; store.size() < size; ++k)
            store.push_back(filler(static_cast<unsigned>(size) * 1000 + k));
        // After the first ten: until a capture has been handed more templates than a
        // verification compares, the library cannot tell a search from one.
        const std::size_t weakerAt = std::max<std::size_t>(size / 3, 12), genuineAt = size - 3;
        store[weakerAt] = weaker;
        store[genuineAt] = genuine;

        MC_CONTEXT context = open();
        EXPECT_EQ(search(context, store, stranger), std::nullopt);
        // The next touch, the employee's: the false candidate passes and is refused.
        const Outcome atWeaker = [&] {
            for (std::size_t i = 0; i < weakerAt; ++i)
                EXPECT_EQ(compare(context, store[i], finger.probe).decision, 0);
            return compare(context, store[weakerAt], finger.probe);
        }();
        EXPECT_DOUBLE_EQ(atWeaker.score, weakerScore);
        EXPECT_EQ(atWeaker.decision, 0);
        EXPECT_EQ(search(context, store, finger.probe), genuineAt);
        MC_closeContext(context);

        context = open();
        EXPECT_EQ(search(context, store, finger.probe), genuineAt) << "a fresh process";
        MC_closeContext(context);
    }
}

// A finger enrolled again: its file now holds a new template, and the library still knows
// the old one, which the caller will never hand in again. The old one scoring higher does
// not keep the employee from being named.
TEST_F(SearchDecision, AnEmployeeIsNamedByAFingerEnrolledAgain) {
    std::vector<Bytes> store;
    for (unsigned k = 0; store.size() < 40; ++k)
        store.push_back(filler(7000 + k));
    store[30] = genuine;
    MC_CONTEXT context = open();
    EXPECT_EQ(search(context, store, stranger), std::nullopt);
    MC_closeContext(context);

    store[30] = writeRecord(
        recordOf(finger.part(13, 0.03, 1, [](const Minutia& m) { return m.y >= 200; }), kW, kH));
    ASSERT_GE(screened(finger.probe, store[30]), matchThreshold());
    ASSERT_LT(screened(finger.probe, store[30]), screened(finger.probe, genuine));
    context = open();
    EXPECT_EQ(search(context, store, finger.probe), 30u);
    MC_closeContext(context);
}

// A weak stranger that passes the verification threshold alone, in a store large enough
// that the search's threshold lies above it: nobody is named. A verification over the
// same store, after the search taught the library all of it, still names the stranger,
// and still names the first template that passes, the weaker one too.
TEST_F(SearchDecision, AWeakStrangerPassesAVerificationButNotTheSearchOfALargeStore) {
    // The look-alike agreeing with the fewest of the touch's minutiae that still pass.
    std::optional<Bytes> weak;
    double weakScore = 0;
    for (int edge = 60; edge <= 200 && !weak; edge += 4)
        for (unsigned seed = 31; seed < 36 && !weak; ++seed) {
            Bytes candidate = bytesOf(lookAlike(finger, seed, edge));
            const double s = screened(finger.probe, candidate);
            if (s >= matchThreshold() && s < matchThreshold() + 0.6) {
                weak = std::move(candidate);
                weakScore = s;
            }
        }
    ASSERT_TRUE(weak) << "no look-alike scores just above the threshold";
    std::size_t size = 1000;
    while (searchThreshold(size) <= weakScore + 0.05)
        size += 500;
    ASSERT_LE(size, 10000u);

    std::vector<Bytes> store;
    for (unsigned k = 0; store.size() + 1 < size; ++k)
        store.push_back(filler(50000 + k));
    store.push_back(*weak);
    MC_CONTEXT context = open();
    const Outcome last = [&] {
        for (std::size_t i = 0; i + 1 < store.size(); ++i)
            EXPECT_EQ(compare(context, store[i], finger.probe).decision, 0);
        return compare(context, store.back(), finger.probe);
    }();
    EXPECT_DOUBLE_EQ(last.score, weakScore);
    EXPECT_EQ(last.decision, 0) << "searched " << size << " templates at " << searchThreshold(size);
    MC_closeContext(context);

    // Verifications in a fresh process that knows the store from the cache file: one
    // employee's templates, the weak stranger among them; then a weaker template listed
    // before a stronger one.
    context = open();
    EXPECT_EQ(compare(context, store[7], finger.probe).decision, 0);
    const Outcome verified = compare(context, *weak, finger.probe);
    EXPECT_DOUBLE_EQ(verified.score, weakScore);
    EXPECT_EQ(verified.decision, 1);
    const Bytes weaker = bytesOf(lookAlike(finger, 21, 150));
    ASSERT_LT(screened(finger.probe, weaker), screened(finger.probe, genuine));
    const Bytes nextTouch =
        bytesOf(finger.part(4103, 0.01, 2, [](const Minutia&) { return true; }));
    std::vector<Bytes> employee{store[3], weaker, store[4], genuine};
    ASSERT_GE(screened(nextTouch, weaker), matchThreshold());
    EXPECT_EQ(search(context, employee, nextTouch), 1u);
    MC_closeContext(context);
}

// The threshold a search applies: the verification's for a small store, and above it the
// score where the store's templates together expect 1 false match in 100 searches.
TEST(SearchThreshold, OneFalseMatchInAHundredSearchesOverTheStore) {
    for (const std::size_t small :
         {std::size_t{0}, std::size_t{10}, std::size_t{500}, std::size_t{1000}})
        EXPECT_EQ(searchThreshold(small), matchThreshold()) << small;
    double last = matchThreshold();
    for (const std::size_t n : {std::size_t{5000}, std::size_t{10000}, std::size_t{100000}}) {
        const double t = searchThreshold(n);
        EXPECT_GT(t, last) << n;
        EXPECT_NEAR(static_cast<double>(n) * templateTail(t), kSearchFalseMatches, 1e-12) << n;
        last = t;
    }
}

} // namespace
} // namespace fpcore::test
