#include "SearchAhead.h"

#include <algorithm>
#include <exception>

namespace fpmatch {

double screenedScore(const fpcore::Matcher& probe, const Entry& entry,
                     std::shared_ptr<const fpcore::PreparedRecord>* built) {
    bool any = false;
    for (std::size_t v = 0; v < entry.summary.viewEnds.size() && !any; ++v)
        any = probe.passes(entry.summary, v);
    if (!any)
        return 0.0;
    std::shared_ptr<const fpcore::PreparedRecord> prepared = entry.prepared.load();
    if (!prepared) {
        prepared = std::make_shared<const fpcore::PreparedRecord>(fpcore::readRecord(entry.bytes));
        if (built)
            *built = prepared;
    }
    return probe.screenedScore(*prepared, entry.summary);
}

SearchAhead::SearchAhead(const fpcore::Matcher& probe, std::vector<EntryPtr> plan)
    : probe_(probe), plan_(std::move(plan)),
      state_(std::make_unique<std::atomic<unsigned char>[]>(plan_.size())),
      scores_(plan_.size(), 0.0), built_(plan_.size()) {
    for (std::size_t i = 0; i < plan_.size(); ++i)
        state_[i].store(kFree, std::memory_order_relaxed);
    try {
        worker_ = std::thread([this] { work(); });
    } catch (const std::exception&) {
        // No thread: the caller compares every template itself.
    }
}

SearchAhead::~SearchAhead() {
    stop_.store(true);
    if (worker_.joinable())
        worker_.join();
}

double SearchAhead::compute(std::size_t index,
                            std::shared_ptr<const fpcore::PreparedRecord>* built) {
    return screenedScore(probe_, *plan_[index], built);
}

void SearchAhead::work() {
    std::size_t next = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        next = std::max(next, caller_.load(std::memory_order_relaxed) + 1);
        if (next >= plan_.size())
            return;
        const std::size_t i = next++;
        unsigned char expected = kFree;
        if (!state_[i].compare_exchange_strong(expected, kTaken))
            continue; // the caller got there first
        try {
            scores_[i] = compute(i, &built_[i]);
        } catch (...) {
            // Out of memory, say: hand the template back to the caller and stop.
            state_[i].store(kFree);
            state_[i].notify_all();
            return;
        }
        state_[i].store(kDone, std::memory_order_release);
        state_[i].notify_all();
    }
}

double SearchAhead::score(std::size_t index,
                          std::shared_ptr<const fpcore::PreparedRecord>* built) {
    caller_.store(index, std::memory_order_relaxed);
    for (;;) {
        unsigned char state = kFree;
        if (state_[index].compare_exchange_strong(state, kTaken)) {
            double value = 0;
            try {
                value = compute(index, built);
            } catch (...) {
                state_[index].store(kFree);
                throw;
            }
            state_[index].store(kDone, std::memory_order_release);
            return value;
        }
        if (state == kDone) {
            std::atomic_thread_fence(std::memory_order_acquire);
            if (built)
                *built = std::move(built_[index]);
            return scores_[index];
        }
        state_[index].wait(kTaken, std::memory_order_acquire); // the worker is on it
    }
}

} // namespace fpmatch
