// Files and folder listings on drive C:: sharing between openers, the failures an opener
// gets and what it is told, paths that name no file of the drive, and listing order.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CFile.h"
#include "CFileFind.h"
#include "TempDrive.h"

namespace {

const char kFolder[] = "C:\\POS\\FINGER\\";

std::string InFolder(const std::string& name) {
    return std::string(kFolder) + name;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        drive.makeFolder();
        drive.write("T.fpt", {1, 2, 3, 4});
    }
    TempDrive drive;
};

TEST_F(Files, SharingDecidesWhoMayOpenASecondTime) {
    constexpr UINT R = CFile::modeRead;
    struct {
        UINT first, second;
        bool secondOpens;
    } cases[] = {
        // Locks are advisory: an opener that shares everything takes none and is let in.
        {R | CFile::shareExclusive, R | CFile::shareDenyNone, true},
        {R | CFile::shareDenyRead, R | CFile::shareDenyNone, true},
        {R | CFile::shareExclusive, R | CFile::shareDenyWrite, false},
        {R | CFile::shareDenyRead, R | CFile::shareDenyWrite, false},
        {R | CFile::shareExclusive, R | CFile::shareExclusive, false},
        {R | CFile::shareDenyWrite, R | CFile::shareDenyWrite, true},
        {R | CFile::shareDenyWrite, R | CFile::shareExclusive, false},
        {R | CFile::shareDenyWrite, R | CFile::shareDenyNone, true},
        {R | CFile::shareDenyNone, R | CFile::shareExclusive, true},
        {R | CFile::shareDenyNone, R | CFile::shareDenyNone, true},
    };
    const std::string path = InFolder("T.fpt");
    for (const auto& c : cases) {
        CFile first;
        ASSERT_TRUE(first.Open(path.c_str(), c.first));
        CFile second;
        CFileException error;
        EXPECT_EQ(second.Open(path.c_str(), c.second, &error) != FALSE, c.secondOpens)
            << std::hex << c.first << " then " << c.second;
        if (!c.secondOpens) {
            EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
            EXPECT_FALSE(second.IsOpen());
            // Once the first lets go, the second gets in.
            first.Close();
            EXPECT_TRUE(second.Open(path.c_str(), c.second, &error));
        }
    }
}

TEST_F(Files, CreatingAFileSomeoneHoldsNeitherOpensNorEmptiesIt) {
    const std::string path = InFolder("T.fpt");
    CFile holder(path.c_str(), CFile::modeRead | CFile::shareDenyWrite);
    CFileException error;
    CFile writer;
    EXPECT_FALSE(writer.Open(path.c_str(),
                             CFile::modeWrite | CFile::modeCreate | CFile::shareExclusive, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(drive.read("T.fpt"), (std::vector<unsigned char>{1, 2, 3, 4}));
}

TEST_F(Files, FailuresSayWhatIsWrong) {
    std::filesystem::create_directory(drive.file("Sub"));
    ASSERT_EQ(::mkfifo(drive.file("Pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(drive.file("T.fpt"), drive.file("Link"));
    struct {
        const char* name;
        UINT flags;
        int cause;
        const char* detail; // part of what the message says
    } cases[] = {
        {"Missing.fpt", CFile::modeRead, CFileException::fileNotFound, "No such file"},
        {"Sub", CFile::modeRead, CFileException::accessDenied, "not a regular file (a folder)"},
        // Neither a reader nor a writer waits for the other end of a FIFO.
        {"Pipe", CFile::modeRead, CFileException::accessDenied, "not a regular file (a FIFO)"},
        {"Pipe", CFile::modeWrite, CFileException::accessDenied, "not a regular file (a FIFO)"},
        {"Link", CFile::modeRead, CFileException::accessDenied, "a symbolic link, not followed"},
        {"Missing\\Deeper.fpt", CFile::modeRead, CFileException::fileNotFound, ""},
    };
    for (const auto& c : cases) {
        const std::string path = InFolder(c.name);
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(path.c_str(), c.flags, &error)) << c.name;
        EXPECT_EQ(error.m_cause, c.cause) << c.name;
        EXPECT_EQ(error.m_strFileName, path.c_str()) << c.name;
        char message[128];
        EXPECT_TRUE(error.GetErrorMessage(message, sizeof message));
        EXPECT_NE(std::strstr(message, c.detail), nullptr) << c.name << ": " << message;
        // The constructor throws the same.
        try {
            CFile thrown(path.c_str(), c.flags);
            ADD_FAILURE() << c.name << " opened";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, c.cause) << c.name;
        }
    }
    // A message is cut to the buffer, and always terminated.
    CFileException error(CFileException::fileNotFound, ENOENT);
    char small[5];
    EXPECT_TRUE(error.GetErrorMessage(small, sizeof small));
    EXPECT_EQ(std::strlen(small), 4u);
    EXPECT_FALSE(error.GetErrorMessage(small, 0));
}

TEST_F(Files, ClosedFilesRefuseWorkAndWritesReachTheDisk) {
    CFile file;
    char buffer[4];
    EXPECT_THROW(file.Read(buffer, 4), CFileException);
    EXPECT_THROW(file.Write(buffer, 4), CFileException);
    EXPECT_THROW(file.GetLength(), CFileException);

    const std::string path = InFolder("New.fpt");
    {
        CFile out(path.c_str(), CFile::modeWrite | CFile::modeCreate | CFile::shareExclusive);
        out.Write("abcdef", 6);
        out.Flush();
        EXPECT_EQ(out.GetLength(), 6u);
    }
    // Private: a template is biometric data.
    struct stat st {};
    ASSERT_EQ(::stat(drive.file("New.fpt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CFile in(path.c_str(), CFile::modeRead | CFile::shareDenyWrite);
    EXPECT_EQ(in.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(in.Read(buffer, 4), 2u); // fewer at the end
    in.Close();
    EXPECT_THROW(in.Read(buffer, 1), CFileException);
}

// What a reader of many files asks instead of a second system call: the file as it was
// opened, whatever happens to it afterwards, and nothing once it is closed.
TEST_F(Files, OpenedStatusIsTheFileAsOpened) {
    ASSERT_EQ(::chmod(drive.file("T.fpt").c_str(), 0640), 0);
    CFile file(InFolder("T.fpt").c_str(), CFile::modeRead | CFile::shareDenyNone);
    CFileStatus opened, now;
    ASSERT_TRUE(file.GetOpenedStatus(opened));
    ASSERT_TRUE(file.GetStatus(now));
    EXPECT_EQ(opened.m_size, 4);
    EXPECT_EQ(opened.m_nHostMode, 0640u);
    EXPECT_EQ(opened.m_mtime, now.m_mtime);
    EXPECT_EQ(opened.m_attribute, 0);
    EXPECT_STREQ(opened.m_szFullName, InFolder("T.fpt").c_str());

    drive.write("T.fpt", {1, 2, 3, 4, 5, 6}); // rewritten in place while held
    ASSERT_TRUE(file.GetStatus(now));
    EXPECT_EQ(now.m_size, 6);
    ASSERT_TRUE(file.GetOpenedStatus(opened));
    EXPECT_EQ(opened.m_size, 4);
    file.Close();
    EXPECT_FALSE(file.GetOpenedStatus(opened));
}

TEST_F(Files, PathsOutsideTheDriveNameNoFileAndCreateNothing) {
    const char* paths[] = {
        "D:\\POS\\FINGER\\T.fpt",         // another drive
        "POS\\FINGER\\T.fpt",             // relative
        "C:POS\\FINGER\\T.fpt",           // relative to the drive's current folder
        "C:\\POS\\FINGER\\..\\..\\x.fpt", // climbs out
        "C:\\POS\\FINGER\\..\\FINGER\\T.fpt",
        "",
        "C:\\", // the drive itself is no file
    };
    const auto before = std::filesystem::directory_iterator(drive.root);
    std::size_t entriesBefore = std::distance(before, std::filesystem::directory_iterator());
    for (const char* path : paths) {
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(path, CFile::modeWrite | CFile::modeCreate, &error)) << path;
        EXPECT_EQ(error.m_cause, CFileException::badPath) << path;
        EXPECT_THROW(CFile::Remove(path), CFileException) << path;
        CFileStatus status;
        if (std::string(path) != "C:\\") {
            EXPECT_FALSE(CFile::GetStatus(path, status)) << path;
        }
    }
    EXPECT_THROW(CFile(nullptr, CFile::modeRead), CFileException);
    std::size_t entriesAfter = std::distance(std::filesystem::directory_iterator(drive.root),
                                             std::filesystem::directory_iterator());
    EXPECT_EQ(entriesAfter, entriesBefore);
    EXPECT_TRUE(drive.exists("T.fpt"));
}

TEST_F(Files, FolderOthersCouldWriteIsNotUsed) {
    std::filesystem::permissions(drive.folder(), std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(InFolder("T.fpt").c_str(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
    EXPECT_FALSE(error.m_strDetail.empty());
    CFileFind find;
    EXPECT_FALSE(find.FindFile(InFolder("*.fpt").c_str()));
    EXPECT_EQ(errno, EPERM);
}

TEST_F(Files, ListingIsInByteOrderWhateverTheFolderSays) {
    for (const char* name : {"b.fpt", "a10.fpt", "Z.fpt", "a2.fpt", "_x.fpt", "B.FPT", "c.txt"})
        drive.write(name, {0});
    std::filesystem::create_directory(drive.file("dir.fpt"));
    // A link to a folder lists as a folder, as the folder it leads to.
    std::filesystem::create_directory_symlink(drive.file("dir.fpt"), drive.file("link.fpt"));
    std::filesystem::remove(drive.file("T.fpt"));

    CFileFind find;
    ASSERT_TRUE(find.FindFile(InFolder("*.fpt").c_str()));
    std::vector<std::string> names;
    std::vector<std::string> folders;
    BOOL more = TRUE;
    while (more) {
        more = find.FindNextFile();
        names.push_back(find.GetFileName().str());
        if (find.IsDirectory())
            folders.push_back(find.GetFileName().str());
    }
    // Wildcards match without regard to case; names come in ascending byte order.
    EXPECT_EQ(names, (std::vector<std::string>{"B.FPT", "Z.fpt", "_x.fpt", "a10.fpt", "a2.fpt",
                                               "b.fpt", "dir.fpt", "link.fpt"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"dir.fpt", "link.fpt"}));
    EXPECT_FALSE(find.FindNextFile());

    struct {
        std::string pattern;
        int error;
    } empty[] = {
        {InFolder("*.bmp"), ENOENT},         // nothing matches
        {"C:\\POS\\MISSING\\*.fpt", ENOENT}, // no such folder
        {"*.fpt", ENOENT},                   // no folder at all
        {"D:\\POS\\FINGER\\*.fpt", ENOENT},  // not on the drive
    };
    for (const auto& e : empty) {
        errno = 0;
        EXPECT_FALSE(find.FindFile(e.pattern.c_str())) << e.pattern;
        EXPECT_EQ(errno, e.error) << e.pattern;
        EXPECT_EQ(find.GetFileName(), "") << e.pattern;
    }
}

} // namespace
