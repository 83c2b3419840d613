// Comparing ahead of a search on the other cores: however many workers run, every
// template scores exactly as the engine scores it alone, asked in the plan's order, again,
// or backwards, so the first match in the system's order is the one found.
#include "SearchAhead.h"
#include "TemplateCache.h"
#include "synthetic.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <vector>

namespace fpcore::test {
namespace {

constexpr int kW = 360, kH = 420;

TEST(SearchAhead, EveryWorkerCountScoresEveryTemplateAsTheEngineAlone) {
    // Every sixth template is the probe's finger, so full comparisons run beside the
    // first stage's quick rejections.
    std::vector<fpmatch::EntryPtr> plan;
    std::vector<Record> records;
    for (unsigned k = 0; k < 120; ++k) {
        const std::vector<std::uint8_t> bytes =
            writeRecord(randomRecord(k % 6 == 0 ? 801 : 900 + k, 36, kW, kH));
        records.push_back(readRecord(bytes));
        plan.push_back(std::make_shared<fpmatch::Entry>(fpmatch::makeEntry(bytes)));
    }
    const Matcher probe(randomRecord(801, 30, kW, kH));
    std::vector<double> alone;
    int matches = 0;
    for (const Record& r : records) {
        alone.push_back(probe.screenedScore(r));
        matches += alone.back() >= matchThreshold();
    }
    ASSERT_EQ(matches, 20);

    for (const std::size_t workers :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, fpmatch::SearchAhead::kMostWorkers}) {
        fpmatch::SearchAhead ahead(probe, plan, workers);
        for (std::size_t i = 0; i < plan.size(); ++i)
            ASSERT_EQ(ahead.score(i), alone[i]) << workers << " workers, template " << i;
        for (std::size_t i = plan.size(); i-- > 0;)
            ASSERT_EQ(ahead.score(i), alone[i]) << workers << " workers, again " << i;
    }
    // Backwards from the start, against the workers' direction.
    {
        fpmatch::SearchAhead ahead(probe, plan, fpmatch::SearchAhead::kMostWorkers);
        for (std::size_t i = plan.size(); i-- > 0;)
            ASSERT_EQ(ahead.score(i), alone[i]) << "backwards " << i;
    }
    // A search that ends at its first match stops the workers with it.
    {
        fpmatch::SearchAhead ahead(probe, plan, fpmatch::SearchAhead::kMostWorkers);
        EXPECT_EQ(ahead.score(0), alone[0]);
    }
}

// The workers follow the processors the process may run on, not the machine's: a till
// that pins the program to two cores gets one worker, as it gets one on one core.
TEST(SearchAhead, OneWorkerForEveryOtherProcessorTheProcessMayUse) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine))
            cpus.push_back(c);
    const auto pinnedTo = [&](std::size_t n) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t k = 0; k < n; ++k)
            CPU_SET(cpus[k], &some);
        EXPECT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        return fpmatch::SearchAhead::aheadWorkers();
    };
    EXPECT_EQ(pinnedTo(1), 1u);
    if (cpus.size() >= 2) {
        EXPECT_EQ(pinnedTo(2), 1u);
    }
    if (cpus.size() >= 4) {
        EXPECT_EQ(pinnedTo(4), 3u);
    }
    if (cpus.size() > fpmatch::SearchAhead::kMostWorkers + 1) {
        EXPECT_EQ(pinnedTo(cpus.size()), fpmatch::SearchAhead::kMostWorkers);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof mine, &mine), 0);
}

} // namespace
} // namespace fpcore::test
