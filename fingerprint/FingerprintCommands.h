// Enroll, Verify and Search: the commands that open the outside fingerprint dialogs,
// and the callbacks those dialogs call.
#pragma once

#include <cstdint>
#include <vector>

#include "FingerprintBlob.h"
#include "dpHMatch.h"

// Shared by the commands and the verification callback.
extern unsigned char g_bSearchMode; // 0 while Verify runs, 1 while Search runs
extern int g_nMatchResult;          // 1: the last comparison matched
extern double g_dMatchValue;        // the last comparison's score

// The picture the verification dialog shows.
extern const char* const kVerifyPicture; // "C:\POS\VELMAR.BMP"

HRESULT EnrollCallback(HWND window, int32_t action, int32_t finger, FingerprintBlob* templ,
                       void* user);
HRESULT VerifyCallback(HWND window, FingerprintBlob* features, void* context);
void RunVerification(HWND owner, const wchar_t* title, const wchar_t* prompt, HBITMAP picture);
// After a Search's dialog closed (RunVerification calls it): hands the listed files no
// capture reached to the comparison library, so that it keeps exactly the templates
// still stored.
void KeepStoredTemplates(MC_CONTEXT context);

// Tells the comparison library that these templates' files are gone (a deleted employee's),
// so that nothing it keeps between runs holds them any more. A library that cannot start
// keeps them until the next search, which drops every template without a file.
void ForgetTemplates(const std::vector<std::vector<std::uint8_t>>& templates);
