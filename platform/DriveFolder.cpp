#include "DriveFolder.h"

#include <cerrno>
#include <cstdio>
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
    uid_t user = ::geteuid();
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

DriveFolder::DriveFolder(const std::vector<std::string>& parts) {
    m_host = DriveRoot();
    if (m_host.empty()) {
        m_error = ENOENT;
        m_refused = true;
        m_reason = "no home folder to hold drive C: (set HOME or TAVOLUND_DRIVE_C)";
        AfxReportProblemOnce(m_reason);
        return;
    }
    int fd = ::open(m_host.c_str(), kFolderFlags);
    if (fd < 0) {
        Fail(errno);
        return;
    }
    if (!Accept(fd))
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
        if (!Accept(next))
            return;
        fd = next;
    }
    m_fd = fd;
}

void DriveFolder::Fail(int err) {
    m_error = err;
    m_reason = "folder " + m_host + ": " + std::strerror(err);
}

// Keeps `fd` open when the folder may be used; closes it otherwise.
bool DriveFolder::Accept(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        Fail(err);
        return false;
    }
    std::string why = UnsafeBecause(st);
    if (why.empty())
        return true;
    ::close(fd);
    m_error = EPERM;
    m_refused = true;
    m_reason = "folder " + m_host + " is not used: " + why;
    AfxReportProblemOnce(m_reason);
    return false;
}

DriveFolder::~DriveFolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int DriveFolder::Release() {
    int fd = m_fd;
    m_fd = -1;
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
