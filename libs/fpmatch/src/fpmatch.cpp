// The comparison library: decodes a template and a feature set strictly and lets fpcore
// score them. Every failure to decode is a non-match with score 0, never a crash: the
// template files on disk are outside input.
#include "dpHMatch.h"

#include <fpcore/fpcore.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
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

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// Stored templates in their prepared form, keyed by their bytes. A search reads the
// same template files at every capture; with this each is decoded and prepared once
// per context. Bounded in bytes and entries: the oldest entries go first, and a template
// larger than the whole bound is never kept.
class TemplateCache {
public:
    // No rehash ever: order_ holds iterators into entries_.
    TemplateCache() { entries_.reserve(kMaxEntries); }

    // The prepared template, or nullptr when the bytes do not decode to a usable record.
    // Valid until the next call.
    const fpcore::PreparedRecord* find(std::span<const std::uint8_t> bytes) {
        uncached_.reset();
        const std::uint64_t key = fnv1a(bytes);
        auto [first, last] = entries_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (it->second.bytes.size() == bytes.size() &&
                std::equal(bytes.begin(), bytes.end(), it->second.bytes.begin())) {
                return it->second.prepared ? &*it->second.prepared : nullptr;
            }
        }
        std::optional<fpcore::PreparedRecord> prepared = decode(bytes);
        const std::size_t entryCost = cost(bytes.size(), prepared.has_value());
        if (entryCost > kMaxBytes) {
            // Would not fit even alone: used once and not kept, and its bytes are never
            // copied. The entries held stay.
            uncached_ = std::move(prepared);
            return uncached_ ? &*uncached_ : nullptr;
        }
        while (!order_.empty() &&
               (order_.size() >= kMaxEntries || heldBytes_ + entryCost > kMaxBytes)) {
            evictOldest();
        }
        Entry entry;
        entry.bytes.assign(bytes.begin(), bytes.end());
        entry.prepared = std::move(prepared);
        heldBytes_ += entryCost;
        auto it = entries_.emplace(key, std::move(entry));
        order_.push_back(it);
        return it->second.prepared ? &*it->second.prepared : nullptr;
    }

private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        std::optional<fpcore::PreparedRecord> prepared; // empty when the bytes did not decode
    };
    using Map = std::unordered_multimap<std::uint64_t, Entry>;

    static std::optional<fpcore::PreparedRecord> decode(std::span<const std::uint8_t> bytes) {
        try {
            fpcore::Record record = fpcore::readRecord(bytes);
            if (!record.views.empty()) {
                return fpcore::PreparedRecord(record);
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }

    void evictOldest() {
        const Entry& oldest = order_.front()->second;
        heldBytes_ -= cost(oldest.bytes.size(), oldest.prepared.has_value());
        entries_.erase(order_.front());
        order_.pop_front();
    }

    // Bytes an entry holds: the copy of the template kept for comparison, and the
    // prepared form (edges to every minutia's neighbours, per view), which takes some 30
    // times the bytes of the record and is counted at 40 to stay on the safe side. A
    // template that does not decode keeps its bytes only. The bound keeps a context
    // within 64 MB whatever the gallery holds.
    static std::size_t cost(std::size_t recordBytes, bool prepared) {
        return recordBytes + (prepared ? 40 * recordBytes : 0);
    }
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
    std::optional<fpcore::PreparedRecord> uncached_; // the last template too large to keep
    Map entries_;
    std::deque<Map::iterator> order_; // oldest first
    std::size_t heldBytes_ = 0;
};

} // namespace

// One capture is compared with every stored template in turn (thousands during a search),
// so the context keeps the prepared form of the last feature set it saw.
struct MC_Context {
    std::vector<std::uint8_t> probeBytes;
    bool haveProbe = false;               // probeBytes describe the cached result below
    std::optional<fpcore::Matcher> probe; // empty when probeBytes did not decode
    TemplateCache templates;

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
        const fpcore::PreparedRecord* candidate = context->templates.find({templ, templateSize});
        if (candidate == nullptr) {
            return kInvalidData;
        }
        const double value = probe->score(*candidate);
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
