// fpbench --impostors run as a user runs it, on prints fpsynth writes: a folder of persons
// with one impression filed under another person's finger, and synthetic strangers grown
// in. The mislabelled impression leaves every count, two fingers of one person are never
// impostors, the counts are exactly the pairs the rules give, and the figures do not
// depend on the number of threads.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

int exitCode(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const fs::path& p) {
    std::ifstream f(p);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Census : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("fpbench_impostors_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Four synthetic fingers as persons 101 (fingers 1, 2) and 102 (fingers 1, 2), six
    // impressions each; finger 102-2's sixth impression filed as 101-1_7.
    fs::path persons() {
        const fs::path made = dir_ / "made", set = dir_ / "persons";
        const std::string cmd = std::string(FPSYNTH_TOOL) +
                                " --fingers 4 --impressions 6 --seed 21 --distortion 0.5 " +
                                made.string() + " >/dev/null 2>&1";
        EXPECT_EQ(exitCode(cmd), 0);
        fs::create_directories(set);
        const char* names[] = {"101-1", "101-2", "102-1", "102-2"};
        for (int f = 1; f <= 4; ++f)
            for (int i = 1; i <= 6; ++i)
                fs::copy_file(made / (std::to_string(f) + "_" + std::to_string(i) + ".png"),
                              set / (std::string(names[f - 1]) + "_" + std::to_string(i) + ".png"));
        fs::rename(set / "102-2_6.png", set / "101-1_7.png");
        fs::copy_file(made / "ppi", set / "ppi");
        return set;
    }
    fs::path dir_;
};

TEST_F(Census, CountsEveryStrangerOnceAndLeavesTheMislabelledOut) {
    const fs::path set = persons();
    auto census = [&](int threads) {
        const fs::path out = dir_ / ("census" + std::to_string(threads) + ".json");
        const std::string cmd = std::string(FPBENCH_TOOL) + " --impostors --json --persons " +
                                set.string() +
                                " --synthetic 3 --synthetic-impressions 5 --synthetic-seed 4 "
                                "--threads " +
                                std::to_string(threads) + " >" + out.string() + " 2>/dev/null";
        EXPECT_EQ(exitCode(cmd), 0);
        return readFile(out);
    };
    const std::string json = census(1);
    EXPECT_EQ(census(3), json);
    auto has = [&json](const std::string& part) { return json.find(part) != std::string::npos; };
    EXPECT_TRUE(has("\"prints\": 39, \"extraction_failures\": 0, \"templates\": 7, "
                    "\"fingers\": 7"))
        << json;
    EXPECT_TRUE(has("\"mislabelled\": [{\"impression\": \"persons/101-1_7\", "
                    "\"agrees_with\": \"persons/102-2\", \"own_agreeing\": 0, "
                    "\"other_agreeing\": 5"));
    // Trusted: person 101's 12 prints, person 102's 11. Single touches: 12 x 11 across
    // the persons, the 105 pairs of the synthetic 15 less their own finger's 30, and
    // 23 x 15 between the sources. Templates: every print against every other person's
    // template, 12 x 2 + 11 x 2 across the persons, 15 x 2 synthetic, 23 x 3 + 15 x 4
    // across the sources.
    EXPECT_TRUE(has("\"across_persons\": {\"single\": 132, "));
    EXPECT_TRUE(has("\"synthetic\": {\"single\": 75, "));
    EXPECT_TRUE(has("\"across_sources\": {\"single\": 345, "));
    EXPECT_TRUE(has("\"templates\": 46, "));
    EXPECT_TRUE(has("\"templates\": 30, "));
    EXPECT_TRUE(has("\"templates\": 129, "));
    EXPECT_TRUE(has("\"single\": {\"impostors\": 552, "));
    EXPECT_TRUE(has("\"template\": {\"impostors\": 205, "));
    // Too few strangers for a fit: no threshold is read off one.
    EXPECT_TRUE(has("\"threshold_from_fit\": null, \"threshold_holds\": false"));
}

// The same folder benchmarked as a set of persons: the mislabelled impression is named and
// left out, and strangers are fingers of different persons only.
TEST_F(Census, BenchmarksASetOfPersonsAcrossPersons) {
    const fs::path set = persons();
    const fs::path out = dir_ / "bench.json";
    ASSERT_EQ(exitCode(std::string(FPBENCH_TOOL) + " --json --persons " + set.string() + " >" +
                       out.string() + " 2>/dev/null"),
              0);
    const std::string json = readFile(out);
    auto has = [&json](const std::string& part) { return json.find(part) != std::string::npos; };
    // 24 images; kept: 101-1, 101-2 and 102-1 six each, 102-2 five. Genuine: 3 x 15 + 10;
    // impostors: person 101's 12 against person 102's 11.
    EXPECT_TRUE(has("\"images\": 24, \"extraction_failures\": 0, \"genuine\": 55, "
                    "\"impostor\": 132, "))
        << json;
    EXPECT_TRUE(has("\"mislabelled\": [\"101-1_7 is 102-2\"]")) << json;
    EXPECT_TRUE(has("\"enrollment\": {\"fingers\": 4, ")) << json;
}

TEST_F(Census, RefusesWhatItCannotCount) {
    const std::string bench = std::string(FPBENCH_TOOL);
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(exitCode(bench + " --impostors" + quiet), 2);
    EXPECT_EQ(exitCode(bench + " --impostors --synthetic many" + quiet), 2);
    EXPECT_EQ(exitCode(bench + " --impostors --synthetic 3 --threads 0" + quiet), 2);
    EXPECT_EQ(exitCode(bench + " --impostors --synthetic 3 --cross" + quiet), 2);
    EXPECT_EQ(exitCode(bench + " --synthetic 3 " + dir_.string() + quiet), 2);
    EXPECT_EQ(exitCode(bench + " --impostors --persons " + (dir_ / "none").string() + quiet), 1);
    EXPECT_EQ(exitCode(bench + " --impostors " + dir_.string() + quiet), 1); // no images
}

} // namespace
