// The template files on disk and the finger slots in memory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include "CFile.h"
#include "TempDrive.h"
#include "TemplateStore.h"

namespace {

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
    static void SetEmployee(const char* e) {
        std::strncpy(g_szEmployee, e, 4);
        g_szEmployee[4] = '\0';
    }
    static int Save(int finger, std::vector<unsigned char> bytes) {
        FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        return SaveTemplate(finger, &blob);
    }
    static std::vector<unsigned char> Slot(int k) {
        const TemplateSlot& s = g_TemplateSlots[k];
        return s.pData ? std::vector<unsigned char>(s.pData, s.pData + s.cbSize)
                       : std::vector<unsigned char>();
    }

    TempDrive drive;
};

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
    std::strcpy(g_szEmployee, "123456789"); // longer than four: cut to four
    EXPECT_EQ(TemplateFileName(2).str(), "KT1234-02.fpt");
}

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

TEST_F(TemplateStoreTest, SaveReplacesTheWholeFile) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(2, std::vector<unsigned char>(100, 0xAA)), 1);
    ASSERT_EQ(Save(2, {1, 2, 3}), 1);
    EXPECT_EQ(drive.read("KT1234-02.fpt"), TemplateFile(2, {1, 2, 3}));
    EXPECT_FALSE(drive.exists("KT1234-02.fpt.tmp"));
}

TEST_F(TemplateStoreTest, EmptyTemplateIsAnEightByteFileAndANonNullSlot) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(4, {}), 1);
    EXPECT_EQ(drive.read("KT1234-04.fpt").size(), 8u);
    EXPECT_EQ(LoadFingerTemplate(4), 4);
    EXPECT_EQ(g_TemplateSlots[4].cbSize, 0u);
    EXPECT_NE(g_TemplateSlots[4].pData, nullptr);
}

TEST_F(TemplateStoreTest, StoredFingerIndexDecidesTheSlot) {
    drive.makeFolder();
    drive.write("KT1234-03.fpt", TemplateFile(5, {1, 2}));
    EXPECT_EQ(LoadTemplateFile("KT1234-03.fpt"), 5);
    EXPECT_EQ(Slot(5), (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(g_TemplateSlots[3].pData, nullptr);

    // Index 0 fills slot 0 but reads as "not loaded" to every caller.
    drive.write("KT1234-01.fpt", TemplateFile(0, {7}));
    EXPECT_EQ(LoadTemplateFile("KT1234-01.fpt"), 0);
    EXPECT_EQ(Slot(0), (std::vector<unsigned char>{7}));
}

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
    for (const auto& c : cases) {
        drive.write("KT9999-05.fpt", c.bytes);
        EXPECT_EQ(LoadTemplateFile("KT9999-05.fpt"), 0) << c.what;
        EXPECT_EQ(Slot(5), (std::vector<unsigned char>{42})) << c.what;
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
    std::filesystem::create_directory(drive.file("KT1234-02.fpt"));
    EXPECT_EQ(LoadFingerTemplate(2), 0);
    for (const TemplateSlot& s : g_TemplateSlots)
        EXPECT_EQ(s.pData, nullptr);
}

TEST_F(TemplateStoreTest, SaveWithoutFolderFails) {
    EXPECT_EQ(Save(1, {1, 2, 3}), 0);
    EXPECT_FALSE(std::filesystem::exists(drive.folder()));
}

TEST_F(TemplateStoreTest, FileHeldByAnotherOpenerIsNeitherReadNorWritten) {
    EnsureTemplateFolder();
    ASSERT_EQ(Save(1, {1, 1, 1}), 1);
    {
        CFile holder("C:\\POS\\FINGER\\KT1234-01.fpt", CFile::modeRead | CFile::shareExclusive);
        EXPECT_EQ(Save(1, {2, 2}), 0);
        EXPECT_EQ(LoadFingerTemplate(1), 0);
        EXPECT_EQ(g_TemplateSlots[1].pData, nullptr);
        CFile second;
        EXPECT_FALSE(
            second.Open("C:\\POS\\FINGER\\KT1234-01.fpt", CFile::modeRead | CFile::shareExclusive));
    }
    EXPECT_EQ(drive.read("KT1234-01.fpt"), TemplateFile(1, {1, 1, 1}));
    EXPECT_EQ(LoadFingerTemplate(1), 1);
}

TEST_F(TemplateStoreTest, InterruptedSaveKeepsThePreviousTemplate) {
    EnsureTemplateFolder();
    std::vector<unsigned char> old(64, 0x11);
    ASSERT_EQ(Save(6, old), 1);

    // A file-size limit makes the write fail part-way, as a full disk would.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = Save(6, std::vector<unsigned char>(5000, 0x22));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(drive.read("KT1234-06.fpt"), TemplateFile(6, old));
    EXPECT_FALSE(drive.exists("KT1234-06.fpt.tmp"));

    // A first save that fails leaves no file behind either.
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::sigaction(SIGXFSZ, &ignore, &previous);
    result = Save(7, std::vector<unsigned char>(5000, 0x33));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(drive.exists("KT1234-07.fpt"));
}

TEST_F(TemplateStoreTest, EmployeeNumbersWithSeparatorsNameNoFile) {
    EnsureTemplateFolder();
    drive.write("KT  ..-01.fpt", TemplateFile(1, {1}));
    for (const char* bad : {"../x", "..\\x", "a/b", "\\"}) {
        SetEmployee(bad);
        EXPECT_EQ(Save(1, {1, 2}), 0) << bad;
        EXPECT_EQ(LoadFingerTemplate(1), 0) << bad;
        EXPECT_EQ(DeleteFingerTemplate(1), 1) << bad;
    }
    EXPECT_EQ(LoadTemplateFile("../FINGER/KT  ..-01.fpt"), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive.folder()), {}), 1);
    EXPECT_FALSE(std::filesystem::exists(drive.root + "/POS/x"));
}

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
    EXPECT_EQ(DeleteFingerTemplate(1), 1);
}

TEST_F(TemplateStoreTest, ListingIsSortedAndMatchesOnlyTemplateNames) {
    CStringArray list;
    list.Add("stale");
    ListTemplateFiles(&list);
    EXPECT_EQ(list.GetSize(), 0); // missing folder: empty list

    drive.makeFolder();
    for (const char* name : {"KT5678-01.fpt", "KT  12-02.fpt", "KT1234-10.fpt", "KT1234-02.fpt",
                             "notes.txt", "XT1234-01.fpt", "KT1234-01.fpt.tmp"})
        drive.write(name, {0});
    std::filesystem::create_directory(drive.file("KTdir.fpt"));

    char before[512];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ListTemplateFiles(&list);
    char after[512];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    std::vector<std::string> names;
    for (int i = 0; i < list.GetSize(); ++i)
        names.push_back(list[i].str());
    EXPECT_EQ(names, (std::vector<std::string>{"KT  12-02.fpt", "KT1234-02.fpt", "KT1234-10.fpt",
                                               "KT5678-01.fpt", "KTdir.fpt"}));
}

} // namespace
