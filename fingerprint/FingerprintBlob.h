/* A byte block crossing the boundary with the outside fingerprint libraries. */
#ifndef TAVOLUND_FINGERPRINTBLOB_H
#define TAVOLUND_FINGERPRINTBLOB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HRESULT;

/* The window handle is the owner window's native object: in this build the QWidget*
   of the dialog. Only the dialog libraries look inside it. */
typedef struct HWND__* HWND;

/* A bitmap handle: in this build a QImage* owned by whoever loaded it; may be null. */
typedef struct HBITMAP__* HBITMAP;

typedef struct FingerprintBlob {
    uint32_t cbData;
    uint8_t* pbData;
} FingerprintBlob;

/* The results the dialog library and its callbacks exchange, defined here only. */
#define FP_S_OK ((HRESULT)0)
#define FP_S_FALSE ((HRESULT)1)                /* done, but there was nothing to do */
#define FP_E_RETRY ((HRESULT)0x800704D5u)      /* ask for another capture */
#define FP_E_ABORT ((HRESULT)0x80004004u)      /* stop the dialog */
#define FP_E_FAIL ((HRESULT)0x80004005u)       /* failed (E_FAIL) */
#define FP_E_INVALIDARG ((HRESULT)0x80070057u) /* an argument is missing or out of range */

#ifdef __cplusplus
}
#endif

#endif
