// fpbench: measures the fingerprint engine on folders of images.
//
//   fpbench [--json] [--cross] [--det FILE.svg] [--scores FILE] [--evidence FILE]
//           [--extractor classic|learned|minutiae|combined] [--persons DIR]... DIR...
//   fpbench --impostors [--json] [--scores FILE] [--persons DIR]... [--synthetic N]
//           [--synthetic-impressions K] [--synthetic-seed S] [--threads N]
//           [--extractor classic|learned|minutiae|combined] [DIR...]
//   fpbench --dump OUTDIR IMAGE [IMAGE2] [--ppi N] [--extractor classic|learned|minutiae|combined]
//
// Each DIR holds images named <finger>_<impression>.<ext> (tif, png, bmp, pgm) and
// optionally a file `ppi` with the resolution (default 500). Genuine comparisons are
// every pair of impressions of a finger, impostor comparisons every pair of
// impressions of different fingers. A --persons DIR names its fingers <person>-<finger>:
// there strangers are fingers of different persons only, and impressions whose labels its
// own comparisons show wrong are left out (listed). Everything runs on one thread. --impostors
// counts every stranger at hand instead, for the decision threshold (impostors.h). --dump reads
// each image at the resolution of the `ppi` file beside it, unless --ppi says otherwise.
// --extractor picks the extraction (the engine's default otherwise): classic, learned
// (the ridge network), minutiae (the classic one checked by the minutia map) or combined
// (the classic and the learned minutiae joined), so they run side by side on the same images.
#include "enrollment.h"
#include "evidence.h"
#include "identification.h"
#include "images.h"
#include "impostors.h"
#include "metrics.h"
#include "pairing_picture.h"

#include <fpcore/fpcore.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The switch has no default, so a compiler that checks enum switches can warn when an extractor is
// added without a name here. Classic leaves the switch and shares the final return with a value
// outside the enum, so the function always gives a printable name.
const char* extractorName(fpcore::Extractor e) {
    switch (e) {
    case fpcore::Extractor::Learned:
        return "learned";
    case fpcore::Extractor::LearnedMinutiae:
        return "minutiae";
    case fpcore::Extractor::Combined:
        return "combined";
    case fpcore::Extractor::Classic:
        break;
    }
    return "classic";
}

// Runs every known extractor through extractorName and compares, so the spelling lives in one
// place and the two functions stay inverses. A new extractor has to join this list as well as the
// switch, or the command line refuses its name. The match is exact and case-sensitive, and an
// unknown name gives nullopt.
std::optional<fpcore::Extractor> extractorNamed(const std::string& name) {
    for (const auto e : {fpcore::Extractor::Classic, fpcore::Extractor::Learned,
                         fpcore::Extractor::LearnedMinutiae, fpcore::Extractor::Combined})
        if (name == extractorName(e))
            return e;
    return std::nullopt;
}

using Clock = std::chrono::steady_clock;

using fpbench::loadGray;
using fpbench::readPpi;
using fpbench::Sample;

// What runSet leaves behind for one folder. genuine[k] goes with genuineNames[k] and impostor[k]
// with impostorNames[k], so each pair must be filled together. images, failures, extractMs,
// featureBytes and the comparison counts and times are taken before mislabelled impressions are
// removed. The score lists, the template figures and samples are what remains afterwards.
struct SetResult {
    std::string name;
    int images = 0;
    int failures = 0;
    std::vector<double> genuine, impostor;
    std::vector<std::string> genuineNames, impostorNames;
    // One entry for each extraction that returned, usable or not. An image that could not be read
    // or whose extraction threw has none, so this can be shorter than images.
    std::vector<double> extractMs;
    double compareSeconds = 0;         // candidates as decoded records
    double comparePreparedSeconds = 0; // candidates prepared once
    long comparisons = 0;
    long preparedMismatches = 0; // must stay 0: a prepared candidate scores as its record
    std::vector<std::size_t> templateBytes;
    std::vector<std::size_t> featureBytes;
    int enrollRefused = 0;
    bool persons = false;                 // fingers named PPP-F: strangers only across persons
    std::vector<std::string> mislabelled; // left out of every count, with the finger they are
    std::vector<Sample> samples;
};

// Takes a copy because it sorts, which leaves the caller's order alone. An even count averages the
// two middle values: 1, 2, 4, 9 gives 0.5 * (2 + 4) = 3. An empty list gives 0, so a set without a
// single extraction still prints a row.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A set of persons names its fingers PPP-F; its labels may be wrong. An impression that
// agrees with two or more impressions of another finger, and with more of them than of its
// own, is taken out of the set (the census's rule, impostor_rules.h).
std::vector<std::size_t> dropMislabelled(SetResult& r, const std::vector<double>& score) {
    // score is the n by n matrix runSet filled, indexed by position in r.samples. This must
    // therefore run after the samples are moved into r and before any of them is removed, or rows
    // and samples no longer correspond.
    const std::size_t n = r.samples.size();
    std::vector<std::string> labels, name;
    for (const Sample& s : r.samples)
        labels.push_back(s.finger.toStdString());
    // Turns the finger labels into numbers, one per sample, and fills name so that a number can be
    // turned back into its label for the message below.
    const std::vector<int> finger = fpbench::numberFingers(labels, name);
    // Only the half with i < j is filled in, so the lambda swaps the indices when asked the other
    // way round: (5, 2) reads score[2 * n + 5]. The rule gets twice the match threshold as its
    // bar, stricter than an ordinary match, since its outcome removes data from the benchmark.
    const auto wrong = fpbench::findMislabelled(
        finger,
        [&](std::size_t i, std::size_t j) { return i < j ? score[i * n + j] : score[j * n + i]; },
        2 * fpcore::matchThreshold());
    std::vector<std::size_t> out;
    for (const fpbench::Mislabel& w : wrong) {
        const Sample& s = r.samples[w.impression];
        r.mislabelled.push_back(
            QString("%1_%2 is %3")
                .arg(s.finger)
                .arg(s.impression)
                .arg(QString::fromStdString(name[static_cast<std::size_t>(w.belongs)]))
                .toStdString());
        out.push_back(w.impression);
    }
    return out;
}

// Reads and extracts every image of the folder, scores each pair once into a matrix, and only then
// sorts the pairs into genuine and impostor. The labels can be judged only when all the scores are
// known, so classifying waits for dropMislabelled. The templates for the size figures come last,
// from the samples that are left.
SetResult runSet(const QString& dir, fpcore::Extractor extractor, bool persons) {
    SetResult r;
    r.name = QDir(dir).dirName().toStdString();
    r.persons = persons;
    int ppi = readPpi(dir);
    // The finger is everything before the single underscore and the impression the digits after
    // it: 101_3.tif is finger 101, impression 3. A name with a second underscore does not match
    // and is skipped without counting as an image, and so is the ppi file.
    static const QRegularExpression pattern(R"(^([^_]+)_(\d+)\.(tif|tiff|png|bmp|pgm)$)",
                                            QRegularExpression::CaseInsensitiveOption);
    std::vector<Sample> samples;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        auto m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        // ok starts false and turns true only after a successful extraction, so an image that
        // drops out on the way is already marked as failed.
        samples.push_back(
            {m.captured(1), m.captured(2).toInt(), QDir(dir).filePath(name), false, {}});
    }
    // The folder listing is in name order, where f_10 comes before f_2. Sorting by the parsed
    // number puts impression 2 before 10, which matters because enrollment offers the touches in
    // the order of this list.
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
        return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
    });
    r.images = static_cast<int>(samples.size());
    std::vector<std::uint8_t> pixels;
    for (Sample& s : samples) {
        int w = 0, h = 0;
        // An unreadable image stays in samples with ok false rather than disappearing. Its pairs
        // then keep the score 0 and count as failed comparisons instead of making the set look
        // easier.
        if (!loadGray(s.path, pixels, w, h)) {
            ++r.failures;
            continue;
        }
        // An exception from the extraction costs this image only, not the run. The time is
        // recorded before the usability check, so prints that extract but turn out unusable still
        // count in the median time.
        try {
            auto t0 = Clock::now();
            s.record = fpcore::extract({pixels.data(), w, h, ppi}, 0, {}, extractor);
            r.extractMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            s.ok = fpcore::isUsable(s.record);
        } catch (const std::exception&) {
            s.ok = false;
        }
        if (!s.ok)
            ++r.failures;
        else
            r.featureBytes.push_back(fpcore::writeRecord(s.record).size());
    }
    // Every pair once; an image that gave no usable features fails its comparisons.
    // Each probe's row of comparisons runs twice, timed apart: against the decoded
    // records (what a verification of a stored template costs) and against candidates
    // prepared once beforehand (a search that keeps its gallery prepared).
    std::vector<std::unique_ptr<fpcore::PreparedRecord>> prepared(samples.size());
    // prepared runs parallel to samples, with a null pointer where the image failed. The
    // comparison loop tests ok before it dereferences an entry. Building them all here keeps the
    // preparation out of both timings.
    for (std::size_t j = 0; j < samples.size(); ++j)
        if (samples[j].ok)
            prepared[j] = std::make_unique<fpcore::PreparedRecord>(samples[j].record);
    const std::size_t n = samples.size();
    // Starts at zero, so each pair with a failed image scores 0: a miss when genuine, a rejection
    // when impostor. The diagonal and the lower half are never written. Memory grows with the
    // square of the set: 800 images take 640,000 doubles, about 5 MB.
    std::vector<double> score(n * n, 0.0); // score[i * n + j] for i < j
    for (std::size_t i = 0; i < n; ++i) {
        // One matcher per probe serves its whole row, so neither timing includes the cost of
        // setting up the probe. It stays null for a failed image, and both loops below then pass
        // over the row.
        std::unique_ptr<fpcore::Matcher> probe;
        if (samples[i].ok)
            probe = std::make_unique<fpcore::Matcher>(samples[i].record);
        double* row = &score[i * n];
        for (std::size_t j = i + 1; j < n; ++j) {
            if (probe && samples[j].ok) {
                auto t0 = Clock::now();
                row[j] = probe->score(samples[j].record);
                r.compareSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
                ++r.comparisons;
            }
        }
        // A second pass over the same row, not a second call inside the first loop, so that each
        // way of comparing runs in one stretch and is timed by itself.
        for (std::size_t j = i + 1; j < n; ++j) {
            if (probe && samples[j].ok) {
                auto t0 = Clock::now();
                double again = probe->score(*prepared[j]);
                r.comparePreparedSeconds +=
                    std::chrono::duration<double>(Clock::now() - t0).count();
                // Compares the doubles exactly, with no tolerance: the prepared path has to
                // reproduce the score of the record bit for bit. row[j] must already hold the
                // first pass's score, so the order of the two loops matters.
                r.preparedMismatches += again != row[j];
            }
        }
    }
    // From here on r owns the samples and the local vector must not be read. dropMislabelled needs
    // them in r, while n keeps the full count that the matrix and dropped are indexed by.
    r.samples = std::move(samples);
    std::vector<char> dropped(n, 0);
    if (persons)
        for (std::size_t i : dropMislabelled(r, score))
            dropped[i] = 1;
    // Visits each unordered pair once, n * (n - 1) / 2 of them: 8 images give 28 pairs. Samples
    // are still at their original positions here, so i and j index score, dropped and r.samples
    // alike. Removing the dropped ones has to wait until this loop is done.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const Sample& a = r.samples[i];
            const Sample& b = r.samples[j];
            const bool same = a.finger == b.finger;
            if (dropped[i] || dropped[j] ||
                (persons && !same && fpbench::personOf(a.finger) == fpbench::personOf(b.finger)))
                continue; // a wrong label, or two fingers of one person: neither kind
            (same ? r.genuine : r.impostor).push_back(score[i * n + j]);
            (same ? r.genuineNames : r.impostorNames)
                .push_back(QString("%1_%2 %3_%4")
                               .arg(a.finger)
                               .arg(a.impression)
                               .arg(b.finger)
                               .arg(b.impression)
                               .toStdString());
        }
    }
    // What was dropped leaves every later count: templates, enrollment, the other sets.
    std::vector<Sample> kept;
    // Moves the remaining samples over in their sorted order. The positions change here, so score
    // and dropped no longer match r.samples afterwards.
    for (std::size_t i = 0; i < n; ++i)
        if (!dropped[i])
            kept.push_back(std::move(r.samples[i]));
    r.samples = std::move(kept);
    // Templates of the first four impressions, all or nothing (the old enroll(), which
    // makes no consolidated view): what template_bytes and enroll_refused have always
    // measured, kept comparable. The dialog's touch-by-touch enrollment is enrollment.cpp's.
    std::map<QString, std::vector<fpcore::Record>> byFinger;
    // Selects by impression number, not by position. A finger with impressions 1, 2, 3 and 5
    // collects three records and is skipped below.
    for (const Sample& s : r.samples)
        if (s.ok && s.impression <= 4)
            byFinger[s.finger].push_back(s.record);
    // A finger with fewer than four usable records adds neither a template size nor a refusal.
    // enrollRefused therefore counts only fingers that had enough prints and were still turned
    // down.
    for (auto& [finger, list] : byFinger) {
        if (list.size() < 4)
            continue;
        auto e = fpcore::enroll(list, 0);
        if (e.ok)
            r.templateBytes.push_back(fpcore::writeRecord(e.templ).size());
        else
            ++r.enrollRefused;
    }
    return r;
}

// An empty list gives 0 rather than a division by zero, as happens when no finger of a set reaches
// a template.
double mean(const std::vector<std::size_t>& v) {
    if (v.empty())
        return 0;
    double s = 0;
    for (auto x : v)
        s += static_cast<double>(x);
    return s / v.size();
}

// One row of the report, for a single set or for all of them together. The rates are kept as
// fractions; the table multiplies them by 100 and the JSON writes them as they are. figures()
// initialises the struct by position, so a field added or moved here has to be followed there.
struct Figures {
    std::string name;
    int images, failures;
    std::size_t genuine, impostor;
    fpbench::Rates rates;
    double extractMs, perSecond, perSecondPrepared, templateBytes, featureBytes;
    int enrollRefused;
    long preparedMismatches;
};

// Pools the raw scores and times of the given sets and computes the figures from the pool, so the
// total row is not an average of the rows above it. Large sets weigh more, and a rate such as the
// EER belongs to one threshold common to all the sets.
Figures figures(const std::string& name, const std::vector<const SetResult*>& sets) {
    Figures f{name, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0};
    std::vector<double> g, i, ms;
    std::vector<std::size_t> tb, fb;
    double secs = 0, secsPrepared = 0;
    long comps = 0;
    for (const SetResult* s : sets) {
        f.images += s->images;
        f.failures += s->failures;
        f.enrollRefused += s->enrollRefused;
        g.insert(g.end(), s->genuine.begin(), s->genuine.end());
        i.insert(i.end(), s->impostor.begin(), s->impostor.end());
        ms.insert(ms.end(), s->extractMs.begin(), s->extractMs.end());
        tb.insert(tb.end(), s->templateBytes.begin(), s->templateBytes.end());
        fb.insert(fb.end(), s->featureBytes.begin(), s->featureBytes.end());
        secs += s->compareSeconds;
        secsPrepared += s->comparePreparedSeconds;
        f.preparedMismatches += s->preparedMismatches;
        comps += s->comparisons;
    }
    f.genuine = g.size();
    f.impostor = i.size();
    f.rates = fpbench::rates(g, i, fpcore::matchThreshold());
    f.extractMs = median(ms);
    // Divides all comparisons by all seconds. 1000 comparisons in 1 s and 1000 in 4 s give 2000 /
    // 5 = 400 per second, not the mean of 1000 and 250. With no time measured the figure is 0.
    f.perSecond = secs > 0 ? comps / secs : 0;
    f.perSecondPrepared = secsPrepared > 0 ? comps / secsPrepared : 0;
    f.templateBytes = mean(tb);
    f.featureBytes = mean(fb);
    return f;
}

// Returns the members without surrounding braces, so that main can place them in the outer object
// for the total and in each set's object next to further members. Speeds and byte counts lose
// their fraction in the cast to long.
std::string jsonFigures(const Figures& f) {
    std::ostringstream o;
    o.precision(6);
    o << "\"images\": " << f.images << ", \"extraction_failures\": " << f.failures
      << ", \"genuine\": " << f.genuine << ", \"impostor\": " << f.impostor
      << ", \"eer\": " << f.rates.eer << ", \"fmr100\": " << f.rates.fmr100
      << ", \"fmr1000\": " << f.rates.fmr1000 << ", \"zerofmr\": " << f.rates.zeroFmr
      << ", \"fnmr_at_threshold\": " << f.rates.fnmrAtThreshold
      << ", \"fmr_at_threshold\": " << f.rates.fmrAtThreshold
      << ", \"impostor_max\": " << f.rates.impostorMax << ", \"extract_ms_median\": " << f.extractMs
      << ", \"comparisons_per_s\": " << static_cast<long>(f.perSecond)
      << ", \"comparisons_per_s_prepared\": " << static_cast<long>(f.perSecondPrepared)
      << ", \"prepared_mismatches\": " << f.preparedMismatches
      << ", \"template_bytes\": " << static_cast<long>(f.templateBytes)
      << ", \"feature_set_bytes\": " << static_cast<long>(f.featureBytes)
      << ", \"enroll_refused\": " << f.enrollRefused;
    return o.str();
}

void printTable(const std::vector<Figures>& rows) {
    std::printf("threshold %.2f\n", fpcore::matchThreshold());
    // The column widths here and in the row format below are the same numbers written twice, so a
    // change to one must be made in the other or the headings slide off their columns.
    std::printf("%-16s %6s %5s %6s %7s %7s %7s %7s %7s %9s %9s %8s %8s %8s %8s %7s %6s\n", "set",
                "images", "fail", "genu", "impost", "EER%", "FMR100", "FMR1000", "ZeroFMR",
                "FNMR@thr", "FMR@thr", "impMax", "ext ms", "cmp/s", "cmpP/s", "tmplB", "refus");
    long mismatches = 0;
    for (const Figures& f : rows) {
        std::printf("%-16s %6d %5d %6zu %7zu %7.2f %7.2f %7.2f %7.2f %9.2f %9.4f %8.2f %8.1f %8.0f "
                    "%8.0f %7.0f %6d\n",
                    f.name.c_str(), f.images, f.failures, f.genuine, f.impostor, 100 * f.rates.eer,
                    100 * f.rates.fmr100, 100 * f.rates.fmr1000, 100 * f.rates.zeroFmr,
                    100 * f.rates.fnmrAtThreshold, 100 * f.rates.fmrAtThreshold,
                    f.rates.impostorMax, f.extractMs, f.perSecond, f.perSecondPrepared,
                    f.templateBytes, f.enrollRefused);
        // Takes the maximum, not the sum, because the last row is the total and already contains
        // the sets: rows of 2, 3 and 5 mean 5 mismatches, not 10.
        mismatches = std::max(mismatches, f.preparedMismatches);
    }
    std::printf("(rates in %%; cmp/s = comparisons per second of a prepared probe with decoded "
                "records, cmpP/s with prepared candidates; tmplB = bytes of a 4-impression "
                "template; refus = fingers whose first 4 impressions enrollment refused)\n");
    if (mismatches > 0)
        std::printf("WARNING: %ld comparisons scored differently with a prepared candidate\n",
                    mismatches);
}

// DET curve, log-log, FMR 1e-4..1 against FNMR 1e-3..1.
void writeDet(const std::string& file, const std::vector<const SetResult*>& sets) {
    // The wide right margin holds the legend. The plot itself is 680 - 80 - 200 = 400 wide and 520
    // - 20 - 60 = 440 high.
    const double W = 680, H = 520, left = 80, top = 20, right = 200, bottom = 60;
    const double pw = W - left - right, ph = H - top - bottom;
    // Four decades spread over the width: an FMR of 0.01 has the logarithm -2 and lands at 80 +
    // 400 * 2 / 4 = 280. The clamp comes before the logarithm, so a rate of 0 is drawn on the left
    // edge instead of at minus infinity.
    auto xOf = [&](double fmr) {
        return left + pw * (std::log10(std::clamp(fmr, 1e-4, 1.0)) + 4) / 4;
    };
    // Three decades over the height, turned round because SVG counts y downwards: an FNMR of 1 is
    // at the top, 20, and 0.001 or less at the bottom, 460.
    auto yOf = [&](double fnmr) {
        return top + ph * (1 - (std::log10(std::clamp(fnmr, 1e-3, 1.0)) + 3) / 3);
    };
    std::ofstream o(file);
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" "
         "fill=\"white\"/>\n";
    for (int e = -4; e <= 0; ++e)
        o << "<line x1=\"" << xOf(std::pow(10, e)) << "\" y1=\"" << top << "\" x2=\""
          << xOf(std::pow(10, e)) << "\" y2=\"" << top + ph << "\" stroke=\"#ddd\"/><text x=\""
          << xOf(std::pow(10, e)) - 12 << "\" y=\"" << top + ph + 16 << "\">1e" << e << "</text>\n";
    for (int e = -3; e <= 0; ++e)
        o << "<line x1=\"" << left << "\" y1=\"" << yOf(std::pow(10, e)) << "\" x2=\"" << left + pw
          << "\" y2=\"" << yOf(std::pow(10, e)) << "\" stroke=\"#ddd\"/><text x=\"" << left - 40
          << "\" y=\"" << yOf(std::pow(10, e)) + 4 << "\">1e" << e << "</text>\n";
    o << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << pw << "\" height=\"" << ph
      << "\" fill=\"none\" stroke=\"black\"/>\n";
    o << "<text x=\"" << left + pw / 2 - 60 << "\" y=\"" << H - 20
      << "\">FMR (false match rate)</text>\n";
    o << "<text transform=\"translate(16," << top + ph / 2 + 80
      << ") rotate(-90)\">FNMR (false non-match rate)</text>\n";
    // The modulo further down picks from these ten, so from the eleventh set on the colours
    // repeat.
    const char* colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                             "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
    for (std::size_t k = 0; k < sets.size(); ++k) {
        auto pts = fpbench::det(sets[k]->genuine, sets[k]->impostor);
        o << "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"" << colours[k % 10]
          << "\" points=\"";
        for (auto& p : pts)
            o << xOf(p.fmr) << "," << yOf(p.fnmr) << " ";
        // Legend entries are 18 units apart, the first at y = 36 and the second at 54, each with a
        // short line in the colour of its curve.
        double ly = top + 16 + 18 * k;
        o << "\"/>\n<line x1=\"" << left + pw + 8 << "\" y1=\"" << ly - 4 << "\" x2=\""
          << left + pw + 28 << "\" y2=\"" << ly - 4 << "\" stroke-width=\"3\" stroke=\""
          << colours[k % 10] << "\"/><text x=\"" << left + pw + 34 << "\" y=\"" << ly << "\">"
          << sets[k]->name << "</text>\n";
    }
    o << "</svg>\n";
}

// Single touches of different fingers across sets: every image of one set against
// every image of each later set (the twin FVC2000 sets' same finger numbers excepted).
struct CrossFigures {
    // comparisons always equals the size of scores. max starts at 0, so it also reads 0 when
    // nothing was compared.
    long comparisons = 0;
    long matches = 0;
    double max = 0;
    std::vector<double> scores;
};

// Works on the samples runSet kept, so mislabelled impressions are already gone. Unlike the pairs
// within a set, those with a failed image are skipped rather than scored 0, and they do not count
// as comparisons. scores may be null, and then no lines are written.
CrossFigures crossImpostors(const std::vector<SetResult>& sets, std::ostream* scores) {
    CrossFigures c;
    for (std::size_t a = 0; a < sets.size(); ++a)
        for (const Sample& x : sets[a].samples) {
            if (!x.ok)
                continue;
            fpcore::Matcher probe(x.record);
            // Starting at a + 1 meets each pair of sets once and never compares a set with itself,
            // as those pairs were scored in runSet. Three sets give the pairs 0-1, 0-2 and 1-2.
            for (std::size_t b = a + 1; b < sets.size(); ++b)
                for (const Sample& y : sets[b].samples) {
                    if (!y.ok || fpbench::twinFinger(sets[a].name, sets[b].name, x, y))
                        continue;
                    const double v = probe.score(y.record);
                    ++c.comparisons;
                    c.matches += v >= fpcore::matchThreshold();
                    c.max = std::max(c.max, v);
                    c.scores.push_back(v);
                    if (scores)
                        *scores << "cross i " << sets[a].name << "/" << x.finger.toStdString()
                                << "_" << x.impression << " " << sets[b].name << "/"
                                << y.finger.toStdString() << "_" << y.impression << " " << v
                                << "\n";
                }
        }
    return c;
}

// An absent fit means too few impostor scores to describe a tail. The line then says so instead of
// printing numbers, and the other tails are still reported.
void printTail(const char* what, const std::optional<fpbench::TailFit>& t) {
    if (!t) {
        std::printf("%-14s fewer than %zu impostor scores, no fit\n", what, fpbench::kTailMinimum);
        return;
    }
    std::printf("%-14s %9ld %7.2f %6.2f %10.2f %6.2f %10.2f %14.1e %12.2f\n", what, t->impostors,
                t->x99, t->beta, t->fmr1e5At, t->fmr1e5StdError, t->fmr1e6At,
                t->fittedFmrAtThreshold, 100 * t->fnmrAtFmr1e5);
}

void printEnrollment(const std::vector<SetResult>& sets, const fpbench::EnrollmentResult& e) {
    std::printf("\nenrollment touch by touch (impressions offered in order; probes = impressions "
                "the template did not take; impostors against every other finger's template)\n");
    std::printf("%-16s %7s %6s %8s %7s %9s %9s %9s %8s %7s\n", "set", "fingers", "FTE", "refused",
                "probes", "FNMR@thr", "impost", "FMR@thr", "impMax", "rank1%");
    auto row = [](const std::string& name, const fpbench::EnrollmentFigures& f) {
        std::printf("%-16s %7d %6d %8d %7ld %9.2f %9ld %9.4f %8.2f %7.2f\n", name.c_str(),
                    f.fingers, f.failedToEnroll, f.touchesRefused, f.probes,
                    100 * f.fnmrAtThreshold(), f.impostorComparisons, 100 * f.fmrAtThreshold(),
                    f.impostorMax, 100 * f.rank1());
    };
    // perSet is read with the index of sets. This relies on main handing the sample sets to
    // runEnrollment in the order of results, and on perSet keeping that order.
    for (std::size_t k = 0; k < sets.size(); ++k)
        row(sets[k].name, e.perSet[k]);
    row("total", e.total);

    std::printf("\nthe same decided as a search decides (only template views that pass the first "
                "stage compared in full)\n");
    std::printf("%-16s %9s %9s %13s %13s %13s\n", "set", "FNMR@thr", "FMR@thr", "impTmplPass%",
                "impViewsPass%", "genViewsPass%");
    auto screened = [](const std::string& name, const fpbench::EnrollmentFigures& f) {
        // The first-stage columns are shares of what was offered: 50 of 20,000 impostor templates
        // passing prints as 0.25. The screened error rates divide by the same probes and
        // comparisons as the table above, so the two tables can be read against each other line by
        // line.
        std::printf("%-16s %9.2f %9.4f %13.2f %13.2f %13.2f\n", name.c_str(),
                    100 * f.screen.fnmrAtThreshold(f.probes),
                    100 * f.screen.fmrAtThreshold(f.impostorComparisons),
                    f.impostorComparisons
                        ? 100.0 * f.screen.impostorTemplatesPassed / f.impostorComparisons
                        : 0.0,
                    100 * f.screen.impostorPassRate(), 100 * f.screen.genuinePassRate());
    };
    for (std::size_t k = 0; k < sets.size(); ++k)
        screened(sets[k].name, e.perSet[k]);
    screened("total", e.total);
    std::printf("highest first-stage gates that lose no genuine match here: template %.2f, "
                "view %d, consolidated view %d, strength of a touch view beyond the two "
                "strongest %.2f, lead view's score %.2f\n",
                e.total.screen.zeroLossTemplateGate, e.total.screen.zeroLossViewGate,
                e.total.screen.zeroLossConsolidatedGate, e.total.screen.zeroLossViewStrength,
                e.total.screen.zeroLossLeadScore);
}

void printIdentification(const fpbench::Identification& id, double templateFnmr) {
    std::printf("\nidentification: %ld probes, each searched in one store of the %ld templates of "
                "all sets (fpir: its own template left out); first match at the verification "
                "threshold in the store's order, or the best template of the store at the "
                "search threshold of its size; larger stores extrapolated from the template "
                "tail of every print\n",
                id.probes, id.storeTemplates);
    std::printf("%-26s %9s %8s %14s %8s\n", "store, decision", "threshold", "FNIR %",
                "wrong finger %", "FPIR %");
    auto row = [](const std::string& what, const fpbench::IdentificationRates& r) {
        std::printf("%-26s %9.2f %8.2f %14.3f %8.3f\n", what.c_str(), r.threshold, 100 * r.fnir,
                    100 * r.wrongFinger, 100 * r.fpir);
    };
    const std::string here = std::to_string(id.storeTemplates) + " here, ";
    row(here + "first match", id.observed.firstMatch);
    row(here + "best", id.observed.best);
    // Each extrapolated store size adds the same two rows as the store measured here, one for each
    // way of deciding. When no tail could be fitted, main asks for no sizes.
    for (const auto& at : id.extrapolated) {
        const std::string size = std::to_string(at.templates) + ", ";
        row(size + "first match", at.decisions.firstMatch);
        row(size + "best", at.decisions.best);
    }
    std::printf("(template FNMR at the verification threshold: %.2f%%)\n", 100 * templateFnmr);
}

bool savePicture(const QImage& img, const QString& file) {
    if (!img.save(file)) {
        // toLocal8Bit returns a temporary that lives to the end of the full expression, long
        // enough for the print call. Keeping the constData pointer in a variable would leave it
        // dangling.
        std::fprintf(stderr, "fpbench: cannot write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    return true;
}

// The extraction stages of `image`; with a second image, also how the two pair up.
int dump(const QString& outDir, const QString& image, const QString& image2, int ppi,
         fpcore::Extractor extractor) {
    // Without --ppi, each image at the resolution its folder gives, as the benchmark
    // reads it: two prints of different sensors compared at one resolution score
    // nothing like they do there.
    auto read = [ppi, extractor](const QString& path, Print& print,
                                 const fpcore::StageSink& stages) -> bool {
        // Zero is the value dumpPpi keeps when --ppi is not given, and anything not above zero
        // sends the question to the image's own folder. Two images from different folders can
        // therefore be read at different resolutions in one run.
        const int resolution = ppi > 0 ? ppi : readPpi(QFileInfo(path).path());
        std::vector<std::uint8_t> pixels;
        int w = 0, h = 0;
        if (!loadGray(path, pixels, w, h)) {
            std::fprintf(stderr, "fpbench: cannot read %s\n", path.toLocal8Bit().constData());
            return false;
        }
        // This QImage constructor only wraps the buffer, and pixels is gone when the lambda
        // returns, so copy() gives the print memory of its own. The explicit line length w is
        // needed because the rows are packed, while Qt otherwise expects each line to be aligned
        // to 32 bits.
        print.image = QImage(pixels.data(), w, h, w, QImage::Format_Grayscale8).copy();
        print.record = fpcore::extract({pixels.data(), w, h, resolution}, 0, stages, extractor);
        std::printf("%s: %zu minutiae, quality %d\n", path.toLocal8Bit().constData(),
                    print.record.views[0].minutiae.size(), print.record.views[0].quality);
        return true;
    };
    QDir().mkpath(outDir);
    bool saved = true;
    auto sink = [&](const fpcore::StageImage& s) {
        // Wraps the stage's pixels without a copy, which is enough because the picture is written
        // before the sink returns.
        QImage img(s.pixels.data(), s.width, s.height, s.width, QImage::Format_Grayscale8);
        // savePicture stands to the left of the && so that it runs even after an earlier failure.
        // The other way round, the first picture that could not be written would suppress the
        // rest.
        saved = savePicture(img, QDir(outDir).filePath(QString::fromStdString(s.name) + ".png")) &&
                saved;
    };
    Print first, second;
    if (!read(image, first, sink))
        return 1;
    if (image2.isEmpty())
        return saved ? 0 : 1;
    // The second print gets an empty sink. Its stages would carry the same names as the first
    // one's and overwrite those files in the output folder.
    if (!read(image2, second, {}))
        return 1;
    fpcore::MatchTrace best;
    // Fills best with the details of the comparison along with the score; the lines below and the
    // picture are drawn from it.
    const double score = fpbench::scoreTraced(fpcore::Matcher(first.record), second.record, best);
    std::printf("score %.2f (threshold %.0f), %zu minutiae paired\n", score,
                fpcore::matchThreshold(), best.pairs.size());
    // What the best view pair's score is made of: the first thing to look at when a pair
    // of prints scores oddly.
    std::printf("pairing %.2f: pair weight %.2f, minutiae inside the other's outline %.1f "
                "(probe) and %.1f (candidate)",
                best.pairingScore, best.pairWeight, best.probeInside, best.candidateInside);
    // A negative similarity marks a comparison without descriptors, and their part of the line is
    // then left out.
    if (best.descriptorSimilarity >= 0)
        std::printf(", local descriptors %.3f (%.0f%% of their pairs where the alignment "
                    "carries them)",
                    best.descriptorSimilarity, 100 * best.descriptorsAligned);
    std::printf("\n");
    // A palette of 256 colours is plenty for grey prints and a few lines, and far smaller.
    const QImage picture = pairingPicture(first, second, best)
                               .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    saved = savePicture(picture, QDir(outDir).filePath("8-pairing.png")) && saved;
    return saved ? 0 : 1;
}

// Returns 2 so that callers can write return usage(). A bad command line thus ends with 2, while a
// folder or file that fails at run time ends with 1.
int usage() {
    std::fprintf(
        stderr,
        "usage: fpbench [--json] [--cross] [--det FILE.svg] [--scores FILE] "
        "[--evidence FILE]\n"
        "               [--extractor classic|learned|minutiae|combined] [--persons DIR]... DIR...\n"
        "       fpbench --impostors [--json] [--scores FILE] [--persons DIR]... "
        "[--synthetic N] [--synthetic-impressions K] [--synthetic-seed S] "
        "[--threads N] [--extractor classic|learned|minutiae|combined] [DIR...]\n"
        "       fpbench --dump OUTDIR IMAGE [IMAGE2] [--ppi N] "
        "[--extractor classic|learned|minutiae|combined]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool json = false, cross = false, impostors = false;
    std::string detFile, scoresFile, evidenceFile;
    std::vector<QString> dirs, personsDirs;
    fpbench::ImpostorOptions census;
    bool censusOnly = false; // an option that only the census takes was given
    QString dumpDir, dumpImage;
    int dumpPpi = 0; // from the image's folder
    fpcore::Extractor extractor = fpcore::kDefaultExtractor;
    // The first branch that fits takes the argument and moves i past its values. An option that
    // lacks its value fails its own condition and falls through to the dash test: a trailing --det
    // ends in usage(). Anything without a leading dash is a folder, or the second image of a dump.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json")
            json = true;
        else if (a == "--cross")
            cross = true;
        else if (a == "--det" && i + 1 < argc)
            detFile = argv[++i];
        else if (a == "--scores" && i + 1 < argc)
            scoresFile = argv[++i];
        else if (a == "--evidence" && i + 1 < argc)
            evidenceFile = argv[++i];
        else if (a == "--dump" && i + 2 < argc) {
            // Takes the output folder and the first image only. The optional second image arrives
            // as a plain argument in dirs, which is why the dump below accepts at most one entry
            // there.
            dumpDir = QString::fromLocal8Bit(argv[++i]);
            dumpImage = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--ppi" && i + 1 < argc)
            dumpPpi = std::atoi(argv[++i]);
        else if (a == "--impostors")
            impostors = true;
        else if (a == "--persons" && i + 1 < argc)
            personsDirs.push_back(QString::fromLocal8Bit(argv[++i]));
        else if (const int taken = fpbench::takeImpostorOption(argc, argv, i, census); taken != 0) {
            // The call has already moved i past the value if it took one. Zero means the option is
            // not the census's and leaves it to the branches below, so this test has to stand
            // before the one that rejects unknown dashes.
            if (taken < 0)
                return usage();
            censusOnly = true;
        } else if (a == "--extractor" && i + 1 < argc) {
            const std::string e = argv[++i];
            const auto named = extractorNamed(e);
            if (!named) {
                std::fprintf(
                    stderr,
                    "fpbench: --extractor is classic, learned, minutiae or combined, not %s\n",
                    e.c_str());
                return 2;
            }
            extractor = *named;
        } else if (!a.empty() && a[0] == '-')
            return usage();
        else
            dirs.push_back(QString::fromLocal8Bit(argv[i]));
    }
    if (!dumpDir.isEmpty()) {
        if (dirs.size() > 1)
            return usage();
        return dump(dumpDir, dumpImage, dirs.empty() ? QString() : dirs.front(), dumpPpi,
                    extractor);
    }
    if (impostors) {
        census.benchmark = dirs;
        census.persons = personsDirs;
        census.json = json;
        census.extractorName = extractorName(extractor);
        // Captures the extractor by value, so the function stays valid wherever the census copies
        // it. It is set even for the default extractor, so a census started here always measures
        // the one its report names.
        census.extract = [extractor](const fpcore::ImageView& image) {
            return fpcore::extract(image, 0, {}, extractor);
        };
        census.scoresFile = scoresFile;
        // Refuses the options that belong to the benchmark alone, and a census with no source of
        // prints: no plain folder, no persons folder and no synthetic fingers.
        if (cross || !detFile.empty() || !evidenceFile.empty() ||
            (dirs.empty() && census.persons.empty() && census.syntheticFingers == 0))
            return usage();
        return fpbench::runImpostors(census);
    }
    // A census option without --impostors is an error rather than being ignored, so a forgotten
    // flag does not start a different measurement from the one intended.
    if ((dirs.empty() && personsDirs.empty()) || censusOnly)
        return usage();

    std::vector<SetResult> results;
    // Plain folders come first and persons folders after them, each in command line order. This
    // order carries through the table, the legend colours, the enrollment figures and the pairs of
    // sets compared across.
    std::vector<std::pair<QString, bool>> folders; // and whether it is a set of persons
    for (const QString& d : dirs)
        folders.push_back({d, false});
    for (const QString& d : personsDirs)
        folders.push_back({d, true});
    for (const auto& [d, persons] : folders) {
        if (!QDir(d).exists()) {
            std::fprintf(stderr, "fpbench: no such folder %s\n", d.toLocal8Bit().constData());
            return 1;
        }
        results.push_back(runSet(d, extractor, persons));
        // Progress goes to stderr, apart from the report on stdout, and is left out altogether
        // with --json.
        if (!json)
            std::fprintf(stderr, "%s done\n", results.back().name.c_str());
    }
    // Holds pointers into results, so nothing may be added to results from here on: a reallocation
    // would leave them dangling. That is why this loop runs only after the last set is finished.
    std::vector<const SetResult*> all;
    std::vector<Figures> rows;
    for (const SetResult& r : results) {
        all.push_back(&r);
        rows.push_back(figures(r.name, {&r}));
    }
    Figures total = figures("total", all);
    if (!detFile.empty())
        writeDet(detFile, all);
    // Opened before the enrollment because three writers share the stream in turn: runEnrollment,
    // then crossImpostors, then the loop over the pairs within sets.
    std::ofstream scoresOut;
    if (!scoresFile.empty())
        scoresOut.open(scoresFile);
    std::vector<fpbench::SampleSet> sampleSets;
    for (SetResult& r : results)
        sampleSets.push_back({r.name, r.samples, r.persons});
    const fpbench::EnrollmentResult enrolled =
        fpbench::runEnrollment(sampleSets, scoresFile.empty() ? nullptr : &scoresOut);
    CrossFigures crossed;
    if (cross)
        crossed = crossImpostors(results, scoresFile.empty() ? nullptr : &scoresOut);
    if (!evidenceFile.empty()) {
        std::ofstream evidence(evidenceFile);
        fpbench::writeEvidence(sampleSets, cross, evidence);
        // Tests the stream after the writing, which catches a file that could not be opened as
        // well as a failed write, since both leave it in a failed state.
        if (!evidence) {
            std::fprintf(stderr, "fpbench: cannot write %s\n", evidenceFile.c_str());
            return 1;
        }
    }
    if (!scoresFile.empty()) {
        // Every comparison: set, kind (g/i), the two images and the score.
        std::ostream& o = scoresOut;
        for (const SetResult& r : results) {
            for (std::size_t k = 0; k < r.genuine.size(); ++k)
                o << r.name << " g " << r.genuineNames[k] << " " << r.genuine[k] << "\n";
            for (std::size_t k = 0; k < r.impostor.size(); ++k)
                o << r.name << " i " << r.impostorNames[k] << " " << r.impostor[k] << "\n";
        }
    }
    // The impostor tails the threshold is read from: single touches of different fingers
    // within every set (and across sets with --cross), and probes against other fingers'
    // templates.
    std::vector<double> singleImpostors = crossed.scores, singleGenuine;
    for (const SetResult& r : results) {
        singleImpostors.insert(singleImpostors.end(), r.impostor.begin(), r.impostor.end());
        singleGenuine.insert(singleGenuine.end(), r.genuine.begin(), r.genuine.end());
    }
    // singleImpostors is given away here and must not be read again. singleGenuine is passed
    // without a move because it is needed further down for the share below the templates' score.
    const auto singleTail =
        fpbench::tailFit(std::move(singleImpostors), singleGenuine, fpcore::matchThreshold());
    const auto templateTail =
        fpbench::tailFit(enrolled.total.impostor, enrolled.total.genuine, fpcore::matchThreshold());
    // Works on a copy, so the tail of the probes alone and this wider one, with touchImpostor
    // added, are both reported. Both are set against the same genuine scores.
    std::vector<double> everyTemplateImpostor = enrolled.total.impostor;
    everyTemplateImpostor.insert(everyTemplateImpostor.end(), enrolled.touchImpostor.begin(),
                                 enrolled.touchImpostor.end());
    const auto everyTemplateTail = fpbench::tailFit(
        std::move(everyTemplateImpostor), enrolled.total.genuine, fpcore::matchThreshold());
    // The threshold is read from the template tail; single touches are judged where it puts
    // it, so that two engines whose tails differ are compared at their own thresholds.
    // Identification in stores of the sizes a till holds, from the tail of every print: the
    // one the search threshold is read from.
    std::vector<long> storeSizes;
    fpbench::StrangerTail strangers;
    if (everyTemplateTail) {
        storeSizes = {1000, 10000};
        // The fitted tail as a function: the share of strangers scoring s or more, 0.01 at x99 and
        // a tenth of that for every 2.3 beta further up. With x99 = 10 and beta = 2 it reaches
        // 1e-5 at 10 + 2 * ln 1000, about 23.8. The fit is copied into the lambda, so it does not
        // depend on the optional.
        strangers = [fit = *everyTemplateTail](double s) {
            return 0.01 * std::exp(-(s - fit.x99) / fit.beta);
        };
    }
    // The match threshold is passed as a number, but searchThreshold as a function, because the
    // bar for a search depends on how many templates are searched. Without a fit, strangers is
    // empty and storeSizes has no entries.
    const fpbench::Identification identified =
        fpbench::identify(enrolled.searches, fpcore::matchThreshold(), fpcore::searchThreshold,
                          strangers, storeSizes);
    const std::vector<fpbench::CurvePoint> curve =
        fpbench::thresholdCurve(enrolled.total.genuine, enrolled.searches, fpcore::searchThreshold,
                                {10, 100, 1000, 2000, 5000, 10000, 20000, 50000, 100000});
    // The share of genuine single touches that would be lost at the score where the template tail
    // reaches 1e-5: 12 of 400 below it gives 0.03, shown as 3.00%. It stays empty without a
    // template fit or without genuine pairs, and the JSON then says null.
    std::optional<double> singleBelowTemplatePoint;
    if (templateTail && !singleGenuine.empty())
        singleBelowTemplatePoint = fpbench::shareBelow(singleGenuine, templateTail->fmr1e5At);
    if (json) {
        // The object is printed in pieces and its outer brace is closed only by the last printf of
        // this branch. Each piece after the first begins with its own comma, so a new member must
        // do the same. The impostor_tails object is closed in the branch for the single-touch
        // share.
        std::printf("{\"extractor\": \"%s\", %s, \"threshold\": %g, \"enrollment\": %s",
                    extractorName(extractor), jsonFigures(total).c_str(), fpcore::matchThreshold(),
                    fpbench::enrollmentJson(enrolled.total).c_str());
        std::printf(", \"impostor_tails\": {\"single\": %s, \"templates\": %s, "
                    "\"templates_every_print\": %s, \"single_fnmr_at_templates_1e5\": ",
                    fpbench::tailJson(singleTail).c_str(), fpbench::tailJson(templateTail).c_str(),
                    fpbench::tailJson(everyTemplateTail).c_str());
        if (singleBelowTemplatePoint)
            std::printf("%g}", *singleBelowTemplatePoint);
        else
            std::printf("null}");
        std::printf(", \"identification\": %s",
                    fpbench::identificationJson(identified, curve).c_str());
        if (cross)
            std::printf(", \"cross_set\": {\"impostor\": %ld, \"fmr_at_threshold\": %g, "
                        "\"impostor_max\": %g}",
                        crossed.comparisons,
                        crossed.comparisons ? double(crossed.matches) / crossed.comparisons : 0.0,
                        crossed.max);
        std::printf(", \"sets\": [");
        // rows, results and enrolled.perSet share the index k. This holds because the total is
        // appended to rows only in the table branch; added earlier, it would have no partner in
        // the other two.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            std::printf("%s{\"name\": \"%s\", %s, \"enrollment\": %s", k ? ", " : "",
                        rows[k].name.c_str(), jsonFigures(rows[k]).c_str(),
                        fpbench::enrollmentJson(enrolled.perSet[k]).c_str());
            // Only sets of persons carry this member, and it is an empty list when no label was
            // found wrong. A plain folder has no such member, as its labels were not checked.
            if (results[k].persons) {
                std::printf(", \"mislabelled\": [");
                for (std::size_t m = 0; m < results[k].mislabelled.size(); ++m)
                    std::printf("%s\"%s\"", m ? ", " : "", results[k].mislabelled[m].c_str());
                std::printf("]");
            }
            std::printf("}");
        }
        std::printf("]}\n");
    } else {
        // The total goes last, after the sets it sums up, and printTable counts on it being among
        // the rows when it reports mismatches.
        rows.push_back(total);
        printTable(rows);
        for (const SetResult& r : results)
            if (r.persons) {
                std::printf("%s: %zu impressions left out, their labels wrong:", r.name.c_str(),
                            r.mislabelled.size());
                for (const std::string& m : r.mislabelled)
                    std::printf(" %s;", m.c_str());
                std::printf("\n");
            }
        printEnrollment(results, enrolled);
        if (cross)
            std::printf("\nsingle touches across sets: %ld impostor comparisons, %ld at or above "
                        "the threshold, highest %.2f\n",
                        crossed.comparisons, crossed.matches, crossed.max);
        std::printf("\nimpostor tails above their 99th percentile fitted as 0.01 exp(-(s - x99) / "
                    "beta)%s\n",
                    cross ? "" : " (single touches within sets only; --cross adds those across)");
        std::printf("%-14s %9s %7s %6s %10s %6s %10s %14s %12s\n", "impostors", "scores", "x99",
                    "beta", "FMR1e-5 at", "+-se", "FMR1e-6 at", "fitted FMR@thr", "FNMR@1e-5 %");
        printTail("single touches", singleTail);
        printTail("templates", templateTail);
        printTail("templates, all", everyTemplateTail);
        if (singleBelowTemplatePoint)
            std::printf("single touches below the templates' 1e-5 score: %.2f%%\n",
                        100 * *singleBelowTemplatePoint);
        printIdentification(identified, enrolled.total.fnmrAtThreshold());
        std::printf("\nthe search threshold by the templates searched, and the template FNMR "
                    "there (full comparison; as a search scores, the first stage first)\n");
        std::printf("%10s %9s %8s %12s\n", "templates", "threshold", "FNMR %", "searched %");
        // Each line shows both error rates at the threshold for that many templates: fnmr with
        // every view compared in full, and fnmrAsSearched with the first stage in front. The gap
        // between them is what the first stage costs.
        for (const fpbench::CurvePoint& p : curve)
            std::printf("%10ld %9.2f %8.2f %12.2f\n", p.templates, p.threshold, 100 * p.fnmr,
                        100 * p.fnmrAsSearched);
    }
    return 0;
}
