// Starts the real program as a POS would and collects what it hands back.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;      // exit status, or -1 when it did not exit normally
    std::string output;   // standard output
    std::string errors;   // standard error
};

// Runs `program args...` with extra environment entries ("NAME=value"). When
// `cancelAfterMs` >= 0, sends SIGTERM after that many milliseconds, as a POS does to
// cancel a pending command. Kills it after `timeoutMs`.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int cancelAfterMs = -1,
                         int timeoutMs = 60000);
