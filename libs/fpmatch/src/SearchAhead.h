// Comparing on the second core ahead of the search. The system compares the capture
// with the template files one at a time, in its own order, and reads every file itself;
// the comparison library only sees one template per call. But a search takes the same
// order every time (the folder's listing), so the templates the last search met, in
// the order it met them, are what the next one will most likely ask for. A worker
// thread compares the capture with those, a few ahead of the caller; when the caller
// hands in a template, its bytes are checked against the entry the worker used and the
// worker's score is taken, or the comparison is made there and then. The caller passes
// a template the worker has done in the time of reading its file, faster than the worker
// compares, so it catches up and compares what it finds not done: both cores stay busy
// to the last template (the worker used to start from the far end, and once the two
// met it idled while the caller read the rest of the files). Either way a template
// scores exactly as it would alone, so the first match in the system's order is the
// one found, and a template that is not where it was expected (added, changed, moved
// in the listing) only costs its own comparison.
#pragma once

#include "TemplateCache.h"

#include <fpcore/fpcore.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace fpmatch {

// A search's comparison of one template: the views that pass the first stage, compared
// in full.
double screenedScore(const fpcore::Matcher& probe, const Entry& entry);

class SearchAhead {
public:
    // Starts comparing `probe` with `plan` (entries in the expected order) on a worker
    // thread. `probe` must outlive this object.
    SearchAhead(const fpcore::Matcher& probe, std::vector<EntryPtr> plan);
    ~SearchAhead(); // stops and joins the worker

    SearchAhead(const SearchAhead&) = delete;
    SearchAhead& operator=(const SearchAhead&) = delete;

    // The score of plan[index] (the caller checked that it is the entry of the bytes it
    // holds), taken from the worker or computed now.
    double score(std::size_t index);

private:
    enum State : unsigned char { kFree, kTaken, kDone };
    // How far ahead of the caller the worker takes templates, so that the caller seldom
    // finds the one it needs still being compared.
    static constexpr std::size_t kLead = 8;
    void work();
    // While the worker compares plan[index]: compares the free templates after it.
    void help(std::size_t index);
    // Compares plan[index] if it is free; false when it was not.
    bool take(std::size_t index);
    double compute(std::size_t index);

    const fpcore::Matcher& probe_;
    std::vector<EntryPtr> plan_;
    std::unique_ptr<std::atomic<unsigned char>[]> state_;
    std::vector<double> scores_;
    std::atomic<std::size_t> caller_{0}; // where the caller is: the worker stays ahead of it
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace fpmatch
