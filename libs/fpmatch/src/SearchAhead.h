// Comparing on the other cores ahead of the search. The system compares the capture
// with the template files one at a time, in its own order, and reads every file itself;
// the comparison library only sees one template per call. But a search takes the same
// order every time (the folder's listing), so the templates the last search met, in
// the order it met them, are what the next one will most likely ask for. Worker threads
// (one per core the process may use besides the caller's) compare the capture with
// those, a few ahead of the caller, each taking the next template no one has taken; when
// the caller hands in a template, its bytes are checked against the entry the workers
// used and their score is taken, or the comparison is made there and then. The caller
// passes a template the workers have done in the time of reading its file, so it
// catches up and compares what it finds not done: every core stays busy to the last
// template (a worker used to start from the far end, and once it met the caller it
// idled while the caller read the rest of the files). Either way a template
// scores exactly as it would alone, and a template that is not where it was expected
// (added, changed, moved in the listing) only costs its own comparison. A search that
// meets a template good enough to name has the rest of the plan scored at once (the
// best template decides), the workers helping as they do for the caller.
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
    // Starts comparing `probe` with `plan` (entries in the expected order) on `workers`
    // threads (fewer when the system gives fewer). `probe` must outlive this object.
    SearchAhead(const fpcore::Matcher& probe, std::vector<EntryPtr> plan,
                std::size_t workers = aheadWorkers());
    ~SearchAhead(); // stops and joins the workers

    // One worker for every processor this process may run on besides the caller's, at
    // least one (a till of two cores keeps both busy) and at most kMostWorkers.
    static std::size_t aheadWorkers();
    // Beyond this the caller's reading of the files is what a search waits for.
    static constexpr std::size_t kMostWorkers = 7;

    SearchAhead(const SearchAhead&) = delete;
    SearchAhead& operator=(const SearchAhead&) = delete;

    // The score of plan[index] (the caller checked that it is the entry of the bytes it
    // holds), taken from the workers or computed now.
    double score(std::size_t index);

private:
    enum State : unsigned char { kFree, kTaken, kDone };
    // How far ahead of the caller the workers take templates, so that the caller seldom
    // finds the one it needs still being compared.
    static constexpr std::size_t kLead = 8;
    void work();
    // The first free template from `from` on, and `cursor` moved past it; plan size when
    // there is none.
    std::size_t claim(std::atomic<std::size_t>& cursor, std::size_t from);
    // While a worker compares plan[index]: compares the free templates after it.
    void help(std::size_t index);
    // Compares plan[index] if it is free; false when it was not.
    bool take(std::size_t index);
    double compute(std::size_t index);

    const fpcore::Matcher& probe_;
    std::vector<EntryPtr> plan_;
    std::unique_ptr<std::atomic<unsigned char>[]> state_;
    std::vector<double> scores_;
    std::atomic<std::size_t> caller_{0};  // where the caller is: the workers stay ahead of it
    std::atomic<std::size_t> next_{0};    // where the workers look for a free template
    std::atomic<std::size_t> wrapped_{0}; // the same, past the end, from the start
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

} // namespace fpmatch
