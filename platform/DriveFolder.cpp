#include "DriveFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Diagnostics.h"
#include "WindowsPath.h"

namespace {

// O_NONBLOCK: a FIFO put where a folder is expected must not stop the program.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Why a folder with this status must not be used, or empty when it may.
std::string UnsafeBecause(const struct stat& st) {
    // Asked once: a search checks every level of its folder for every file it opens.
    static const uid_t user = ::geteuid();
    char text[160];
    if (st.st_uid != user && st.st_uid != 0) {
        std::snprintf(text, sizeof text,
                      "it belongs to user %lu, not to the user running Tavolund (%lu)",
                      static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(user));
        return text;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        std::snprintf(text, sizeof text,
                      "its group or other users can write it (mode %04o; chmod go-w fixes that)",
                      static_cast<unsigned>(st.st_mode & 07777));
        return text;
    }
    return {};
}

} // namespace

struct DriveFolder::Open {
    int fd = -1;
    unsigned long pass = 0; // the pass it was last checked in (0: none)
    std::string host;
    std::vector<std::string> levels; // host path of every level, drive root first
    std::vector<std::pair<dev_t, ino_t>> identities;
    ~Open() {
        if (fd >= 0)
            ::close(fd);
    }
    // Every level's path still names the folder walked, still fit for use.
    bool StillValid() const {
        for (std::size_t i = 0; i < levels.size(); ++i) {
            struct stat st {};
            if (::stat(levels[i].c_str(), &st) != 0 || st.st_dev != identities[i].first ||
                st.st_ino != identities[i].second || !UnsafeBecause(st).empty())
                return false;
        }
        return true;
    }
};

namespace {
std::shared_ptr<DriveFolder::Open> g_lastOpened;
unsigned long g_passes = 0; // passes begun so far
unsigned long g_pass = 0;   // the innermost pass alive, 0 outside any
} // namespace

DriveFolderPass::DriveFolderPass() : m_outer(g_pass) {
    g_pass = ++g_passes;
}

DriveFolderPass::~DriveFolderPass() {
    g_pass = m_outer;
}

DriveFolder::DriveFolder(const std::vector<std::string>& parts) {
    m_host = DriveRoot();
    if (m_host.empty()) {
        // A drive refused (TAVOLUND_DRIVE_C not absolute) counts as a folder not used.
        const char* drive = std::getenv("TAVOLUND_DRIVE_C");
        m_error = drive && *drive ? EPERM : ENOENT;
        m_refused = true;
        m_reason = NoDriveRootReason();
        AfxReportProblemOnce(m_reason);
        return;
    }
    std::string wanted = m_host;
    for (const std::string& part : parts)
        wanted += '/' + part;
    if (g_lastOpened && g_lastOpened->host == wanted &&
        ((g_pass != 0 && g_lastOpened->pass == g_pass) || g_lastOpened->StillValid())) {
        g_lastOpened->pass = g_pass;
        m_host = wanted;
        m_folder = g_lastOpened;
        return;
    }

    auto walked = std::make_shared<Open>();
    int fd = ::open(m_host.c_str(), kFolderFlags);
    if (fd < 0) {
        Fail(errno);
        return;
    }
    if (!Accept(fd, *walked))
        return;
    for (const std::string& part : parts) {
        m_host += '/' + part;
        int next = ::openat(fd, part.c_str(), kFolderFlags);
        int err = errno;
        ::close(fd);
        if (next < 0) {
            Fail(err);
            return;
        }
        if (!Accept(next, *walked))
            return;
        fd = next;
    }
    walked->fd = fd;
    walked->pass = g_pass;
    walked->host = m_host;
    m_folder = walked;
    g_lastOpened = std::move(walked);
}

void DriveFolder::Fail(int err) {
    m_error = err;
    m_reason = "folder " + m_host + ": " + std::strerror(err);
}

// Keeps `fd` open when the folder may be used, and notes its level; closes it otherwise.
bool DriveFolder::Accept(int fd, Open& walked) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        Fail(err);
        return false;
    }
    std::string why = UnsafeBecause(st);
    if (why.empty()) {
        walked.levels.push_back(m_host);
        walked.identities.emplace_back(st.st_dev, st.st_ino);
        return true;
    }
    ::close(fd);
    m_error = EPERM;
    m_refused = true;
    m_reason = "folder " + m_host + " is not used: " + why;
    AfxReportProblemOnce(m_reason);
    return false;
}

DriveFolder::~DriveFolder() = default;

int DriveFolder::Descriptor() const {
    return m_folder ? m_folder->fd : -1;
}

int DriveFolder::Release() {
    if (!m_folder)
        return -1;
    int fd = ::openat(m_folder->fd, ".", kFolderFlags);
    m_folder.reset();
    return fd;
}

void EnsureDriveRoot() {
    std::string root = DriveRoot();
    if (root.empty())
        return;
    for (std::size_t pos = 1; pos != std::string::npos;) {
        pos = root.find('/', pos + 1);
        ::mkdir(root.substr(0, pos).c_str(), 0700);
    }
}
