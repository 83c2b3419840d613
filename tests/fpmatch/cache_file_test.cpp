// What the comparison library keeps between processes: a private file in the user's
// cache folder, within its bound, and nothing in it used unchecked. An entry damaged,
// made elsewhere, or for other bytes is made again from the template, never used.
#include "DiskCache.h"
#include "dpHMatch.h"

#include "synthetic.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The entries are read in place from the file's copy: a file cut anywhere (a full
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

// An operator or a restore tool may empty or overwrite the file while a search holds
// what it read: the search goes on unharmed, says so once, and leaves a sound file.
TEST_F(CacheFile, AFileEmptiedOrOverwrittenInPlaceDuringARunHarmsNeitherItNorTheNext) {
    std::vector<Bytes> templates;
    for (unsigned k = 0; k < 40; ++k)
        templates.push_back(writeRecord(finger(1100 + k)));
    const Bytes features = writeRecord(finger(1107, 30)); // the finger of templates[7]
    const std::vector<int> expected = search(templates, features);
    ASSERT_EQ(expected[7], 1);
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"emptied", [&] { ASSERT_EQ(::truncate(file.c_str(), 0), 0); }},
        {"cut to half", [&] { ASSERT_EQ(::truncate(file.c_str(), fs::file_size(file) / 2), 0); }},
        {"overwritten in place",
         [&] {
             const int fd = ::open(file.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::vector<char> junk(fs::file_size(file), 0x5A);
             ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
             ::close(fd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kept().size(), templates.size());
        testing::internal::CaptureStderr();
        MC_CONTEXT context = nullptr;
        ASSERT_EQ(MC_createContext(&context), 0);
        std::vector<int> decisions;
        for (std::size_t k = 0; k < templates.size(); ++k) {
            if (k == 1)
                c.damage(); // the file was read at the first comparison
            double score = 0;
            int32_t decision = -1;
            const Bytes& t = templates[k];
            MC_verifyFeaturesEx(context, static_cast<uint32_t>(t.size()), t.data(),
                                static_cast<uint32_t>(features.size()), features.data(), 0, nullptr,
                                0, nullptr, &score, &decision);
            decisions.push_back(decision);
        }
        MC_closeContext(context);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(decisions, expected);
        const std::string said = "tavolund: template cache: " + file + " was changed while in use";
        EXPECT_NE(errors.find(said), std::string::npos) << errors;
        EXPECT_EQ(errors.find(said), errors.rfind(said)) << errors;
        EXPECT_EQ(kept().size(), templates.size()); // written again, whole
    }
}

// Names a save gives its temporary file, and names it must leave alone.
struct Planted {
    std::string folder;
    std::vector<std::string> others;
    explicit Planted(const std::string& f) : folder(f) {
        for (const char* name :
             {".fpmatch-abc", ".fpmatch-abcdefg", "fpmatch-AB12cd", ".fpmatch-AB12c-", "notes"})
            std::ofstream(folder + "/" + name) << "x";
        fs::create_directory(folder + "/.fpmatch-Dir123");
        std::ofstream(folder + "/../outside") << "x";
        fs::create_symlink(folder + "/../outside", folder + "/.fpmatch-Lnk123");
        others = {".fpmatch-abc", ".fpmatch-abcdefg", "fpmatch-AB12cd",  ".fpmatch-AB12c-",
                  "notes",        ".fpmatch-Dir123",  ".fpmatch-Lnk123", "../outside"};
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename();
            if (std::regex_match(name, std::regex(R"(\.fpmatch-[A-Za-z0-9]{6})")) &&
                e.symlink_status().type() == fs::file_type::regular)
                found.push_back(name);
        }
        return found;
    }
    void expectOthersKept() const {
        for (const std::string& name : others)
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/" + name))) << name;
    }
};

std::uintmax_t bytesIn(const std::string& folder) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.symlink_status().type() == fs::file_type::regular)
            total += e.file_size();
    return total;
}

// A save killed while it writes (kill -9, a power cut) leaves its temporary file; the
// next run removes it, and only it. Meanwhile the folder stayed within its bound,
// although the old file was as large as the new.
TEST_F(CacheFile, AKilledSaveStaysWithinTheBoundAndTheNextRunRemovesWhatItLeft) {
    std::vector<fpmatch::Entry> made;
    for (unsigned k = 0; k < 20; ++k)
        made.push_back(fpmatch::makeEntry(writeRecord(finger(1200 + k))));
    // The same entries many times over: a file of a few megabytes.
    std::vector<const fpmatch::Entry*> entries;
    for (unsigned k = 0; k < 1500; ++k)
        entries.push_back(&made[k % made.size()]);
    std::string problem;
    const std::size_t unbound = std::size_t{1} << 30;
    ASSERT_TRUE(fpmatch::saveEntries(folder, entries, unbound, &problem)) << problem;
    const std::size_t old = fs::file_size(file);
    const std::size_t bound = old * 3 / 2;
    const Planted planted(folder);

    // Killed once the new file is three quarters written: the old one beside it would
    // then take the folder over its bound. The file size limit kills it there (SIGXFSZ)
    // as surely as a kill -9 would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{old * 3 / 4, old * 3 / 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string ignored;
        fpmatch::saveEntries(folder, entries, bound, &ignored);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not stopped";
    const std::vector<std::string> left = planted.temporaries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_LE(bytesIn(folder), bound);

    kept(); // the next run
    EXPECT_TRUE(planted.temporaries().empty());
    planted.expectOthersKept();
}

// A run that starts while another process saves leaves that save's temporary file alone.
TEST_F(CacheFile, ATemporaryFileOfASaveGoingOnStays) {
    search({writeRecord(finger(1300))}, writeRecord(finger(1301)));
    const std::string temp = folder + "/.fpmatch-Ab12Cd";
    std::ofstream(temp) << "being written";
    const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0); // as the saving process holds it
    kept();
    EXPECT_TRUE(fs::exists(temp));
    ::close(lock);
    kept();
    EXPECT_FALSE(fs::exists(temp));
}

} // namespace
} // namespace fpcore::test
