// fpcore: fingerprint images to minutiae, ISO/IEC 19794-2 records, and matching.
// The public surface other components (fpui, fpmatch, tools) rely on. Plain C++20.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fpcore {

// 8-bit grayscale, row-major, stride == width, dark ridges on light background.
struct ImageView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int ppi = 500; // 250..1000
};

enum class MinutiaType : std::uint8_t { Other = 0, Ending = 1, Bifurcation = 2 };

struct Minutia {
    int x = 0;          // pixels
    int y = 0;          // pixels
    double angle = 0.0; // radians in [0, 2*pi), direction of the ridge leaving the minutia
    MinutiaType type = MinutiaType::Ending;
    int quality = 0; // 0..100
};

// One finger view (one impression) of a record.
struct View {
    int fingerPosition = 0; // ISO finger position 0..10
    int viewNumber = 0;
    int impressionType = 0; // 0 = live-scan plain
    int quality = 0;        // 0..100
    std::vector<Minutia> minutiae;
    // A template's consolidated view, made from its touches rather than touched: it
    // never counts as a second touch agreeing with a probe. Written as an extended-data
    // block of its own, which other readers skip.
    bool consolidated = false;
};

// A finger minutiae record: a feature set holds one view, a template several
// views of one finger.
struct Record {
    int width = 0;
    int height = 0;
    int ppi = 500;
    std::vector<View> views;
};

struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ISO/IEC 19794-2:2005 writer and strict reader. readRecord throws RecordError on any
// malformed input and never reads past `bytes`.
std::vector<std::uint8_t> writeRecord(const Record& record);
Record readRecord(std::span<const std::uint8_t> bytes);

// Feature extraction from one image: a record with one view and its quality.
Record extract(const ImageView& image, int fingerPosition = 0);

// One intermediate picture of the extraction pipeline, at the engine's working
// resolution (500 ppi), 8-bit grayscale.
struct StageImage {
    std::string name; // e.g. "1-segmentation"
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Receives every stage of one extraction; costs nothing when empty.
using StageSink = std::function<void(const StageImage&)>;

Record extract(const ImageView& image, int fingerPosition, const StageSink& stages);

// Which extraction: the classic one; the learned ridge network redrawing the ridges
// before the classic stages (Learned); the classic one with its minutiae checked
// against the learned minutia map (LearnedMinutiae); or both the classic and the
// learned one, the minutiae only the learned drawing shows added to the classic ones at
// half their quality (Combined). Both networks are trained on synthetic prints, their
// weights built into the library. extract() without one uses kDefaultExtractor.
enum class Extractor { Classic, Learned, LearnedMinutiae, Combined };
inline constexpr Extractor kDefaultExtractor = Extractor::Combined;
Record extract(const ImageView& image, int fingerPosition, const StageSink& stages,
               Extractor extractor);

// Enrollment: builds a template from the impressions of one finger. Impressions that
// do not match each other are refused (ok == false, reason says why).
struct EnrollResult {
    bool ok = false;
    Record templ;
    std::string reason;
};
EnrollResult enroll(const std::vector<Record>& impressions, int fingerPosition);

// Enrollment touch by touch, as an operator lives it. Every usable touch is kept;
// touches that agree form groups: a touch joins a group when it matches one of its
// touches at the decision threshold, or agrees with two of them at a level strangers do
// not reach (match/agreement.h), and a touch that joins two groups makes them one. The
// template is made from the first group that reaches `required` touches. A touch that
// joins no group with the touches already accepted is refused alone, so one bad touch
// never costs the good ones. After `required + extra` touches without a template the
// enrollment gives up. Every join is a match or two such agreements, so two fingers'
// touches do not end up in one template.
class Enrollment {
public:
    enum class Verdict {
        Accepted,  // agrees with the accepted touches (or is the first)
        Unusable,  // too poor to give a usable feature set
        Disagrees, // does not match the touches already accepted
    };
    struct Step {
        Verdict verdict = Verdict::Accepted;
        std::string reason; // plain words, for a refused touch or a given-up enrollment
        int agreeing = 0;   // touches in the largest agreeing group after this one
        bool enrolled = false;
        bool gaveUp = false;
    };

    static constexpr int kRequired = 4;
    static constexpr int kExtra = 4;

    explicit Enrollment(int fingerPosition, int required = kRequired, int extra = kExtra);
    ~Enrollment();
    Enrollment(Enrollment&&) noexcept;
    Enrollment& operator=(Enrollment&&) noexcept;

    // Offers the next touch; one view expected. Throws std::logic_error once finished.
    Step offer(const Record& touch);

    bool enrolled() const;
    bool finished() const; // enrolled or given up
    int touches() const;   // touches offered so far
    int agreeing() const;  // touches in the largest agreeing group
    int required() const;
    // The template, once enrolled: the agreeing touches as views, in touch order.
    const Record& templ() const;
    // Which touches (0-based, in offer order) the template took.
    std::vector<int> templateTouches() const;
    // Which touches (0-based, in offer order) the largest agreeing group holds so far.
    std::vector<int> groupTouches() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A candidate's matching structures, built once: a stored template compared with
// many probes (one per capture during identification) need not rebuild them every
// time. Immutable once built, so it may be shared between threads.
class PreparedRecord {
public:
    explicit PreparedRecord(const Record& candidate);
    ~PreparedRecord();
    PreparedRecord(PreparedRecord&&) noexcept;
    PreparedRecord& operator=(PreparedRecord&&) noexcept;

private:
    friend class Matcher;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

PreparedRecord prepare(const Record& candidate);

// The first stage of a search over many templates. A summary holds one code per local
// edge of each of a template's views (a few hundred 32-bit words a view); a probe
// screens a view in microseconds and lets through only views that may reach the
// threshold, which are then compared in full. Plain numbers, so a summary can be kept
// between processes: check one read back with wellFormed() before use.
struct ScreenSummary {
    std::vector<std::uint32_t> viewEnds;  // end of each view's codes in `codes`
    std::vector<std::uint32_t> pointEnds; // end of each view's points in `points`
    std::vector<std::uint32_t> points;    // minutia positions
    std::vector<std::uint32_t> codes;     // one per local edge
    std::uint32_t consolidated = kNoView; // consolidatedView(); the view count or kNoView: none
    static constexpr std::uint32_t kNoView = 0xffffffffu;
};
// The same four arrays held elsewhere (in a mapped file, say), not owned.
struct ScreenSummaryRef {
    std::span<const std::uint32_t> viewEnds, pointEnds, points, codes;
    std::uint32_t consolidated = ScreenSummary::kNoView;
    ScreenSummaryRef() = default;
    ScreenSummaryRef(const ScreenSummary& s) // NOLINT: a summary is its own reference
        : viewEnds(s.viewEnds), pointEnds(s.pointEnds), points(s.points), codes(s.codes),
          consolidated(s.consolidated) {}
};
ScreenSummary summarize(const Record& candidate);
bool wellFormed(ScreenSummaryRef summary);
// Changes whenever summaries of one record would come out differently, so that kept
// summaries of an earlier engine are made again.
std::uint32_t screenFormat();

// What one comparison of two views found, for drawing and tuning a comparison: the
// minutiae the best alignment paired and confirmed, as indices into each record's
// view (probe minutia, candidate minutia), the view's score, and what the score is made
// of. The pairing scores its pairs' weight squared over the product of both prints'
// minutiae inside the other's outline (each counted by how sure the extraction was of
// it, plus a prior); between 8 and the threshold the local descriptors' similarity adds
// to it, in the share of the descriptors' pairs that the pairing's alignment carries
// onto each other.
struct MatchTrace {
    std::size_t probeView = 0;
    std::size_t candidateView = 0;
    double score = 0;
    std::vector<std::array<std::size_t, 2>> pairs;
    double pairingScore = 0;
    double pairWeight = 0; // each confirmed pair 1 less its misfit, less for a type mismatch
    double probeInside = 0, candidateInside = 0;
    double descriptorSimilarity = -1; // -1 when they were not asked
    double descriptorsAligned = 0;    // the share of their pairs the alignment carries
};

// Receives every view comparison of one score(); costs nothing when empty.
using MatchSink = std::function<void(const MatchTrace&)>;

// A probe prepared once and compared with many candidates. score() is deterministic
// and thread-safe. A candidate with several views scores as its best view, or as 1.2
// times the second best of its touch views (the consolidated view left out) when that
// is more: two touches that both agree with the probe are evidence a stranger almost
// never shows. A print is matched turned by at most 70 degrees either way, as a finger
// lies on a reader. Scoring a PreparedRecord gives exactly the score of the record it
// was built from.
class Matcher {
public:
    explicit Matcher(const Record& probe);
    ~Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;
    double score(const Record& candidate) const;
    double score(const PreparedRecord& candidate) const;
    // The same score, with every view comparison shown to `sink`.
    double score(const Record& candidate, const MatchSink& sink) const;
    // The probe's best score against each of the candidate's views, in view order.
    std::vector<double> viewScores(const PreparedRecord& candidate) const;

    // The first stage (see ScreenSummary): which views of the summarised template must
    // be compared in full, one flag a view (kCompareView, kLeadView or 0); none when the
    // template cannot match. The lead view, its strongest touch view, is compared first,
    // and the others only when it scores at least screenLeadScore().
    static constexpr char kCompareView = 1;
    static constexpr char kLeadView = 2;
    std::vector<char> screen(ScreenSummaryRef summary) const;
    // The same with another strength from which touch views beyond a template's two
    // strongest are compared, for the benchmark to find the highest that loses no match.
    std::vector<char> screen(ScreenSummaryRef summary, double viewStrength) const;
    // The full comparison of the flagged views only (the lead first, the others only when
    // it scores screenLeadScore() or more); the views left out are not even prepared.
    // `compared`, when given, receives how many views were compared.
    double scoreViews(const Record& candidate, const std::vector<char>& views,
                      std::size_t* compared = nullptr) const;
    double scoreViews(const PreparedRecord& candidate, const std::vector<char>& views,
                      std::size_t* compared = nullptr) const;
    // What a search decides on: the first stage, then the full comparison of the views
    // it let through (0 when none). `summary` must be that of the same record. Never
    // more than score(candidate); a genuine template it turns away would have scored
    // close to the threshold (docs/engine.md has the cost measured).
    double screenedScore(const Record& candidate, ScreenSummaryRef summary) const;
    double screenedScore(const PreparedRecord& candidate, ScreenSummaryRef summary) const;
    double screenedScore(const Record& candidate) const;
    // The first stage's raw value for a view, and the strength of the minutiae its
    // agreeing edges pair (what the template gate adds up), for the benchmark.
    int screenValue(ScreenSummaryRef summary, std::size_t view) const;
    double screenStrength(ScreenSummaryRef summary, std::size_t view) const;
    // What the template gate compares: the two strongest views' strengths, the
    // consolidated view left out.
    double screenGate(ScreenSummaryRef summary) const;

private:
    struct Screening;
    double screenTemplate(ScreenSummaryRef summary, Screening& out, bool stopEarly) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

double score(const Record& probe, const Record& candidate);

// The index of an enrolled template's consolidated view, or views.size() when it has
// none: the view marked consolidated, or in a template written before views were marked,
// the last view when it holds at least 1.5 times the minutiae of every other view of a
// template of three or more (each counted up to the 128 a comparison reads).
std::size_t consolidatedView(const Record& templ);

// Scores at or above this are a match (false match rate at most 1 in 100,000).
double matchThreshold();

// A search compares one capture with every stored template, so its chances of a false
// match add up over the store. It decides at the score where the template tail fitted on
// the benchmark sets expects at most kSearchFalseMatches false matches over all
// `templates` it searches: matchThreshold() for a small store, higher for a large one.
inline constexpr double kSearchFalseMatches = 0.01;
double searchThreshold(std::size_t templates);
// The template tail that threshold is read from: the fitted share of other fingers'
// templates that reach `score`, for scores from matchThreshold() on.
double templateTail(double score);

// What a template's lead view (see Matcher::screen) must score in full for its other views
// to be compared.
double screenLeadScore();

// The fewest minutiae a usable feature set has; views with fewer never match.
inline constexpr std::size_t kUsableMinutiae = 8;

// Too few minutiae for a usable feature set.
bool isUsable(const Record& featureSet);

} // namespace fpcore
