#include "TemplateStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CFile.h"
#include "CFileFind.h"
#include "Diagnostics.h"
#include "TemplateName.h"
#include "WindowsPath.h"

char g_szEmployee[10] = "";
const char* const kTemplateFolder = "C:\\POS\\FINGER\\";
TemplateSlot g_TemplateSlots[kSlotCount] = {};

namespace {

constexpr std::uint32_t kHeaderSize = 8;
// Saves and deletions take milliseconds; a folder locked longer than this is stuck.
constexpr DWORD kFolderLockWaitMs = 3000;

// A name built from outside input must stay one path component inside the folder.
bool IsPlainFileName(const char* name) {
    return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\');
}

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The file a message is about, as whoever reads standard error finds it on this machine.
std::string HostName(const CString& path) {
    auto host = MapWindowsPath(path.str());
    return host ? *host : path.str();
}

std::string Why(const CFileException& e) {
    char text[512];
    e.GetErrorMessage(text, sizeof text);
    return text;
}

// Nothing to tell: no file there, or no folder fit for use, which the platform has
// reported already.
bool IsQuiet(const CFileException& e) {
    return e.m_cause == CFileException::fileNotFound || e.m_cause == CFileException::badPath;
}

std::string Employee() {
    return std::string("employee \"") + g_szEmployee + "\"";
}

void SkipTemplate(const CString& path, const std::string& why) {
    AfxReportProblemOnce("template " + HostName(path) + " skipped: " + why);
}

CString TempPathOf(const CString& path) {
    return path + ".tmp";
}

// Removes `path`, a link itself and not what it points to. False, with the reason, when
// something is still there.
bool RemoveFile(const CString& path, std::string& why) {
    try {
        CFile::Remove(path);
    } catch (CFileException& e) {
        if (e.m_cause == CFileException::fileNotFound)
            return true;
        why = Why(e);
        return false;
    }
    return true;
}

// Reads the template file at `path` whole: its stored finger index and its template
// bytes. False when it is none, with the reason in `why` (left empty for a missing file or
// a folder that is not used, which need no word); `reporting` says a file others can read.
bool ReadTemplate(const CString& path, bool reporting, std::int32_t& k, std::uint32_t& n,
                  std::unique_ptr<std::uint8_t[]>& bytes, std::string* why) {
    try {
        // No lock: a save replaces the file by a rename, so the file opened here stays
        // whole, old or new, whoever else reads or holds it.
        CFile file(path, CFile::modeRead | CFile::shareDenyNone);
        CFileStatus status;
        if (!file.GetOpenedStatus(status))
            throw CFileException(CFileException::invalidFile, EBADF, path);
        if (reporting && (status.m_nHostMode & 044))
            AfxReportProblemOnce("template " + HostName(path) +
                                 " can be read by other users (chmod 600 makes it private)");
        auto length = static_cast<std::uint64_t>(status.m_size);
        if (length > kMaxTemplateFileSize) {
            *why = std::to_string(length) + " bytes, more than any template has";
            return false;
        }
        // One read for header and template: a search reads thousands of files, and
        // every system call counts there.
        std::unique_ptr<std::uint8_t[]> buffer(AfxNewArray<std::uint8_t>(
            static_cast<std::size_t>(std::max<std::uint64_t>(length, 1))));
        const UINT got =
            length < kHeaderSize ? 0 : file.Read(buffer.get(), static_cast<UINT>(length));
        if (got < kHeaderSize) {
            *why = "corrupt: shorter than its 8-byte header";
            return false;
        }
        k = static_cast<std::int32_t>(ReadLe32(buffer.get()));
        n = ReadLe32(buffer.get() + 4);
        // Only a file that is exactly its header and its stated length is a template;
        // anything else would index outside the table or size a buffer from garbage. The
        // messages show nothing read from the file: it may be any file at all.
        if (k < 0 || k >= kSlotCount) {
            *why = "corrupt: its finger index is not 0 to 10";
            return false;
        }
        if (n != length - kHeaderSize) {
            *why = "corrupt: the template length it states is not the " +
                   std::to_string(length - kHeaderSize) + " bytes it holds";
            return false;
        }
        if (got != length) {
            *why = "corrupt: it ended while being read";
            return false;
        }
        file.Close();
        std::memmove(buffer.get(), buffer.get() + kHeaderSize, n);
        bytes = std::move(buffer);
        return true;
    } catch (CFileException& e) {
        if (!IsQuiet(e))
            *why = Why(e);
        return false;
    }
}

// The template bytes of the file at `path`, for the comparison library to forget, when
// it is a template; nothing is reported (it is about to go).
void CollectTemplate(const CString& path, std::vector<std::vector<std::uint8_t>>* into) {
    if (!into)
        return;
    std::int32_t k = 0;
    std::uint32_t n = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::string why;
    if (ReadTemplate(path, false, k, n, bytes, &why) && n > 0)
        into->emplace_back(bytes.get(), bytes.get() + n);
}

// Removes the current employee's file at `path`, keeping its template in `removed`,
// reporting it when it stays; the caller holds the folder lock. 1 when it stayed.
int RemoveEmployeeFile(const CString& path, std::vector<std::vector<std::uint8_t>>* removed) {
    CollectTemplate(path, removed);
    std::string why;
    if (RemoveFile(path, why))
        return 0;
    AfxReportProblem(Employee() + ": " + HostName(path) + " not deleted: " + why);
    return 1;
}

// Removes the current employee's template for `finger`, the temporary file of an
// interrupted save of it and the conflict copies a synchronisation engine made of it
// (all fingers' for -1: the employee's biometric data all the same), reporting what
// stays; the caller holds the folder lock. Returns how many files stayed.
int RemoveFingerFiles(int finger, std::vector<std::vector<std::uint8_t>>* removed) {
    int left = 0;
    for (int f = finger < 0 ? 0 : finger; f <= (finger < 0 ? kSlotCount - 1 : finger); ++f) {
        CString name = TemplateFileName(f);
        if (!IsPlainFileName(name))
            return 0; // such a name reaches no file in the folder
        CString path = CString(kTemplateFolder) + name;
        left += RemoveEmployeeFile(path, removed);
        left += RemoveEmployeeFile(TempPathOf(path), nullptr);
    }
    CStringArray copies;
    ListConflictCopies(&copies, finger);
    for (int i = 0; i < copies.GetSize(); ++i)
        left += RemoveEmployeeFile(CString(kTemplateFolder) + copies[i], removed);
    return left;
}

enum class DeletionLock { Held, NoFolder, Failed };

// Takes the folder lock for a deletion. Without a folder there is nothing to delete; a
// folder that cannot be used or stays locked is reported.
DeletionLock LockForDeletion(CFolderLock& lock) {
    CFileException error;
    if (lock.Lock(kTemplateFolder, kFolderLockWaitMs, &error))
        return DeletionLock::Held;
    if (error.m_cause == CFileException::fileNotFound)
        return DeletionLock::NoFolder;
    AfxReportProblem(Employee() + ": templates in " + HostName(kTemplateFolder) +
                     " not deleted: " + Why(error));
    return DeletionLock::Failed;
}

} // namespace

CString TemplateFileName(int finger) {
    char name[64];
    std::snprintf(name, sizeof name, "KT%4.4s-%02d.fpt", g_szEmployee, finger);
    return CString(name);
}

void EnsureTemplateFolder() {
    if (FolderExists(kTemplateFolder))
        return;
    // Create the missing parents too: without C:\POS every enrollment would be lost.
    std::string folder = kTemplateFolder;
    for (std::size_t pos = folder.find('\\', 3); pos != std::string::npos;
         pos = folder.find('\\', pos + 1)) {
        std::string level = folder.substr(0, pos + 1);
        if (!FolderExists(level.c_str()) && !CreateDirectoryA(level.c_str(), nullptr) &&
            errno != EEXIST) {
            // EPERM: a folder on the way is not used, and the platform has said why.
            if (errno != EPERM)
                AfxReportProblemOnce("template folder " + HostName(kTemplateFolder) +
                                     " could not be created: " + std::strerror(errno));
            return;
        }
    }
}

bool FolderExists(LPCSTR path) {
    CFileStatus status;
    return CFile::GetStatus(path, status) && (status.m_attribute & FILE_ATTRIBUTE_DIRECTORY);
}

int SaveTemplate(int finger, const FingerprintBlob* blob) {
    CString name = TemplateFileName(finger);
    if (!IsPlainFileName(name)) {
        AfxReportProblem(Employee() + ", finger " + std::to_string(finger) +
                         ": template not saved: the number would name a file outside the "
                         "template folder");
        return 0;
    }
    if (!blob || (blob->cbData && !blob->pbData))
        return 0;
    CString path = CString(kTemplateFolder) + name;
    CString temp = TempPathOf(path);
    auto failed = [&](const std::string& why) {
        AfxReportProblem(Employee() + ", finger " + std::to_string(finger) +
                         ": template not saved to " + HostName(path) + ": " + why);
        return 0;
    };

    CFolderLock lock;
    CFileException error;
    if (!lock.Lock(kTemplateFolder, kFolderLockWaitMs, &error))
        return failed(Why(error));
    try {
        // Whatever an interrupted save left goes first; the temporary file is then
        // created afresh, private, and never through a link.
        std::string why;
        if (!RemoveFile(temp, why))
            return failed("cannot remove " + HostName(temp) + ": " + why);
        CFile file(temp, CFile::modeWrite | CFile::modeCreate | CFile::shareExclusive);
        try {
            std::uint8_t header[kHeaderSize];
            WriteLe32(header, static_cast<std::uint32_t>(finger));
            WriteLe32(header + 4, blob->cbData);
            file.Write(header, kHeaderSize);
            if (blob->cbData)
                file.Write(blob->pbData, blob->cbData);
            file.Flush();
            file.Close();
            CFile::Rename(temp, path);
        } catch (CFileException&) {
            file.Close();
            throw;
        }
    } catch (CFileException& e) {
        std::string ignored;
        RemoveFile(temp, ignored);
        return failed(Why(e));
    }
    return 1;
}

int LoadTemplateFile(LPCSTR name) {
    if (!IsPlainFileName(name))
        return 0;
    CString path = CString(kTemplateFolder) + name;
    std::int32_t k = 0;
    std::uint32_t n = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::string why;
    if (!ReadTemplate(path, true, k, n, bytes, &why)) {
        if (!why.empty())
            SkipTemplate(path, why);
        return 0;
    }
    ClearTemplateSlot(k);
    g_TemplateSlots[k].pData = bytes.release();
    g_TemplateSlots[k].cbSize = n;
    // Loaded into slot 0 all the same, but 0 is also "not loaded" to every caller.
    if (k == 0)
        SkipTemplate(path, "its finger index is 0, which names no finger");
    return k;
}

int LoadFingerTemplate(int finger) {
    return LoadTemplateFile(TemplateFileName(finger));
}

int DeleteFingerTemplate(int finger) {
    CFolderLock lock;
    if (LockForDeletion(lock) == DeletionLock::Held && finger >= 0)
        RemoveFingerFiles(finger, nullptr);
    return 1;
}

bool DeleteEmployeeTemplates(std::vector<std::vector<std::uint8_t>>* removed) {
    CFolderLock lock;
    if (DeletionLock state = LockForDeletion(lock); state != DeletionLock::Held)
        return state == DeletionLock::NoFolder;
    return RemoveFingerFiles(-1, removed) == 0;
}

bool FingerTemplateExists(int finger) {
    CString name = TemplateFileName(finger);
    CFileStatus status;
    return IsPlainFileName(name) && CFile::GetStatus(CString(kTemplateFolder) + name, status);
}

void ListTemplateFiles(CStringArray* list) {
    list->RemoveAll();
    char saved[512] = "";
    DWORD savedLength = GetCurrentDirectoryA(sizeof saved, saved);

    CFileFind finder;
    BOOL working = finder.FindFile((CString(kTemplateFolder) + "KT*.fpt"));
    // A search that cannot list the folder would find nobody and look like "no match".
    if (int err = errno; !working && err != ENOENT && err != EPERM)
        AfxReportProblemOnce("templates in " + HostName(kTemplateFolder) +
                             " not listed: " + std::strerror(err));
    while (working) {
        working = finder.FindNextFile();
        list->Add(finder.GetFileName());
    }

    if (savedLength > 0 && savedLength < sizeof saved)
        SetCurrentDirectoryA(saved);
}

bool IsTemplateName(LPCSTR name) {
    if (ParseTemplateFileName(name ? name : ""))
        return true;
    // Its "number" would be negative, zero or another employee's, and no deletion of an
    // employee would ever reach it.
    SkipTemplate(CString(kTemplateFolder) + (name ? name : ""),
                 "its name is not KT, an employee number of 1 to 4 digits (padded with "
                 "leading blanks), a hyphen, a finger 00 to 10 and .fpt");
    return false;
}

void ListConflictCopies(CStringArray* list, int finger) {
    list->RemoveAll();
    const std::string employee = EmployeeNameField(g_szEmployee);
    CFileFind finder;
    BOOL working = finder.FindFile(CString(kTemplateFolder) + "KT*.sync-conflict-*.fpt");
    while (working) {
        working = finder.FindNextFile();
        CString name = finder.GetFileName();
        auto parts = ParseTemplateFileName(name.str());
        if (parts && parts->conflictCopy && parts->employee == employee &&
            (finger < 0 || parts->finger == finger))
            list->Add(name);
    }
}

void ClearTemplateSlot(int finger) {
    delete[] g_TemplateSlots[finger].pData;
    g_TemplateSlots[finger] = {0, nullptr};
}
