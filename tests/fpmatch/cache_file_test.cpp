// What the comparison library keeps between processes: a private file in the user's
// cache folder, within its bound, and nothing in it used unchecked. An entry damaged,
// made elsewhere, or for other bytes is made again from the template, never used.
#include "DiskCache.h"
#include "dpHMatch.h"

#include "synthetic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fpcore::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr int kW = 360, kH = 420;

Bytes bytesOf(const fpmatch::Entry& e) {
    return {e.data().begin(), e.data().end()};
}

Record finger(unsigned seed, int count = 36) {
    return randomRecord(seed, count, kW, kH);
}

// A user's cache folder of its own for every test.
class CacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fpmatch-cache-XXXXXX";
        home = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        ::unsetenv("TAVOLUND_FPMATCH_CACHE_BYTES");
        folder = home + "/tavolund";
        file = folder + "/fpmatch-templates";
    }
    void TearDown() override {
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("TAVOLUND_FPMATCH_CACHE_BYTES");
        fs::remove_all(home);
    }

    // One run of the comparison library over `templates`: the decision for each.
    std::vector<int> search(const std::vector<Bytes>& templates, const Bytes& features) {
        MC_CONTEXT context = nullptr;
        EXPECT_EQ(MC_createContext(&context), 0);
        std::vector<int> decisions;
        for (const Bytes& t : templates) {
            double score = 0;
            int32_t decision = -1;
            MC_verifyFeaturesEx(context, static_cast<uint32_t>(t.size()), t.data(),
                                static_cast<uint32_t>(features.size()), features.data(), 0, nullptr,
                                0, nullptr, &score, &decision);
            decisions.push_back(decision);
        }
        MC_closeContext(context);
        return decisions;
    }

    std::vector<fpmatch::Entry> kept() {
        std::string problem;
        std::vector<fpmatch::Entry> entries = fpmatch::loadEntries(folder, &problem);
        EXPECT_EQ(problem, "");
        return entries;
    }

    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::string home, folder, file;
};

TEST_F(CacheFile, IsPrivateAndKeepsTheMostRecentTemplatesWithinItsBound) {
    std::vector<Bytes> templates;
    for (unsigned k = 0; k < 40; ++k)
        templates.push_back(writeRecord(finger(300 + k)));
    const Bytes features = writeRecord(finger(999));
    search(templates, features);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder + "/fpmatch-key"), 0600u);
    ASSERT_EQ(kept().size(), templates.size());
    const auto whole = fs::file_size(file);

    // A bound of about half: the templates compared last are the ones kept, in order,
    // and a later run keeps its own within the bound too.
    const std::size_t bound = whole / 2;
    fs::remove_all(folder);
    ::setenv("TAVOLUND_FPMATCH_CACHE_BYTES", std::to_string(bound).c_str(), 1);
    search(templates, features);
    EXPECT_LE(fs::file_size(file), bound);
    const std::vector<Bytes> more = {writeRecord(finger(400)), writeRecord(finger(401))};
    search(more, features);
    EXPECT_LE(fs::file_size(file), bound);
    const std::vector<fpmatch::Entry> entries = kept();
    ASSERT_GE(entries.size(), 10u);
    ASSERT_LT(entries.size(), templates.size());
    EXPECT_EQ(bytesOf(entries[entries.size() - 2]), more[0]);
    EXPECT_EQ(bytesOf(entries.back()), more[1]);
    EXPECT_EQ(bytesOf(entries[entries.size() - 3]), templates.back());
}

TEST_F(CacheFile, AnEntryKeepsWhichViewIsConsolidated) {
    // Marked in the record, not told by its size: the entry read back in another process
    // must say so, or the first stage would count the view as a touch.
    Record templ = finger(510);
    templ.views.push_back(finger(510, 30).views[0]);
    templ.views.push_back(finger(511).views[0]);
    templ.views[1].consolidated = true;
    const Bytes bytes = writeRecord(templ);
    search({bytes}, writeRecord(finger(510, 28)));
    const std::vector<fpmatch::Entry> entries = kept();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].screenSummary().consolidated, 1u);
    EXPECT_EQ(summarize(readRecord(bytes)).consolidated, 1u);
}

TEST_F(CacheFile, AnEntryThatFailsItsChecksIsMadeAgainAndNeverUsed) {
    const Bytes templ = writeRecord(finger(501));
    const Bytes features = writeRecord(finger(501, 30)); // the same finger
    // A summary of another finger, well formed: used for this template, it would turn the
    // finger away at the first stage.
    const ScreenSummary foreign = summarize(finger(502));
    ASSERT_EQ(Matcher(readRecord(features)).screen(foreign), std::vector<char>{0});

    auto writeForged = [&](const std::string& into) {
        fpmatch::Entry e = fpmatch::makeEntry(templ);
        e.summary = foreign;
        std::string problem;
        ASSERT_TRUE(fpmatch::saveEntries(into, {&e}, std::size_t{1} << 20, &problem)) << problem;
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"made with another cache's key",
         [&] {
             search({writeRecord(finger(503))}, features); // makes this cache's key
             writeForged(home + "/elsewhere");
             fs::copy_file(home + "/elsewhere/fpmatch-templates", file,
                           fs::copy_options::overwrite_existing);
         }},
        {"damaged on disk",
         [&] {
             search({templ}, features);
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(-5, std::ios::end); // inside the last entry's summary
             const char c = 0x55;
             f.write(&c, 1);
         }},
        {"a file others may read",
         [&] {
             search({templ}, features);
             fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
         }},
        {"a link to another file",
         [&] {
             search({templ}, features);
             fs::rename(file, home + "/target");
             fs::create_symlink(home + "/target", file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        c.plant();
        std::string problem;
        for (const fpmatch::Entry& e : fpmatch::loadEntries(folder, &problem))
            EXPECT_NE(bytesOf(e), templ) << "the planted entry was read back";
        // The search decides on the template itself, and the cache is made sound again.
        EXPECT_EQ(search({templ}, features), std::vector<int>{1});
        EXPECT_EQ(modeOf(file), 0600u);
        const std::vector<fpmatch::Entry> entries = kept();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(bytesOf(entries.back()), templ);
        const auto codes = entries.back().screenSummary().codes;
        EXPECT_EQ(std::vector<std::uint32_t>(codes.begin(), codes.end()),
                  summarize(readRecord(templ)).codes);
    }
}

TEST_F(CacheFile, EveryCutOfTheFileKeepsOnlyTheWholeEntriesBeforeIt) {
    // The entries are read in place from the mapped file: a file cut anywhere (a full
    // disk, a crash while copying a home folder) gives the entries that lie wholly
    // before the cut and nothing else.
    const std::vector<Bytes> templates = {writeRecord(finger(601, 12)),
                                          writeRecord(finger(602, 12))};
    search(templates, writeRecord(finger(603, 12)));
    std::ifstream in(file, std::ios::binary);
    const Bytes whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(kept().size(), 2u);
    // The first entry: a 32-byte file header, then its own 16-byte header and payload.
    std::uint32_t firstPayload = 0;
    std::memcpy(&firstPayload, whole.data() + 32, 4);
    const std::size_t firstEnd = 32 + 16 + std::size_t{firstPayload};
    ASSERT_LT(firstEnd, whole.size());
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(whole.data()),
                      static_cast<std::streamsize>(cut));
        }
        std::string problem;
        const std::vector<fpmatch::Entry> entries = fpmatch::loadEntries(folder, &problem);
        ASSERT_LE(entries.size(), 1u);
        if (!entries.empty()) {
            EXPECT_EQ(bytesOf(entries[0]), templates[0]);
        }
        if (cut >= firstEnd) {
            EXPECT_EQ(entries.size(), 1u);
        }
        if (cut < 32) {
            EXPECT_NE(problem, "") << "a file without its header is reported";
        }
    }
}

TEST_F(CacheFile, ALargeFileIsReadInItsOrderWithItsDamagedEntriesLeftOut) {
    // Hundreds of entries are checked on two threads, each half of the file; what comes
    // back is the file's order all the same, without the damaged one.
    std::vector<Bytes> templates;
    for (unsigned k = 0; k < 300; ++k)
        templates.push_back(writeRecord(finger(700 + k, 12)));
    search(templates, writeRecord(finger(1999, 12)));
    ASSERT_EQ(kept().size(), templates.size());
    {
        // One byte inside the last entry, in the second half.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(-5, std::ios::end);
        char c = 0;
        f.read(&c, 1);
        f.seekp(-5, std::ios::end);
        c = static_cast<char>(c ^ 0x55);
        f.write(&c, 1);
    }
    const std::vector<fpmatch::Entry> entries = kept();
    ASSERT_EQ(entries.size(), templates.size() - 1);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(bytesOf(entries[k]), templates[k]) << k;
        EXPECT_EQ(entries[k].filePosition, static_cast<std::int64_t>(k));
    }
}

TEST_F(CacheFile, AChangedTemplateIsNeverComparedThroughTheOldEntry) {
    const Bytes genuine = writeRecord(finger(601));
    const Bytes features = writeRecord(finger(601, 30));
    // The same file later holds another finger, with as many bytes.
    const Bytes changed = writeRecord(finger(602));
    ASSERT_EQ(changed.size(), genuine.size());
    // Enough templates for the library to compare ahead of the caller on its second
    // thread, following the order of the search before.
    std::vector<Bytes> store;
    for (unsigned k = 0; k < 60; ++k)
        store.push_back(writeRecord(finger(700 + k)));
    store[30] = genuine;
    std::vector<int> expected(store.size(), 0);
    expected[30] = 1;
    EXPECT_EQ(search(store, features), expected);
    std::vector<Bytes> now = store;
    now[30] = changed;
    EXPECT_EQ(search(now, features), std::vector<int>(store.size(), 0));
    // Gone from the store: the search meets the others only.
    now.erase(now.begin() + 30);
    EXPECT_EQ(search(now, features), std::vector<int>(now.size(), 0));
    // And back: the kept entry serves the original bytes again.
    EXPECT_EQ(search(store, features), expected);
}

// With templates kept from the run before, the library compares ahead of the caller on a
// second thread; every score is still exactly the engine's, whichever thread made it
// and however often or in whatever order the caller asks.
TEST_F(CacheFile, EveryScoreIsTheEnginesWhicheverThreadMadeIt) {
    std::vector<Bytes> store;
    for (unsigned k = 0; k < 80; ++k)
        store.push_back(writeRecord(finger(k % 5 == 0 ? 801 : 900 + k)));
    const Bytes features = writeRecord(finger(801, 30));
    search(store, features);

    const Matcher engine(readRecord(features));
    MC_CONTEXT context = nullptr;
    ASSERT_EQ(MC_createContext(&context), 0);
    std::vector<std::size_t> order(store.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::vector<std::size_t> twice = order; // forwards, then backwards
    twice.insert(twice.end(), order.rbegin(), order.rend());
    int matches = 0;
    for (std::size_t k : twice) {
        const Bytes& t = store[k];
        double score = -1;
        int32_t decision = -1;
        ASSERT_EQ(MC_verifyFeaturesEx(context, static_cast<uint32_t>(t.size()), t.data(),
                                      static_cast<uint32_t>(features.size()), features.data(), 0,
                                      nullptr, 0, nullptr, &score, &decision),
                  0);
        ASSERT_EQ(score, engine.screenedScore(readRecord(t))) << "template " << k;
        matches += decision;
    }
    MC_closeContext(context);
    EXPECT_EQ(matches, 2 * 16);
}

} // namespace
} // namespace fpcore::test
