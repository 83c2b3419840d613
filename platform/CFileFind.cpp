#include "CFileFind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "DriveFolder.h"
#include "WindowsPath.h"

BOOL CFileFind::FindFile(LPCSTR pattern) {
    Close();
    std::string text = pattern ? pattern : "";
    std::size_t cut = text.find_last_of("\\/");
    auto parts = cut == std::string::npos ? std::nullopt : SplitDrivePath(text.substr(0, cut + 1));
    if (!parts) {
        errno = ENOENT;
        return FALSE;
    }
    std::string mask = text.substr(cut + 1);
    // Only a folder fit for use is listed: names from a folder others can write would
    // lead the program to files someone planted.
    DriveFolder folder(*parts);
    if (!folder.IsOpen()) {
        errno = folder.Error();
        return FALSE;
    }
    int fd = folder.Release();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        errno = err;
        return FALSE;
    }
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || ::fnmatch(mask.c_str(), e->d_name, FNM_CASEFOLD) != 0)
            continue;
        // The entry's own type, where the file system gives it: a search lists ten
        // thousand templates, and a status call each was most of the listing. A link, or
        // a file system that does not say, is looked up (through the link, as before).
        bool directory = e->d_type == DT_DIR;
        if (e->d_type != DT_DIR && e->d_type != DT_REG) {
            struct stat st {};
            directory = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        m_entries.push_back({name, directory});
        errno = 0;
    }
    int err = errno; // readdir's, when the listing broke off
    ::closedir(dir);
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    errno = err ? err : m_entries.empty() ? ENOENT : 0;
    return m_entries.empty() ? FALSE : TRUE;
}

BOOL CFileFind::FindNextFile() {
    if (m_next >= m_entries.size())
        return FALSE;
    m_current = m_next++;
    return m_next < m_entries.size() ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const {
    return m_current < m_entries.size() ? CString(m_entries[m_current].name) : CString();
}

BOOL CFileFind::IsDirectory() const {
    return m_current < m_entries.size() && m_entries[m_current].directory ? TRUE : FALSE;
}

void CFileFind::Close() {
    m_entries.clear();
    m_next = 0;
    m_current = static_cast<std::size_t>(-1);
}

// Only the last level is created, inside a folder fit for use. On failure errno says
// why, as the last error would on Windows.
BOOL CreateDirectoryA(LPCSTR path, void* /*securityAttributes*/) {
    auto parts = SplitDrivePath(path ? path : "");
    if (!parts || parts->empty())
        return FALSE;
    EnsureDriveRoot();
    std::string name = parts->back();
    parts->pop_back();
    DriveFolder parent(*parts);
    if (!parent.IsOpen()) {
        errno = parent.Error(); // EPERM: a folder not used, which has been reported
        return FALSE;
    }
    return ::mkdirat(parent.Descriptor(), name.c_str(), 0700) == 0 ? TRUE : FALSE;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size()))
        return 0;
    cwd.resize(std::strlen(cwd.c_str()));
    if (cwd.size() + 1 > bufferLength)
        return static_cast<DWORD>(cwd.size() + 1); // too small: the size needed
    std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return static_cast<DWORD>(cwd.size());
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    return path && ::chdir(path) == 0 ? TRUE : FALSE;
}
