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

// Whether a command may run for `employee`, the number from the command line: the
// first four characters, which are all the commands use, must be 1 to 4 digits and not
// all zeros (a shorter number is padded with blanks in the file name, as the dialog's
// four-character field would be). Anything else would reach files the dialog never
// makes, or come back from a match as another number: 12ab as 12, +42 as 42, 0000 as
// "no match".
bool IsValidEmployeeNumber(const CString& employee);
