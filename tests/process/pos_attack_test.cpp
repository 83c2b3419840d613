// The real program, started as a POS starts it, against what a local attacker or a fault
// puts in its way: numbers that are no numbers, a name that carries options, folders
// others can write, links, FIFOs and folders where files should be. None of these runs
// needs a reader.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "../system/TempDrive.h"
#include "RunProgram.h"

namespace {

std::vector<std::string> Env(const TempDrive& drive) {
    return {"TAVOLUND_DRIVE_C=" + drive.root, "QT_QPA_PLATFORM=offscreen"};
}

// Long enough for the program's start, short enough to show that it did not wait for a
// dialog: a refused command ends at once.
constexpr int kNoDialogMs = 30000;

TEST(PosAttack, EmployeeNumbersThatAreNoNumbersAreRefusedAtOnceAndWriteNothing) {
    std::vector<std::vector<std::string>> commands = {
        {"-E", "12ab"}, {"-E", "12 3"}, {"-E", "+42"}, {"-E", "abcd"},  {"-E", "0000"},
        {"-E", "-123"}, {"-V", "12ab"}, {"-V"},        {"-V", "0000"},  {"-K", "0000"},
        {"-K", "../1"}, {"-K"},         {"-K", "\t"},  {"-V", "\"42\""}};
    for (const auto& args : commands) {
        std::string shown;
        for (const auto& a : args)
            shown += "[" + a + "]";
        TempDrive drive;
        std::filesystem::remove(drive.root); // anything written would have to create it
        ProgramResult r = RunProgram(TAVOLUND_BINARY, args, Env(drive), {}, kNoDialogMs);
        EXPECT_EQ(r.output, "0\n") << shown << r.errors;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_NE(r.errors.find("refused"), std::string::npos) << shown << r.errors;
        EXPECT_FALSE(std::filesystem::exists(drive.root)) << shown;
    }
}

// Every line on standard error is the program's own, starting with its name, and none
// echoes a value from outside whole.
void ExpectOwnShortLines(const std::string& errors) {
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("tavolund: ", 0), 0u) << line;
        EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
    }
}

TEST(PosAttack, ValuesFromOutsideAreRefusedOrReportedShortAndInTheProgramsName) {
    TempDrive drive;
    const std::string huge(131000, '7');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {"a long refused number", {"-V", "12a" + huge}, {}, "refused"},
        // Taken from the working folder, a POS started elsewhere would get another store.
        {"a relative drive",
         {"-K", "1234"},
         {"TAVOLUND_DRIVE_C=tavolund-relative-drive"},
         "TAVOLUND_DRIVE_C=\"tavolund-relative-drive\" is not an absolute path"},
        {"limits that are no numbers",
         {"-V", "1234"},
         {"TAVOLUND_VERIFY_TRIES=x" + huge, "TAVOLUND_VERIFY_TIMEOUT=1"},
         "tavolund: TAVOLUND_VERIFY_TRIES=x777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = Env(drive);
        env.insert(env.end(), c.env.begin(), c.env.end());
        // Qt has its say about a missing XDG_RUNTIME_DIR: in the program's name too.
        env.push_back("XDG_RUNTIME_DIR");
        ProgramResult r = RunProgram(TAVOLUND_BINARY, c.args, env, {}, kNoDialogMs);
        EXPECT_EQ(r.output, "0\n") << r.errors.substr(0, 2000);
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors.substr(0, 2000);
        ExpectOwnShortLines(r.errors);
    }
    EXPECT_FALSE(std::filesystem::exists("tavolund-relative-drive"));
}

TEST(PosAttack, OptionsInTheProgramsNameAreNotOptions) {
    TempDrive drive;
    drive.makeFolder();
    drive.write("KT1234-01.fpt", TemplateFile(1, {1, 2, 3}));
    // Started with no arguments under a name that holds a quoted -K: the operator's
    // dialog opens, and the POS closes it.
    ProgramResult r = RunProgramNamed(TAVOLUND_BINARY, "tav\" -K 1234 \"", {}, Env(drive),
                                      AfterMs(1500), kNoDialogMs);
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(drive.exists("KT1234-01.fpt"));
}

TEST(PosAttack, FoldersOthersCanWriteAreNotUsed) {
    struct Case {
        const char* what;
        std::string (*folder)(const TempDrive&);
        mode_t mode;
        bool otherOwner;
    };
    std::vector<Case> cases = {
        {"drive root 1777", [](const TempDrive& d) { return d.root; }, 01777, false},
        {"template folder 0777", [](const TempDrive& d) { return d.folder(); }, 0777, false},
        {"template folder 0770", [](const TempDrive& d) { return d.folder(); }, 0770, false},
        {"POS 0703", [](const TempDrive& d) { return d.root + "/POS"; }, 0703, false},
    };
    if (::geteuid() == 0) // only root can hand a folder to another user
        cases.push_back({"template folder of user 65534",
                         [](const TempDrive& d) { return d.folder(); }, 0700, true});
    for (const Case& c : cases) {
        TempDrive drive;
        drive.makeFolder();
        drive.write("KT1234-01.fpt", TemplateFile(1, {1, 2, 3})); // planted
        std::string folder = c.folder(drive);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }

        ProgramResult r = RunProgram(TAVOLUND_BINARY, {"-K", "1234"}, Env(drive), {}, kNoDialogMs);
        EXPECT_EQ(r.output, "0\n") << c.what << r.errors;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_NE(r.errors.find("folder " + folder + " is not used"), std::string::npos)
            << c.what << ": " << r.errors;
        EXPECT_NE(r.errors.find("not deleted"), std::string::npos) << c.what << ": " << r.errors;
        EXPECT_TRUE(drive.exists("KT1234-01.fpt")) << c.what;
        if (c.otherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
        }
        ::chmod(folder.c_str(), 0700);
    }
}

TEST(PosAttack, DeleteTakesEveryFileOfTheEmployeeButNothingALinkPointsTo) {
    TempDrive drive;
    drive.makeFolder();
    std::string outside = drive.root + "/outside";
    std::ofstream(outside) << "not a template"; // outside the template folder
    for (const char* name : {"KT1234-00.fpt", "KT1234-01.fpt", "KT1234-10.fpt", "KT1234-03.fpt.tmp",
                             "KT1235-01.fpt", "KT1235-01.fpt.tmp"})
        drive.write(name, TemplateFile(1, {1}));
    ASSERT_EQ(::symlink(outside.c_str(), drive.file("KT1234-05.fpt").c_str()), 0);
    ASSERT_EQ(::mkfifo(drive.file("KT1234-07.fpt").c_str(), 0600), 0);
    std::filesystem::create_directory(drive.file("KT1234-09.fpt")); // cannot be deleted

    ProgramResult r = RunProgram(TAVOLUND_BINARY, {"-K", "1234"}, Env(drive), {}, kNoDialogMs);
    EXPECT_EQ(r.output, "0\n") << r.errors;
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"KT1234-00.fpt", "KT1234-01.fpt", "KT1234-10.fpt", "KT1234-03.fpt.tmp",
                             "KT1234-05.fpt", "KT1234-07.fpt"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(drive.file(name))))
            << name;
    EXPECT_TRUE(drive.exists("KT1235-01.fpt"));
    EXPECT_TRUE(drive.exists("KT1235-01.fpt.tmp"));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_NE(r.errors.find(drive.file("KT1234-09.fpt") + " not deleted"), std::string::npos)
        << r.errors;
}

TEST(PosAttack, PictureThatIsNoRegularFileDoesNotStopVerify) {
    struct {
        const char* what;
        void (*make)(const std::string&);
        const char* found;
    } cases[] = {
        {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "not a regular file (a FIFO)"},
        {"link to /dev/zero",
         [](const std::string& at) { ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0); },
         "not a regular file (a symbolic link, not followed)"},
    };
    for (const auto& c : cases) {
        TempDrive drive;
        drive.makeFolder();
        std::string picture = drive.root + "/POS/VELMAR.BMP";
        c.make(picture);
        // No reader: the verification dialog waits until the POS cancels it. A program
        // stuck opening the picture would not react to SIGTERM and be killed instead.
        ProgramResult r =
            RunProgram(TAVOLUND_BINARY, {"-V", "1234"}, Env(drive), AfterMs(2000), kNoDialogMs);
        EXPECT_EQ(r.output, "0\n") << c.what << r.errors;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_NE(r.errors.find("picture C:\\POS\\VELMAR.BMP not shown: " + std::string(c.found)),
                  std::string::npos)
            << c.what << ": " << r.errors;
    }
}

} // namespace
