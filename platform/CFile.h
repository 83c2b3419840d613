// Files, the class library's CFile as the program uses it, over POSIX files.
//
// Paths are the program's Windows paths on drive C:, reached through their folder as
// DriveFolder opens it: a file in a folder that others could write is never touched.
// A file is opened without following a symbolic link and without waiting (a FIFO or a
// device put in its place must not stop the program), and it is used only when it is
// a regular file; anything else fails to open with the reason in m_strDetail.
// Sharing: shareExclusive and shareDenyRead hold an exclusive advisory flock while the
// file is open, shareDenyWrite a shared one, shareDenyNone none; an opener that cannot
// get its lock at once fails with sharingViolation.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/stat.h>

#include "CString.h"
#include "Exceptions.h"

struct CFileStatus {
    std::time_t m_mtime = 0;
    std::int64_t m_size = 0;
    std::uint8_t m_attribute = 0;
    char m_szFullName[512] = {};
    // The host's permission bits (st_mode & 07777): who else may read the file.
    std::uint32_t m_nHostMode = 0;
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };

    CFile() = default;
    // Opens or throws CFileException.
    CFile(LPCSTR fileName, UINT openFlags);
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Returns FALSE (and fills *error when given) instead of throwing.
    virtual BOOL Open(LPCSTR fileName, UINT openFlags, CFileException* error = nullptr);
    // Reads up to count bytes; returns how many were read (fewer at end of file).
    virtual UINT Read(void* buffer, UINT count);
    // Writes all bytes or throws.
    virtual void Write(const void* buffer, UINT count);
    // Pushes written data to the disk.
    virtual void Flush();
    virtual void Close();
    virtual std::uint64_t GetLength() const;
    BOOL GetStatus(CFileStatus& status) const;
    // The status the file had when it was opened, without asking the system again: a
    // search opens thousands of small files only to read them, and every system call
    // counts there. FALSE when the file is not open.
    BOOL GetOpenedStatus(CFileStatus& status) const;

    // A symbolic link is removed itself, never what it points to.
    static void Remove(LPCSTR fileName);
    // Replaces newName at once (a link there is replaced, not followed) and makes the
    // change durable.
    static void Rename(LPCSTR oldName, LPCSTR newName);
    static BOOL GetStatus(LPCSTR fileName, CFileStatus& status);

    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    CString m_strFileName;
    struct stat m_opened {}; // as fstat gave it when the file was opened
};

// An exclusive lock on a folder of drive C:, taken by whoever changes the files in it
// (a save's temporary file and rename, a deletion), never by readers. Locking the folder
// rather than a file in it leaves nothing behind and creates nothing a link could divert.
class CFolderLock {
public:
    CFolderLock() = default;
    ~CFolderLock() { Unlock(); }
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    // Waits at most timeoutMs for the lock. FALSE (and *error filled) when the folder is
    // missing or refused or another process keeps it locked all that time.
    BOOL Lock(LPCSTR folderName, DWORD timeoutMs, CFileException* error = nullptr);
    void Unlock();

private:
    int m_fd = -1;
};

// Array new that reports a failed allocation the way the class library does.
template <class T> T* AfxNewArray(std::size_t count) {
    try {
        return new T[count];
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}
