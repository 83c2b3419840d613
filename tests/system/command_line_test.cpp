// How a calling program's command line becomes a run mode, an employee number and,
// at the end, an exit status.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "WinApp.h"

namespace {

struct ParseCase {
    const char* text;
    int mode;
    bool autoRun;
    const char* employee;
};

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, GivesModeAndEmployee) {
    const ParseCase& c = GetParam();
    CommandLineRequest r = ParseCommandLine(CString(c.text));
    EXPECT_EQ(r.nRunMode, c.mode) << '"' << c.text << '"';
    EXPECT_EQ(r.bAutoRun, c.autoRun) << '"' << c.text << '"';
    EXPECT_EQ(r.strEmployee.str(), c.employee) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ParseCommandLineTest,
    testing::Values(
        ParseCase{"", ModeInteractive, false, ""}, ParseCase{"   ", ModeInteractive, false, ""},
        ParseCase{"hello world", ModeInteractive, false, ""},
        ParseCase{"-V 0042", ModeVerify, true, "0042"},
        ParseCase{"-V1234", ModeVerify, true, "1234"},
        ParseCase{"abc -V 1234 x", ModeVerify, true, "1234 x"},
        ParseCase{"a-Vb 99", ModeVerify, true, "b 99"},
        ParseCase{"-V\t1234\t", ModeVerify, true, "1234"},
        ParseCase{"-V \r\n\v\f1234 \r\n\v\f", ModeVerify, true, "1234"},
        ParseCase{"-V", ModeVerify, true, ""}, ParseCase{"-V    ", ModeVerify, true, ""},
        ParseCase{"-V 123456", ModeVerify, true, "123456"}, ParseCase{"-K", ModeDelete, true, ""},
        ParseCase{"-K 1234", ModeDelete, true, "1234"}, ParseCase{"-I", ModeIdentify, true, ""},
        ParseCase{"-I 1234", ModeIdentify, true, ""},
        ParseCase{"-I -V 1234", ModeIdentify, true, ""},
        ParseCase{"-V 1234 -I", ModeIdentify, true, ""},
        ParseCase{"-K -V 1234", ModeVerify, true, "1234"},
        ParseCase{"-E 1234 -V 5678", ModeEnroll, true, "1234 -V 5678"},
        ParseCase{"-v 1234", ModeInteractive, false, ""},
        ParseCase{"-i", ModeInteractive, false, ""},
        ParseCase{"/V 1234", ModeInteractive, false, ""},
        // Enroll takes its number like Verify and Delete.
        ParseCase{"-E 1234", ModeEnroll, true, "1234"},
        ParseCase{"-E1234", ModeEnroll, true, "1234"},
        ParseCase{"xx -E 1234", ModeEnroll, true, "1234"},
        ParseCase{"-E   1234", ModeEnroll, true, "1234"},
        ParseCase{"-E 12", ModeEnroll, true, "12"},
        // ... and with nobody to enroll the operator gets the dialog.
        ParseCase{"-E", ModeInteractive, false, ""},
        ParseCase{"-E \t ", ModeInteractive, false, ""},
        // White space is exactly the six ASCII characters; other bytes are kept.
        ParseCase{"-V \xA0"
                  "1234\xA0",
                  ModeVerify, true,
                  "\xA0"
                  "1234\xA0"},
        ParseCase{"-V \"1234\"", ModeVerify, true, "\"1234\""}));

struct SkipCase {
    const char* full;
    const char* rest;
};

class SkipProgramNameTest : public testing::TestWithParam<SkipCase> {};

TEST_P(SkipProgramNameTest, LeavesTheTextAfterTheName) {
    EXPECT_STREQ(AfxSkipProgramName(GetParam().full), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SkipProgramNameTest,
    testing::Values(SkipCase{"tavolund -V 1234", "-V 1234"}, SkipCase{"tavolund", ""},
                    SkipCase{"", ""},
                    SkipCase{"\"C:\\Program Files\\Tavolund\\tavolund.exe\" -K 1234", "-K 1234"},
                    SkipCase{"\"/opt/my pos/tavolund\"  \t -I", "-I"},
                    // A blank inside quotes does not end the name; the quotes stay in it.
                    SkipCase{"ta\"vo lu\"nd -E 12", "-E 12"},
                    // Control characters end the name like blanks and are skipped too.
                    SkipCase{"tavolund\x01\x02-V 7", "-V 7"},
                    // Quotes after the name reach the application unchanged.
                    SkipCase{"tavolund \"-V 1234\"", "\"-V 1234\""},
                    SkipCase{"\"unterminated -V 1", ""}));

TEST(CommandLineText, ComesFromTheArgumentsAlone) {
    char prog[] = "/opt/my pos/tavolund";
    char a1[] = "-V";
    char a2[] = "12 34";
    char* argv[] = {prog, a1, a2, nullptr};
    EXPECT_EQ(AfxArgumentsText(3, argv), "-V 12 34");
    EXPECT_EQ(ParseCommandLine(AfxArgumentsText(3, argv)).strEmployee.str(), "12 34");

    // A double quote in the program's name cannot end the name early and turn the rest
    // of it into options.
    char planted[] = "tav\" -K 1234 \"";
    char* alone[] = {planted, nullptr};
    EXPECT_EQ(AfxArgumentsText(1, alone), "");
    EXPECT_EQ(ParseCommandLine(AfxArgumentsText(1, alone)).nRunMode, ModeInteractive);
    char* withVerify[] = {planted, a1, nullptr};
    EXPECT_EQ(AfxArgumentsText(2, withVerify), "-V");
    EXPECT_EQ(AfxArgumentsText(0, nullptr), "");
}

struct EmployeeCase {
    const char* employee;
    bool valid;
};

class EmployeeNumberTest : public testing::TestWithParam<EmployeeCase> {};

TEST_P(EmployeeNumberTest, OnlyOneToFourDigitsNotAllZeros) {
    EXPECT_EQ(IsValidEmployeeNumber(CString(GetParam().employee)), GetParam().valid)
        << '"' << GetParam().employee << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EmployeeNumberTest,
    testing::Values(EmployeeCase{"1234", true}, EmployeeCase{"0042", true}, EmployeeCase{"7", true},
                    EmployeeCase{"12", true}, EmployeeCase{"0001", true},
                    // Only the first four characters are used, so only they are checked.
                    EmployeeCase{"123456", true}, EmployeeCase{"1234 x", true},
                    EmployeeCase{"00001", false}, EmployeeCase{"", false}, EmployeeCase{"0", false},
                    EmployeeCase{"0000", false}, EmployeeCase{"12ab", false},
                    EmployeeCase{"abcd", false}, EmployeeCase{"12 3", false},
                    EmployeeCase{"+42", false}, EmployeeCase{"-123", false},
                    EmployeeCase{" 12", false}, EmployeeCase{"1.5", false},
                    EmployeeCase{"\"1234\"", false}, EmployeeCase{"12/4", false},
                    EmployeeCase{"\xB9\xB2", false}, EmployeeCase{"１２", false}));

TEST(ExitStatus, KeepsSmallCodesAndSaturatesTheRest) {
    struct {
        int code, status;
    } cases[] = {{0, 0},     {1, 1},      {42, 42},  {254, 254},
                 {255, 255}, {1234, 255}, {-1, 255}, {9999, 255}};
    for (auto c : cases)
        EXPECT_EQ(AfxExitStatus(c.code), c.status) << c.code;
}

} // namespace
