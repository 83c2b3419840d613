// The template files on disk and the finger slots in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CFile.h"
#include "TempDrive.h"
#include "TemplateName.h"
#include "TemplateStore.h"
#include "fpcore/fpcore.h"

namespace {

// Each test runs on a fresh fixture object, so the drive member starts anew, while the finger
// slots and the employee number are globals that outlive a test. That is why SetUp resets both:
// without it, a slot filled by one test could make the next one pass or fail by run order.
// Employee "1234" is the default that file names such as KT1234-03.fpt in the tests rest on.
class TemplateStoreTest : public testing::Test {
protected:
    void SetUp() override {
        ClearAllSlots();
        SetEmployee("1234");
    }
    void TearDown() override { ClearAllSlots(); }

    static void ClearAllSlots() {
        for (int k = 0; k < kSlotCount; ++k)
            ClearTemplateSlot(k);
    }
    // Copies at most four characters, which is the width of the number in a file name. strncpy
    // writes no terminator when the text has four or more, so the line after it sets one: "5678"
    // needs it, while "\\" is already filled up with zeros.
    static void SetEmployee(const char* e) {
        std::strncpy(g_szEmployee, e, 4);
        g_szEmployee[4] = '\0';
    }
    // Takes the vector by value because the blob wants a pointer it may write through. The blob
    // only borrows that memory, which lives until this call returns. The result is that of
    // SaveTemplate, 1 for a completed save and 0 for a failed one.
    static int Save(int finger, std::vector<unsigned char> bytes) {
        FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        return SaveTemplate(finger, &blob);
    }
    // Returns a copy, so the result stays valid after the slot is cleared or loaded again. A slot
    // with null data and a loaded template of zero bytes both come back as an empty vector; tests
    // that must tell them apart look at pData itself.
    static std::vector<unsigned char> Slot(int k) {
        const TemplateSlot& s = g_TemplateSlots[k];
        return s.pData ? std::vector<unsigned char>(s.pData, s.pData + s.cbSize)
                       : std::vector<unsigned char>();
    }

    TempDrive drive;
};

// The employee number is set flush right in four places with blanks on the left, and the finger
// gets two digits with a leading zero: "12" and finger 1 give "KT  12-01.fpt". Zeros already in
// the number are kept, as in "0042".
TEST_F(TemplateStoreTest, FileNamesPadAndCutTheEmployeeNumber) {
    struct {
        const char* employee;
        int finger;
        const char* name;
    } cases[] = {{"1234", 3, "KT1234-03.fpt"}, {"1234", 10, "KT1234-10.fpt"},
                 {"12", 1, "KT  12-01.fpt"},   {"", 1, "KT    -01.fpt"},
                 {"0042", 7, "KT0042-07.fpt"}, {"1234", 0, "KT1234-00.fpt"}};
    for (auto c : cases) {
        std::strcpy(g_szEmployee, c.employee);
        EXPECT_EQ(TemplateFileName(c.finger).str(), c.name);
    }
    // Written straight to the global, since SetEmployee would cut the number first and the cut
    // made by TemplateFileName would go untested.
    std::strcpy(g_szEmployee, "123456789"); // longer than four: cut to four
    EXPECT_EQ(TemplateFileName(2).str(), "KT1234-02.fpt");
}

// The path handed to the program is a drive-letter path, while stat needs the host path that
// drive.folder() gives for the same folder. The mode is compared whole, so any bit for group or
// others fails the test.
TEST_F(TemplateStoreTest, EnsureTemplateFolderCreatesMissingParentsPrivately) {
    EXPECT_FALSE(FolderExists(kTemplateFolder));
    EnsureTemplateFolder();
    EXPECT_TRUE(FolderExists(kTemplateFolder));
    struct stat st {};
    ASSERT_EQ(::stat(drive.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EnsureTemplateFolder(); // an existing folder is fine
    EXPECT_TRUE(FolderExists(kTemplateFolder));
}

// The closing backslash is optional and the drive letter may be in either case. A path that exists
// but is a file is no folder, and neither is the same path under a drive letter other than C.
TEST_F(TemplateStoreTest, FolderExistsOnlyForFolders) {
    drive.makeFolder();
    drive.write("KT1234-01.fpt", {1});
    EXPECT_TRUE(FolderExists("C:\\POS\\FINGER\\"));
    EXPECT_TRUE(FolderExists("c:\\POS\\FINGER"));
    EXPECT_FALSE(FolderExists("C:\\POS\\FINGER\\KT1234-01.fpt"));
    EXPECT_FALSE(FolderExists("C:\\POS\\NOWHERE\\"));
    EXPECT_FALSE(FolderExists("D:\\POS\\FINGER\\"));
}

TEST_F(TemplateStoreTest, SaveThenLoadRoundTrips) {
    EnsureTemplateFolder();
    // Holds both a 0 and a 0xFF byte, so code that stopped at a zero byte or treated the data as
    // text would not bring it back unchanged.
    std::vector<unsigned char> bytes = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xFF};
    ASSERT_EQ(Save(3, bytes), 1);
    EXPECT_EQ(drive.read("KT1234-03.fpt"), TemplateFile(3, bytes));
    struct stat st {};
    ASSERT_EQ(::stat(drive.file("KT1234-03.fpt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(LoadFingerTemplate(3), 3);
    EXPECT_EQ(Slot(3), bytes);
    EXPECT_EQ(g_TemplateSlots[3].cbSize, bytes.size());
}

// The second template is the shorter one on purpose. Writing over the old bytes without cutting
// the file would leave 108 bytes, 8 of header and 100 of data, where 11 are expected.
TEST_F(TemplateStoreTest, SaveReplacesTheWholeFile) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(2, std::vector<unsigned char>(100, 0xAA)), 1);
    ASSERT_EQ(Save(2, {1, 2, 3}), 1);
    EXPECT_EQ(drive.read("KT1234-02.fpt"), TemplateFile(2, {1, 2, 3}));
    EXPECT_FALSE(drive.exists("KT1234-02.fpt.tmp"));
}

// A template file is a header of 8 bytes, the finger index and the data length, followed by the
// data, so no data leaves just the header. In memory it is pData and not cbSize that tells a
// loaded slot from an unused one; a null pointer here would make a loaded empty template look
// absent.
TEST_F(TemplateStoreTest, EmptyTemplateIsAnEightByteFileAndANonNullSlot) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(4, {}), 1);
    EXPECT_EQ(drive.read("KT1234-04.fpt").size(), 8u);
    EXPECT_EQ(LoadFingerTemplate(4), 4);
    EXPECT_EQ(g_TemplateSlots[4].cbSize, 0u);
    EXPECT_NE(g_TemplateSlots[4].pData, nullptr);
}

// The name says finger 3 but the header says 5, and the header wins: slot 5 is filled, 5 is
// returned and slot 3 stays unused.
TEST_F(TemplateStoreTest, StoredFingerIndexDecidesTheSlot) {
    drive.makeFolder();
    drive.write("KT1234-03.fpt", TemplateFile(5, {1, 2}));
    EXPECT_EQ(LoadTemplateFile("KT1234-03.fpt"), 5);
    EXPECT_EQ(Slot(5), (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(g_TemplateSlots[3].pData, nullptr);

    // Index 0 fills slot 0 but reads as "not loaded" to every caller.
    drive.write("KT1234-01.fpt", TemplateFile(0, {7}));
    // The return value 0 also stands for failure, so only a look at the slot shows that this load
    // did store its data.
    EXPECT_EQ(LoadTemplateFile("KT1234-01.fpt"), 0);
    EXPECT_EQ(Slot(0), (std::vector<unsigned char>{7}));
}

// Slot 5 is filled first, and most of the bad files name finger 5 as well. A loader that cleared
// or overwrote the slot before it had checked the whole file would lose the 42.
TEST_F(TemplateStoreTest, MalformedFilesLoadNothingAndLeaveSlotsAlone) {
    drive.makeFolder();
    drive.write("KT1234-05.fpt", TemplateFile(5, {42}));
    ASSERT_EQ(LoadTemplateFile("KT1234-05.fpt"), 5);

    struct {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"shorter than the header", {5, 0, 0, 0, 1, 0}},
        {"finger above 10", TemplateFile(11, {1})},
        {"negative finger", TemplateFile(-1, {1})},
        {"stated length beyond the file", TemplateFile(5, {1, 2}, 3)},
        {"stated length short of the file", TemplateFile(5, {1, 2, 3}, 2)},
        {"huge stated length", TemplateFile(5, {1}, 0xFFFFFFF0L)},
    };
    // The bad bytes go under another employee's name, which leaves the good file untouched.
    // LoadTemplateFile takes the name as given, so the current employee number plays no part in
    // it.
    for (const auto& c : cases) {
        drive.write("KT9999-05.fpt", c.bytes);
        EXPECT_EQ(LoadTemplateFile("KT9999-05.fpt"), 0) << c.what;
        EXPECT_EQ(Slot(5), (std::vector<unsigned char>{42})) << c.what;
        // The other slots must be unused too: a finger index of 11 or -1 must not end up in some
        // slot within the range.
        for (int k = 0; k < kSlotCount; ++k) {
            if (k != 5) {
                EXPECT_EQ(g_TemplateSlots[k].pData, nullptr) << c.what << " slot " << k;
            }
        }
    }
}

TEST_F(TemplateStoreTest, MissingFileOrFolderLoadsNothing) {
    EXPECT_EQ(LoadFingerTemplate(1), 0); // no folder at all
    drive.makeFolder();
    EXPECT_EQ(LoadFingerTemplate(1), 0);
    // A folder can bear a template's name. Loading it has to give 0 just as for a file that is not
    // there.
    std::filesystem::create_directory(drive.file("KT1234-02.fpt"));
    EXPECT_EQ(LoadFingerTemplate(2), 0);
    for (const TemplateSlot& s : g_TemplateSlots)
        EXPECT_EQ(s.pData, nullptr);
}

// A save does not create the folder. Callers have to run EnsureTemplateFolder first, or they get 0
// and nothing appears on disk.
TEST_F(TemplateStoreTest, SaveWithoutFolderFails) {
    EXPECT_EQ(Save(1, {1, 2, 3}), 0);
    EXPECT_FALSE(std::filesystem::exists(drive.folder()));
}

TEST_F(TemplateStoreTest, FileHeldByAnotherProcessIsStillReadAndReplacedWhole) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(1, {1, 1, 1}), 1);
    // Held as `flock -x` or another reader would hold it: reads do not lock, and a save
    // locks the folder, so neither waits for the holder nor gives up because of it.
    int held = ::open(drive.file("KT1234-01.fpt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // LOCK_NB makes the test fail at once, instead of hanging, if the lock cannot be had.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Opened before the save below, so it stays tied to the file that had the name at that time.
    // The save puts a new file under the name, and this reader must go on seeing the old one.
    CFile reader("C:\\POS\\FINGER\\KT1234-01.fpt", CFile::modeRead | CFile::shareDenyNone);

    EXPECT_EQ(LoadFingerTemplate(1), 1);
    EXPECT_EQ(Slot(1), (std::vector<unsigned char>{1, 1, 1}));
    EXPECT_EQ(Save(1, {2, 2}), 1);
    EXPECT_EQ(drive.read("KT1234-01.fpt"), TemplateFile(1, {2, 2}));
    EXPECT_EQ(LoadFingerTemplate(1), 1);
    EXPECT_EQ(Slot(1), (std::vector<unsigned char>{2, 2}));

    // What the holders opened is the old file, whole.
    unsigned char old[16] = {};
    // The buffer has room for 16 bytes and the old file has 11, 8 of header and 3 of data. A count
    // of exactly 11 thus shows that the old file neither grew nor shrank.
    EXPECT_EQ(reader.Read(old, sizeof old), 11u);
    EXPECT_EQ(std::vector<unsigned char>(old, old + 11), TemplateFile(1, {1, 1, 1}));
    ::close(held);
}

TEST_F(TemplateStoreTest, InterruptedSaveKeepsThePreviousTemplate) {
    EnsureTemplateFolder();
    std::vector<unsigned char> old(64, 0x11);
    ASSERT_EQ(Save(6, old), 1);

    // A file-size limit makes the write fail part-way, as a full disk would.
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process that writes past the limit. With the signal ignored, the
    // write returns an error instead, which is the path under test.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, because a process without privileges could not raise the
    // hard one again. At 1000 bytes the old file of 72 bytes fits, while the new one of 5008 fails
    // part-way.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal handling are back,
    // because the limit holds for the whole process and could also cut off the test's own output
    // to a file.
    int result = Save(6, std::vector<unsigned char>(5000, 0x22));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(drive.read("KT1234-06.fpt"), TemplateFile(6, old));
    EXPECT_FALSE(drive.exists("KT1234-06.fpt.tmp"));

    // A first save that fails leaves no file behind either.
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::sigaction(SIGXFSZ, &ignore, &previous);
    // Finger 7 has no earlier file, so there is nothing to fall back on: after the failure the
    // name must be absent, not stand for a partial template.
    result = Save(7, std::vector<unsigned char>(5000, 0x33));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(drive.exists("KT1234-07.fpt"));
}

TEST_F(TemplateStoreTest, EmployeeNumbersWithSeparatorsNameNoFile) {
    EnsureTemplateFolder();
    // This is the name that an employee number of ".." would give. It is there so that the path
    // with a separator tried further down leads to a real, well-formed file, and its refusal is
    // due to the separator and not to a missing file.
    drive.write("KT  ..-01.fpt", TemplateFile(1, {1}));
    // Each value fits the four places, so none is cut before it reaches the check. Saving and
    // loading give 0, but deletion gives 1: a number that names no file has no file left to
    // remove.
    for (const char* bad : {"../x", "..\\x", "a/b", "\\"}) {
        SetEmployee(bad);
        EXPECT_EQ(Save(1, {1, 2}), 0) << bad;
        EXPECT_EQ(LoadFingerTemplate(1), 0) << bad;
        EXPECT_EQ(DeleteFingerTemplate(1), 1) << bad;
    }
    EXPECT_EQ(LoadTemplateFile("../FINGER/KT  ..-01.fpt"), 0);
    // The planted file is the single entry, so none of the refused saves left a template or a
    // temporary file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive.folder()), {}), 1);
    EXPECT_FALSE(std::filesystem::exists(drive.root + "/POS/x"));
}

// Both employees have a template for finger 1, with different data. The last load was for 5678, so
// slot 1 holds {2}, and deleting the file does not empty it; whoever needs the slot cleared must
// do that separately.
TEST_F(TemplateStoreTest, DeleteRemovesOnlyTheEmployeesFingerAndIsSilentWhenMissing) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(1, {1}), 1);
    SetEmployee("5678");
    ASSERT_EQ(Save(1, {2}), 1);
    ASSERT_EQ(LoadFingerTemplate(1), 1);

    EXPECT_EQ(DeleteFingerTemplate(1), 1);
    EXPECT_FALSE(drive.exists("KT5678-01.fpt"));
    EXPECT_TRUE(drive.exists("KT1234-01.fpt"));
    EXPECT_EQ(Slot(1), (std::vector<unsigned char>{2})); // slots are left alone
    // The file is already gone here. Success means that no such file remains, not that one was
    // removed.
    EXPECT_EQ(DeleteFingerTemplate(1), 1);
}

TEST_F(TemplateStoreTest, ListingIsSortedAndMatchesOnlyTemplateNames) {
    CStringArray list;
    // Listing has to empty the caller's array before it fills it, even when it finds no folder.
    // Otherwise old names would be taken for files that exist.
    list.Add("stale");
    ListTemplateFiles(&list);
    EXPECT_EQ(list.GetSize(), 0); // missing folder: empty list

    drive.makeFolder();
    // Written out of order, so the sorted result does not just echo the order of creation. The
    // last three differ from a template name in the whole pattern, the first letters and the
    // ending.
    for (const char* name : {"KT5678-01.fpt", "KT  12-02.fpt", "KT1234-10.fpt", "KT1234-02.fpt",
                             "notes.txt", "XT1234-01.fpt", "KT1234-01.fpt.tmp"})
        drive.write(name, {0});
    // The listing goes by the pattern of the name alone, so this folder is listed although it can
    // never be loaded. Callers must expect entries that LoadTemplateFile turns down.
    std::filesystem::create_directory(drive.file("KTdir.fpt"));

    // The working directory belongs to the whole process. A listing that changed into the folder
    // and stayed there would break relative paths elsewhere, so it is compared before and after.
    char before[512];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ListTemplateFiles(&list);
    char after[512];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    std::vector<std::string> names;
    for (int i = 0; i < list.GetSize(); ++i)
        names.push_back(list[i].str());
    // A blank sorts before the digits, which puts the padded number 12 ahead of 1234.
    EXPECT_EQ(names, (std::vector<std::string>{"KT  12-02.fpt", "KT1234-02.fpt", "KT1234-10.fpt",
                                               "KT5678-01.fpt", "KTdir.fpt"}));
}

// What a piece of code wrote to standard error.
template <class F> std::string StderrOf(F&& f) {
    // The capture covers the standard error of the whole process and cannot be nested, so f must
    // not call StderrOf itself. Google Test prints failed expectations to standard output, so
    // expectations inside f do not end up in the captured text.
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits count separately:
    // "aa" is found twice in "aaa". An exact count lets tests show that a message came once and
    // not merely that it came.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Any file may stand in the folder (a hard link to anything at all): it is named, and
// nothing read from it is shown as if it meant something.
TEST_F(TemplateStoreTest, AFileThatIsNoTemplateIsNamedWithNothingReadFromIt) {
    drive.makeFolder();
    std::vector<unsigned char> text = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
    // readFromIt is the decimal form of a number in the file's header that must not turn up in the
    // message. The four bytes 'A' to 'D', lowest byte first, make the finger index 0x44434241. It
    // is left empty for the first file, whose index 0 is named in the message.
    struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* says;
        std::string readFromIt;
    } cases[] = {
        {"KT1234-01.fpt", TemplateFile(0, {7}), "its finger index is 0, which names no finger", ""},
        {"KT1234-02.fpt", text, "corrupt: its finger index is not 0 to 10",
         std::to_string(0x44434241u)},
        {"KT1234-04.fpt", TemplateFile(5, {1, 2, 3}, 0x7A7A7A7A),
         "corrupt: the template length it states is not the 3 bytes it holds",
         std::to_string(0x7A7A7A7A)},
    };
    for (const auto& c : cases) {
        drive.write(c.name, c.bytes);
        const std::string errors =
            StderrOf([&] { EXPECT_EQ(LoadTemplateFile(c.name), 0) << c.name; });
        EXPECT_NE(errors.find("tavolund: template " + drive.file(c.name) + " skipped: " + c.says),
                  std::string::npos)
            << errors;
        // An empty string is found in any text, so the check would fail for the first case if it
        // were not skipped.
        if (!c.readFromIt.empty()) {
            EXPECT_EQ(errors.find(c.readFromIt), std::string::npos) << errors;
        }
    }
}

// On a read-only file system even a name that is not there cannot be removed (EROFS):
// only the file that is there and stayed is reported.
TEST_F(TemplateStoreTest, DeletionOnAReadOnlyFileSystemNamesOnlyTheFileThatStayed) {
    drive.makeFolder();
    const std::string folder = drive.folder();
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
    // Written after the mount, so the file lies on the mounted file system and not in the folder
    // underneath it.
    drive.write("KT1234-03.fpt", TemplateFile(3, {1}));
    // Starts as true so that the test fails if the remount does not work and the deletion never
    // runs.
    bool gone = true;
    std::string errors;
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
        errors = StderrOf([&] { gone = DeleteEmployeeTemplates(); });
    ::umount(folder.c_str());
    EXPECT_FALSE(gone);
    EXPECT_NE(errors.find(drive.file("KT1234-03.fpt") + " not deleted"), std::string::npos)
        << errors;
    // The deletion tries other names of this employee as well, and on this file system removing
    // those fails too. They must not be reported, since no such file was there.
    EXPECT_EQ(Count(errors, "not deleted"), 1u) << errors;
}

TEST_F(TemplateStoreTest, WhatIsNotARegularFileIsSkippedWithoutWaitingAndSaidSo) {
    drive.makeFolder();
    // A complete, valid template outside the folder. If the link to it were followed it would
    // load, so a refusal can only come from its being a link.
    std::string outside = drive.root + "/outside.fpt";
    {
        std::ofstream out(outside, std::ios::binary);
        auto bytes = TemplateFile(1, {7, 7, 7});
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Returns a function that makes a link to the given target at the path it later receives. The
    // target is copied into it, because the function runs long after this call has ended.
    auto link = [](std::string to) {
        return [to](const std::string& at) { ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0); };
    };
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* found;
    } cases[] = {
        {"KT0001-01.fpt", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "not a regular file (a FIFO)"},
        {"KT0002-01.fpt", link(outside), "not a regular file (a symbolic link, not followed)"},
        {"KT0003-01.fpt", link("/dev/zero"), "not a regular file (a symbolic link, not followed)"},
        {"KT0004-01.fpt", link(drive.root + "/nowhere"),
         "not a regular file (a symbolic link, not followed)"},
        {"KT0005-01.fpt",
         [](const std::string& at) { ASSERT_TRUE(std::filesystem::create_directory(at)); },
         "not a regular file (a folder)"},
        {"KT0006-01.fpt",
         [sock](const std::string& at) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is an array of fixed size, and strcpy below needs room for the closing
             // zero too, hence less than and not equal. A very long temporary path fails here
             // instead of writing past the array.
             ASSERT_LT(at.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, at.c_str());
             ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         },
         "not a regular file (a socket)"},
    };
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends.
    // That each load returns at all is therefore part of what is tested, along with the kind of
    // file named in the message.
    for (const auto& c : cases) {
        c.make(drive.file(c.name));
        std::string errors = StderrOf([&] { EXPECT_EQ(LoadTemplateFile(c.name), 0) << c.name; });
        EXPECT_NE(errors.find(drive.file(c.name) + " skipped: " + c.found), std::string::npos)
            << c.name << ": " << errors;
        for (const TemplateSlot& slot : g_TemplateSlots)
            EXPECT_EQ(slot.pData, nullptr) << c.name;
    }
    ::close(sock);

    // Verify goes on to the employee's next finger; a save puts a template in place of
    // the FIFO (the rename replaces it) without opening it.
    SetEmployee("0001");
    // Employee 0001 owns the FIFO made by the first case, so finger 1 cannot be read while finger
    // 2 has a proper template.
    drive.write("KT0001-02.fpt", TemplateFile(2, {4, 2}));
    EXPECT_EQ(LoadFingerTemplate(1), 0);
    EXPECT_EQ(LoadFingerTemplate(2), 2);
    EXPECT_EQ(Save(1, {3}), 1);
    EXPECT_EQ(drive.read("KT0001-01.fpt"), TemplateFile(1, {3}));
}

TEST_F(TemplateStoreTest, SaveReplacesALinkAndNeverWritesWhereItPoints) {
    EnsureTemplateFolder();
    std::string nowhere = drive.root + "/created-through-link";
    std::string victim = drive.root + "/victim";
    { std::ofstream(victim) << "keep"; }
    // The target does not exist. Opening this name for writing with creation would follow the link
    // and create a file there. The second link points to a file with content, and the third sits
    // on the temporary name that the save of finger 4 uses.
    ASSERT_EQ(::symlink(nowhere.c_str(), drive.file("KT1234-02.fpt").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), drive.file("KT1234-03.fpt").c_str()), 0);
    ASSERT_EQ(::symlink(nowhere.c_str(), drive.file("KT1234-04.fpt.tmp").c_str()), 0);

    EXPECT_EQ(Save(2, {5}), 1);
    EXPECT_EQ(Save(3, {6}), 1);
    EXPECT_EQ(Save(4, {7}), 1);

    // symlink_status looks at the name itself without following a link, so it would also notice a
    // dangling link. In the loop below it tells a regular file from a link to one.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    for (int f : {2, 3, 4}) {
        std::string name = "KT1234-0" + std::to_string(f) + ".fpt";
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(drive.file(name))))
            << name;
        // The data follows from the saves above: finger 2 holds 5, finger 3 holds 6 and finger 4
        // holds 7, which is the finger plus 3 in each case.
        EXPECT_EQ(drive.read(name), TemplateFile(f, {static_cast<unsigned char>(f + 3)})) << name;
    }
    EXPECT_FALSE(drive.exists("KT1234-04.fpt.tmp"));
    // Removing a link removes the link only.
    ASSERT_EQ(::symlink(victim.c_str(), drive.file("KT1234-05.fpt").c_str()), 0);
    EXPECT_EQ(DeleteFingerTemplate(5), 1);
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(drive.file("KT1234-05.fpt"))));
    EXPECT_TRUE(std::filesystem::exists(victim));
}

// Two lock objects in one process stand in for two programs, so the lock must hold between objects
// and not only between processes. The second attempt gives up after its waiting time and reports
// the cause and the folder, and it must succeed once the first has let go.
TEST_F(TemplateStoreTest, FolderLockExcludesOtherWritersUntilReleased) {
    EnsureTemplateFolder();
    CFolderLock first, second;
    ASSERT_TRUE(first.Lock(kTemplateFolder, 0));
    CFileException error;
    EXPECT_FALSE(second.Lock(kTemplateFolder, 50, &error));
    EXPECT_EQ(error.m_cause, CFileException::lockViolation);
    EXPECT_EQ(error.m_strDetail, "folder " + drive.folder() + " stayed locked by another process");
    // Reading never waits for the lock.
    drive.write("KT1234-01.fpt", TemplateFile(1, {1}));
    EXPECT_EQ(LoadFingerTemplate(1), 1);
    first.Unlock();
    EXPECT_TRUE(second.Lock(kTemplateFolder, 50));
}

// The leftover holds a well-formed template with other data than the save. A save that took it
// over, or a deletion that left it, would show in the bytes or in the file that remains.
TEST_F(TemplateStoreTest, LeftoverTemporaryFilesGoWithTheNextSaveOrDeletion) {
    EnsureTemplateFolder();
    // What an interrupted first save leaves: a complete template in the temporary file.
    drive.write("KT1234-03.fpt.tmp", TemplateFile(3, {9, 9}));
    ASSERT_EQ(Save(3, {1}), 1);
    EXPECT_FALSE(drive.exists("KT1234-03.fpt.tmp"));
    EXPECT_EQ(drive.read("KT1234-03.fpt"), TemplateFile(3, {1}));

    drive.write("KT1234-03.fpt.tmp", TemplateFile(3, {9, 9}));
    EXPECT_EQ(DeleteFingerTemplate(3), 1);
    EXPECT_FALSE(drive.exists("KT1234-03.fpt"));
    EXPECT_FALSE(drive.exists("KT1234-03.fpt.tmp"));

    // An employee's deletion takes every file the program writes for the employee.
    const char* owned[] = {"KT1234-00.fpt", "KT1234-01.fpt", "KT1234-10.fpt", "KT1234-00.fpt.tmp",
                           "KT1234-05.fpt.tmp"};
    // Near misses: the neighbouring number with and without the temporary ending, another
    // extension, and the shorter number 12, whose digits also begin 1234.
    const char* others[] = {"KT1235-01.fpt", "KT1235-01.fpt.tmp", "KT1234-01.txt", "KT  12-01.fpt"};
    for (const char* name : owned)
        drive.write(name, TemplateFile(1, {1}));
    for (const char* name : others)
        drive.write(name, TemplateFile(1, {1}));
    std::string errors = StderrOf([] { EXPECT_TRUE(DeleteEmployeeTemplates()); });
    // Most fingers of the employee have no file, and those absences must not be reported as
    // failures.
    EXPECT_EQ(errors, "");
    for (const char* name : owned)
        EXPECT_FALSE(drive.exists(name)) << name;
    for (const char* name : others)
        EXPECT_TRUE(drive.exists(name)) << name;
}

TEST_F(TemplateStoreTest, DeletionThatLeavesAFileSaysWhich) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(1, {1}), 1);
    std::filesystem::create_directory(drive.file("KT1234-03.fpt")); // cannot be unlinked
    bool gone = true;
    // The folder at finger 3 blocks one removal only. The deletion must still remove finger 1,
    // then return false and name the single entry that stayed.
    std::string errors = StderrOf([&] { gone = DeleteEmployeeTemplates(); });
    EXPECT_FALSE(gone);
    EXPECT_NE(errors.find("employee \"1234\": " + drive.file("KT1234-03.fpt") + " not deleted"),
              std::string::npos)
        << errors;
    EXPECT_EQ(Count(errors, "not deleted"), 1u) << errors;
    EXPECT_FALSE(drive.exists("KT1234-01.fpt"));
}

// Every level from the drive root down to the template folder has to be closed to other users,
// because whoever can write to a parent can swap the folder below it. One level is spoiled per
// case, and then every operation must refuse, leaving the files as they were.
TEST_F(TemplateStoreTest, FolderOthersCouldWriteIsNeitherReadNorWritten) {
    struct Case {
        const char* what;
        std::string folder;
        std::filesystem::perms mode;
        bool otherOwner;
    };
    using std::filesystem::perms;
    std::vector<Case> cases = {
        {"template folder writable by all", drive.folder(), perms::all, false},
        {"template folder writable by its group", drive.folder(),
         perms::owner_all | perms::group_all, false},
        {"POS writable by others", drive.root + "/POS", perms::owner_all | perms::others_write,
         false},
        {"drive root writable by all, sticky", drive.root, perms::all | perms::sticky_bit, false},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0)
        cases.push_back(
            {"template folder of another user", drive.folder(), perms::owner_all, true});

    for (const Case& c : cases) {
        drive.makeFolder();
        // Planted before the folder is opened up or given away. It is a valid template, so the
        // refusal to load it comes from the state of the folder alone.
        drive.write("KT4321-01.fpt", TemplateFile(1, {6, 6})); // planted
        std::filesystem::permissions(c.folder, c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(c.folder.c_str(), 65534, 65534), 0);
        }
        SetEmployee("4321");

        // All operations run inside one capture, because the count below covers them together: the
        // folder is reported by the first that meets it and not again by the others.
        std::string errors = StderrOf([&] {
            EnsureTemplateFolder();
            EXPECT_EQ(LoadFingerTemplate(1), 0) << c.what;
            CStringArray list;
            ListTemplateFiles(&list);
            EXPECT_EQ(list.GetSize(), 0) << c.what;
            EXPECT_EQ(Save(2, {1}), 0) << c.what;
            EXPECT_FALSE(DeleteEmployeeTemplates()) << c.what;
            EXPECT_EQ(LoadTemplateFile("KT4321-01.fpt"), 0) << c.what;
        });
        // The message has to name the level that is at fault, such as the POS folder or the drive
        // root, and not just the template folder beneath it.
        EXPECT_NE(errors.find("folder " + c.folder + " is not used: "), std::string::npos)
            << c.what << ": " << errors;
        // The first two cases spoil the same folder in different ways, and each must bring its own
        // message. Staying silent about a repeated finding must not hide a new one.
        EXPECT_EQ(Count(errors, "tavolund: folder "), 1u) << c.what << ": " << errors;
        EXPECT_NE(errors.find("not saved"), std::string::npos) << c.what << ": " << errors;
        EXPECT_NE(errors.find("not deleted"), std::string::npos) << c.what << ": " << errors;
        EXPECT_TRUE(drive.exists("KT4321-01.fpt")) << c.what;
        EXPECT_FALSE(drive.exists("KT4321-02.fpt")) << c.what;
        for (const TemplateSlot& slot : g_TemplateSlots)
            EXPECT_EQ(slot.pData, nullptr) << c.what;

        if (c.otherOwner) {
            // Owner and mode are put back before the next round, so that each case has a single
            // fault, and so that a later message cannot stem from an earlier case.
            ASSERT_EQ(::chown(c.folder.c_str(), ::geteuid(), ::getegid()), 0);
        }
        std::filesystem::permissions(c.folder, perms::owner_all);
        std::filesystem::remove(drive.file("KT4321-01.fpt"));
    }
    // Made private again, the folder is used.
    SetEmployee("4321");
    EXPECT_EQ(Save(2, {1}), 1);
}

// Unlike a folder that others can write to, a readable file can still be relied on for its
// content, so it is loaded both times. The second count shows that the warning is the only message
// of the two loads.
TEST_F(TemplateStoreTest, TemplateReadableByOthersIsReportedOnceAndStillUsed) {
    drive.makeFolder();
    drive.write("KT1234-01.fpt", TemplateFile(1, {1}));
    std::filesystem::permissions(drive.file("KT1234-01.fpt"), std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::string errors = StderrOf([] {
        EXPECT_EQ(LoadFingerTemplate(1), 1);
        EXPECT_EQ(LoadFingerTemplate(1), 1);
    });
    EXPECT_EQ(Count(errors, drive.file("KT1234-01.fpt") + " can be read by other users"), 1u)
        << errors;
    EXPECT_EQ(Count(errors, "tavolund: "), 1u) << errors;
}

TEST_F(TemplateStoreTest, FileLargerThanAnyTemplateIsSkippedBeforeItIsRead) {
    drive.makeFolder();
    // Consistent files: the stated length is the rest of the file. Sparse, so cheap.
    auto sparse = [&](const std::string& name, std::uint64_t size) {
        drive.write(name, TemplateFile(1, {}, static_cast<long>(size - 8)));
        ASSERT_EQ(::truncate(drive.file(name).c_str(), static_cast<off_t>(size)), 0);
    };
    sparse("KT1234-01.fpt", kMaxTemplateFileSize);
    sparse("KT1234-02.fpt", kMaxTemplateFileSize + 1);
    // States a data length of exactly 2^31, one more than a signed 32-bit number can hold, so a
    // size kept in such a number would turn negative and slip under the limit.
    sparse("KT1234-03.fpt", (std::uint64_t{1} << 31) + 8);

    EXPECT_EQ(LoadFingerTemplate(1), 1); // the largest there can be is read
    EXPECT_EQ(g_TemplateSlots[1].cbSize, kMaxTemplateFileSize - 8);
    // Gives back the large block and empties the slot; the loop below expects every slot to be
    // unused.
    ClearTemplateSlot(1);
    for (int f : {2, 3}) {
        std::string errors = StderrOf([&] { EXPECT_EQ(LoadFingerTemplate(f), 0) << f; });
        EXPECT_NE(errors.find("skipped: "), std::string::npos) << errors;
        EXPECT_NE(errors.find("more than any template has"), std::string::npos) << errors;
        for (const TemplateSlot& slot : g_TemplateSlots)
            EXPECT_EQ(slot.pData, nullptr) << f;
    }
}

TEST_F(TemplateStoreTest, FolderThatCannotBeListedIsReported) {
    std::filesystem::create_directories(drive.root + "/POS");
    // The parent is made private so that the failure comes from the last part of the path, where a
    // file stands, and not from the check on who can write to the folders.
    std::filesystem::permissions(drive.root + "/POS", std::filesystem::perms::owner_all);
    std::ofstream(drive.folder()) << "a file where the folder belongs";
    CStringArray list;
    std::string errors = StderrOf([&] { ListTemplateFiles(&list); });
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_NE(errors.find("templates in " + drive.folder() + "/ not listed: "), std::string::npos)
        << errors;
}

// Ties the size limit of the store to the record writer. If the writer could produce more than
// kMaxTemplateRecordSize, a finger could be enrolled and then be refused on loading, so the round
// trip through a save and a load is tested as well.
TEST_F(TemplateStoreTest, LargestRecordTheEngineCanWriteIsWithinTheBound) {
    // The writer's own limits: 255 views of 255 minutiae each.
    fpcore::Record record;
    record.width = 500;
    record.height = 500;
    for (int v = 0; v < 255; ++v) {
        fpcore::View view;
        view.fingerPosition = 2;
        // Keeps the view number within 0 to 15 over all 255 views: view 16 starts again at 0.
        view.viewNumber = v % 16;
        view.minutiae.resize(255);
        for (int m = 0; m < 255; ++m)
            view.minutiae[static_cast<std::size_t>(m)].x = m;
        record.views.push_back(std::move(view));
    }
    std::vector<unsigned char> bytes = fpcore::writeRecord(record);
    EXPECT_LE(bytes.size(), kMaxTemplateRecordSize);

    EnsureTemplateFolder();
    ASSERT_EQ(Save(2, bytes), 1);
    EXPECT_EQ(LoadFingerTemplate(2), 2);
    EXPECT_EQ(Slot(2), bytes);
}

// Saves killed at any moment, first saves and re-saves: the template is then missing
// (only when no save of it had completed), or whole, old or new; never empty or torn.
// What the kill left (a temporary file) goes with the next save or deletion.
TEST_F(TemplateStoreTest, KillDuringSaveLeavesNoTornLostOrLeftoverFile) {
    EnsureTemplateFolder();
    // The two differ in length and in fill byte, giving files of 6008 and 908 bytes. A cut file or
    // a mixture of both matches neither.
    const std::vector<unsigned char> a(6000, 0xA1), b(900, 0xB2);
    // The fixed seed repeats the same delays on every run. The point at which the child is hit
    // still varies with the machine, which is why the two counters are recorded and not asserted.
    std::mt19937 random(2024);
    int interruptedFirstSaves = 0, leftTemporary = 0;
    for (int i = 0; i < 24; ++i) {
        // Rounds 0 to 9 use fingers 1 to 10, then the fingers come round again, so later rounds
        // also work on names that earlier ones saved or deleted.
        const int finger = 1 + i % 10;
        const std::string name = TemplateFileName(finger).str();
        bool firstSave = i % 2 == 0;
        if (firstSave)
            DeleteFingerTemplate(finger);
        else
            ASSERT_EQ(Save(finger, a), 1);

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop and so never returns into the test framework, where it
        // would run the remaining tests a second time. It saves b first, then a and b in turn,
        // until it is killed.
        if (child == 0) {
            for (int n = 0;; ++n)
                Save(finger, n % 2 ? a : b);
        }
        ::usleep(static_cast<useconds_t>(random() % 15000));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it has really ended, and with it any lock it held,
        // before the folder is looked at and the next save begins.
        int status = 0;
        ::waitpid(child, &status, 0);

        leftTemporary += drive.exists(name + ".tmp");
        if (drive.exists(name)) {
            auto bytes = drive.read(name);
            EXPECT_TRUE(bytes == TemplateFile(finger, a) || bytes == TemplateFile(finger, b))
                << "round " << i << ": " << bytes.size() << " bytes";
        } else {
            // A missing file is acceptable only if the round began without one. In the other
            // rounds a complete save of a came first, so one whole version must have survived.
            EXPECT_TRUE(firstSave) << "round " << i << ": the template was lost";
            ++interruptedFirstSaves;
        }
        // Combined with the odd and even rounds above, this covers all four pairs of first save or
        // re-save with clean-up by save or by deletion, six times each in 24 rounds.
        if (i % 4 < 2) {
            ASSERT_EQ(Save(finger, {42}), 1);
            EXPECT_EQ(drive.read(name), TemplateFile(finger, {42})) << "round " << i;
        } else {
            EXPECT_EQ(DeleteFingerTemplate(finger), 1);
            EXPECT_FALSE(drive.exists(name)) << "round " << i;
        }
        EXPECT_FALSE(drive.exists(name + ".tmp")) << "round " << i;
    }
    // Whatever the timing, nothing but templates ever stays in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(drive.folder()))
        EXPECT_EQ(entry.path().extension(), ".fpt") << entry.path();
    RecordProperty("interrupted_first_saves", interruptedFirstSaves);
    RecordProperty("killed_with_temporary_file", leftTemporary);
}

} // namespace

namespace {

// The names a search counts: the program's own, and the conflict copies Syncthing makes of
// them; never one whose "number" the program could not have written.
TEST(TemplateNameTest, OnlyNamesTheProgramOrASyncEngineMakesAreTemplates) {
    // The employee field is compared with its padding, so the parsed number keeps the blanks: "KT
    // 12-10.fpt" gives "  12". The rejected names each break one rule, for instance a date of
    // seven digits, small letters in the last part of the conflict mark, or two conflict marks in
    // a row.
    struct {
        const char* name;
        bool counts;
        const char* employee;
        int finger;
        bool conflict;
    } cases[] = {
        {"KT1234-02.fpt", true, "1234", 2, false},
        {"KT  12-10.fpt", true, "  12", 10, false},
        {"KT0042-00.fpt", true, "0042", 0, false},
        {"KT1234-02.sync-conflict-20270103-101500-ABCDEF1.fpt", true, "1234", 2, true},
        {"KT   7-01.sync-conflict-20270103-101500-Z2.fpt", true, "   7", 1, true},
        {"KT-001-02.fpt", false, "", 0, false},
        {"KTabcd-02.fpt", false, "", 0, false},
        {"KT0000-02.fpt", false, "", 0, false}, // no employee 0
        {"KT    -02.fpt", false, "", 0, false},
        {"KT+7  -02.fpt", false, "", 0, false},
        {"KT 1 2-02.fpt", false, "", 0, false},
        {"KT12  -02.fpt", false, "", 0, false}, // blanks pad on the left only
        {"KT1234-11.fpt", false, "", 0, false},
        {"KT1234-2.fpt", false, "", 0, false},
        {"KT1234-002.fpt", false, "", 0, false},
        {"kt1234-02.fpt", false, "", 0, false}, // another file than the one Delete removes
        {"KT1234-02.FPT", false, "", 0, false},
        {"KTdir.fpt", false, "", 0, false},
        {"KT1234-02.sync-conflict-2027013-101500-ABCDEF1.fpt", false, "", 0, false},
        {"KT1234-02.sync-conflict-20270103-101500-abcdef1.fpt", false, "", 0, false},
        {"KT1234-02.sync-conflict-20270103-101500-.fpt", false, "", 0, false},
        {"KT1234-02.copy.fpt", false, "", 0, false},
        {"KT1234-02.sync-conflict-20270103-101500-ABC.sync-conflict-20270103-101501-DEF.fpt", false,
         "", 0, false},
    };
    for (const auto& c : cases) {
        auto parts = ParseTemplateFileName(c.name);
        ASSERT_EQ(parts.has_value(), c.counts) << c.name;
        // A rejected name has no parts, and reading from the empty optional would be undefined.
        if (!parts)
            continue;
        EXPECT_EQ(parts->employee, c.employee) << c.name;
        EXPECT_EQ(parts->finger, c.finger) << c.name;
        EXPECT_EQ(parts->conflictCopy, c.conflict) << c.name;
    }
}

TEST_F(TemplateStoreTest, NameNoEmployeeNumberMakesIsSaidOnce) {
    const char* bad[] = {"KT-001-02.fpt", "KTabcd-02.fpt", "KT0000-02.fpt", "kt1234-02.fpt"};
    // Three rounds stand for repeated searches over the same folder. A stray file must be named on
    // the first one and then kept quiet about, or every search would repeat the message.
    std::string errors = StderrOf([&] {
        for (int round = 0; round < 3; ++round) {
            for (const char* name : bad)
                EXPECT_FALSE(IsTemplateName(name)) << name;
            EXPECT_TRUE(IsTemplateName("KT1234-02.sync-conflict-20270103-101500-ABCDEF1.fpt"));
        }
    });
    for (const char* name : bad)
        EXPECT_EQ(Count(errors, drive.file(name) + " skipped: its name is not"), 1u) << errors;
    // One line for each bad name and no more, which also shows that the valid conflict copy
    // brought no message.
    EXPECT_EQ(Count(errors, "\n"), std::size(bad)) << errors;
}

TEST_F(TemplateStoreTest, ConflictCopiesGoWithTheEmployeeAndTheFinger) {
    EnsureTemplateFolder();
    const char* mine[] = {"KT1234-02.sync-conflict-20270103-101500-ABCDEF1.fpt",
                          "KT1234-02.sync-conflict-20270103-101501-QWERTY2.fpt",
                          "KT1234-07.sync-conflict-20270104-090000-ABCDEF1.fpt"};
    // The last of the conflict copies belongs to number 123, which is padded with a blank and
    // whose digits begin the number 1234. It must survive, so the number is matched over all four
    // places.
    const char* others[] = {"KT1235-02.sync-conflict-20270103-101500-ABCDEF1.fpt",
                            "KT 123-02.sync-conflict-20270103-101500-ABCDEF1.fpt", "KT1235-02.fpt"};
    for (const char* name : mine)
        drive.write(name, TemplateFile(2, {7, 7}));
    for (const char* name : others)
        drive.write(name, TemplateFile(2, {8}));
    ASSERT_EQ(Save(7, {5, 5, 5}), 1);

    // The enrollment dialog's removal of finger 2 takes finger 2's copies only.
    EXPECT_EQ(DeleteFingerTemplate(2), 1);
    EXPECT_FALSE(drive.exists(mine[0]));
    EXPECT_FALSE(drive.exists(mine[1]));
    EXPECT_TRUE(drive.exists(mine[2]));

    // Puts back one copy of finger 2, so the deletion of the whole employee meets copies of two
    // different fingers along with the ordinary file of finger 7.
    drive.write(mine[0], TemplateFile(2, {7, 7}));
    std::vector<std::vector<std::uint8_t>> removed;
    std::string errors = StderrOf([&] { EXPECT_TRUE(DeleteEmployeeTemplates(&removed)); });
    EXPECT_EQ(errors, "");
    for (const char* name : mine)
        EXPECT_FALSE(drive.exists(name)) << name;
    EXPECT_FALSE(drive.exists("KT1234-07.fpt"));
    for (const char* name : others)
        EXPECT_TRUE(drive.exists(name)) << name;
    // What the comparison library is told to forget: every template that went.
    std::sort(removed.begin(), removed.end());
    // The list holds the data without the 8-byte header. The two equal entries come from the
    // restored copy of finger 2 and the copy for finger 7, so duplicates are kept. It is sorted
    // first, so the test does not depend on the order of deletion.
    EXPECT_EQ(removed, (std::vector<std::vector<std::uint8_t>>{{5, 5, 5}, {7, 7}, {7, 7}}));
}

// A synchronisation engine (or another till's save) replaces a file by renaming a new one
// over it, or deletes and writes it again, while a search reads: every load sees one
// version whole, or nothing.
TEST_F(TemplateStoreTest, FileReplacedDuringASearchIsReadWholeOrSkipped) {
    EnsureTemplateFolder();
    const std::vector<unsigned char> a(3000, 0xA1), b(5000, 0xB2);
    const std::string path = drive.file("KT1234-04.fpt");
    drive.write("KT1234-04.fpt", TemplateFile(4, a));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Every third round removes the file before the rename, which opens a moment with no file
        // at all; in the other rounds the rename swaps one whole version for the next. The new
        // content is always completed under the temporary name first.
        for (int round = 0; !stop; ++round) {
            const std::string temp = drive.file(".syncthing.KT1234-04.fpt.tmp");
            drive.write(".syncthing.KT1234-04.fpt.tmp", TemplateFile(4, round % 2 ? a : b));
            if (round % 3 == 0)
                std::filesystem::remove(path);
            std::filesystem::rename(temp, path);
        }
    });
    int whole = 0, skipped = 0;
    std::string errors = StderrOf([&] {
        for (int i = 0; i < 3000; ++i) {
            // Without clearing, the data of an earlier load would still be in the slot and a
            // failed load could not be told from a good one.
            ClearTemplateSlot(4);
            if (LoadTemplateFile("KT1234-04.fpt") == 4) {
                EXPECT_TRUE(Slot(4) == a || Slot(4) == b);
                ++whole;
            } else {
                EXPECT_EQ(g_TemplateSlots[4].pData, nullptr);
                ++skipped;
            }
        }
    });
    // The writer runs until this flag is set, so it must be set before the join. The checks above
    // are expectations that carry on after a failure; one that left the test early would destroy a
    // thread still running, which ends the whole program.
    stop = true;
    writer.join();
    // At least one load must have succeeded, or the comparison in the loop would have checked
    // nothing. How many were skipped depends on timing and is only recorded.
    EXPECT_GT(whole, 0);
    EXPECT_EQ(errors, ""); // a file that went is simply not there: nothing to say
    RecordProperty("skipped", skipped);
}

} // namespace
