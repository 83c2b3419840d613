// The comparison library as the system calls it: MC_init, MC_createContext,
// MC_verifyFeaturesEx with a template and a feature set, close and terminate.
#include "dpHMatch.h"

#include <fpcore/fpcore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A finger as a scatter of minutiae; impressions of it are moved, turned and lose a few.
std::vector<fpcore::Minutia> randomFinger(unsigned seed, int count = 40) {
    // The fixed seed gives the same finger on each run. The margin of 40 px inside the 400 x 500
    // record leaves room for the small moves that impression makes.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> x(40, 360), y(40, 460);
    std::uniform_real_distribution<double> angle(0.0, 2 * std::numbers::pi);
    std::vector<fpcore::Minutia> minutiae;
    for (int i = 0; i < count; ++i) {
        fpcore::Minutia m;
        m.x = x(rng);
        m.y = y(rng);
        m.angle = angle(rng);
        m.type = i % 2 ? fpcore::MinutiaType::Ending : fpcore::MinutiaType::Bifurcation;
        m.quality = 60;
        minutiae.push_back(m);
    }
    return minutiae;
}

// Turns the positions about (200, 250), the middle of the record, then shifts them. Nothing is
// clipped, so callers must keep the moves small enough to stay inside. A positive `dropEvery`
// leaves out indices 0, n, 2n and so on: 7 drops six of 40 minutiae and keeps 34.
fpcore::View impression(const std::vector<fpcore::Minutia>& finger, int dx, int dy, double turn,
                        int dropEvery = 0) {
    fpcore::View view;
    view.fingerPosition = 2;
    view.quality = 60;
    const double c = std::cos(turn), s = std::sin(turn);
    for (std::size_t i = 0; i < finger.size(); ++i) {
        if (dropEvery > 0 && i % dropEvery == 0) {
            continue;
        }
        fpcore::Minutia m = finger[i];
        const double x = m.x - 200.0, y = m.y - 250.0;
        m.x = static_cast<int>(std::lround(200.0 + c * x - s * y + dx));
        m.y = static_cast<int>(std::lround(250.0 + s * x + c * y + dy));
        // The added turn keeps the result from going negative: angle 0.05 with turn -0.08 gives
        // about 6.253, not -0.03.
        m.angle = std::fmod(m.angle + turn + 2 * std::numbers::pi, 2 * std::numbers::pi);
        view.minutiae.push_back(m);
    }
    return view;
}

// The size must agree with the coordinate ranges used in randomFinger and the centre used in
// impression.
Bytes record(std::vector<fpcore::View> views) {
    fpcore::Record r;
    r.width = 400;
    r.height = 500;
    r.ppi = 500;
    r.views = std::move(views);
    return fpcore::writeRecord(r);
}

struct Outcome {
    std::int32_t result;
    double score;
    std::int32_t decision;
};

// The outputs start at -1, a value no test expects, so an output the library leaves unwritten
// shows up as a failure.
Outcome verify(MC_CONTEXT context, const Bytes& templ, const Bytes& features) {
    Outcome o{-1, -1.0, -1};
    o.result = MC_verifyFeaturesEx(context, static_cast<std::uint32_t>(templ.size()), templ.data(),
                                   static_cast<std::uint32_t>(features.size()), features.data(), 0,
                                   nullptr, 0, nullptr, &o.score, &o.decision);
    return o;
}

class FpMatch : public ::testing::Test {
protected:
    void SetUp() override {
        // A value left in the environment could make MC_init or MC_createContext fail on purpose,
        // so it goes before either is called.
        unsetenv("TAVOLUND_FPMATCH_FAIL");
        ASSERT_EQ(MC_init(), 0);
        ASSERT_EQ(MC_createContext(&context), 0);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // The context is closed while the library is still initialised; MC_terminate comes last.
        MC_closeContext(context);
        MC_terminate();
    }
    MC_CONTEXT context = nullptr;

    // Members are initialised in the order they are declared, so the fingers must stay above the
    // records built from them.
    const std::vector<fpcore::Minutia> fingerA = randomFinger(1);
    const std::vector<fpcore::Minutia> fingerB = randomFinger(2);
    // Two views in one template, the second slightly moved and turned, so that comparisons also
    // cover a template with more than one view.
    const Bytes templA = record({impression(fingerA, 0, 0, 0.0), impression(fingerA, 6, -4, 0.05)});
    const Bytes templB = record({impression(fingerB, 0, 0, 0.0)});
    // The captures are moved, turned and thinned differently from the templates, so a match can't
    // come from equal bytes.
    const Bytes captureA = record({impression(fingerA, -8, 5, -0.08, 7)});
    const Bytes captureB = record({impression(fingerB, 5, 9, 0.06, 5)});
};

TEST_F(FpMatch, DecisionFollowsTheEngineScoreAndThreshold) {
    struct Case {
        const char* name;
        const Bytes* templ;
        const Bytes* features;
    };
    const Case cases[] = {{"same finger A", &templA, &captureA},
                          {"same finger B", &templB, &captureB},
                          {"A against B", &templA, &captureB},
                          {"B against A", &templB, &captureA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = verify(context, *c.templ, *c.features);
        EXPECT_EQ(o.result, 0);
        // The library decides as a search does: the views that pass the first stage,
        // compared in full.
        const fpcore::Matcher probe(fpcore::readRecord(*c.features));
        const double expected = probe.screenedScore(fpcore::readRecord(*c.templ));
        EXPECT_DOUBLE_EQ(o.score, expected);
        // The threshold itself counts as a match.
        EXPECT_EQ(o.decision, expected >= fpcore::matchThreshold() ? 1 : 0);
        // And on these clear cases that is the full comparison's decision.
        const double full =
            fpcore::score(fpcore::readRecord(*c.features), fpcore::readRecord(*c.templ));
        EXPECT_EQ(o.decision, full >= fpcore::matchThreshold() ? 1 : 0);
    }
}

// The decisions are written out here instead of being computed with the engine, so a change that
// shifts the engine and the library alike is still noticed.
TEST_F(FpMatch, SameFingerMatchesAndOtherFingerDoesNot) {
    EXPECT_EQ(verify(context, templA, captureA).decision, 1);
    EXPECT_EQ(verify(context, templB, captureB).decision, 1);
    EXPECT_EQ(verify(context, templA, captureB).decision, 0);
    EXPECT_EQ(verify(context, templB, captureA).decision, 0);
}

// The context keeps the prepared feature set: a new capture must replace it, and going
// back to an earlier capture must give the earlier results again.
TEST_F(FpMatch, CachedFeatureSetIsReplacedByTheNextCapture) {
    MC_CONTEXT fresh = nullptr;
    ASSERT_EQ(MC_createContext(&fresh), 0);
    // The order covers a repeated capture, a change to the other one and a return to the first,
    // each against both templates.
    const Bytes* sequence[] = {&captureA, &captureA, &captureB, &captureA, &captureB, &captureB};
    for (const Bytes* features : sequence) {
        for (const Bytes* templ : {&templA, &templB}) {
            const Outcome cached = verify(context, *templ, *features);
            // A context made for a single comparison has no earlier capture to reuse, which makes
            // its answer the reference.
            MC_CONTEXT once = nullptr;
            ASSERT_EQ(MC_createContext(&once), 0);
            const Outcome reference = verify(once, *templ, *features);
            MC_closeContext(once);
            EXPECT_EQ(cached.decision, reference.decision);
            EXPECT_DOUBLE_EQ(cached.score, reference.score);
        }
    }
    // A feature set of the same length as the cached one but other bytes is not mistaken
    // for it.
    Bytes altered = captureA;
    // This first call makes `fresh` hold the unaltered capture, so the call after the change meets
    // a prepared set of equal length.
    const Outcome before = verify(fresh, templA, altered);
    for (std::size_t i = altered.size() - 12; i < altered.size(); ++i) {
        // XOR with a nonzero value changes each of the last 12 bytes and leaves the length alone.
        altered[i] ^= 0x5a;
    }
    const Outcome after = verify(fresh, templA, altered);
    MC_CONTEXT reference = nullptr;
    ASSERT_EQ(MC_createContext(&reference), 0);
    const Outcome expected = verify(reference, templA, altered);
    // The status is compared with the reference instead of with 0, so the test needs no assumption
    // on whether the altered bytes still read as a record.
    EXPECT_EQ(after.result, expected.result);
    EXPECT_DOUBLE_EQ(after.score, expected.score);
    EXPECT_EQ(before.decision, 1);
    MC_closeContext(reference);
    MC_closeContext(fresh);
}

// `keep` must not exceed the size of `b`, or the range runs past its end.
Bytes truncated(const Bytes& b, std::size_t keep) {
    return Bytes(b.begin(), b.begin() + keep);
}

TEST_F(FpMatch, MalformedInputIsANonMatchWithScoreZero) {
    std::mt19937 rng(7);
    Bytes noise(300);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    Bytes trailing = templA;
    trailing.push_back(0);
    Bytes corrupt = captureA;
    corrupt[0] ^= 0xff;
    // A record header that announces no finger view (writeRecord refuses to make one).
    Bytes noViews = truncated(templB, 24);
    // Bytes 8 to 11 now spell 24, the length that was kept, so the header agrees with the size of
    // the buffer. Byte 22 is the number of views.
    noViews[8] = noViews[9] = noViews[10] = 0;
    noViews[11] = 24;
    noViews[22] = 0;
    struct Case {
        const char* name;
        Bytes templ;
        Bytes features;
    };
    // Each case spoils one side and pairs it with a good record, so the failure can only come from
    // the spoiled one.
    const std::vector<Case> cases = {
        {"empty template", {}, captureA},
        {"empty feature set", templA, {}},
        {"random template", noise, captureA},
        {"random feature set", templA, noise},
        {"template cut short", truncated(templA, templA.size() / 2), captureA},
        {"feature set cut short", templA, truncated(captureA, captureA.size() - 1)},
        {"header only", truncated(templA, 8), captureA},
        {"trailing byte", trailing, captureA},
        {"bad format identifier", templA, corrupt},
        {"template without views", noViews, captureA},
        {"feature set without views", templA, noViews},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's context, so a bad input may also follow a good or bad one
        // that was prepared before it.
        const Outcome o = verify(context, c.templ, c.features);
        EXPECT_NE(o.result, 0);
        EXPECT_EQ(o.score, 0.0);
        EXPECT_EQ(o.decision, 0);
    }
    // A bad capture leaves the context usable for the next good one.
    EXPECT_EQ(verify(context, templA, captureA).decision, 1);
}

TEST_F(FpMatch, EveryPrefixOfARecordIsRefusedSafely) {
    // The full length is left out because the whole record is valid. The template stays good
    // throughout.
    for (std::size_t keep = 0; keep < captureA.size(); ++keep) {
        const Bytes cut = truncated(captureA, keep);
        Outcome o{-1, -1.0, -1};
        // Called directly instead of through verify, so that the empty prefix is passed as a null
        // pointer with length 0.
        o.result = MC_verifyFeaturesEx(context, static_cast<std::uint32_t>(templA.size()),
                                       templA.data(), static_cast<std::uint32_t>(cut.size()),
                                       cut.empty() ? nullptr : cut.data(), 0, nullptr, 0, nullptr,
                                       &o.score, &o.decision);
        // ASSERT stops at the first bad prefix, and the message names its length.
        ASSERT_EQ(o.decision, 0) << "prefix of " << keep << " bytes";
        ASSERT_EQ(o.score, 0.0) << "prefix of " << keep << " bytes";
    }
}

TEST_F(FpMatch, NullPointersAreTolerated) {
    // A caller may leave out both outputs; the comparison still succeeds.
    EXPECT_EQ(MC_verifyFeaturesEx(context, static_cast<std::uint32_t>(templA.size()), templA.data(),
                                  static_cast<std::uint32_t>(captureA.size()), captureA.data(), 0,
                                  nullptr, 0, nullptr, nullptr, nullptr),
              0);
    double score = -1;
    std::int32_t decision = -1;
    // Without a context the call fails, yet it still overwrites both outputs, which were set to -1
    // to show that.
    EXPECT_NE(MC_verifyFeaturesEx(nullptr, static_cast<std::uint32_t>(templA.size()), templA.data(),
                                  static_cast<std::uint32_t>(captureA.size()), captureA.data(), 0,
                                  nullptr, 0, nullptr, &score, &decision),
              0);
    EXPECT_EQ(score, 0.0);
    EXPECT_EQ(decision, 0);
    // A length of 100 with no data behind it must be refused before anything is read.
    EXPECT_NE(MC_verifyFeaturesEx(context, 100, nullptr,
                                  static_cast<std::uint32_t>(captureA.size()), captureA.data(), 0,
                                  nullptr, 0, nullptr, &score, &decision),
              0);
    EXPECT_EQ(decision, 0);
    EXPECT_NE(MC_createContext(nullptr), 0);
    // Closing a null context counts as success, so cleanup code needs no check of its own.
    EXPECT_EQ(MC_closeContext(nullptr), 0);
}

// A plain TEST, since the fixture clears the variable and requires both start calls to succeed.
TEST(FpMatchStart, FailureCanBeForcedPerStage) {
    struct Case {
        const char* value;
        bool initFails;
        bool contextFails;
    };
    // Each stage fails alone: with "init" a context can still be made, and with "context" MC_init
    // still succeeds. An empty or unknown value forces nothing.
    const Case cases[] = {{"init", true, false},
                          {"context", false, true},
                          {"", false, false},
                          {"something else", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Set before MC_init so that both stages run under this case's value; the last argument
        // replaces the value of the case before.
        setenv("TAVOLUND_FPMATCH_FAIL", c.value, 1);
        EXPECT_EQ(MC_init() != 0, c.initFails);
        // Starts as a non-null dummy, so finding null afterwards proves that the failed call wrote
        // it. The dummy itself must never be passed to MC_closeContext.
        MC_CONTEXT context = reinterpret_cast<MC_CONTEXT>(0x1);
        EXPECT_EQ(MC_createContext(&context) != 0, c.contextFails);
        if (c.contextFails) {
            EXPECT_EQ(context, nullptr);
        }
        MC_closeContext(c.contextFails ? nullptr : context);
        MC_terminate();
    }
    // The environment belongs to the whole process, so a value left here would reach tests that
    // run later.
    unsetenv("TAVOLUND_FPMATCH_FAIL");
}

} // namespace
