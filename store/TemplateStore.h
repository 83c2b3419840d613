// Template files, one per employee and finger, and the in-memory finger slots.
#pragma once

#include <cstdint>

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
extern TemplateSlot g_TemplateSlots[kSlotCount];

// The file name of the current employee's template for `finger`: "KT%4.4s-%02d.fpt".
CString TemplateFileName(int finger);

void EnsureTemplateFolder();
bool FolderExists(LPCSTR path);

// 1 when the file was written and is on disk, 0 when it was not (the previous file,
// if any, is then untouched).
int SaveTemplate(int finger, const FingerprintBlob* blob);

// Loads a file into the slot its stored finger index names; returns that index, or 0
// when nothing was loaded (every slot then as it was).
int LoadTemplateFile(LPCSTR name);
int LoadFingerTemplate(int finger);

int DeleteFingerTemplate(int finger);
// Whether the current employee has a file for `finger`.
bool FingerTemplateExists(int finger);
void ListTemplateFiles(CStringArray* list);

// Frees slot `finger`'s buffer and sets it to {0, null}.
void ClearTemplateSlot(int finger);
