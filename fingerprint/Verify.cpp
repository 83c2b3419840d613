#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DPFpUI.h"
#include "Diagnostics.h"
#include "DriveFolder.h"
#include "FingerprintCommands.h"
#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TemplateStore.h"
#include "WindowsPath.h"
#include "dpHMatch.h"

unsigned char g_bSearchMode = 0;
int g_nMatchResult = 0;
double g_dMatchValue = 0.0;
const char* const kVerifyPicture = "C:\\POS\\VELMAR.BMP";

namespace {

const wchar_t* const kVerifyTitle = L"Verification of Fingerprint";
const wchar_t* const kVerifyPrompt = L"Press finger on reader";

// Which of the listed files this Search command handed to the comparison library, and
// whether a capture searched at all.
std::vector<bool> g_searchHanded;
bool g_bSearched = false;

// Compares the capture with slot k, loaded from the template file `name`; false when it
// was not compared. A template the comparison library cannot decode counts as not
// compared, like a file that cannot be read, and is reported the same way. (The captures
// come from the dialog library, which hands over only feature sets the comparison library
// reads.)
bool CompareWithSlot(MC_CONTEXT context, int k, const FingerprintBlob* features, LPCSTR name) {
    const TemplateSlot& slot = g_TemplateSlots[k];
    double score = 0.0;
    int32_t decision = 0;
    if (MC_verifyFeaturesEx(context, slot.cbSize, slot.pData, features->cbData, features->pbData, 0,
                            nullptr, 0, nullptr, &score, &decision) != 0) {
        CString path = CString(kTemplateFolder) + name;
        auto host = MapWindowsPath(path.str());
        AfxReportProblemOnce("template " + (host ? *host : path.str()) +
                             " skipped: corrupt: the comparison library cannot read it");
        return false;
    }
    g_dMatchValue = score;
    g_nMatchResult = decision;
    return true;
}

bool SlotLoaded(int k) {
    return k != 0 && g_TemplateSlots[k].pData != nullptr;
}

bool EmployeeHasTemplates() {
    for (int finger = 1; finger <= 10; ++finger)
        if (FingerTemplateExists(finger))
            return true;
    return false;
}

std::string CommandName() {
    return g_bSearchMode ? std::string("identification")
                         : "verification of employee " + std::string(g_szEmployee);
}

// A wait that ended without a match is named on standard error, one line, so that a POS
// can tell the cashier why: the result line alone says 0 for every cause. A command that
// could never have matched names that, whatever ended the dialog.
void ReportVerificationEnd(const std::string& dialogCause) {
    std::string cause = dialogCause;
    if (g_bSearchMode && g_pMainDlg && g_pMainDlg->m_pTemplateFiles->GetSize() == 0)
        cause = "no template is stored";
    else if (!g_bSearchMode && !EmployeeHasTemplates())
        cause = "no template is stored for this employee";
    else if (AfxCancelRequested())
        cause = "cancelled by a signal";
    if (cause.empty())
        cause = "no match";
    AfxReportProblem(CommandName() + " ended: " + cause);
}

// A conflict copy is the employee's template as another till had it: compared after the
// ten fingers, when none of them matched.
void CompareConflictCopies(MC_CONTEXT context, const FingerprintBlob* features) {
    CStringArray copies;
    ListConflictCopies(&copies, -1);
    for (int i = 0; i < copies.GetSize() && g_nMatchResult != 1; ++i) {
        int k = LoadTemplateFile(copies[i]);
        if (SlotLoaded(k))
            CompareWithSlot(context, k, features, copies[i]);
    }
}

} // namespace

// A capture that matched stopped the search early; the files it did not reach are read
// and handed over without a comparison: what the library kept of a template whose file
// went (deleted here or at another till) is dropped now. Only after a capture: a search
// the employee closed untouched costs no reading of the folder.
void KeepStoredTemplates(MC_CONTEXT context) {
    if (!g_bSearched || !g_pMainDlg)
        return;
    DriveFolderPass pass;
    const CStringArray& files = *g_pMainDlg->m_pTemplateFiles;
    for (int i = 0; i < files.GetSize(); ++i) {
        if ((i < static_cast<int>(g_searchHanded.size()) && g_searchHanded[i]) ||
            !IsTemplateName(files[i]))
            continue;
        int k = LoadTemplateFile(files[i]);
        if (SlotLoaded(k))
            MC_keepTemplate(context, g_TemplateSlots[k].cbSize, g_TemplateSlots[k].pData);
    }
    MC_forgetOthers(context);
}

void CTavolundDlg::OnVerify() {
    g_bSearchMode = 0;
    RunVerificationCommand("Verifying Fingerprint");
}

void CTavolundDlg::OnSearch() {
    g_bSearchMode = 1;
    ListTemplateFiles(m_pTemplateFiles);
    g_searchHanded.assign(static_cast<std::size_t>(m_pTemplateFiles->GetSize()), false);
    g_bSearched = false;
    RunVerificationCommand("Searching Fingerprint");
}

// What Verify and Search share once the mode is set: reset the comparison's outputs,
// open the verification dialog inside a run of the comparison library, and in
// automatic mode end the main dialog afterwards.
void CTavolundDlg::RunVerificationCommand(LPCSTR statusText) {
    g_dMatchValue = 0.0;
    g_nMatchResult = 0;
    HANDLE picture = LoadImageA(nullptr, kVerifyPicture, IMAGE_BITMAP, 300, 200,
                                LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    SetStatus(statusText);
    RunVerification(GetSafeHwnd(), kVerifyTitle, kVerifyPrompt, static_cast<HBITMAP>(picture));
    // The dialog is closed and nothing holds the picture any more.
    if (picture)
        DeleteObject(picture);
    if (theApp.m_bAutoRun)
        EndDialog(IDOK);
}

void RunVerification(HWND owner, const wchar_t* title, const wchar_t* prompt, HBITMAP picture) {
    if (MC_init() != 0) {
        MessageBoxA(owner, "Failed to initialize fingerprint comparison module.", "Error", MB_OK);
        AfxReportProblem(CommandName() + " ended: the comparison library did not start");
        return;
    }
    MC_CONTEXT context = nullptr;
    if (MC_createContext(&context) != 0) {
        MessageBoxA(owner, "Failed to create a context for the fingerprint comparison module.",
                    "Error", MB_OK);
        MC_terminate();
        AfxReportProblem(CommandName() + " ended: the comparison library did not start");
        return;
    }
    DPVerifyUI(owner, VerifyCallback, title, prompt, picture, context);
    if (g_bSearchMode == 1)
        KeepStoredTemplates(context);
    MC_closeContext(context);
    MC_terminate();
    if (g_nMatchResult != 1)
        ReportVerificationEnd(DPLastEndReason());
}

HRESULT VerifyCallback(HWND /*window*/, FingerprintBlob* features, void* context) {
    if (!context)
        return FP_E_ABORT;
    auto mc = static_cast<MC_CONTEXT>(context);

    if (features && g_pMainDlg) {
        if (g_bSearchMode == 0) {
            for (int finger = 1; finger <= 10; ++finger) {
                // The slot the load filled: a file whose stored finger differs from its
                // name must not be compared against whatever an earlier load left in
                // slot `finger`, possibly another employee's template.
                int k = LoadFingerTemplate(finger);
                if (SlotLoaded(k)) {
                    CompareWithSlot(mc, k, features, TemplateFileName(finger));
                    if (g_nMatchResult == 1)
                        break;
                }
            }
            if (g_nMatchResult != 1)
                CompareConflictCopies(mc, features);
        } else {
            // One pass over the template folder: its path is checked once, not for every
            // one of thousands of files.
            DriveFolderPass pass;
            const CStringArray& files = *g_pMainDlg->m_pTemplateFiles;
            g_bSearched = true;
            // Sized here too: a capture may come without OnSearch (the callback alone).
            g_searchHanded.resize(static_cast<std::size_t>(files.GetSize()), false);
            for (int i = 0; i < files.GetSize(); ++i) {
                if (!IsTemplateName(files[i]))
                    continue;
                int k = LoadTemplateFile(files[i]);
                if (!SlotLoaded(k))
                    continue;
                if (CompareWithSlot(mc, k, features, files[i]))
                    g_searchHanded[static_cast<std::size_t>(i)] = true;
                if (g_nMatchResult == 1) {
                    CString employee = files[i].Mid(2, 4);
                    g_pMainDlg->SetDlgItemText(IDC_EMPLOYEE, employee);
                    std::strncpy(g_szEmployee, employee, 4);
                    g_szEmployee[4] = '\0';
                    break;
                }
            }
        }
    }

    if (g_nMatchResult == 1) {
        if (g_pMainDlg)
            g_pMainDlg->SetStatus("Good Match ");
        theApp.m_nExitCode = std::atoi(g_szEmployee);
        return FP_S_OK;
    }
    if (g_pMainDlg)
        g_pMainDlg->SetStatus("Retry ");
    return FP_E_RETRY;
}

void ForgetTemplates(const std::vector<std::vector<std::uint8_t>>& templates) {
    if (templates.empty() || MC_init() != 0)
        return;
    MC_CONTEXT context = nullptr;
    if (MC_createContext(&context) == 0) {
        for (const std::vector<std::uint8_t>& t : templates)
            MC_forgetTemplate(context, static_cast<uint32_t>(t.size()), t.data());
        MC_closeContext(context);
    }
    MC_terminate();
}
