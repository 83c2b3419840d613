// The comparison library's entry points when memory runs out: each answers its failure
// result and none lets the exception through to the caller, who may be a C program. The
// allocation failures are real: this program replaces the global operator new, which the
// library uses as well, and makes it fail on request.
#include "dpHMatch.h"

#include <fpcore/fpcore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TAVOLUND_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVOLUND_SANITIZED 1
#endif
#endif

namespace {
std::atomic<bool> g_allocationsFail{false};

// Allocations fail while it lives.
struct NoMemory {
    NoMemory() { g_allocationsFail = true; }
    ~NoMemory() { g_allocationsFail = false; }
    NoMemory(const NoMemory&) = delete;
    NoMemory& operator=(const NoMemory&) = delete;
};
} // namespace

// The sanitizers bring their own allocator; there the suite is skipped.
#ifndef TAVOLUND_SANITIZED
#if defined(__GNUC__) && !defined(__clang__)
// new and delete here are malloc and free, matched by construction.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    if (!g_allocationsFail.load(std::memory_order_relaxed)) {
        if (void* p = std::malloc(size != 0 ? size : 1)) {
            return p;
        }
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes finger(int shift) {
    fpcore::Record r;
    r.width = 400;
    r.height = 500;
    r.ppi = 500;
    fpcore::View view;
    view.fingerPosition = 2;
    view.quality = 60;
    for (int i = 0; i < 30; ++i) {
        fpcore::Minutia m;
        m.x = 50 + (i * 37 + shift) % 300;
        m.y = 50 + (i * 53) % 400;
        m.angle = 0.2 * i;
        m.type = i % 2 ? fpcore::MinutiaType::Ending : fpcore::MinutiaType::Bifurcation;
        m.quality = 60;
        view.minutiae.push_back(m);
    }
    r.views.push_back(view);
    return fpcore::writeRecord(r);
}

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef TAVOLUND_SANITIZED
        GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#endif
        ASSERT_EQ(MC_init(), 0);
    }
    void TearDown() override {
        MC_terminate();
    }
};

TEST_F(AllocationFailure, NoContextIsMadeAndNoneIsHandedOut) {
    MC_CONTEXT context = reinterpret_cast<MC_CONTEXT>(&context);
    std::int32_t result = 0;
    {
        NoMemory none;
        result = MC_createContext(&context);
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(context, nullptr);
}

TEST_F(AllocationFailure, AComparisonIsAFailedNonMatchAndTheNextOneWorks) {
    MC_CONTEXT context = nullptr;
    ASSERT_EQ(MC_createContext(&context), 0);
    const Bytes templ = finger(0), features = finger(0);
    double score = -1;
    std::int32_t decision = -1, result = 0;
    {
        NoMemory none;
        result = MC_verifyFeaturesEx(context, static_cast<std::uint32_t>(templ.size()),
                                     templ.data(), static_cast<std::uint32_t>(features.size()),
                                     features.data(), 0, nullptr, 0, nullptr, &score, &decision);
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(score, 0.0);
    EXPECT_EQ(decision, 0);

    // Memory back, the same context compares as usual.
    ASSERT_EQ(MC_verifyFeaturesEx(context, static_cast<std::uint32_t>(templ.size()), templ.data(),
                                  static_cast<std::uint32_t>(features.size()), features.data(), 0,
                                  nullptr, 0, nullptr, &score, &decision),
              0);
    EXPECT_EQ(decision, 1);
    EXPECT_GE(score, fpcore::matchThreshold());

    // Closing writes the cache file; without memory it is not written, and said so.
    testing::internal::CaptureStderr();
    {
        NoMemory none;
        result = MC_closeContext(context);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(said.find("not written"), std::string::npos) << said;
}

} // namespace
