#include <cstring>
#include <string>

#include "CFile.h"
#include "DPFpUI.h"
#include "Diagnostics.h"
#include "FingerprintCommands.h"
#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TemplateStore.h"

void CTavolundDlg::OnEnroll() {
    SetStatus("Enrolling");
    uint32_t mask = 0;
    DPEnrollUI(GetSafeHwnd(), 10, &mask, EnrollCallback, nullptr);
    // How the enrollment ended, for whoever started it: closed by the operator, no reader,
    // a signal.
    std::string cause = DPLastEndReason();
    if (AfxCancelRequested() && cause.rfind("cancelled", 0) == 0)
        cause.replace(0, 9, "cancelled by a signal");
    if (!cause.empty())
        AfxReportProblem("enrollment of employee " + std::string(g_szEmployee) +
                         " ended: " + cause);
    if (theApp.m_bAutoRun)
        EndDialog(IDOK);
}

HRESULT EnrollCallback(HWND /*window*/, int32_t action, int32_t finger, FingerprintBlob* templ,
                       void* /*user*/) {
    // A finger outside the slot table has neither a slot nor a file of its own.
    if ((action == DP_ENROLL_ACTION_ENROLLED || action == DP_ENROLL_ACTION_REMOVED) &&
        (finger < 0 || finger >= kSlotCount))
        return FP_E_INVALIDARG;

    if (action == DP_ENROLL_ACTION_ENROLLED) {
        if (!templ || (templ->cbData && !templ->pbData))
            return FP_E_INVALIDARG;
        int saved = SaveTemplate(finger, templ);
        ClearTemplateSlot(finger);
        std::uint8_t* copy = AfxNewArray<std::uint8_t>(templ->cbData);
        if (templ->cbData)
            std::memcpy(copy, templ->pbData, templ->cbData);
        g_TemplateSlots[finger].pData = copy;
        g_TemplateSlots[finger].cbSize = templ->cbData;
        // The dialog must not tell the user a finger is enrolled when its file is not
        // on disk: it would be gone at the next start.
        return saved ? FP_S_OK : FP_E_FAIL;
    }
    if (action == DP_ENROLL_ACTION_REMOVED) {
        // The dialog tells the user what happened: nothing stored, removed, or a file
        // that is still there.
        bool stored = FingerTemplateExists(finger);
        DeleteFingerTemplate(finger);
        ClearTemplateSlot(finger);
        if (!stored)
            return FP_S_FALSE;
        return FingerTemplateExists(finger) ? FP_E_FAIL : FP_S_OK;
    }
    return FP_S_OK;
}
