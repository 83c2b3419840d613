/* The outside comparison library (libfpmatch.so). */
#ifndef TAVOLUND_DPHMATCH_H
#define TAVOLUND_DPHMATCH_H

#include "FingerprintBlob.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MC_Context* MC_CONTEXT;

/* 0 on success, anything else is a failure. */
int32_t MC_init(void);
int32_t MC_createContext(MC_CONTEXT* context);

/* Compares a feature set with a template. Writes the similarity score to *score and
   1 (match) or 0 (no match) to *decision; a malformed template or feature set is a
   non-match. The four reserved arguments are zero or null. */
int32_t MC_verifyFeaturesEx(MC_CONTEXT context, uint32_t templateSize, const uint8_t* templ,
                            uint32_t featuresSize, const uint8_t* features, int32_t reserved1,
                            const void* reserved2, int32_t reserved3, const void* reserved4,
                            double* score, int32_t* decision);

/* Tavolund's own additions, so that what the library keeps of templates between runs
   follows the template folder. */

/* The template is still stored: kept as a comparison would keep it, without comparing. */
int32_t MC_keepTemplate(MC_CONTEXT context, uint32_t templateSize, const uint8_t* templ);
/* The template's file is gone: nothing of these bytes is kept once the context closes. */
int32_t MC_forgetTemplate(MC_CONTEXT context, uint32_t templateSize, const uint8_t* templ);
/* Every stored template has been compared or kept in this context: what the library
   keeps of any other template is dropped when the context closes. */
int32_t MC_forgetOthers(MC_CONTEXT context);

/* Keeps what the context learnt for the next run. */
int32_t MC_closeContext(MC_CONTEXT context);
int32_t MC_terminate(void);

#ifdef __cplusplus
}
#endif

#endif
