#include "SearchAhead.h"

#include <algorithm>
#include <exception>

namespace fpmatch {

double screenedScore(const fpcore::Matcher& probe, const Entry& entry) {
    const std::vector<char> views = probe.screen(entry.screenSummary());
    if (std::find(views.begin(), views.end(), 1) == views.end())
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

void SearchAhead::work() {
    // From the far end backwards: the caller compares from the front itself, and the two
    // meet somewhere in between, each busy all the time. Templates the caller has passed
    // are left alone.
    for (std::size_t i = plan_.size(); i-- > 0;) {
        if (stop_.load(std::memory_order_relaxed) || i <= caller_.load(std::memory_order_relaxed))
            return;
        unsigned char expected = kFree;
        if (!state_[i].compare_exchange_strong(expected, kTaken))
            continue;
        try {
            scores_[i] = compute(i);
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

double SearchAhead::score(std::size_t index) {
    caller_.store(index, std::memory_order_relaxed);
    for (;;) {
        unsigned char state = kFree;
        if (state_[index].compare_exchange_strong(state, kTaken)) {
            double value = 0;
            try {
                value = compute(index);
            } catch (...) {
                state_[index].store(kFree);
                throw;
            }
            scores_[index] = value; // asked again, the same template is not compared again
            state_[index].store(kDone, std::memory_order_release);
            return value;
        }
        if (state == kDone) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return scores_[index];
        }
        state_[index].wait(kTaken, std::memory_order_acquire); // the worker is on it
    }
}

} // namespace fpmatch
