// The fpsynth tool as a user runs it: the set layout fpbench reads, the PNG format, the
// ppi file, refusal of bad arguments, and the same set for the same seed; and fpbench
// reading such sets.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Runs the command-line programs through the shell and checks their exit status and the files they
// leave. Sets are written with run() below the test's own dir_, then read back as raw bytes, as
// text or through QImage. SetUp only clears dir_ and does not create it, so a set must be written
// before fpbench's output can be redirected into that folder. A file that cannot be opened reads
// as an empty vector, which is why sizes are checked before bytes are indexed.
std::vector<unsigned char> readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Returns the tool's exit code, or -1 when the command did not exit normally. std::system gives a
// wait status rather than the code itself, hence the macros. The arguments reach the shell
// unquoted, so a space in a path would split it.
int run(const std::string& args) {
    const std::string cmd = std::string(FPSYNTH_TOOL) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads four bytes with the most significant first, as PNG stores its numbers: 0, 0, 1, 64 gives
// 256 + 64 = 320. The casts come before the shifts because a byte would otherwise be shifted as a
// signed int. The caller makes sure that at + 3 is inside the vector.
std::uint32_t bigEndian32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process and test, so parallel test runs do not collide.
        dir_ = fs::temp_directory_path() /
               ("fpsynth_tool_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have been killed before TearDown; its leftovers
        // would upset the file counts.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Tool, WritesTheSetLayoutAsGrayscalePng) {
    ASSERT_EQ(run("--fingers 2 --impressions 3 --seed 5 --ppi 500 --size 320x360 " +
                  (dir_ / "set").string()),
              0);
    const fs::path set = dir_ / "set";
    std::ifstream ppi(set / "ppi");
    int value = 0;
    ppi >> value;
    // value is still 0 if the file is missing, so this catches that too.
    EXPECT_EQ(value, 500);
    int files = 0;
    for (const auto& e : fs::directory_iterator(set))
        files += e.path().extension() == ".png";
    // Two fingers with three impressions each; the ppi file has no .png extension and is not
    // counted.
    EXPECT_EQ(files, 6);
    for (int f = 1; f <= 2; ++f)
        for (int i = 1; i <= 3; ++i) {
            const auto png = readFile(set / (std::to_string(f) + "_" + std::to_string(i) + ".png"));
            // The 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
            // checksum) make 33 bytes, so the fixed offsets below stay in range.
            ASSERT_GT(png.size(), 33u) << f << "_" << i;
            EXPECT_EQ(png[0], 0x89);
            EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
            // The signature and the chunk length take bytes 0 to 11, so the type starts at 12 and
            // its data, width first, at 16.
            EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
            EXPECT_EQ(bigEndian32(png, 16), 320u);
            EXPECT_EQ(bigEndian32(png, 20), 360u);
            EXPECT_EQ(png[24], 8); // bit depth
            EXPECT_EQ(png[25], 0); // grayscale
        }
    // Fingers and impressions are both numbered from 1.
    EXPECT_FALSE(fs::exists(set / "0_1.png"));
    EXPECT_FALSE(fs::exists(set / "1_0.png"));
}

// fpbench reads the sets fpsynth writes, and with --evidence writes what the score of each
// of its single-touch comparisons is made of: every pair of prints within each set, and
// with --cross every print of a set against every print of a later one.
TEST_F(Tool, FpbenchWritesWhatEveryComparisonsScoreIsMadeOf) {
    ASSERT_EQ(run("--fingers 3 --impressions 3 --seed 11 --size 320x360 " + (dir_ / "a").string()),
              0);
    ASSERT_EQ(run("--fingers 2 --impressions 2 --seed 12 --size 320x360 " + (dir_ / "b").string()),
              0);
    const fs::path evidence = dir_ / "evidence.txt", json = dir_ / "bench.json";
    const std::string cmd = std::string(FPBENCH_TOOL) + " --json --cross --evidence " +
                            evidence.string() + " " + (dir_ / "a").string() + " " +
                            (dir_ / "b").string() + " >" + json.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A few dozen strangers' pairs and impostor templates carry no tail fit.
    const std::vector<unsigned char> bytes = readFile(json);
    EXPECT_NE(std::string(bytes.begin(), bytes.end())
                  .find("\"impostor_tails\": {\"single\": null, \"templates\": null, "
                        "\"templates_every_print\": null, "
                        "\"single_fnmr_at_templates_1e5\": null}"),
              std::string::npos);
    std::ifstream in(evidence);
    std::string kind, probe, candidate;
    double score, pairing, weight, probeInside, candidateInside, descriptors, aligned;
    int within = 0, across = 0, genuine = 0, genuineMatches = 0;
    // Each record has ten fields separated by white space; the loop ends at the first record that
    // cannot be read in full.
    while (in >> kind >> probe >> candidate >> score >> pairing >> weight >> probeInside >>
           candidateInside >> descriptors >> aligned) {
        // The first two characters tell the sets apart, which works because the folders have the
        // one-letter names a and b.
        const bool sameSet = probe.substr(0, 2) == candidate.substr(0, 2);
        (sameSet ? within : across) += 1;
        ASSERT_TRUE(kind == "g" || kind == "i") << kind;
        // The part before the underscore names set and finger: a/1_1 and a/1_2 both give a/1 and
        // must be marked g, while a/1_1 and a/2_1 must be marked i.
        EXPECT_EQ(kind == "g", sameSet && probe.substr(0, probe.find('_')) ==
                                              candidate.substr(0, candidate.find('_')))
            << probe << " " << candidate;
        if (kind == "g") {
            ++genuine;
            // Pairs of one finger are only counted here and may miss 14 now and then; a single
            // pair of strangers reaching it fails the test.
            genuineMatches += score >= 14;
        } else {
            EXPECT_LT(score, 14) << probe << " " << candidate;
        }
        // The descriptors only ever add to the pairing, and only when they were asked.
        if (descriptors < 0)
            EXPECT_EQ(score, pairing) << probe << " " << candidate;
        else
            EXPECT_GE(score, pairing) << probe << " " << candidate;
        EXPECT_GE(aligned, 0.0);
        EXPECT_LE(aligned, 1.0);
        EXPECT_GE(weight, 0.0);
        EXPECT_GE(probeInside, 0.0);
        EXPECT_GE(candidateInside, 0.0);
    }
    // A field that is not a number would stop the loop before the end of the file; this tells that
    // from a normal finish.
    EXPECT_TRUE(in.eof());
    // n prints make n(n-1)/2 pairs: 9 * 8 / 2 = 36 in the first set and 4 * 3 / 2 = 6 in the
    // second.
    EXPECT_EQ(within, 36 + 6); // 9 prints, then 4
    EXPECT_EQ(across, 9 * 4);
    // Three impressions of a finger make 3 pairs, so three fingers give 9; two impressions make 1,
    // so two fingers give 2.
    EXPECT_EQ(genuine, 9 + 2);
    EXPECT_GE(genuineMatches, 8);
}

// --labels writes each impression's exact ground truth beside the set, where fpbench does
// not take it for prints: the contact, and the master's ridges carried through placement
// and distortion, which must lie on the impression's dark ridges.
TEST_F(Tool, LabelsLieOnTheImpressionsRidges) {
    ASSERT_EQ(run("--fingers 2 --impressions 2 --seed 21 --size 320x360 --labels " +
                  (dir_ / "set").string()),
              0);
    for (const char* stem : {"1_1", "1_2", "2_1", "2_2"}) {
        SCOPED_TRACE(stem);
        const auto path = [&](const std::string& suffix) {
            return QString::fromStdString((dir_ / "set" / "labels" / (stem + suffix)).string());
        };
        const QImage print(
            QString::fromStdString((dir_ / "set" / (std::string(stem) + ".png")).string()));
        const QImage ridges(path("_ridges.png")), mask(path("_mask.png"));
        ASSERT_FALSE(print.isNull());
        // The three images are read at the same coordinates below, so their sizes must agree
        // first.
        ASSERT_EQ(ridges.size(), print.size());
        ASSERT_EQ(mask.size(), print.size());
        double onRidge = 0, onValley = 0;
        int ridgeCount = 0, valleyCount = 0, contact = 0, offContact = 0;
        for (int y = 0; y < print.height(); ++y)
            for (int x = 0; x < print.width(); ++x) {
                const int r = qGray(ridges.pixel(x, y)), m = qGray(mask.pixel(x, y));
                ASSERT_TRUE(m == 0 || m == 255) << x << "," << y;
                if (!m) {
                    // Off the contact the ridge image must hold the middle grey 128. Matches are
                    // counted here and compared with the full number of such pixels after the
                    // loop.
                    offContact += r == 128;
                    continue;
                }
                ++contact;
                const int g = qGray(print.pixel(x, y));
                // The ridge image is bright on ridges, the reverse of the print. Values from 35 to
                // 220 lie on the slopes between ridge and valley and are skipped.
                if (r > 220) {
                    onRidge += g;
                    ++ridgeCount;
                } else if (r < 35) {
                    onValley += g;
                    ++valleyCount;
                }
            }
        EXPECT_GT(contact, print.width() * print.height() / 5);
        EXPECT_EQ(offContact, print.width() * print.height() - contact);
        ASSERT_GT(ridgeCount, 1000);
        ASSERT_GT(valleyCount, 1000);
        // Ridges must average over 40 grey levels darker than valleys; labels shifted by half a
        // ridge period would turn the difference round.
        EXPECT_LT(onRidge / ridgeCount + 40, onValley / valleyCount);
        // The master's minutiae carried into the impression, each on the contact.
        std::ifstream minutiae(path("_minutiae.txt").toStdString());
        std::string header;
        // The header has to be taken off first, or reading a number would fail on its # and the
        // loop would see no minutiae.
        ASSERT_TRUE(std::getline(minutiae, header));
        EXPECT_EQ(header.rfind("# x y angle", 0), 0u);
        double x = 0, y = 0, angle = 0;
        int type = 0, count = 0;
        while (minutiae >> x >> y >> angle >> type) {
            ++count;
            ASSERT_TRUE(type == 1 || type == 2);
            ASSERT_GE(angle, 0);
            // Just above 2 pi (6.28318...), leaving room for an angle rounded when it was written.
            ASSERT_LT(angle, 6.2832);
            // Positions are fractional, so the nearest pixel of the mask is looked up.
            EXPECT_EQ(qGray(mask.pixel(static_cast<int>(std::lround(x)),
                                       static_cast<int>(std::lround(y)))),
                      255);
        }
        EXPECT_TRUE(minutiae.eof());
        EXPECT_GT(count, 15);
    }
    const fs::path json = dir_ / "bench.json";
    const std::string cmd = std::string(FPBENCH_TOOL) + " --json " + (dir_ / "set").string() +
                            " >" + json.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto bytes = readFile(json);
    // Four prints although the labels folder inside the set holds images too. The comma in the
    // pattern keeps 4 from matching 40.
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("\"images\": 4,"), std::string::npos);
}

// Every extraction runs on the same set; each names itself in the figures.
TEST_F(Tool, FpbenchRunsEitherExtractor) {
    ASSERT_EQ(
        run("--fingers 2 --impressions 3 --seed 31 --size 320x360 " + (dir_ / "set").string()), 0);
    for (const std::string name : {"classic", "learned", "minutiae", "combined"}) {
        const fs::path json = dir_ / (name + ".json");
        const std::string cmd = std::string(FPBENCH_TOOL) + " --json --extractor " + name + " " +
                                (dir_ / "set").string() + " >" + json.string() + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        const auto bytes = readFile(json);
        const std::string text(bytes.begin(), bytes.end());
        // With position 0, rfind only tries the very start of the text, so this asks whether the
        // output begins with these fields in this order.
        EXPECT_EQ(text.rfind("{\"extractor\": \"" + name +
                                 "\", \"images\": 6, "
                                 "\"extraction_failures\": 0,",
                             0),
                  0u)
            << text.substr(0, 200);
    }
    const std::string bad = std::string(FPBENCH_TOOL) + " --extractor neural " +
                            (dir_ / "set").string() + " >/dev/null 2>&1";
    const int status = std::system(bad.c_str());
    // An unknown extractor must end in exit code 2, so a crash or another failure does not pass
    // for a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

TEST_F(Tool, SameSeedSameSetOtherSeedOtherSet) {
    ASSERT_EQ(run("--fingers 1 --impressions 2 --seed 8 --size 200x200 " + (dir_ / "a").string()),
              0);
    ASSERT_EQ(run("--fingers 1 --impressions 2 --seed 8 --size 200x200 " + (dir_ / "b").string()),
              0);
    ASSERT_EQ(run("--fingers 1 --impressions 2 --seed 9 --size 200x200 " + (dir_ / "c").string()),
              0);
    for (const char* name : {"1_1.png", "1_2.png"}) {
        // Whole files are compared, so the PNG encoding has to repeat as well as the pixels.
        EXPECT_EQ(readFile(dir_ / "a" / name), readFile(dir_ / "b" / name)) << name;
        EXPECT_NE(readFile(dir_ / "a" / name), readFile(dir_ / "c" / name)) << name;
    }
}

TEST_F(Tool, FrameIsTheSameInEveryImpressionOfASet) {
    // A window frame of this seed covers at least 15 pixels along every edge.
    ASSERT_EQ(run("--fingers 2 --impressions 2 --size 240x240 --frame window --frame-seed 3 " +
                  (dir_ / "framed").string()),
              0);
    // Neither command names a seed, so both sets hold the same prints and differ only by the
    // frame.
    ASSERT_EQ(run("--fingers 2 --impressions 2 --size 240x240 " + (dir_ / "plain").string()), 0);
    // The two framed images come from different fingers, so only the frame can make their edges
    // agree.
    const QImage a(QString::fromStdString((dir_ / "framed" / "1_1.png").string()));
    const QImage b(QString::fromStdString((dir_ / "framed" / "2_2.png").string()));
    const QImage plain(QString::fromStdString((dir_ / "plain" / "1_1.png").string()));
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    ASSERT_FALSE(plain.isNull());
    int frameDiff = 0, plainDiff = 0, middleSame = 0;
    for (int i = 0; i < 240; ++i) {
        // Row 5 lies inside the top edge of the housing, so all 240 columns compare housing with
        // housing here, and housing with print on the next line.
        frameDiff += std::abs(qGray(a.pixel(i, 5)) - qGray(b.pixel(i, 5)));
        plainDiff += std::abs(qGray(a.pixel(i, 5)) - qGray(plain.pixel(i, 5)));
        // A window's housing is at most 70 pixels deep.
        middleSame += i >= 72 && i < 168 && a.pixel(i, 120) == plain.pixel(i, 120);
    }
    // The division is in integers: a sum up to 2879 passes here, and the check below needs at
    // least 5040.
    EXPECT_LT(frameDiff / 240, 12);
    EXPECT_GT(plainDiff / 240, 20);
    // Columns 72 to 167 make 96 pixels, clear of housing that can reach column 69 from the left
    // and column 170 from the right.
    EXPECT_EQ(middleSame, 96); // the print inside the window is the plain impression
}

TEST_F(Tool, RefusesBadArguments) {
    const fs::path out = dir_ / "bad";
    const std::string o = " " + out.string();
    // The first case has no arguments at all, not even a folder. In the case of a bare --frame,
    // the folder is the only word left that could be its value.
    const std::vector<std::string> cases = {"",
                                            "--fingers 0" + o,
                                            "--size 10x10" + o,
                                            "--ppi 100" + o,
                                            "--size abc" + o,
                                            "--distortion -1" + o,
                                            "--frame bezel" + o,
                                            "--frame" + o,
                                            "--unknown" + o};
    for (const std::string& args : cases) {
        // The exact code matters: run() gives -1 for an abnormal end, which must not count as a
        // refusal.
        EXPECT_EQ(run(args), 2) << args;
    }
    // A refusal has to come before the first image is written.
    EXPECT_FALSE(fs::exists(out / "1_1.png"));
}

} // namespace
