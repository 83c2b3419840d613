// What the comparison library keeps between processes follows the template folder: a
// template the caller says is gone, or that a run handing in every stored template did
// not meet, is no longer kept; a run that met only some keeps the others.
#include "DiskCache.h"
#include "dpHMatch.h"

#include "synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fpcore::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class Forgetting : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fpmatch-forget-XXXXXX";
        home = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        for (unsigned k = 0; k < 40; ++k)
            templates.push_back(writeRecord(randomRecord(700 + k, 36, 360, 420)));
        features = writeRecord(randomRecord(999, 36, 360, 420));
    }
    void TearDown() override {
        ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(home);
    }

    // One run: `compared` compared with the capture, `noted` kept without a comparison,
    // `gone` forgotten, and, when `complete`, the library told that was every template.
    void run(const std::vector<Bytes>& compared, const std::vector<Bytes>& noted,
             const std::vector<Bytes>& gone, bool complete) {
        MC_CONTEXT context = nullptr;
        ASSERT_EQ(MC_createContext(&context), 0);
        for (const Bytes& t : compared) {
            double score = 0;
            int32_t decision = -1;
            EXPECT_EQ(MC_verifyFeaturesEx(context, static_cast<uint32_t>(t.size()), t.data(),
                                          static_cast<uint32_t>(features.size()), features.data(),
                                          0, nullptr, 0, nullptr, &score, &decision),
                      0);
        }
        for (const Bytes& t : noted)
            EXPECT_EQ(MC_keepTemplate(context, static_cast<uint32_t>(t.size()), t.data()), 0);
        for (const Bytes& t : gone)
            EXPECT_EQ(MC_forgetTemplate(context, static_cast<uint32_t>(t.size()), t.data()), 0);
        if (complete) {
            EXPECT_EQ(MC_forgetOthers(context), 0);
        }
        EXPECT_EQ(MC_closeContext(context), 0);
    }

    // The templates the cache file holds, in the order of `templates`.
    std::vector<Bytes> kept() {
        std::string problem;
        std::vector<fpmatch::Entry> entries = fpmatch::loadEntries(home + "/tavolund", &problem);
        EXPECT_EQ(problem, "");
        std::vector<Bytes> out;
        for (const Bytes& t : templates)
            if (std::any_of(entries.begin(), entries.end(), [&](const fpmatch::Entry& e) {
                    return std::equal(t.begin(), t.end(), e.data().begin(), e.data().end());
                }))
                out.push_back(t);
        return out;
    }

    std::vector<Bytes> slice(std::size_t from, std::size_t to) const {
        return {templates.begin() + static_cast<std::ptrdiff_t>(from),
                templates.begin() + static_cast<std::ptrdiff_t>(to)};
    }

    std::string home;
    std::vector<Bytes> templates;
    Bytes features;
};

TEST_F(Forgetting, ADeletedTemplateLeavesTheCacheAtOnce) {
    run(templates, {}, {}, false);
    ASSERT_EQ(kept(), templates);
    // A run that does nothing but forget (a deletion), twice the same and one never kept.
    run({}, {}, {templates[3], templates[3], writeRecord(randomRecord(5, 30, 360, 420))}, false);
    std::vector<Bytes> rest = templates;
    rest.erase(rest.begin() + 3);
    EXPECT_EQ(kept(), rest);
}

TEST_F(Forgetting, ARunOverEveryStoredTemplateDropsTheOthersAndOnlyThen) {
    run(templates, {}, {}, false);
    ASSERT_EQ(kept(), templates);
    // A verification meets a few and says nothing of the rest: all are kept.
    run(slice(0, 3), {}, {}, false);
    EXPECT_EQ(kept(), templates);
    // A search that matched at the 10th and had the rest after 30 handed in without a
    // comparison: 10..29 have no file any more.
    run(slice(0, 10), slice(30, 40), {}, true);
    std::vector<Bytes> expected = slice(0, 10);
    for (const Bytes& t : slice(30, 40))
        expected.push_back(t);
    EXPECT_EQ(kept(), expected);
    // An empty store: nothing handed in, nothing kept.
    run({}, {}, {}, true);
    EXPECT_EQ(kept(), std::vector<Bytes>{});
}

TEST_F(Forgetting, ATemplateKeptWithoutAComparisonIsThereForTheNextRun) {
    run({}, slice(0, 5), {}, true);
    EXPECT_EQ(kept(), slice(0, 5));
    // Bytes that are no template are refused, and nothing of them kept.
    MC_CONTEXT context = nullptr;
    ASSERT_EQ(MC_createContext(&context), 0);
    const Bytes junk{1, 2, 3, 4};
    EXPECT_NE(MC_keepTemplate(context, 4, junk.data()), 0);
    EXPECT_NE(MC_keepTemplate(context, 0, nullptr), 0);
    EXPECT_NE(MC_forgetTemplate(context, 0, nullptr), 0);
    EXPECT_EQ(MC_closeContext(context), 0);
    EXPECT_NE(MC_keepTemplate(nullptr, 4, junk.data()), 0);
    EXPECT_NE(MC_forgetOthers(nullptr), 0);
    EXPECT_EQ(kept(), slice(0, 5));
}

} // namespace
} // namespace fpcore::test
