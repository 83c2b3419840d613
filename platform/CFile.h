// Files, the class library's CFile as the program uses it, over POSIX files.
//
// Paths are the program's Windows paths, mapped to the host by MapWindowsPath.
// Sharing: shareExclusive (and shareDenyWrite/shareDenyRead, which this program does
// not use) hold an advisory flock while the file is open, so a second opener in this
// or another process fails to open it.
#pragma once

#include <cstdint>
#include <ctime>

#include "CString.h"
#include "Exceptions.h"

struct CFileStatus {
    std::time_t m_mtime = 0;
    std::int64_t m_size = 0;
    std::uint8_t m_attribute = 0;
    char m_szFullName[512] = {};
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

    static void Remove(LPCSTR fileName);
    static void Rename(LPCSTR oldName, LPCSTR newName);
    static BOOL GetStatus(LPCSTR fileName, CFileStatus& status);

    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    CString m_strFileName;
};

// Array new that reports a failed allocation the way the class library does.
template <class T> T* AfxNewArray(std::size_t count) {
    try {
        return new T[count];
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}
