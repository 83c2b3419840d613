// Where drive C: lives on the host and which of its folders the program may use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DriveFolder.h"
#include "TempDrive.h"
#include "WindowsPath.h"

namespace {

// Sets or unsets the variables that place the drive, and puts them back afterwards.
class Environment {
public:
    Environment() {
        for (const char* name : kNames)
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
    }
    ~Environment() {
        for (const char* name : kNames)
            ::unsetenv(name);
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void Set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    static constexpr const char* kNames[] = {"TAVOLUND_DRIVE_C", "XDG_DATA_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> m_saved;
};

std::string HomeOfUser() {
    passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(DriveRoot, FollowsTheVariablesAndNeverFallsBackToASharedFolder) {
    Environment restore;
    const std::string userHome = HomeOfUser();
    ASSERT_FALSE(userHome.empty());
    struct {
        const char* drive;
        const char* xdg;
        const char* home;
        std::string root;
    } cases[] = {
        {"/srv/pos/c", "/x", "/h", "/srv/pos/c"},
        {nullptr, "/x/data", "/h", "/x/data/tavolund/drive_c"},
        {"", "/x/data", "/h", "/x/data/tavolund/drive_c"},
        {nullptr, nullptr, "/h", "/h/.local/share/tavolund/drive_c"},
        // A relative XDG_DATA_HOME is invalid and ignored.
        {nullptr, "relative/data", "/h", "/h/.local/share/tavolund/drive_c"},
        // Without HOME, the home folder in the user database, not /tmp.
        {nullptr, nullptr, nullptr, userHome + "/.local/share/tavolund/drive_c"},
        {nullptr, "", "", userHome + "/.local/share/tavolund/drive_c"},
    };
    for (const auto& c : cases) {
        Environment::Set("TAVOLUND_DRIVE_C", c.drive);
        Environment::Set("XDG_DATA_HOME", c.xdg);
        Environment::Set("HOME", c.home);
        EXPECT_EQ(DriveRoot(), c.root) << (c.drive ? c.drive : "-") << " " << (c.xdg ? c.xdg : "-")
                                       << " " << (c.home ? c.home : "-");
    }
}

TEST(DrivePath, SplitsPathsOnDriveCAndRefusesTheRest) {
    using Parts = std::vector<std::string>;
    struct {
        const char* path;
        std::optional<Parts> parts;
    } cases[] = {
        {"C:\\POS\\FINGER\\KT1234-01.fpt", Parts{"POS", "FINGER", "KT1234-01.fpt"}},
        {"c:/POS//./FINGER/", Parts{"POS", "FINGER"}},
        {"C:\\", Parts{}},
        {"C:\\POS\\..\\etc", std::nullopt},
        {"C:\\POS\\..", std::nullopt},
        {"D:\\POS\\FINGER\\", std::nullopt},
        {"POS\\FINGER\\", std::nullopt},
        {"C:POS", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDrivePath(c.path), c.parts) << c.path;

    TempDrive drive;
    EXPECT_EQ(MapWindowsPath("C:\\POS\\FINGER\\"), drive.root + "/POS/FINGER/");
    EXPECT_EQ(MapWindowsPath("C:\\POS\\VELMAR.BMP"), drive.root + "/POS/VELMAR.BMP");
    EXPECT_EQ(MapWindowsPath("C:\\POS\\..\\..\\etc\\shadow"), std::nullopt);
}

TEST(DriveFolder, OpensOnlyPrivateFoldersAndNeverWaits) {
    TempDrive drive;
    drive.makeFolder();
    {
        DriveFolder folder({"POS", "FINGER"});
        EXPECT_TRUE(folder.IsOpen());
        EXPECT_EQ(folder.HostPath(), drive.folder());
    }
    {
        DriveFolder missing({"POS", "NOWHERE"});
        EXPECT_FALSE(missing.IsOpen());
        EXPECT_FALSE(missing.Refused());
        EXPECT_EQ(missing.Error(), ENOENT);
    }
    // A FIFO where a folder is expected: not waited for.
    ASSERT_EQ(::mkfifo((drive.root + "/POS/PIPE").c_str(), 0600), 0);
    {
        DriveFolder fifo({"POS", "PIPE"});
        EXPECT_FALSE(fifo.IsOpen());
        EXPECT_EQ(fifo.Error(), ENOTDIR);
    }
    // A link to a private folder elsewhere is followed: the folder reached is checked.
    std::string elsewhere = drive.root + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (drive.root + "/POS/LINKED").c_str()), 0);
    EXPECT_TRUE(DriveFolder({"POS", "LINKED"}).IsOpen());
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
    testing::internal::CaptureStderr();
    DriveFolder shared({"POS", "LINKED"});
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shared.IsOpen());
    EXPECT_TRUE(shared.Refused());
    EXPECT_EQ(shared.Error(), EPERM);
    EXPECT_NE(errors.find("folder " + drive.root +
                          "/POS/LINKED is not used: its group or other "
                          "users can write it (mode 0777"),
              std::string::npos)
        << errors;
}

// The folder is open and `name` is in it.
bool holds(const DriveFolder& f, const char* name) {
    struct stat st {};
    return f.IsOpen() && ::fstatat(f.Descriptor(), name, &st, 0) == 0;
}

// Opened with the message of a refusal kept off the test's output.
std::unique_ptr<DriveFolder> openQuietly(const std::vector<std::string>& parts) {
    testing::internal::CaptureStderr();
    auto folder = std::make_unique<DriveFolder>(parts);
    testing::internal::GetCapturedStderr();
    return folder;
}

TEST(DriveFolder, KeptOpenOnlyWhileItsPathStillNamesItAndAllIsFit) {
    TempDrive drive;
    drive.makeFolder();
    drive.write("KT1234-01.fpt", {1});
    EXPECT_TRUE(holds(DriveFolder({"POS", "FINGER"}), "KT1234-01.fpt"));

    // The folder moved away and a new one in its place: the new one is used.
    std::filesystem::rename(drive.folder(), drive.root + "/POS/OLD");
    ASSERT_EQ(::mkdir(drive.folder().c_str(), 0700), 0);
    EXPECT_FALSE(holds(DriveFolder({"POS", "FINGER"}), "KT1234-01.fpt"));
    drive.write("KT5678-01.fpt", {2});
    EXPECT_TRUE(holds(DriveFolder({"POS", "FINGER"}), "KT5678-01.fpt"));

    // A level above that others can now write: refused, kept open or not.
    ASSERT_EQ(::chmod((drive.root + "/POS").c_str(), 0777), 0);
    const auto refused = openQuietly({"POS", "FINGER"});
    EXPECT_FALSE(refused->IsOpen());
    EXPECT_TRUE(refused->Refused());
    ASSERT_EQ(::chmod((drive.root + "/POS").c_str(), 0700), 0);
    EXPECT_TRUE(holds(DriveFolder({"POS", "FINGER"}), "KT5678-01.fpt"));
}

TEST(DriveFolder, InOnePassTheFolderIsCheckedOnceAndTheNextPassSeesWhatChanged) {
    TempDrive drive;
    drive.makeFolder();
    drive.write("KT1234-01.fpt", {1});
    {
        DriveFolderPass pass;
        EXPECT_TRUE(holds(DriveFolder({"POS", "FINGER"}), "KT1234-01.fpt"));
        // Moved away, a new folder in its place, a level above opened to others: the
        // pass goes on reading the folder it checked, never the new one.
        std::filesystem::rename(drive.folder(), drive.root + "/POS/OLD");
        ASSERT_EQ(::mkdir(drive.folder().c_str(), 0700), 0);
        drive.write("KT5678-01.fpt", {2});
        ASSERT_EQ(::chmod((drive.root + "/POS").c_str(), 0777), 0);
        DriveFolder same({"POS", "FINGER"});
        EXPECT_TRUE(holds(same, "KT1234-01.fpt"));
        EXPECT_FALSE(holds(same, "KT5678-01.fpt"));
    }
    // The next pass, and any open outside one, looks at the path again.
    {
        DriveFolderPass pass;
        const auto refused = openQuietly({"POS", "FINGER"});
        EXPECT_FALSE(refused->IsOpen());
        EXPECT_TRUE(refused->Refused());
    }
    ASSERT_EQ(::chmod((drive.root + "/POS").c_str(), 0700), 0);
    EXPECT_TRUE(holds(DriveFolder({"POS", "FINGER"}), "KT5678-01.fpt"));
    // A folder opened in a pass for the first time is checked then.
    {
        DriveFolderPass pass;
        std::filesystem::rename(drive.folder(), drive.root + "/POS/OLDER");
        ASSERT_EQ(::mkdir(drive.folder().c_str(), 0700), 0);
        EXPECT_FALSE(holds(DriveFolder({"POS", "FINGER"}), "KT5678-01.fpt"));
    }
}

} // namespace
