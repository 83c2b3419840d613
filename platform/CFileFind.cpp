#include "CFileFind.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "WindowsPath.h"

BOOL CFileFind::FindFile(LPCSTR pattern) {
    Close();
    std::string text = pattern ? pattern : "";
    std::size_t cut = text.find_last_of("\\/");
    if (cut == std::string::npos)
        return FALSE;
    std::string folder = text.substr(0, cut + 1);
    std::string mask = text.substr(cut + 1);
    auto host = MapWindowsPath(folder);
    if (!host)
        return FALSE;

    DIR* dir = ::opendir(host->c_str());
    if (!dir)
        return FALSE;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || ::fnmatch(mask.c_str(), e->d_name, FNM_CASEFOLD) != 0)
            continue;
        struct stat st {};
        std::string full = *host + (host->back() == '/' ? "" : "/") + name;
        bool directory = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        m_entries.push_back({name, directory});
    }
    ::closedir(dir);
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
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

namespace {

// Drive C: always exists on the system the program was written for: the host folder
// that stands for it is made on first use, with its missing parents.
void EnsureDriveRoot() {
    std::string root = DriveRoot();
    for (std::size_t pos = 1; pos != std::string::npos;) {
        pos = root.find('/', pos + 1);
        ::mkdir(root.substr(0, pos).c_str(), 0700);
    }
}

} // namespace

BOOL CreateDirectoryA(LPCSTR path, void* /*securityAttributes*/) {
    auto host = MapWindowsPath(path ? path : "");
    if (!host)
        return FALSE;
    EnsureDriveRoot();
    return ::mkdir(host->c_str(), 0700) == 0 ? TRUE : FALSE;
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
