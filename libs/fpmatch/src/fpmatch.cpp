// The comparison library: decodes a template and a feature set strictly and lets fpcore
// score them. Every failure to decode is a non-match with score 0, never a crash: the
// template files on disk are outside input.
#include "dpHMatch.h"

#include <fpcore/fpcore.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#define FPMATCH_EXPORT __attribute__((visibility("default")))

namespace {

// Return values. The system only distinguishes 0 from the rest.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFailed = 1;      // start-up failure or no context
constexpr std::int32_t kInvalidData = 2; // template or feature set could not be decoded

// Lets tests and the demo see how the system copes with a comparison library that does
// not start: TAVOLUND_FPMATCH_FAIL=init or =context.
bool failureRequested(const char* stage) {
    const char* value = std::getenv("TAVOLUND_FPMATCH_FAIL");
    return value != nullptr && std::strcmp(value, stage) == 0;
}

} // namespace

// One capture is compared with every stored template in turn (thousands during a search),
// so the context keeps the prepared form of the last feature set it saw.
struct MC_Context {
    std::vector<std::uint8_t> probeBytes;
    bool haveProbe = false;               // probeBytes describe the cached result below
    std::optional<fpcore::Matcher> probe; // empty when probeBytes did not decode

    const fpcore::Matcher* prepare(std::span<const std::uint8_t> bytes) {
        if (haveProbe && bytes.size() == probeBytes.size() &&
            std::equal(bytes.begin(), bytes.end(), probeBytes.begin())) {
            return probe ? &*probe : nullptr;
        }
        haveProbe = false;
        probe.reset();
        probeBytes.assign(bytes.begin(), bytes.end());
        try {
            fpcore::Record record = fpcore::readRecord(bytes);
            if (!record.views.empty()) {
                probe.emplace(record);
            }
        } catch (const std::exception&) {
            probe.reset();
        }
        haveProbe = true;
        return probe ? &*probe : nullptr;
    }
};

extern "C" {

FPMATCH_EXPORT int32_t MC_init(void) {
    return failureRequested("init") ? kFailed : kOk;
}

FPMATCH_EXPORT int32_t MC_createContext(MC_CONTEXT* context) {
    if (context == nullptr) {
        return kFailed;
    }
    *context = nullptr;
    if (failureRequested("context")) {
        return kFailed;
    }
    *context = new (std::nothrow) MC_Context;
    return *context != nullptr ? kOk : kFailed;
}

FPMATCH_EXPORT int32_t MC_verifyFeaturesEx(MC_CONTEXT context, uint32_t templateSize,
                                           const uint8_t* templ, uint32_t featuresSize,
                                           const uint8_t* features, int32_t /*reserved1*/,
                                           const void* /*reserved2*/, int32_t /*reserved3*/,
                                           const void* /*reserved4*/, double* score,
                                           int32_t* decision) {
    if (score != nullptr) {
        *score = 0.0;
    }
    if (decision != nullptr) {
        *decision = 0;
    }
    if (context == nullptr) {
        return kFailed;
    }
    if (templ == nullptr || features == nullptr || templateSize == 0 || featuresSize == 0) {
        return kInvalidData;
    }
    try {
        const fpcore::Matcher* probe = context->prepare({features, featuresSize});
        if (probe == nullptr) {
            return kInvalidData;
        }
        const fpcore::Record candidate = fpcore::readRecord({templ, templateSize});
        if (candidate.views.empty()) {
            return kInvalidData;
        }
        const double value = probe->score(candidate);
        if (score != nullptr) {
            *score = value;
        }
        if (decision != nullptr) {
            *decision = value >= fpcore::matchThreshold() ? 1 : 0;
        }
        return kOk;
    } catch (const std::exception&) {
        return kInvalidData;
    }
}

FPMATCH_EXPORT int32_t MC_closeContext(MC_CONTEXT context) {
    delete context;
    return kOk;
}

FPMATCH_EXPORT int32_t MC_terminate(void) {
    return kOk;
}

} // extern "C"
