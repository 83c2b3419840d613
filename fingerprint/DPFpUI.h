/* The outside dialog library (libfpui.so): enrollment and verification dialogs. */
#ifndef TAVOLUND_DPFPUI_H
#define TAVOLUND_DPFPUI_H

#include <wchar.h>

#include "FingerprintBlob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enrollment actions reported to the callback. */
#define DP_ENROLL_ACTION_ENROLLED 0 /* finger = ISO position 1..10, templ = the template */
#define DP_ENROLL_ACTION_REMOVED 1  /* finger's enrollment removed, templ may be null */

/* The callback answers FP_S_OK when it kept the template or removed the enrollment,
   FP_S_FALSE for a removal when there was no enrollment to remove, and anything else when
   it failed (the template is not stored, or the enrollment is still there). */
typedef HRESULT (*DPEnrollCallback)(HWND window, int32_t action, int32_t finger,
                                    FingerprintBlob* templ, void* user);

/* Modal over `parent`; returns FP_S_OK when the user closes the dialog. `maximum` is the
   count of fingers that may be enrolled; *mask receives bit (finger-1) for every finger
   enrolled while the dialog was open. FP_E_INVALIDARG without a callback; FP_E_FAIL,
   with the reason on standard error, when the dialog could not be shown or failed (a
   callback that throws closes it), *mask then holding what was enrolled before. */
HRESULT DPEnrollUI(HWND parent, int32_t maximum, uint32_t* mask, DPEnrollCallback callback,
                   void* user);

typedef HRESULT (*DPVerifyCallback)(HWND window, FingerprintBlob* features, void* context);

/* Modal over `parent`. Calls `callback` once per accepted capture with the capture's
   feature set; offers another capture after FP_E_RETRY, closes after FP_S_OK or any
   other result, and closes when the user closes it. Gives up (FP_E_ABORT) after
   TAVOLUND_VERIFY_TIMEOUT seconds without a finger (60) and after TAVOLUND_VERIFY_TRIES
   FP_E_RETRY answers in a row (5); 0 means never. `picture` may be null. Returns the
   answer that closed the dialog, FP_E_ABORT when it closed otherwise, FP_E_INVALIDARG
   without a callback, and FP_E_FAIL, with the reason on standard error, when the dialog
   could not be shown or failed (a callback that throws closes it). Returns as soon as
   the outcome is decided: on a screen the outcome stays on show for about a second in a
   dialog that then closes by itself. */
HRESULT DPVerifyUI(HWND parent, DPVerifyCallback callback, const wchar_t* title,
                   const wchar_t* prompt, HBITMAP picture, void* user);

/* Why the last DPEnrollUI or DPVerifyUI call ended, for the caller's log: a few plain
   words on one line, without a final stop ("no finger on the reader within 60 s", "5
   touches in a row not recognised", "no fingerprint reader found", "cancelled by the
   operator", "cancelled" when the caller closed it from outside); empty when the dialog
   ended with an accepted capture. Valid until the next call. */
const char* DPLastEndReason(void);

#ifdef __cplusplus
}
#endif

#endif
