#include "CommandLine.h"

namespace {

// The employee number after an option: the rest of the text, trimmed.
CString RestAfter(const CString& text, int optionPos) {
    CString rest = text.Mid(optionPos + 2);
    rest.Trim();
    return rest;
}

} // namespace

// The text is single-byte here (the program's code page has no double-byte
// characters), so every byte is one character for the search and the trimming.
CommandLineRequest ParseCommandLine(const CString& text) {
    CommandLineRequest r;
    if (text.Find("-I") >= 0) {
        r.bAutoRun = true;
        r.nRunMode = ModeIdentify;
    } else if (int pos = text.Find("-E"); pos >= 0) {
        // Enroll takes its number like Verify and Delete. With nothing after the option
        // there is nobody to enroll, and the operator gets the dialog instead.
        CString employee = RestAfter(text, pos);
        if (!employee.IsEmpty()) {
            r.bAutoRun = true;
            r.nRunMode = ModeEnroll;
            r.strEmployee = employee;
        }
    } else if (int pos = text.Find("-V"); pos >= 0) {
        r.bAutoRun = true;
        r.nRunMode = ModeVerify;
        r.strEmployee = RestAfter(text, pos);
    } else if (int pos = text.Find("-K"); pos >= 0) {
        r.bAutoRun = true;
        r.nRunMode = ModeDelete;
        r.strEmployee = RestAfter(text, pos);
    }
    return r;
}

bool IsValidEmployeeNumber(const CString& employee) {
    CString used = employee.Left(4);
    if (used.IsEmpty())
        return false;
    bool allZeros = true;
    for (char c : used.str()) {
        if (c < '0' || c > '9')
            return false;
        allZeros = allZeros && c == '0';
    }
    return !allZeros;
}
