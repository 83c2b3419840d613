// The real program started where no display can be opened: no DISPLAY, no
// WAYLAND_DISPLAY and no QT_QPA_PLATFORM, as a POS service or a remote shell starts it.
#include <gtest/gtest.h>

#include "../system/TempDrive.h"
#include "RunProgram.h"

namespace {

const char kWindowless[] = "running without windows";

std::vector<std::string> NoDisplay(const TempDrive& drive, std::vector<std::string> more = {}) {
    std::vector<std::string> env = {"TAVOLUND_DRIVE_C=" + drive.root, "QT_QPA_PLATFORM", "DISPLAY",
                                    "WAYLAND_DISPLAY", "FP_VIRTUAL_IMAGE"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

TEST(PosHeadless, DeleteRunsWithoutWindowsAndSaysSoOnce) {
    TempDrive drive;
    drive.makeFolder();
    drive.write("KT1234-04.fpt", TemplateFile(4, {1, 2}));
    ProgramResult r = RunProgram(TAVOLUND_BINARY, {"-K", "1234"}, NoDisplay(drive));
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(drive.exists("KT1234-04.fpt"));
    EXPECT_EQ(Count(r.errors, kWindowless), 1u) << r.errors;
}

// Nobody is at a screen to close anything: every command that waits must end by itself.
TEST(PosHeadless, VerifyCommandsThatCannotSucceedEndByThemselves) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        // No reader: the verification dialog gives up after its time.
        {"no reader", {"TAVOLUND_VERIFY_TIMEOUT=1"}, kWindowless},
        // A message box nobody can see goes to standard error and does not wait.
        {"comparison cannot start",
         {"TAVOLUND_FPMATCH_FAIL=init"},
         "Error: Failed to initialize fingerprint comparison module."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive drive;
        ProgramResult r =
            RunProgram(TAVOLUND_BINARY, {"-V", "1234"}, NoDisplay(drive, c.env), {}, 60000);
        EXPECT_EQ(r.output, "0\n") << r.errors;
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    }
}

TEST(PosHeadless, TheOperatorsDialogSaysItNeedsADisplay) {
    TempDrive drive;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-E"}}) {
        ProgramResult r = RunProgram(TAVOLUND_BINARY, args, NoDisplay(drive), {}, 60000);
        EXPECT_EQ(r.output, "0\n") << r.errors;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find("no display could be opened"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find("operator's dialog needs one"), std::string::npos) << r.errors;
    }
}

// A DISPLAY that names no running X server counts as no display, not as a crash.
TEST(PosHeadless, ADisplayThatDoesNotAnswerCountsAsNone) {
    TempDrive drive;
    ProgramResult r = RunProgram(TAVOLUND_BINARY, {"-K", "1234"},
                                 NoDisplay(drive, {"DISPLAY=:93", "XAUTHORITY=/nonexistent"}));
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Count(r.errors, kWindowless), 1u) << r.errors;
}

} // namespace
