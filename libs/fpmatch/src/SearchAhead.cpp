#include "SearchAhead.h"

#include <algorithm>
#include <exception>
#include <sched.h>

namespace fpmatch {

double screenedScore(const fpcore::Matcher& probe, const Entry& entry) {
    const std::vector<char> views = probe.screen(entry.screenSummary());
    if (std::none_of(views.begin(), views.end(), [](char v) { return v != 0; }))
        return 0.0;
    return probe.scoreViews(fpcore::readRecord(entry.data()), views);
}

std::size_t SearchAhead::aheadWorkers() {
    // The processors this process may run on (a till may pin it to some), not all the
    // machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(cpus, 1)) - 1, 1,
                                   kMostWorkers);
}

SearchAhead::SearchAhead(const fpcore::Matcher& probe, std::vector<EntryPtr> plan,
                         std::size_t workers)
    : probe_(probe), plan_(std::move(plan)),
      state_(std::make_unique<std::atomic<unsigned char>[]>(plan_.size())),
      scores_(plan_.size(), 0.0) {
    for (std::size_t i = 0; i < plan_.size(); ++i)
        state_[i].store(kFree, std::memory_order_relaxed);
    try {
        workers_.reserve(workers);
        while (workers_.size() < workers)
            workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
        // Fewer threads, or none: the caller compares what no worker does.
    }
}

SearchAhead::~SearchAhead() {
    stop_.store(true);
    for (std::thread& w : workers_)
        w.join();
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

std::size_t SearchAhead::claim(std::atomic<std::size_t>& cursor, std::size_t from) {
    std::size_t i = from;
    while (i < plan_.size() && state_[i].load(std::memory_order_relaxed) != kFree)
        ++i;
    if (i >= plan_.size())
        return i;
    // Others start after it; one that finds it taken first looks further on.
    std::size_t seen = cursor.load(std::memory_order_relaxed);
    while (seen < i + 1 && !cursor.compare_exchange_weak(seen, i + 1, std::memory_order_relaxed))
        ;
    return i;
}

void SearchAhead::work() {
    // Forwards, a few templates ahead of the caller, leaving alone those the caller or
    // another worker has taken. Past the end, the free templates from the start: the
    // caller meets them after the end when the last search stopped early and the plan
    // begins where it stopped, and a search that found a template to name needs them all.
    try {
        while (!stop_.load(std::memory_order_relaxed)) {
            std::size_t i = claim(next_, std::max(next_.load(std::memory_order_relaxed),
                                                  caller_.load(std::memory_order_relaxed) + kLead));
            if (i >= plan_.size())
                i = claim(wrapped_, wrapped_.load(std::memory_order_relaxed));
            if (i >= plan_.size())
                return;
            take(i);
        }
    } catch (...) {
        // The caller compares what is left itself.
    }
}

void SearchAhead::help(std::size_t index) {
    // A template that needs the full comparison takes a worker a millisecond or more,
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
        state_[index].wait(kTaken, std::memory_order_acquire); // a worker is on it
    }
}

} // namespace fpmatch
