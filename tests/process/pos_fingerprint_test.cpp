// The real program started as a POS starts it, capturing from libfprint's virtual
// reader, which fpfeed fills with synthetic fingerprints.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../system/TempDrive.h"
#include "RunProgram.h"
#include "fpsynth/fpsynth.h"

extern char** environ;

namespace {

constexpr std::uint64_t kSetSeed = 4242;

// Impression `impression` of synthetic finger `finger`, written once as a PGM file.
std::string Impression(const std::string& dir, int finger, int impression) {
    std::string path =
        dir + "/" + std::to_string(finger) + "_" + std::to_string(impression) + ".pgm";
    if (std::filesystem::exists(path))
        return path;
    fpsynth::Finger f = fpsynth::makeFinger(fpsynth::fingerSeed(kSetSeed, finger));
    fpsynth::Image image =
        fpsynth::impression(f, fpsynth::impressionSeed(kSetSeed, finger, impression), {});
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()),
              static_cast<std::streamsize>(image.pixels.size()));
    return path;
}

// A capture offered twice: once the program has its answer it closes and the second
// never reaches it; it only counts when the reader dropped the first.
std::vector<std::string> Twice(const std::string& image) {
    return {image, image};
}

class Pos {
public:
    explicit Pos(TempDrive& drive) : m_drive(drive) {
        m_socket = drive.root + "/reader.sock";
        m_images = drive.root + "/images";
        std::filesystem::create_directories(m_images);
    }

    std::vector<std::string> env() const {
        return {"TAVOLUND_DRIVE_C=" + m_drive.root, "FP_VIRTUAL_IMAGE=" + m_socket,
                "QT_QPA_PLATFORM=offscreen"};
    }
    std::string image(int finger, int impression) const {
        return Impression(m_images, finger, impression);
    }

    // Runs tavolund while fpfeed puts `images` on the reader. The program is cancelled
    // with SIGTERM once `done` holds after the feeding, or some seconds after it.
    ProgramResult run(const std::vector<std::string>& args, const std::vector<std::string>& images,
                      std::function<bool()> done = {}, std::vector<std::string> extraEnv = {}) {
        std::atomic<bool> fed{images.empty()};
        std::thread feeder;
        if (!images.empty()) {
            feeder = std::thread([&] {
                // The reader drops an image that arrives while no capture waits (the
                // dialog is still busy with the previous one): pace them generously.
                std::vector<std::string> feedArgs = {"--socket", m_socket, "--delay", "1200"};
                feedArgs.insert(feedArgs.end(), images.begin(), images.end());
                m_lastFeed = RunProgram(FPFEED_BINARY, feedArgs, {});
                fed = true;
            });
        }
        auto grace = AfterMs(images.empty() ? 2500 : 6000);
        auto settle = AfterMs(800);
        std::vector<std::string> env = this->env();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        ProgramResult r = RunProgram(TAVOLUND_BINARY, args, env, [&] {
            if (!fed)
                return false;
            if (done && done())
                return settle();
            return grace();
        });
        if (feeder.joinable())
            feeder.join();
        return r;
    }

    // Enrolls `finger` for `employee` from four of its impressions; two spare ones stand
    // in for an impression the reader may have dropped.
    void enroll(const std::string& employee, int finger) {
        std::string file = m_drive.file("KT" + employee + "-02.fpt"); // the finger offered first
        std::vector<std::string> images;
        for (int i = 1; i <= 6; ++i)
            images.push_back(image(finger, i));
        ProgramResult r =
            run({"-E", employee}, images, [file] { return std::filesystem::exists(file); });
        ASSERT_EQ(r.status, 0) << r.errors;
        ASSERT_EQ(r.output, "0\n");
        ASSERT_TRUE(std::filesystem::exists(file)) << r.errors << m_lastFeed.errors;
    }

    ProgramResult m_lastFeed;

private:
    TempDrive& m_drive;
    std::string m_socket;
    std::string m_images;
};

// Three employees enrolled once for the whole suite: 0042 with finger 1, 1234 with
// finger 2, 5678 with finger 3.
class PosFingerprintTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_drive = new TempDrive;
        s_pos = new Pos(*s_drive);
        s_pos->enroll("0042", 1);
        s_pos->enroll("1234", 2);
        s_pos->enroll("5678", 3);
    }
    static void TearDownTestSuite() {
        delete s_pos;
        delete s_drive;
    }
    void SetUp() override {
        ::setenv("TAVOLUND_DRIVE_C", s_drive->root.c_str(), 1);
        for (const char* name : {"KT0042-02.fpt", "KT1234-02.fpt", "KT5678-02.fpt"})
            if (!s_drive->exists(name))
                GTEST_SKIP() << "enrollment failed";
    }

    static TempDrive* s_drive;
    static Pos* s_pos;
};
TempDrive* PosFingerprintTest::s_drive = nullptr;
Pos* PosFingerprintTest::s_pos = nullptr;

TEST_F(PosFingerprintTest, VerifyMatchesTheEnrolledFinger) {
    ProgramResult r = s_pos->run({"-V", "0042"}, Twice(s_pos->image(1, 7)));
    EXPECT_EQ(r.output, "42\n") << r.errors;
    EXPECT_EQ(r.status, 42);
}

TEST_F(PosFingerprintTest, VerifyWithAnotherEmployeesFingerGivesZero) {
    ProgramResult r = s_pos->run({"-V", "0042"}, Twice(s_pos->image(3, 7)));
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
}

// Where no display can be opened the command runs without windows and still captures.
TEST_F(PosFingerprintTest, VerifyWithoutADisplayStillCapturesAndReports) {
    ProgramResult r = s_pos->run({"-V", "0042"}, Twice(s_pos->image(1, 7)), {},
                                 {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(r.output, "42\n") << r.errors;
    EXPECT_EQ(r.status, 42);
    EXPECT_NE(r.errors.find("running without windows"), std::string::npos) << r.errors;
}

TEST_F(PosFingerprintTest, VerifyUsesTheFirstFourCharactersOfALongerNumber) {
    ProgramResult r = s_pos->run({"-V", "123456"}, Twice(s_pos->image(2, 7)));
    EXPECT_EQ(r.output, "1234\n") << r.errors;
    EXPECT_EQ(r.status, 255); // beyond what an exit status holds: the number is on stdout
}

TEST_F(PosFingerprintTest, VerifyWithoutNumberNeverReportsAnEmployee) {
    // Refused before any dialog opens: there is no capture to offer.
    ProgramResult r = s_pos->run({"-V"}, {});
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.errors.find("refused"), std::string::npos) << r.errors;
}

TEST_F(PosFingerprintTest, IdentifyFindsTheEmployee) {
    struct {
        int finger;
        const char* output;
        int status;
    } cases[] = {{2, "1234\n", 255}, {3, "5678\n", 255}, {1, "42\n", 42}};
    for (auto c : cases) {
        ProgramResult r = s_pos->run({"-I"}, Twice(s_pos->image(c.finger, 8)));
        EXPECT_EQ(r.output, c.output) << "finger " << c.finger << r.errors;
        EXPECT_EQ(r.status, c.status);
    }
}

// Copies of 1234's template under names no employee number makes, listed before every
// real employee (and KTabcd after): none stops the search or gives a number, each is said.
TEST_F(PosFingerprintTest, IdentifySkipsNamesNoEmployeeNumberMakes) {
    const char* bad[] = {"KT-001-02.fpt", "KT  -1-02.fpt", "KT0000-02.fpt", "KTabcd-02.fpt"};
    for (const char* name : bad)
        std::filesystem::copy_file(s_drive->file("KT1234-02.fpt"), s_drive->file(name));
    ProgramResult r = s_pos->run({"-I"}, Twice(s_pos->image(2, 8)));
    for (const char* name : bad)
        std::filesystem::remove(s_drive->file(name));
    EXPECT_EQ(r.output, "1234\n") << r.errors;
    for (const char* name : bad)
        EXPECT_NE(r.errors.find(s_drive->file(name) + " skipped: its name is not"),
                  std::string::npos)
            << r.errors;
}

TEST_F(PosFingerprintTest, IdentifyOfAnUnknownFingerGivesZero) {
    ProgramResult r = s_pos->run({"-I"}, {s_pos->image(4, 1), s_pos->image(4, 2)});
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
}

TEST_F(PosFingerprintTest, ComparisonLibraryThatCannotStartIsReportedAndGivesZero) {
    struct {
        const char* fail;
        const char* message;
    } cases[] = {{"init", "Failed to initialize fingerprint comparison module."},
                 {"context", "Failed to create a context for the fingerprint comparison module."}};
    for (auto c : cases) {
        // Nobody is at the till to press OK: the POS cancels the message box.
        ProgramResult r =
            s_pos->run({"-V", "0042"}, {}, {}, {std::string("TAVOLUND_FPMATCH_FAIL=") + c.fail});
        EXPECT_EQ(r.output, "0\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.errors.find(std::string("Error: ") + c.message), std::string::npos) << r.errors;
    }
}

// Files a fault or someone with access to the folder left among the templates; they
// come first in the listing. None is waited for, followed or taken for a template, each
// is named on standard error, and the search still finds the employee.
TEST_F(PosFingerprintTest, IdentifyPassesOverFilesThatAreNoTemplatesAndNamesThem) {
    TempDrive& d = *s_drive;
    auto link = [](const std::string& to, const std::string& at) {
        ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    };
    std::vector<std::string> made;
    auto make = [&](const std::string& name) {
        made.push_back(name);
        return d.file(name);
    };
    ASSERT_EQ(::mkfifo(make("KT0001-01.fpt").c_str(), 0600), 0);
    // A genuine template under another employee's name, through a link.
    link(d.file("KT1234-02.fpt"), make("KT0002-01.fpt"));
    std::filesystem::create_directory(make("KT0003-01.fpt"));
    // 2 GiB whose stated length matches (sparse, so cheap to make).
    d.write("KT0004-01.fpt", TemplateFile(1, {}, 1L << 31));
    ASSERT_EQ(::truncate(make("KT0004-01.fpt").c_str(), (off_t{1} << 31) + 8), 0);
    d.write("KT0005-01.fpt", TemplateFile(1, std::vector<unsigned char>(100, 0x5A)));
    make("KT0005-01.fpt");
    link("/dev/zero", make("KT0006-01.fpt"));
    link(d.root + "/nowhere", make("KT0007-01.fpt"));

    ProgramResult r = s_pos->run({"-I"}, Twice(s_pos->image(2, 8)));
    for (const std::string& name : made)
        std::filesystem::remove_all(d.file(name));

    EXPECT_EQ(r.output, "1234\n") << r.errors;
    EXPECT_EQ(r.status, 255);
    for (const std::string& name : made)
        EXPECT_NE(r.errors.find(d.file(name) + " skipped: "), std::string::npos)
            << name << ": " << r.errors;
}

TEST_F(PosFingerprintTest, VerifyReadsATemplateAnotherProcessHoldsLocked) {
    int held = ::open(s_drive->file("KT1234-02.fpt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0); // as `flock -x` would
    ProgramResult r = s_pos->run({"-V", "1234"}, Twice(s_pos->image(2, 7)));
    ::close(held);
    EXPECT_EQ(r.output, "1234\n") << r.errors;
}

// The lines of standard error that name why a wait ended, and whether every line there is
// one of Tavolund's own.
struct ErrorLines {
    std::vector<std::string> ended;
    bool allOurs = true;
};
ErrorLines Lines(const std::string& errors) {
    ErrorLines lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        lines.allOurs = lines.allOurs && line.rfind("tavolund: ", 0) == 0;
        if (line.find(" ended: ") != std::string::npos)
            lines.ended.push_back(line);
    }
    return lines;
}

// Every end of a wait without a match is named in one line on standard error, and nothing
// but Tavolund's own lines is there (libfprint's and Qt's messages are kept out).
TEST_F(PosFingerprintTest, EachEndOfAWaitIsNamedInOneLine) {
    const std::string other = s_pos->image(3, 7), unknown = s_pos->image(4, 1);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> images;
        std::vector<std::string> env;
        const char* line;
    };
    const Case cases[] = {
        {{"-V", "0042"},
         {other, other, other}, // one spare, should the reader drop one
         {"TAVOLUND_VERIFY_TRIES=2"},
         "tavolund: verification of employee 0042 ended: 2 touches in a row not recognised"},
        {{"-I"},
         {unknown, unknown},
         {"TAVOLUND_VERIFY_TRIES=1"},
         "tavolund: identification ended: 1 touch not recognised"},
        {{"-V", "0042"},
         {},
         {"TAVOLUND_VERIFY_TIMEOUT=1"},
         "tavolund: verification of employee 0042 ended: no finger on the reader within 1 s"},
        {{"-I"},
         {},
         {"TAVOLUND_VERIFY_TIMEOUT=1", "FP_VIRTUAL_IMAGE"},
         "tavolund: identification ended: no fingerprint reader found"},
        // The POS gives up: SIGTERM, some seconds into the wait.
        {{"-V", "0042"},
         {},
         {},
         "tavolund: verification of employee 0042 ended: cancelled by a signal"},
        {{"-V", "5555"},
         {},
         {"TAVOLUND_VERIFY_TIMEOUT=1"},
         "tavolund: verification of employee 5555 ended: no template is stored for this employee"},
        {{"-V", "0042"},
         {},
         {"TAVOLUND_FPMATCH_FAIL=init"},
         "tavolund: verification of employee 0042 ended: the comparison library did not start"},
        {{"-E", "7777"},
         {},
         {"TAVOLUND_VERIFY_TIMEOUT=1", "FP_VIRTUAL_IMAGE"},
         "tavolund: enrollment of employee 7777 ended: no fingerprint reader found"},
        {{"-E", "7777"},
         {},
         {},
         "tavolund: enrollment of employee 7777 ended: cancelled by a signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProgramResult r = s_pos->run(c.args, c.images, {}, c.env);
        EXPECT_EQ(r.output, "0\n");
        const ErrorLines lines = Lines(r.errors);
        EXPECT_TRUE(lines.allOurs) << r.errors;
        ASSERT_EQ(lines.ended.size(), 1u) << r.errors;
        EXPECT_EQ(lines.ended[0], c.line);
    }
    EXPECT_FALSE(s_drive->exists("KT7777-02.fpt"));
}

// A match is its own answer: the result line and nothing on standard error, not even what
// Qt says for developers (without XDG_RUNTIME_DIR it warns at start); TAVOLUND_DEBUG=1
// lets that through.
TEST_F(PosFingerprintTest, AMatchLeavesStandardErrorEmptyUnlessDebugging) {
    ProgramResult r =
        s_pos->run({"-V", "1234"}, Twice(s_pos->image(2, 7)), {}, {"XDG_RUNTIME_DIR"});
    EXPECT_EQ(r.output, "1234\n");
    EXPECT_EQ(r.errors, "");
    r = s_pos->run({"-V", "1234"}, Twice(s_pos->image(2, 7)), {},
                   {"XDG_RUNTIME_DIR", "TAVOLUND_DEBUG=1"});
    EXPECT_EQ(r.output, "1234\n");
    EXPECT_NE(r.errors.find("XDG_RUNTIME_DIR"), std::string::npos) << r.errors;
}

// After four agreeing touches one more touch must match the template made from them: a
// touch of another finger stores nothing, and the finger starts again.
TEST_F(PosFingerprintTest, AConfirmingTouchOfAnotherFingerStoresNothing) {
    std::vector<std::string> images;
    for (int i = 1; i <= 4; ++i)
        images.push_back(s_pos->image(6, i));
    images.push_back(s_pos->image(7, 1));
    ProgramResult r = s_pos->run({"-E", "6006"}, images);
    EXPECT_EQ(r.output, "0\n");
    EXPECT_FALSE(s_drive->exists("KT6006-02.fpt")) << r.errors;
    const ErrorLines lines = Lines(r.errors);
    ASSERT_EQ(lines.ended.size(), 1u) << r.errors;
    // Started again: nothing half enrolled is left to drop.
    EXPECT_EQ(lines.ended[0], "tavolund: enrollment of employee 6006 ended: cancelled by a signal");
}

// An X server of the test's own, on a display number it chooses, for as long as the test.
class VirtualScreen {
public:
    VirtualScreen() {
        const char* xvfb = "/usr/bin/Xvfb";
        if (::access(xvfb, X_OK) != 0)
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {xvfb, "-displayfd",  fd,          "-screen",
                                         "0",  "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&m_pid, xvfb, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (m_pid > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~VirtualScreen() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// The result line is written the moment the match is decided: where there is a screen
// the employee still sees "Recognised" for a moment, and the process ends only after it.
TEST_F(PosFingerprintTest, TheResultLineComesBeforeTheRecognisedDisplayEnds) {
    VirtualScreen screen;
    if (screen.display().empty())
        GTEST_SKIP() << "no Xvfb to show the dialog on";
    // No session bus: Qt's X11 platform asks for one, none runs beside the test's X server,
    // and libdbus keeps a buffer from the failed attempt that the sanitizer build reports.
    ProgramResult r = s_pos->run(
        {"-V", "0042"}, Twice(s_pos->image(1, 7)), {},
        {"QT_QPA_PLATFORM", "DISPLAY=" + screen.display(), "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    ASSERT_EQ(r.output, "42\n") << r.errors;
    EXPECT_EQ(r.errors, "");
    // The display runs on for about a second after the line.
    EXPECT_GE(r.endedAtMs - r.outputAtMs, 500) << r.outputAtMs << " " << r.endedAtMs;
}

// The comparison library's cache file emptied or overwritten in place (as an operator or
// a restore tool may do) right after the program read it, before the finger is searched:
// the search still names the employee, the damage is said once, and no signal ends the
// program.
TEST_F(PosFingerprintTest, IdentifyWhileItsCacheFileIsEmptiedOrOverwrittenInPlace) {
    const std::string cache = s_drive->cacheHome() + "/tavolund/fpmatch-templates";
    ProgramResult first = s_pos->run({"-I"}, Twice(s_pos->image(2, 8)));
    ASSERT_EQ(first.output, "1234\n") << first.errors;
    ASSERT_TRUE(std::filesystem::exists(cache));
    struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"emptied", [&] { ::truncate(cache.c_str(), 0); }},
        {"overwritten",
         [&] {
             const int fd = ::open(cache.c_str(), O_WRONLY | O_CLOEXEC);
             const std::vector<char> junk(std::filesystem::file_size(cache), 0x5A);
             [[maybe_unused]] ssize_t n = ::write(fd, junk.data(), junk.size());
             ::close(fd);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, cache.c_str(), IN_CLOSE_NOWRITE), 0);
        std::atomic<bool> damaged{false};
        std::thread watcher([&] {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 20000) == 1) { // the program has read the file
                c.damage();
                damaged = true;
            }
        });
        ProgramResult r = s_pos->run({"-I"}, Twice(s_pos->image(2, 8)));
        watcher.join();
        ::close(watch);
        EXPECT_TRUE(damaged);
        EXPECT_EQ(r.output, "1234\n") << r.errors;
        EXPECT_EQ(r.status, 255);
        const std::string said = "tavolund: template cache: " + cache + " was changed while in use";
        EXPECT_NE(r.errors.find(said), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find(said), r.errors.rfind(said)) << r.errors;
    }
    // Written again whole: the next search finds nothing to say about it.
    ProgramResult after = s_pos->run({"-I"}, Twice(s_pos->image(2, 8)));
    EXPECT_EQ(after.output, "1234\n") << after.errors;
    EXPECT_EQ(after.errors.find("template cache"), std::string::npos) << after.errors;
}

TEST(PosIdentify, EmptyFolderGivesZero) {
    TempDrive drive;
    Pos pos(drive);
    ProgramResult r = pos.run({"-I"}, Twice(pos.image(1, 1)));
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(drive.folder()));
}

} // namespace
