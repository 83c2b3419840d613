#include "TemplateStore.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CFile.h"
#include "CFileFind.h"

char g_szEmployee[10] = "";
const char* const kTemplateFolder = "C:\\POS\\FINGER\\";
TemplateSlot g_TemplateSlots[kSlotCount] = {};

namespace {

constexpr std::uint32_t kHeaderSize = 8;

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

void RemoveQuietly(LPCSTR path) {
    try {
        CFile::Remove(path);
    } catch (CFileException&) {
    }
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
        if (!FolderExists(level.c_str()))
            CreateDirectoryA(level.c_str(), nullptr);
    }
}

bool FolderExists(LPCSTR path) {
    CFileStatus status;
    return CFile::GetStatus(path, status) && (status.m_attribute & FILE_ATTRIBUTE_DIRECTORY);
}

int SaveTemplate(int finger, const FingerprintBlob* blob) {
    CString name = TemplateFileName(finger);
    if (!IsPlainFileName(name) || !blob || (blob->cbData && !blob->pbData))
        return 0;
    CString path = CString(kTemplateFolder) + name;
    CString temp = path + ".tmp";

    // The file itself is held exclusively for the whole save, so a save fails while any
    // other opener holds it. The bytes go to a temporary file that replaces the old one
    // only once it is complete and on disk: a failed or interrupted save never leaves a
    // torn template and never destroys the previous one.
    CFileStatus before;
    bool existed = CFile::GetStatus(path, before) != FALSE;
    CFile target;
    if (!target.Open(path, CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate |
                               CFile::shareExclusive))
        return 0;
    try {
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
    } catch (CFileException&) {
        RemoveQuietly(temp);
        if (!existed)
            RemoveQuietly(path); // the empty file that only held the lock
        return 0;
    }
    return 1;
}

int LoadTemplateFile(LPCSTR name) {
    if (!IsPlainFileName(name))
        return 0;
    CString path = CString(kTemplateFolder) + name;
    try {
        CFile file(path, CFile::modeRead | CFile::shareExclusive);
        std::uint64_t length = file.GetLength();
        if (length < kHeaderSize)
            return 0;
        std::uint8_t header[kHeaderSize];
        if (file.Read(header, kHeaderSize) != kHeaderSize)
            return 0;
        auto k = static_cast<std::int32_t>(ReadLe32(header));
        std::uint32_t n = ReadLe32(header + 4);
        // Only a file that is exactly its header and its stated length is a template;
        // anything else would index outside the table or size a buffer from garbage.
        if (k < 0 || k >= kSlotCount || n != length - kHeaderSize)
            return 0;

        std::unique_ptr<std::uint8_t[]> buffer(AfxNewArray<std::uint8_t>(n));
        if (file.Read(buffer.get(), n) != n)
            return 0;
        file.Close();

        ClearTemplateSlot(k);
        g_TemplateSlots[k].pData = buffer.release();
        g_TemplateSlots[k].cbSize = n;
        return k;
    } catch (CFileException&) {
        return 0;
    }
}

int LoadFingerTemplate(int finger) {
    return LoadTemplateFile(TemplateFileName(finger));
}

int DeleteFingerTemplate(int finger) {
    CString name = TemplateFileName(finger);
    if (!IsPlainFileName(name))
        return 1;
    RemoveQuietly(CString(kTemplateFolder) + name);
    return 1;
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
    while (working) {
        working = finder.FindNextFile();
        list->Add(finder.GetFileName());
    }

    if (savedLength > 0 && savedLength < sizeof saved)
        SetCurrentDirectoryA(saved);
}

void ClearTemplateSlot(int finger) {
    delete[] g_TemplateSlots[finger].pData;
    g_TemplateSlots[finger] = {0, nullptr};
}
