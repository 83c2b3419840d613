// How the text after the program's name becomes a run mode and an employee number.
#pragma once

#include "CString.h"

enum RunMode {
    ModeInteractive = 0,
    ModeIdentify = 1,
    ModeEnroll = 3,
    ModeVerify = 4,
    ModeDelete = 5,
};

struct CommandLineRequest {
    int nRunMode = ModeInteractive;
    bool bAutoRun = false;
    CString strEmployee;
};

// "-I", "-E", "-V" and "-K" are searched for as case-sensitive substrings, in that
// order; the first found decides. "-E", "-V" and "-K" take the rest of the text after
// the option, trimmed, as the employee number.
CommandLineRequest ParseCommandLine(const CString& text);
