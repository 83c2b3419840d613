#include <cstring>

#include "CFile.h"
#include "DPFpUI.h"
#include "FingerprintCommands.h"
#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TemplateStore.h"

namespace {
constexpr HRESULT kFailed = static_cast<HRESULT>(0x80004005u);     // E_FAIL
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u); // E_INVALIDARG
} // namespace

void CTavolundDlg::OnEnroll() {
    SetStatus("Enrolling");
    uint32_t mask = 0;
    DPEnrollUI(GetSafeHwnd(), 10, &mask, EnrollCallback, nullptr);
    if (theApp.m_bAutoRun)
        EndDialog(IDOK);
}

HRESULT EnrollCallback(HWND /*window*/, int32_t action, int32_t finger, FingerprintBlob* templ,
                       void* /*user*/) {
    // A finger outside the slot table has neither a slot nor a file of its own.
    if ((action == 0 || action == 1) && (finger < 0 || finger >= kSlotCount))
        return kInvalidArg;

    if (action == 0) {
        if (!templ || (templ->cbData && !templ->pbData))
            return kInvalidArg;
        int saved = SaveTemplate(finger, templ);
        ClearTemplateSlot(finger);
        std::uint8_t* copy = AfxNewArray<std::uint8_t>(templ->cbData);
        if (templ->cbData)
            std::memcpy(copy, templ->pbData, templ->cbData);
        g_TemplateSlots[finger].pData = copy;
        g_TemplateSlots[finger].cbSize = templ->cbData;
        // The dialog must not tell the user a finger is enrolled when its file is not
        // on disk: it would be gone at the next start.
        return saved ? 0 : kFailed;
    }
    if (action == 1) {
        // The dialog tells the user what happened: nothing stored, removed, or a file
        // that is still there.
        bool stored = FingerTemplateExists(finger);
        DeleteFingerTemplate(finger);
        ClearTemplateSlot(finger);
        if (!stored)
            return FP_S_FALSE;
        return FingerTemplateExists(finger) ? kFailed : 0;
    }
    return 0;
}
