/*
 * Spawns a child process with its own argument list and an edited copy of the environment, then
 * drains its two output pipes in one loop until both reach end of file. The same loop checks the
 * cancel condition and the time limit, so signals go out while output is still being collected.
 * Only after the loop is the child reaped and its exit status decoded. A failure before the child
 * runs returns the result with its defaults: status -1, both times -1 and empty texts.
 */
#include "RunProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env,
                         const std::function<bool()>& cancelWhen, int timeoutMs) {
    return RunProgramNamed(program, program, args, env, cancelWhen, timeoutMs);
}

ProgramResult RunProgramNamed(const std::string& program, const std::string& argv0,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const std::function<bool()>& cancelWhen, int timeoutMs) {
    ProgramResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return result;

    std::vector<std::string> argvText = {argv0};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // Pointers are taken only once argvText is complete, because a later insertion could
    // reallocate it and leave them dangling.
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    for (const std::string& change : env) {
        std::string name = change.substr(0, change.find('='));
        // Comparing with the "=" included keeps longer names: a change to "DISPLAY" drops
        // "DISPLAY=:0" but not "DISPLAY_X=1". Removing first also means a set value replaces the
        // inherited one instead of duplicating it.
        std::erase_if(envText, [&](const std::string& e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos)
            envText.push_back(change);
    }
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 1 and 2 lose the close-on-exec flag, while the pipe's original descriptors
    // close at exec. The parent must close its write ends too, or read would never report end of
    // file.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    bool cancelled = false, killed = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (cancelWhen && !cancelled && cancelWhen()) {
            ::kill(pid, SIGTERM);
            cancelled = true;
        }
        if (!killed && elapsed >= timeoutMs) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // The 20 ms limit wakes the loop for a silent child, so cancellation and timeout are still
        // noticed.
        if (::poll(fds, 2, 20) < 0 && errno != EINTR)
            break;
        for (auto& f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            if (n > 0) {
                if (f.fd == out[0] && result.outputAtMs < 0)
                    result.outputAtMs = static_cast<int>(elapsed);
                (f.fd == out[0] ? result.output : result.errors).append(buffer, std::size_t(n));
            } else {
                ::close(f.fd);
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other is still read.
                f.fd = -1;
                --open;
            }
        }
    }
    result.endedAtMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::function<bool()> AfterMs(int ms) {
    // Shared pointers let copies of the returned function keep one start time. With ms 800 and a
    // first call at 5000 ms, it holds from 5800 ms.
    auto start = std::make_shared<std::chrono::steady_clock::time_point>();
    auto started = std::make_shared<bool>(false);
    return [=] {
        auto now = std::chrono::steady_clock::now();
        if (!*started) {
            *start = now;
            *started = true;
        }
        return now - *start >= std::chrono::milliseconds(ms);
    };
}
