#include "CFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WindowsPath.h"

int CFileException::CauseFromErrno(int err) {
    switch (err) {
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return accessDenied;
    case EWOULDBLOCK:
        return sharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull;
    case EIO:
        return hardIO;
    default:
        return genericException;
    }
}

namespace {

[[noreturn]] void ThrowErrno(int err, LPCSTR name) {
    throw CFileException(CFileException::CauseFromErrno(err), err, CString(name));
}

std::string HostPathOrThrow(LPCSTR fileName) {
    auto host = MapWindowsPath(fileName ? fileName : "");
    if (!host)
        throw CFileException(CFileException::badPath, ENOENT, CString(fileName));
    return *host;
}

} // namespace

CFile::CFile(LPCSTR fileName, UINT openFlags) {
    CFileException error;
    if (!Open(fileName, openFlags, &error))
        throw error;
}

CFile::~CFile() {
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the flock as well
}

BOOL CFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error) {
    if (m_fd >= 0)
        Close();
    auto fail = [&](int cause, int err) {
        if (error)
            *error = CFileException(cause, err, CString(fileName));
        return FALSE;
    };

    auto host = MapWindowsPath(fileName ? fileName : "");
    if (!host)
        return fail(CFileException::badPath, ENOENT);

    int flags = O_CLOEXEC;
    switch (openFlags & 3) {
    case modeWrite:
        flags |= O_WRONLY;
        break;
    case modeReadWrite:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    if (openFlags & modeCreate)
        flags |= O_CREAT; // truncation waits until the sharing check has passed

    int fd = ::open(host->c_str(), flags, 0600);
    if (fd < 0)
        return fail(CFileException::CauseFromErrno(errno), errno);

    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(CFileException::accessDenied, EISDIR);
    }

    UINT share = openFlags & 0x70;
    if (share == shareExclusive || share == shareDenyWrite || share == shareDenyRead ||
        share == shareCompat) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            return fail(CFileException::sharingViolation, err);
        }
    }

    if ((openFlags & modeCreate) && !(openFlags & modeNoTruncate) && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return fail(CFileException::CauseFromErrno(err), err);
    }

    m_fd = fd;
    m_strFileName = fileName;
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count) {
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    UINT done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, m_strFileName);
        }
        if (n == 0)
            break;
        done += static_cast<UINT>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count) {
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    UINT done = 0;
    auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, m_strFileName);
        }
        if (n == 0)
            ThrowErrno(ENOSPC, m_strFileName);
        done += static_cast<UINT>(n);
    }
}

void CFile::Flush() {
    if (m_fd < 0)
        return;
    if (::fsync(m_fd) != 0)
        ThrowErrno(errno, m_strFileName);
}

void CFile::Close() {
    if (m_fd < 0)
        return;
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno, m_strFileName);
}

std::uint64_t CFile::GetLength() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    return static_cast<std::uint64_t>(st.st_size);
}

void CFile::Remove(LPCSTR fileName) {
    std::string host = HostPathOrThrow(fileName);
    if (::unlink(host.c_str()) != 0)
        ThrowErrno(errno, fileName);
}

void CFile::Rename(LPCSTR oldName, LPCSTR newName) {
    std::string from = HostPathOrThrow(oldName);
    std::string to = HostPathOrThrow(newName);
    if (::rename(from.c_str(), to.c_str()) != 0)
        ThrowErrno(errno, oldName);
    // Make the new directory entry itself durable, not only the file's bytes.
    std::string dir = to.substr(0, to.find_last_of('/'));
    int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

BOOL CFile::GetStatus(LPCSTR fileName, CFileStatus& status) {
    auto host = MapWindowsPath(fileName ? fileName : "");
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0)
        return FALSE;
    status = CFileStatus{};
    status.m_mtime = st.st_mtime;
    status.m_size = st.st_size;
    status.m_attribute = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    std::strncpy(status.m_szFullName, fileName, sizeof status.m_szFullName - 1);
    return TRUE;
}
