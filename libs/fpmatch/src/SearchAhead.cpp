#include "SearchAhead.h"

#include <algorithm>
#include <exception>

namespace fpmatch {

double screenedScore(const fpcore::Matcher& probe, const Entry& entry) {
    const std::vector<char> views = probe.screen(entry.screenSummary());
    if (std::none_of(views.begin(), views.end(), [](char v) { return v != 0; }))
        return 0.0;
    return probe.scoreViews(fpcore::readRecord(entry.data()), views);
}

SearchAhead::SearchAhead(const fpcore::Matcher& probe, std::vector<EntryPtr> plan)
    : probe_(probe), plan_(std::move(plan)),
      state_(std::make_unique<std::atomic<unsigned char>[]>(plan_.size())),
      scores_(plan_.size(), 0.0) {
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

double SearchAhead::compute(std::size_t index) {
    return screenedScore(probe_, *plan_[index]);
}

bool SearchAhead::take(std::size_t index) {
    unsigned char expected = kFree;
    if (!state_[index].compare_exchange_strong(expected, kTaken))
        return false;
    try {
        scores_[index] = compute(index);
    } catch (...) {
        // Out of memory, say: the template goes back to whoever asks for it.
        state_[index].store(kFree);
        state_[index].notify_all();
        throw;
    }
    state_[index].store(kDone, std::memory_order_release);
    state_[index].notify_all();
    return true;
}

void SearchAhead::work() {
    // Forwards, a few templates ahead of the caller, leaving alone those the caller has
    // taken or passed. A search that ends at an early match has then wasted little.
    std::size_t next = 0;
    try {
        while (!stop_.load(std::memory_order_relaxed)) {
            std::size_t i = std::max(next, caller_.load(std::memory_order_relaxed) + kLead);
            while (i < plan_.size() && state_[i].load(std::memory_order_relaxed) != kFree)
                ++i;
            if (i >= plan_.size())
                return;
            next = i + 1;
            take(i);
        }
    } catch (...) {
        // The caller compares what is left itself.
    }
}

void SearchAhead::help(std::size_t index) {
    // A template that needs the full comparison takes the worker a millisecond or more,
    // much longer than the caller takes to catch up: waiting for it idled the caller
    // for a tenth of a search.
    try {
        for (std::size_t j = index + 1;
             j < plan_.size() && state_[index].load(std::memory_order_acquire) == kTaken; ++j)
            take(j);
    } catch (...) {
        // Left to whoever asks for it; the caller waits for its own template.
    }
}

double SearchAhead::score(std::size_t index) {
    caller_.store(index, std::memory_order_relaxed);
    for (;;) {
        if (take(index))
            return scores_[index]; // asked again, the same template is not compared again
        if (state_[index].load(std::memory_order_acquire) == kDone)
            return scores_[index];
        help(index);
        state_[index].wait(kTaken, std::memory_order_acquire); // the worker is on it
    }
}

} // namespace fpmatch
