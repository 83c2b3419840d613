#include "CFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "DriveFolder.h"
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

BOOL CFileException::GetErrorMessage(LPSTR buffer, UINT maxChars, UINT* helpContext) const {
    if (helpContext)
        *helpContext = 0;
    if (!buffer || maxChars == 0)
        return FALSE;
    std::string text = m_strDetail;
    if (text.empty())
        text = m_lOsError ? std::strerror(static_cast<int>(m_lOsError)) : "unknown file error";
    std::size_t n = std::min<std::size_t>(text.size(), maxChars - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TRUE;
}

namespace {

[[noreturn]] void ThrowErrno(int err, LPCSTR name) {
    throw CFileException(CFileException::CauseFromErrno(err), err, CString(name));
}

// A file of drive C: as a folder opened for use and a name inside it.
struct DriveEntry {
    std::unique_ptr<DriveFolder> folder;
    std::string name;
};

// The folder of `fileName` opened through DriveFolder, or the exception that says why not.
DriveEntry OpenEntryOrThrow(LPCSTR fileName) {
    auto parts = SplitDrivePath(fileName ? fileName : "");
    if (!parts || parts->empty())
        throw CFileException(CFileException::badPath, ENOENT, CString(fileName));
    DriveEntry entry;
    entry.name = parts->back();
    parts->pop_back();
    entry.folder = std::make_unique<DriveFolder>(*parts);
    if (!entry.folder->IsOpen()) {
        // A refused folder reads as a bad path: it is as unusable as a missing one.
        int cause = entry.folder->Refused() ? CFileException::badPath
                                            : CFileException::CauseFromErrno(entry.folder->Error());
        throw CFileException(cause, entry.folder->Error(), CString(fileName),
                             entry.folder->Reason());
    }
    return entry;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a plain file";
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
    DriveEntry entry;
    try {
        entry = OpenEntryOrThrow(fileName);
    } catch (CFileException& e) {
        if (error)
            *error = e;
        return FALSE;
    }
    auto fail = [&](int cause, int err, std::string detail = {}) {
        if (error)
            *error = CFileException(cause, err, CString(fileName), std::move(detail));
        return FALSE;
    };

    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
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

    int fd = ::openat(entry.folder->Descriptor(), entry.name.c_str(), flags, 0600);
    if (fd < 0) {
        int err = errno;
        struct stat st {};
        // O_NOFOLLOW reports a link as ELOOP; a FIFO without a reader refuses a
        // non-blocking writer with ENXIO. Say what is really there.
        if ((err == ELOOP || err == ENXIO) &&
            ::fstatat(entry.folder->Descriptor(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
                0)
            return fail(CFileException::accessDenied, err,
                        std::string("not a regular file (") + KindOf(st.st_mode) +
                            (S_ISLNK(st.st_mode) ? ", not followed)" : ")"));
        return fail(CFileException::CauseFromErrno(err), err);
    }

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(CFileException::accessDenied, err,
                    std::string("not a regular file (") + KindOf(st.st_mode) + ")");
    }
    // A regular file: writes may wait for the disk as usual. (F_SETFL changes only the
    // status flags, and O_NONBLOCK is the one set here.) A local file system reads a
    // regular file the same with or without O_NONBLOCK, and a search opens thousands of
    // files only to read them, so a file opened for reading keeps it: one system call
    // less each. Where a read does heed it (a FUSE file system, say), Read clears it
    // when told to try again.
    if ((openFlags & 3) != modeRead)
        ::fcntl(fd, F_SETFL, 0);

    UINT share = openFlags & 0x70;
    int lock = share == shareDenyNone ? 0 : share == shareDenyWrite ? LOCK_SH : LOCK_EX;
    if (lock && ::flock(fd, lock | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return fail(CFileException::sharingViolation, err);
    }

    if ((openFlags & modeCreate) && !(openFlags & modeNoTruncate) && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return fail(CFileException::CauseFromErrno(err), err);
    }

    m_fd = fd;
    m_strFileName = fileName;
    m_opened = st;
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
            // Opened non-blocking (see Open), on a file system that heeds it: wait as
            // for any regular file.
            if (errno == EAGAIN && (::fcntl(m_fd, F_GETFL) & O_NONBLOCK) &&
                ::fcntl(m_fd, F_SETFL, 0) == 0)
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

namespace {

void FillStatus(const struct stat& st, LPCSTR name, CFileStatus& status) {
    status = CFileStatus{};
    status.m_mtime = st.st_mtime;
    status.m_size = st.st_size;
    status.m_attribute = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    status.m_nHostMode = st.st_mode & 07777;
    if (name)
        std::strncpy(status.m_szFullName, name, sizeof status.m_szFullName - 1);
}

} // namespace

BOOL CFile::GetOpenedStatus(CFileStatus& status) const {
    if (m_fd < 0)
        return FALSE;
    FillStatus(m_opened, m_strFileName, status);
    return TRUE;
}

BOOL CFile::GetStatus(CFileStatus& status) const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return FALSE;
    FillStatus(st, m_strFileName, status);
    return TRUE;
}

void CFile::Remove(LPCSTR fileName) {
    DriveEntry entry = OpenEntryOrThrow(fileName);
    if (::unlinkat(entry.folder->Descriptor(), entry.name.c_str(), 0) != 0) {
        int err = errno;
        // A read-only file system refuses even a name that is not there (EROFS): what
        // is not there is missing, whatever the removal said.
        struct stat st {};
        if (err != ENOENT &&
            ::fstatat(entry.folder->Descriptor(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
                0 &&
            errno == ENOENT)
            err = ENOENT;
        ThrowErrno(err, fileName);
    }
}

void CFile::Rename(LPCSTR oldName, LPCSTR newName) {
    DriveEntry from = OpenEntryOrThrow(oldName);
    DriveEntry to = OpenEntryOrThrow(newName);
    if (::renameat(from.folder->Descriptor(), from.name.c_str(), to.folder->Descriptor(),
                   to.name.c_str()) != 0)
        ThrowErrno(errno, oldName);
    // Make the new directory entry itself durable, not only the file's bytes.
    ::fsync(to.folder->Descriptor());
}

BOOL CFile::GetStatus(LPCSTR fileName, CFileStatus& status) {
    auto parts = SplitDrivePath(fileName ? fileName : "");
    if (!parts)
        return FALSE;
    struct stat st {};
    if (parts->empty()) {
        DriveFolder root({});
        if (!root.IsOpen() || ::fstat(root.Descriptor(), &st) != 0)
            return FALSE;
    } else {
        std::string name = parts->back();
        parts->pop_back();
        DriveFolder folder(*parts);
        if (!folder.IsOpen() || ::fstatat(folder.Descriptor(), name.c_str(), &st, 0) != 0)
            return FALSE;
    }
    FillStatus(st, fileName, status);
    return TRUE;
}

BOOL CFolderLock::Lock(LPCSTR folderName, DWORD timeoutMs, CFileException* error) {
    Unlock();
    auto parts = SplitDrivePath(folderName ? folderName : "");
    if (!parts) {
        if (error)
            *error = CFileException(CFileException::badPath, ENOENT, CString(folderName));
        return FALSE;
    }
    DriveFolder folder(*parts);
    if (!folder.IsOpen()) {
        if (error) {
            int cause = folder.Refused() ? CFileException::badPath
                                         : CFileException::CauseFromErrno(folder.Error());
            *error = CFileException(cause, folder.Error(), CString(folderName), folder.Reason());
        }
        return FALSE;
    }
    std::string host = folder.HostPath();
    int fd = folder.Release(); // a descriptor of its own: the lock belongs to it
    if (fd < 0) {
        if (error)
            *error =
                CFileException(CFileException::CauseFromErrno(errno), errno, CString(folderName));
        return FALSE;
    }
    // Never an unbounded wait: a holder that does not let go must not stop the program.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            if (error)
                *error = CFileException(CFileException::lockViolation, err, CString(folderName),
                                        err == EWOULDBLOCK
                                            ? "folder " + host + " stayed locked by another process"
                                            : std::string());
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_fd = fd;
    return TRUE;
}

void CFolderLock::Unlock() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
