// Template files, one per employee and finger, and the in-memory finger slots.
#pragma once

#include <cstdint>
#include <vector>

#include "CString.h"
#include "Employee.h"
#include "FingerprintBlob.h"

// Folder of the template files; every path is this text followed by a file name.
extern const char* const kTemplateFolder; // "C:\POS\FINGER\"

struct TemplateSlot {
    std::uint32_t cbSize;
    std::uint8_t* pData;
};

// Indexed by finger 0..10; the system's loops over fingers use 1..10.
constexpr int kSlotCount = 11;

// The largest template file there can be: its 8-byte header and the largest finger
// minutiae record (ISO/IEC 19794-2:2005) one finger can have: a 24-byte record header
// and 16 views (the view number has 4 bits), each a 4-byte view header, 255 minutiae of
// 6 bytes (the count has 8 bits) and an extended-data block of at most 65535 bytes after
// its 2-byte length. A larger file is no template and is skipped before it is read.
constexpr std::uint64_t kMaxTemplateRecordSize = 24 + 16 * (4 + 255 * 6 + 2 + 65535);
constexpr std::uint64_t kMaxTemplateFileSize = 8 + kMaxTemplateRecordSize;
extern TemplateSlot g_TemplateSlots[kSlotCount];

// The file name of the current employee's template for `finger`: "KT%4.4s-%02d.fpt".
CString TemplateFileName(int finger);

void EnsureTemplateFolder();
bool FolderExists(LPCSTR path);

// 1 when the file was written and is on disk, 0 when it was not (the previous file,
// if any, is then untouched, and standard error says why).
//
// Saves and deletions lock the template folder, never a template file: the new bytes go
// to a temporary file that replaces the template by a rename once complete and on disk,
// so a reader sees the old or the new template whole, and no save ever creates an empty
// template or a file where a link points. A temporary file an interrupted save left is
// removed by the next save of that template and by its deletion.
int SaveTemplate(int finger, const FingerprintBlob* blob);

// Loads a file into the slot its stored finger index names; returns that index, or 0
// when nothing was loaded (every slot then as it was). Readers take no lock, so no read
// waits for or excludes another. A file that is not a regular file, cannot be read, is
// larger than kMaxTemplateFileSize or is not a template is skipped with a message on
// standard error (a missing file is not reported: most fingers have none).
int LoadTemplateFile(LPCSTR name);
int LoadFingerTemplate(int finger);

// Removes the current employee's file for `finger`, any temporary file a save of it
// left and the conflict copies a synchronisation engine made of it; always 1. A file that
// stays is reported on standard error.
int DeleteFingerTemplate(int finger);

// Removes every file that holds the current employee's templates: the template of each
// finger the enrollment dialog can name (0 to 10), the temporary files of interrupted
// saves and the conflict copies of any of them. True when none is left; each file that
// stayed is reported on standard error. The templates of the files read before they went
// are added to `removed`, for the comparison library to forget.
bool DeleteEmployeeTemplates(std::vector<std::vector<std::uint8_t>>* removed = nullptr);

// Whether the current employee has a file for `finger`.
bool FingerTemplateExists(int finger);
void ListTemplateFiles(CStringArray* list);
// Whether a listed name is one a template of an employee can have (TemplateName.h): the
// program's own names and their conflict copies. Any other is said once on standard
// error, and a search skips it.
bool IsTemplateName(LPCSTR name);
// Replaces the list's contents with the names of the current employee's conflict copies
// of `finger` (of every finger for -1).
void ListConflictCopies(CStringArray* list, int finger);

// Frees slot `finger`'s buffer and sets it to {0, null}.
void ClearTemplateSlot(int finger);
