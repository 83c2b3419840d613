// Folder listing (CFileFind). Names come in ascending byte order, as the file system
// the program was written for returns them, so listings are the same on every machine.
#pragma once

#include <string>
#include <vector>

#include "CString.h"

class CFileFind {
public:
    // pattern: a Windows path whose last component may hold * and ? wildcards,
    // matched without regard to case. Returns FALSE when nothing matches; errno then
    // tells why, as the last error would on Windows: ENOENT when nothing matched, EPERM
    // for a folder that is not used (reported already), another value when the folder
    // could not be read.
    BOOL FindFile(LPCSTR pattern = "*.*");
    // Moves to the next match; returns FALSE when the one now current is the last.
    BOOL FindNextFile();
    CString GetFileName() const;
    BOOL IsDirectory() const;
    void Close();

private:
    struct Entry {
        std::string name;
        bool directory = false;
    };
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
    std::size_t m_current = static_cast<std::size_t>(-1);
};

// Folder and current-directory functions.
BOOL CreateDirectoryA(LPCSTR path, void* securityAttributes);
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
