// The real program started by a POS to delete an employee's templates.
#include <gtest/gtest.h>

#include "../system/TempDrive.h"
#include "RunProgram.h"

namespace {

std::vector<std::string> Env(const TempDrive& drive) {
    // Maps the program's drive C to the temporary folder and lets Qt run without a display.
    return {"TAVOLUND_DRIVE_C=" + drive.root, "QT_QPA_PLATFORM=offscreen"};
}

TEST(PosDelete, RemovesTheTenFilesAndReportsZero) {
    TempDrive drive;
    drive.makeFolder();
    for (int f = 1; f <= 10; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "KT1234-%02d.fpt", f);
        drive.write(name, TemplateFile(f, {1, 2, 3}));
    }
    // A neighbouring number that must survive, so a deletion matching too loosely would show.
    drive.write("KT1235-01.fpt", TemplateFile(1, {4}));

    ProgramResult r = RunProgram(TAVOLUND_BINARY, {"-K", "1234"}, Env(drive));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    for (int f = 1; f <= 10; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "KT1234-%02d.fpt", f);
        EXPECT_FALSE(drive.exists(name)) << name;
    }
    EXPECT_TRUE(drive.exists("KT1235-01.fpt"));
}

TEST(PosDelete, CreatesTheFolderOnAFreshDriveAndUsesTheFirstFourCharacters) {
    TempDrive drive;
    std::filesystem::remove(drive.root); // not even the drive's folder exists yet
    ProgramResult r = RunProgram(TAVOLUND_BINARY, {"-K", "12345"}, Env(drive));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    EXPECT_TRUE(std::filesystem::is_directory(drive.folder()));

    drive.write("KT1234-03.fpt", TemplateFile(3, {1}));
    // Here the number is attached to the option. "12345" is cut to 1234, so the file of 1234 has
    // to go.
    r = RunProgram(TAVOLUND_BINARY, {"-K12345"}, Env(drive));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(drive.exists("KT1234-03.fpt"));
}

// Without arguments the program waits for an operator, so SIGTERM is sent 1.5 seconds after the
// first poll. Status 0 shows that it handled the signal and exited by itself: death by SIGTERM, or
// by SIGKILL at the timeout, would give -1.
TEST(PosInteractive, CancelledFromOutsideEndsWithZero) {
    TempDrive drive;
    ProgramResult r = RunProgram(TAVOLUND_BINARY, {}, Env(drive), AfterMs(1500));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "0\n");
}

} // namespace
