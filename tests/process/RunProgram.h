// Starts the real program as a POS would and collects what it hands back.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error
    int outputAtMs = -1; // when standard output first had something, from the start
    int endedAtMs = -1;  // when the program had closed both outputs
};

// Runs `program args...` in this process's environment changed by `env`, entry by entry:
// "NAME=value" sets NAME, a bare "NAME" removes it. Sends SIGTERM,
// as a POS does to cancel a pending command, once `cancelWhen` returns true (polled
// while the program runs). Kills it after `timeoutMs`.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env,
                         const std::function<bool()>& cancelWhen = {}, int timeoutMs = 120000);

// The same, with `argv0` as the name the program is started under (argv[0]).
ProgramResult RunProgramNamed(const std::string& program, const std::string& argv0,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const std::function<bool()>& cancelWhen = {}, int timeoutMs = 120000);

// A cancel condition: true from `ms` milliseconds after the first call on.
std::function<bool()> AfterMs(int ms);
