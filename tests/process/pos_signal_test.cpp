// Stop signals as a POS and a terminal send them, from the first moment of the program
// on: each ends it promptly with its result line, never kills it without one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../system/TempDrive.h"

namespace {

using Clock = std::chrono::steady_clock;

// The real program started as a POS starts it (a command waiting for a finger that
// never comes), with `ignored` set to be ignored as a parent such as nohup leaves it.
class Started {
public:
    Started(const std::vector<std::string>& args, int ignored = 0) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        std::vector<std::string> text = {TAVOLUND_BINARY};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (ignored)
                ::signal(ignored, SIG_IGN);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("TAVOLUND_VERIFY_TIMEOUT", "30", 1);
            ::unsetenv("FP_VIRTUAL_IMAGE");
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~Started() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }

    pid_t pid() const { return m_pid; }

    // Whether the child has become the program.
    bool execed() const {
        std::error_code ec;
        const auto exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec);
        return !ec && exe != std::filesystem::read_symlink("/proc/self/exe");
    }

    // Whether the three stop signals are blocked or caught: the program's first
    // instructions have run.
    bool holdsStopSignals() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        std::uint64_t blocked = 0, caught = 0;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0)
                blocked = std::stoull(line.substr(7), nullptr, 16);
            if (line.rfind("SigCgt:", 0) == 0)
                caught = std::stoull(line.substr(7), nullptr, 16);
        }
        const std::uint64_t stop = 1u << (SIGHUP - 1) | 1u << (SIGINT - 1) | 1u << (SIGTERM - 1);
        return ((blocked | caught) & stop) == stop;
    }

    // Waits for the end, at most `ms`; the status (-1: killed by a signal, or still
    // running), standard output and standard error.
    int wait(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        for (int open = 2; open > 0 && Clock::now() < end;) {
            if (::poll(fds, 2, 20) <= 0)
                continue;
            for (pollfd& f : fds) {
                if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
                if (n > 0) {
                    (f.fd == m_out ? output : errors).append(buffer, std::size_t(n));
                } else {
                    f.fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
            if (Clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output, errors;

private:
    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    bool m_reaped = false;
};

TEST(PosSignals, EachStopSignalFromTheFirstMomentOnEndsTheProgramWithItsResult) {
    TempDrive drive;
    // From its first instructions (0: once they have run; a signal sent before the exec
    // would reach the test's own child), through loading its libraries and starting Qt
    // (some 15 ms), to the dialog waiting for a finger.
    struct Case {
        int signal;
        int afterMs;
    };
    std::vector<Case> cases;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        for (int afterMs : {0, 1, 3, 8, 15, 30, 300})
            cases.push_back({signal, afterMs});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " after " + std::to_string(c.afterMs) +
                     " ms");
        Started p({"-I"});
        while (!p.execed())
            std::this_thread::yield();
        if (c.afterMs == 0) {
            while (!p.holdsStopSignals())
                std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
        ASSERT_EQ(::kill(p.pid(), c.signal), 0);
        const auto sent = Clock::now();
        EXPECT_EQ(p.wait(10000), 0) << p.errors;
        EXPECT_EQ(p.output, "0\n") << p.errors;
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << "not promptly";
    }
}

// A shell's background job or nohup leaves SIGINT (or SIGHUP) ignored: that stays so, and
// a POS's SIGTERM still ends the program.
TEST(PosSignals, AnInheritedIgnoreStaysAndSigtermStillEndsTheProgram) {
    TempDrive drive;
    for (int ignored : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(ignored));
        Started p({"-I"}, ignored);
        while (!p.holdsStopSignals())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(::kill(p.pid(), ignored), 0);
        EXPECT_EQ(p.wait(1000), -1) << "ended by an ignored signal: " << p.output << p.errors;
        EXPECT_EQ(p.output, "");
        ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
        EXPECT_EQ(p.wait(10000), 0) << p.errors;
        EXPECT_EQ(p.output, "0\n") << p.errors;
    }
}

} // namespace
