// The comparison library: decodes a template and a feature set strictly and lets fpcore
// score them. Every failure to decode is a non-match with score 0, never a crash: the
// template files on disk are outside input.
#include "dpHMatch.h"

#include "DiskCache.h"
#include "SearchAhead.h"
#include "TemplateCache.h"

#include <fpcore/fpcore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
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

// Templates held by a context: their bytes and summaries. Bounded in bytes; with the
// cache file bounded below it, a context can hold every entry the file gave it.
constexpr std::size_t kMemoryLimit = std::size_t{224} << 20;
// Below this many templates workers are not worth starting (verification reads
// at most ten).
constexpr std::size_t kAheadMinimum = 32;
// A verification compares a capture with at most one employee's ten fingers: a capture
// handed more templates than that is a search.
constexpr std::size_t kVerifyMost = 10;

void report(const std::string& problem) {
    std::fprintf(stderr, "tavolund: template cache: %s\n", problem.c_str());
}

// What reading the cache file gave: its entries, a problem to report, and which file it
// was.
struct Loaded {
    std::vector<fpmatch::Entry> entries;
    std::string problem;
    fpmatch::FileState file;
};

} // namespace

// One capture is compared with every stored template in turn (thousands during a search),
// so the context keeps the prepared form of the last feature set it saw, what it learnt
// about each template (TemplateCache.h, kept between processes by DiskCache.h), and
// compares ahead of the caller on the other cores (SearchAhead.h).
struct MC_Context {
    std::vector<std::uint8_t> probeBytes;
    bool haveProbe = false;               // probeBytes describe the cached result below
    std::optional<fpcore::Matcher> probe; // empty when probeBytes did not decode
    fpmatch::TemplateCache templates{kMemoryLimit};
    bool loaded = false; // the cache file was read
    // Read on a thread from the moment the context is made: the caller opens its dialog
    // and waits for a finger meanwhile, so a capture rarely waits for the file.
    std::future<Loaded> loading;
    bool changed = false; // entries were made, or used in another order than the file's
    // The caller handed in every stored template: what this context did not meet has no
    // file any more and is not kept.
    bool everyTemplateMet = false;
    fpmatch::FileState fileRead;
    std::int64_t lastFilePosition = -1;
    // The order the templates are expected in, and the order this capture met them.
    std::vector<fpmatch::EntryPtr> plan, met;
    std::size_t nextPlanned = 0;                 // where in the plan the next template is expected
    std::uint64_t capture = 1;                   // numbers the captures, for Entry::metIn
    std::unique_ptr<fpmatch::SearchAhead> ahead; // for the current probe
    // How a search decides (decide()): whether this context searches, the best score the
    // caller handed in during this capture, and the plan's scores as far as they are known
    // (NaN: not compared yet).
    bool searching = false;
    double bestMet = -1;
    std::vector<double> planScores;

    ~MC_Context() {
        ahead.reset(); // the workers read the probe: stop them first
        if (loading.valid()) {
            loading.wait();
        }
    }

    const fpcore::Matcher* prepare(std::span<const std::uint8_t> bytes) {
        if (haveProbe && bytes.size() == probeBytes.size() &&
            std::equal(bytes.begin(), bytes.end(), probeBytes.begin())) {
            return probe ? &*probe : nullptr;
        }
        newCapture();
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
        if (!loaded) {
            load();
        }
        if (probe && plan.size() >= kAheadMinimum) {
            ahead = std::make_unique<fpmatch::SearchAhead>(*probe, plan);
        }
        return probe ? &*probe : nullptr;
    }

    // A new capture: what the last one met is the order the next is expected to take.
    void newCapture() {
        ahead.reset();
        ++capture;
        bestMet = -1;
        planScores.clear();
        if (met.empty()) {
            return;
        }
        for (const fpmatch::EntryPtr& e : plan) {
            e->plannedAt = -1;
        }
        plan = std::move(met);
        met.clear();
        setPlan();
    }

    void setPlan() {
        for (std::size_t i = 0; i < plan.size(); ++i) {
            plan[i]->plannedAt = static_cast<std::int64_t>(i);
        }
        nextPlanned = 0;
    }

    // The template the search is expected to hand in next, the one after the last in the
    // plan, when these are its bytes: most often they are, and comparing them settles it
    // without hashing them and looking them up (some 6% of the caller's time over 10,000
    // files, most of it the lookup's cache misses).
    fpmatch::EntryPtr expected(std::span<const std::uint8_t> bytes) {
        if (nextPlanned >= plan.size()) {
            return nullptr;
        }
        const fpmatch::EntryPtr& e = plan[nextPlanned];
        const std::span<const std::uint8_t> held = e->data();
        if (held.size() != bytes.size() || !std::equal(bytes.begin(), bytes.end(), held.begin()) ||
            !templates.use(e)) {
            return nullptr;
        }
        return e;
    }

    // Starts reading the cache file, or leaves it to load() when no thread can be had.
    void startLoading() {
        try {
            loading = std::async(std::launch::async, [folder = fpmatch::cacheFolder(),
                                                      limit = fpmatch::cacheFileLimit()] {
                return read(folder, limit);
            });
        } catch (const std::exception&) {
            loading = {};
        }
    }

    static Loaded read(const std::string& folder, std::size_t limit) {
        Loaded l;
        if (folder.empty()) {
            return l;
        }
        try {
            l.entries = fpmatch::loadEntries(folder, limit, &l.problem, &l.file);
        } catch (...) {
            // Out of memory, most likely: no entries, and a message short enough to be
            // made without allocating.
            l.entries.clear();
            l.problem = "not read";
        }
        return l;
    }

    void load() {
        loaded = true;
        Loaded l;
        if (loading.valid()) {
            l = loading.get();
        } else {
            l = read(fpmatch::cacheFolder(), fpmatch::cacheFileLimit());
        }
        std::vector<fpmatch::Entry>& entries = l.entries;
        const std::string& problem = l.problem;
        fileRead = l.file;
        if (!problem.empty()) {
            report(problem);
            changed = true; // replaced by a sound file when the context closes
        }
        for (fpmatch::Entry& e : entries) {
            if (templates.heldBytes() + e.cost() > kMemoryLimit) {
                break;
            }
            plan.push_back(templates.insert(std::move(e)));
        }
        setPlan();
    }

    // Templates whose files are gone leave the cache, so no copy of a deleted employee's
    // fingers outlives the files: entries from the cache file that no capture met here
    // (metIn 0), once the caller said every stored template was handed in.
    void forgetUnmet() {
        if (!everyTemplateMet) {
            return;
        }
        if (!loaded) {
            load(); // no template handed in: none is stored any more
        }
        if (templates.removeIf([](const fpmatch::Entry& e) { return e.metIn == 0; }) > 0) {
            changed = true;
        }
    }

    void forget(std::span<const std::uint8_t> bytes) {
        if (!loaded) {
            load();
        }
        if (templates.remove(bytes, fpmatch::hashBytes(bytes))) {
            changed = true;
        }
    }

    void save() {
        forgetUnmet();
        const std::string folder = fpmatch::cacheFolder();
        if (folder.empty()) {
            return;
        }
        // Emptied or overwritten while this run held its copy: the next run would find it
        // damaged, so it is written again now.
        if (fpmatch::changedInPlace(folder, fileRead)) {
            report(fpmatch::cacheFile(folder) + " was changed while in use; written again");
            changed = true;
        }
        if (!changed) {
            return;
        }
        std::string problem;
        if (!fpmatch::saveEntries(folder, templates.byUse(), fpmatch::cacheFileLimit(), &problem)) {
            report(problem);
        }
    }

    // The entry for these template bytes, made when it is not held yet.
    fpmatch::EntryPtr entryFor(std::span<const std::uint8_t> bytes) {
        if (!loaded) {
            load();
        }
        fpmatch::EntryPtr e = expected(bytes);
        if (e == nullptr) {
            e = templates.find(bytes, fpmatch::hashBytes(bytes));
        }
        if (e == nullptr) {
            fpmatch::Entry made = fpmatch::makeEntry(bytes);
            // Bytes that are no template, or a template larger than the whole bound, are
            // used once and not kept; the entries held stay.
            if (!made.usable || made.cost() > kMemoryLimit) {
                return std::make_shared<fpmatch::Entry>(std::move(made));
            }
            changed = true;
            e = templates.insert(std::move(made));
        } else if (e->filePosition >= 0) {
            changed = changed || e->filePosition < lastFilePosition;
            lastFilePosition = e->filePosition;
        }
        if (e->metIn != capture) {
            e->metIn = capture;
            met.push_back(e);
        }
        if (e->plannedAt >= 0) {
            nextPlanned = static_cast<std::size_t>(e->plannedAt) + 1;
        }
        return e;
    }

    double compare(const fpcore::Matcher& matcher, const fpmatch::Entry& e) {
        if (ahead && e.plannedAt >= 0) {
            return ahead->score(static_cast<std::size_t>(e.plannedAt));
        }
        return fpmatch::screenedScore(matcher, e);
    }

    // The score of plan[i] against this capture, compared once.
    double planScore(const fpcore::Matcher& matcher, std::size_t i) {
        if (planScores.size() != plan.size()) {
            planScores.assign(plan.size(), std::nan(""));
        }
        if (std::isnan(planScores[i])) {
            // An entry that does not decode after all is no rival: it is no template.
            try {
                planScores[i] = !plan[i]->usable ? 0.0
                                : ahead          ? ahead->score(i)
                                                 : fpmatch::screenedScore(matcher, *plan[i]);
            } catch (const fpcore::RecordError&) {
                planScores[i] = 0.0;
            }
        }
        return planScores[i];
    }

    // Whether `candidate`, which scored `value`, is a match. A verification decides each
    // template alone at the threshold. A search names only the best template of the whole
    // store, at a threshold that grows with the store: a stranger listed before the
    // employee's own file, or a weak one in a large store, must not be named. The caller
    // stops at the first match in its own order, so every template the search is expected
    // to hand in later (the plan: the order the last search met them) is compared now,
    // ahead of it, and a template outscored by one of them is no match: the caller goes on
    // to that one. Templates the library has never met cannot be known before they come;
    // among them the first that passes wins, as it did before. Nor can it tell a search
    // from a verification before a capture has been handed more than ten templates: the
    // first ten of a context's first capture are decided as a verification decides them.
    bool decide(const fpcore::Matcher& matcher, const fpmatch::EntryPtr& candidate, double value) {
        searching = searching || met.size() > kVerifyMost;
        const double bestBefore = bestMet;
        bestMet = std::max(bestMet, value);
        if (!searching) {
            return value >= fpcore::matchThreshold();
        }
        if (value < fpcore::searchThreshold(std::max(plan.size(), met.size())) ||
            value < bestBefore) {
            return false;
        }
        std::optional<fpcore::Matcher> asProbe; // the candidate, made only when needed
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const fpmatch::EntryPtr& rival = plan[i];
            if (rival->metIn == capture || planScore(matcher, i) <= value) {
                continue;
            }
            // A template of the same finger as the candidate is no rival: most often it is
            // the finger's earlier enrollment, whose file now holds the candidate, and which
            // the caller will never hand in.
            if (!asProbe) {
                asProbe.emplace(fpcore::readRecord(candidate->data()));
            }
            if (asProbe->score(fpcore::readRecord(rival->data())) < fpcore::matchThreshold()) {
                return false;
            }
        }
        return true;
    }
};

namespace {

// The checks and failure results every call that hands in one template shares.
template <typename Body>
int32_t withTemplate(MC_CONTEXT context, uint32_t templateSize, const uint8_t* templ, Body body) {
    if (context == nullptr) {
        return kFailed;
    }
    if (templ == nullptr || templateSize == 0) {
        return kInvalidData;
    }
    try {
        return body(std::span<const std::uint8_t>(templ, templateSize));
    } catch (const std::exception&) {
        return kInvalidData;
    } catch (...) {
        return kFailed;
    }
}

} // namespace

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
    try {
        *context = new MC_Context;
        (*context)->startLoading();
    } catch (...) {
        delete *context;
        *context = nullptr;
        return kFailed;
    }
    return kOk;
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
        const fpmatch::EntryPtr candidate = context->entryFor({templ, templateSize});
        if (!candidate->usable) {
            return kInvalidData;
        }
        const double value = context->compare(*probe, *candidate);
        if (score != nullptr) {
            *score = value;
        }
        const bool match = context->decide(*probe, candidate, value);
        if (decision != nullptr) {
            *decision = match ? 1 : 0;
        }
        return kOk;
    } catch (const std::exception&) {
        return kInvalidData;
    } catch (...) {
        return kFailed;
    }
}

FPMATCH_EXPORT int32_t MC_keepTemplate(MC_CONTEXT context, uint32_t templateSize,
                                       const uint8_t* templ) {
    return withTemplate(context, templateSize, templ, [&](std::span<const std::uint8_t> bytes) {
        return context->entryFor(bytes)->usable ? kOk : kInvalidData;
    });
}

FPMATCH_EXPORT int32_t MC_forgetTemplate(MC_CONTEXT context, uint32_t templateSize,
                                         const uint8_t* templ) {
    return withTemplate(context, templateSize, templ, [&](std::span<const std::uint8_t> bytes) {
        context->forget(bytes);
        return kOk;
    });
}

FPMATCH_EXPORT int32_t MC_forgetOthers(MC_CONTEXT context) {
    if (context == nullptr) {
        return kFailed;
    }
    context->everyTemplateMet = true;
    return kOk;
}

FPMATCH_EXPORT int32_t MC_closeContext(MC_CONTEXT context) {
    if (context != nullptr) {
        // Said without allocating: memory may be what ran out.
        try {
            context->save();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tavolund: template cache: not written: %s\n", error.what());
        } catch (...) {
            std::fputs("tavolund: template cache: not written\n", stderr);
        }
    }
    delete context;
    return kOk;
}

FPMATCH_EXPORT int32_t MC_terminate(void) {
    return kOk;
}

} // extern "C"
