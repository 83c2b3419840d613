/*
 * Measures how high strangers score, from folders of prints and from synthetic fingers grown on
 * the spot. One list of prints is built first and then addressed by index throughout; the steps
 * run in a fixed order over it: extraction, the label check that excludes prints, single
 * comparisons, enrollment, and comparisons with templates. Within a step, threads write only to
 * slots of their own, and the scores are merged afterwards on one thread, so results and their
 * order do not depend on scheduling. The collected result goes to one of the two reports.
 */
#include "impostors.h"

#include "images.h"
#include "impostor_census.h"

#include <fpsynth/fpsynth.h>

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace fpbench {

namespace {

struct Print {
    PrintLabel label;
    std::string finger; // as the file name gives it
    std::string name;   // set/finger_impression
    QString path;       // empty for a synthetic print
    int ppi = 500;
    bool ok = false;       // extraction gave a usable feature set
    bool excluded = false; // its label was found wrong: out of every count
    fpcore::Record record;
};

// The range points into the shared list of prints, so that list must not be reordered or shortened
// once the sets are listed.
struct SetRange {
    std::string name;
    Source source = Source::Benchmark;
    std::size_t first = 0, last = 0; // prints [first, last), sorted by finger and impression
};

// An entry exists for each finger listed, enrolled or not; `prepared` stays null when enrollment
// failed, and users of the template test that first.
struct Template {
    PrintLabel label;
    std::string name;
    std::size_t first = 0, last = 0; // its finger's prints
    std::vector<std::size_t> took;   // the prints the template took
    std::unique_ptr<fpcore::PreparedRecord> prepared;
};

// Work spread over threads by index; the results land by index, so every run gives the
// same figures whatever the number of threads.
template <class Work> void parallelFor(std::size_t n, int threads, const Work& work) {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        // The atomic increment hands each index to exactly one thread, and a thread stops at the
        // first index past the end. Slow items therefore do not hold up a fixed share of the work.
        for (std::size_t i; (i = next++) < n;)
            work(i);
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too; with one thread the pool stays
    // empty.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread& t : pool)
        t.join();
}

// A line on standard error at every tenth of the way.
class Progress {
public:
    Progress(const char* what, std::size_t total) : what_(what), total_(total) {}
    void step() {
        // Counted outside the lock, so threads may arrive at the lock out of order; the comparison
        // with shown_ drops a late, lower tenth. Of 25 items, the third gives 30 / 25 = 1 and
        // prints 10%.
        const std::size_t done = ++done_;
        const int tenth = total_ ? static_cast<int>(10 * done / total_) : 10;
        std::lock_guard lock(mutex_);
        if (tenth > shown_) {
            shown_ = tenth;
            std::fprintf(stderr, "%s: %d%%\n", what_, 10 * tenth);
        }
    }

private:
    // Only the pointer is kept, so the text must outlive the object; the callers pass literals.
    const char* what_;
    std::size_t total_;
    std::atomic<std::size_t> done_{0};
    std::mutex mutex_;
    int shown_ = 0;
};

// Kept to an index and a float because the number of pairs grows with the square of the prints.
struct Scored {
    std::uint32_t other; // print or template index
    float score;
};

// Keeps the ten highest impostors, highest first.
void keepHighest(std::vector<HighImpostor>& top, HighImpostor h) {
    // A score equal to the tenth does not displace it, so among equals at the cut the earlier one
    // stays.
    if (top.size() >= 10 && h.score <= top.back().score)
        return;
    top.push_back(std::move(h));
    std::sort(top.begin(), top.end(),
              [](const HighImpostor& x, const HighImpostor& y) { return x.score > y.score; });
    if (top.size() > 10)
        top.pop_back();
}

bool listFolder(const QString& dir, Source source, std::vector<SetRange>& sets,
                std::vector<Print>& prints) {
    if (!QDir(dir).exists()) {
        std::fprintf(stderr, "fpbench: no such folder %s\n", dir.toLocal8Bit().constData());
        return false;
    }
    // The finger part may hold a hyphen but no underscore: "012-3_4.png" is finger "012-3",
    // impression 4. Other files in the folder are passed over.
    static const QRegularExpression pattern(R"(^([^_]+)_(\d+)\.(tif|tiff|png|bmp|pgm)$)",
                                            QRegularExpression::CaseInsensitiveOption);
    SetRange set{QDir(dir).dirName().toStdString(), source, prints.size(), prints.size()};
    const int ppi = readPpi(dir);
    std::vector<std::pair<std::pair<std::string, int>, QString>> files;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        const auto m = pattern.match(name);
        if (m.hasMatch())
            files.push_back(
                {{m.captured(1).toStdString(), m.captured(2).toInt()}, QDir(dir).filePath(name)});
    }
    if (files.empty()) {
        std::fprintf(stderr, "fpbench: no images in %s\n", dir.toLocal8Bit().constData());
        return false;
    }
    // Sorted by finger text and then by impression as a number, so 1_2 comes before 1_10, which
    // the order by file name would reverse. Enrollment needs a finger's prints side by side and
    // takes them in this order.
    std::sort(files.begin(), files.end());
    for (const auto& [key, path] : files) {
        Print p;
        p.finger = key.first;
        p.name = set.name + "/" + key.first + "_" + std::to_string(key.second);
        p.path = path;
        p.ppi = ppi;
        prints.push_back(std::move(p));
    }
    set.last = prints.size();
    sets.push_back(set);
    return true;
}

// Extracts every print of the folders, and grows and extracts the synthetic ones.
void extractAll(std::vector<Print>& prints, const std::vector<SetRange>& sets,
                const ImpostorOptions& o) {
    // The caller's extraction if one is set, otherwise the library's.
    const auto extract = o.extract ? o.extract : [](const fpcore::ImageView& image) {
        return fpcore::extract(image);
    };
    auto finish = [&](Print& p, const fpcore::ImageView& image) {
        // A failing extraction only marks its print as unusable. The exception must be stopped
        // here, as one that leaves a pool thread ends the whole program.
        try {
            p.record = extract(image);
            p.ok = fpcore::isUsable(p.record);
        } catch (const std::exception&) {
            p.ok = false;
        }
    };
    Progress progress("extraction", prints.size());
    for (const SetRange& set : sets) {
        if (set.source == Source::Synthetic) {
            fpsynth::Params params;
            fpsynth::ImpressionParams ip;
            ip.distortion = o.syntheticDistortion;
            const std::size_t k = static_cast<std::size_t>(o.syntheticImpressions);
            parallelFor(
                static_cast<std::size_t>(o.syntheticFingers), o.threads, [&](std::size_t f) {
                    // Numbered from 1 like the fingers in list(), so the seed depends on the
                    // finger's number and not on the thread that grows it.
                    const int finger = static_cast<int>(f) + 1;
                    const fpsynth::Finger master =
                        fpsynth::makeFinger(fpsynth::fingerSeed(o.syntheticSeed, finger), params);
                    for (std::size_t i = 0; i < k; ++i) {
                        const fpsynth::Image img =
                            fpsynth::impression(master,
                                                fpsynth::impressionSeed(o.syntheticSeed, finger,
                                                                        static_cast<int>(i) + 1),
                                                ip);
                        // The slot must follow the order in which list() added the prints: with 8
                        // impressions, finger 3's impression 2 has f = 2 and i = 1 and goes to
                        // first + 17. Any other order would give an image another finger's label.
                        finish(prints[set.first + f * k + i],
                               {img.pixels.data(), img.width, img.height, img.ppi});
                        progress.step();
                    }
                });
            continue;
        }
        parallelFor(set.last - set.first, o.threads, [&](std::size_t i) {
            Print& p = prints[set.first + i];
            std::vector<std::uint8_t> pixels;
            int w = 0, h = 0;
            // An unreadable image leaves ok at false, so the print is counted among the failures
            // and the run goes on.
            if (loadGray(p.path, pixels, w, h))
                finish(p, {pixels.data(), w, h, p.ppi});
            else
                std::fprintf(stderr, "fpbench: cannot read %s\n", p.path.toLocal8Bit().constData());
            progress.step();
        });
    }
}

// The census's state, step by step: the prints, then the trusted ones' comparisons.
struct Census {
    // Held by reference, so the options must outlive the census.
    const ImpostorOptions& o;
    std::vector<SetRange> sets;
    std::vector<Print> prints;
    std::vector<std::size_t> setOf;
    // Keyed by the set's index and stored row by row: the score of prints i and j, counted from
    // the set's start, is at i * n + j.
    std::map<std::size_t, std::vector<float>> within; // a set of persons: its n x n scores
    std::vector<Template> templates;
    std::vector<int> templateOf; // each print's finger's template, -1 for none
    std::ofstream scores;
    CensusResult r;

    // The extraction must have finished before this is asked, and the label check too, since it
    // sets `excluded`.
    bool usable(std::size_t i) const { return prints[i].ok && !prints[i].excluded; }

    bool list() {
        for (const QString& d : o.benchmark)
            if (!listFolder(d, Source::Benchmark, sets, prints))
                return false;
        for (const QString& d : o.persons)
            if (!listFolder(d, Source::Persons, sets, prints))
                return false;
        // Synthetic prints get their places now, without path or pixels; extractAll fills them in
        // later.
        if (o.syntheticFingers > 0) {
            SetRange set{"fpsynth", Source::Synthetic, prints.size(), prints.size()};
            for (int f = 1; f <= o.syntheticFingers; ++f)
                for (int i = 1; i <= o.syntheticImpressions; ++i) {
                    Print p;
                    p.finger = std::to_string(f);
                    p.name = set.name + "/" + p.finger + "_" + std::to_string(i);
                    prints.push_back(std::move(p));
                }
            set.last = prints.size();
            sets.push_back(set);
        }
        // Names are gathered from all sets before the first label is made, because a label can
        // depend on whether the twin set was also given.
        std::vector<std::string> setNames;
        for (const SetRange& s : sets)
            setNames.push_back(s.name);
        setOf.resize(prints.size());
        for (std::size_t s = 0; s < sets.size(); ++s)
            for (std::size_t i = sets[s].first; i < sets[s].last; ++i) {
                setOf[i] = s;
                prints[i].label = labelPrint(setNames, s, sets[s].source, prints[i].finger);
            }
        if (!o.scoresFile.empty()) {
            scores.open(o.scoresFile);
            if (!scores) {
                std::fprintf(stderr, "fpbench: cannot write %s\n", o.scoresFile.c_str());
                return false;
            }
        }
        return true;
    }

    // A set of persons first compares every pair of its own prints: the agreements show
    // which labels are wrong, and the pairs of different persons are impostors.
    void checkLabels() {
        for (std::size_t s = 0; s < sets.size(); ++s) {
            const SetRange& set = sets[s];
            if (set.source != Source::Persons)
                continue;
            const std::size_t n = set.last - set.first;
            std::vector<float>& m = within[s];
            // Given its full size before the threads start, so that each writes to elements of its
            // own without a lock. Pairs with a failed print keep the 0 and so do not agree.
            m.assign(n * n, 0.f);
            Progress progress("label check", n);
            parallelFor(n, o.threads, [&](std::size_t i) {
                const Print& a = prints[set.first + i];
                if (a.ok) {
                    const fpcore::Matcher probe(a.record);
                    // Only the pairs above the diagonal are scored, n(n - 1) / 2 of them: 4950 for
                    // 100 prints.
                    for (std::size_t j = i + 1; j < n; ++j)
                        if (prints[set.first + j].ok)
                            m[i * n + j] =
                                static_cast<float>(probe.score(prints[set.first + j].record));
                }
                progress.step();
            });
            // Mirrored because findMislabelled asks for a pair in either order; the score with i
            // as the probe stands for both directions.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i + 1; j < n; ++j)
                    m[j * n + i] = m[i * n + j];
            std::vector<std::string> labels, fingerName;
            for (std::size_t i = 0; i < n; ++i)
                labels.push_back(prints[set.first + i].finger);
            const std::vector<int> finger = numberFingers(labels, fingerName);
            const auto wrong = findMislabelled(
                finger, [&](std::size_t i, std::size_t j) { return double(m[i * n + j]); },
                r.agreeScore);
            // The verdicts are complete before the first print is excluded, so leaving one out
            // does not change the judgement on another.
            for (const Mislabel& w : wrong) {
                Print& p = prints[set.first + w.impression];
                p.excluded = true;
                r.mislabelled.push_back(
                    {p.name, set.name + "/" + fingerName[static_cast<std::size_t>(w.belongs)], w});
            }
        }
    }

    // Single touches: every pair of usable, trusted prints, impostors by kind and the
    // genuine pairs of one finger in one set.
    void countSingles() {
        // One row for each print lets the threads append without a lock; the rows are merged below
        // in the order of the prints.
        std::vector<std::vector<Scored>> rows(prints.size());
        Progress progress("single touches", prints.size());
        parallelFor(prints.size(), o.threads, [&](std::size_t i) {
            if (usable(i)) {
                const fpcore::Matcher probe(prints[i].record);
                // Uses find because operator[] would insert a missing set into the map, which
                // several threads read at the same time.
                const auto inSet = within.find(setOf[i]);
                const std::size_t first = sets[setOf[i]].first;
                const std::size_t n = sets[setOf[i]].last - first;
                for (std::size_t j = i + 1; j < prints.size(); ++j) {
                    if (!usable(j))
                        continue;
                    // Genuine pairs need the same set as well. The same finger seen in two twin
                    // sets is therefore not genuine here, and having one person it is no impostor
                    // either, so the next test drops it. So are two different fingers of one
                    // person.
                    const bool genuine = prints[i].label.identity == prints[j].label.identity &&
                                         setOf[i] == setOf[j];
                    if (!genuine && !impostorKind(prints[i].label, prints[j].label))
                        continue;
                    // Pairs within a set of persons were already scored by the label check and are
                    // looked up, not matched again.
                    const double s = inSet != within.end() && setOf[j] == setOf[i]
                                         ? inSet->second[(i - first) * n + (j - first)]
                                         : probe.score(prints[j].record);
                    rows[i].push_back({static_cast<std::uint32_t>(j), static_cast<float>(s)});
                }
            }
            progress.step();
        });
        for (std::size_t i = 0; i < prints.size(); ++i)
            for (const Scored& row : rows[i]) {
                const Print& a = prints[i];
                const Print& b = prints[row.other];
                const auto kind = impostorKind(a.label, b.label);
                // No kind can only mean a genuine pair here, since the other pairs without one
                // were dropped while the rows were filled.
                if (!kind) {
                    r.singleGenuine.push_back(row.score);
                    continue;
                }
                r.kinds[static_cast<std::size_t>(*kind)].single.push_back(row.score);
                keepHighest(r.highestSingle, {row.score, a.name, b.name, *kind});
                if (scores)
                    scores << "single " << kindName(*kind) << " " << a.name << " " << b.name << " "
                           << row.score << "\n";
            }
    }

    // Each finger enrolled from its trusted impressions in order, as a till enrolls.
    void enroll() {
        for (const SetRange& set : sets)
            for (std::size_t first = set.first; first < set.last;) {
                // Prints are sorted by finger, so one finger is one unbroken run. Excluded prints
                // stay inside the run and are skipped when touches are offered.
                std::size_t last = first;
                while (last < set.last && prints[last].finger == prints[first].finger)
                    ++last;
                templates.push_back({prints[first].label,
                                     set.name + "/" + prints[first].finger,
                                     first,
                                     last,
                                     {},
                                     nullptr});
                first = last;
            }
        Progress progress("enrollment", templates.size());
        parallelFor(templates.size(), o.threads, [&](std::size_t t) {
            Template& e = templates[t];
            fpcore::Enrollment enrollment(0);
            std::vector<std::size_t> offered;
            for (std::size_t i = e.first; i < e.last && !enrollment.finished(); ++i) {
                if (prints[i].excluded)
                    continue;
                // A failed extraction is still offered, as an empty record, so it takes up a touch
                // number like any other.
                enrollment.offer(prints[i].ok ? prints[i].record : fpcore::Record{});
                // Maps touch numbers back to prints, as the two drift apart once a print is
                // skipped: with prints 10, 11 and 12 and 11 excluded, touch 1 is print 12.
                offered.push_back(i);
            }
            if (enrollment.enrolled()) {
                for (int k : enrollment.templateTouches())
                    e.took.push_back(offered[static_cast<std::size_t>(k)]);
                // Prepared once here because many probes are matched against the same template
                // later.
                e.prepared = std::make_unique<fpcore::PreparedRecord>(enrollment.templ());
            }
            progress.step();
        });
        // Filled after the threads have joined. The prints of a finger that was not enrolled keep
        // -1; they have no genuine score but still serve as impostors against other templates.
        templateOf.assign(prints.size(), -1);
        for (std::size_t t = 0; t < templates.size(); ++t) {
            if (!templates[t].prepared)
                continue;
            ++r.enrolled;
            for (std::size_t i = templates[t].first; i < templates[t].last; ++i)
                templateOf[i] = static_cast<int>(t);
        }
    }

    // Every usable, trusted print against every other person's template; the probes
    // (the prints a template did not take) against their own as the genuine scores.
    void countTemplates() {
        std::vector<std::vector<Scored>> rows(prints.size());
        Progress progress("templates", prints.size());
        parallelFor(prints.size(), o.threads, [&](std::size_t i) {
            if (usable(i)) {
                const fpcore::Matcher probe(prints[i].record);
                for (std::size_t t = 0; t < templates.size(); ++t) {
                    const Template& e = templates[t];
                    if (!e.prepared)
                        continue;
                    const bool own = templateOf[i] == static_cast<int>(t);
                    // A print that went into the template would be compared partly with itself, so
                    // it is left out of the genuine scores.
                    const bool took =
                        own && std::find(e.took.begin(), e.took.end(), i) != e.took.end();
                    // Also skips templates of the same person's other fingers and of the same
                    // finger in a twin set.
                    if (took || (!own && !impostorKind(prints[i].label, e.label)))
                        continue;
                    rows[i].push_back({static_cast<std::uint32_t>(t),
                                       static_cast<float>(probe.score(*e.prepared))});
                }
            }
            progress.step();
        });
        for (std::size_t i = 0; i < prints.size(); ++i)
            for (const Scored& row : rows[i]) {
                const Template& e = templates[row.other];
                if (templateOf[i] == static_cast<int>(row.other)) {
                    r.templateGenuine.push_back(row.score);
                    ++r.probes;
                    continue;
                }
                // Dereferenced without a test because pairs without a kind never entered the rows;
                // loosening the filter above would break this.
                const auto kind = *impostorKind(prints[i].label, e.label);
                r.kinds[static_cast<std::size_t>(kind)].templ.push_back(row.score);
                keepHighest(r.highestTemplate, {row.score, prints[i].name, e.name, kind});
                if (scores)
                    scores << "template " << kindName(kind) << " " << prints[i].name << " "
                           << e.name << " " << row.score << "\n";
            }
    }
};

} // namespace

// Returns 1 when an option was taken, 0 when argv[i] is not one of these, and -1 when its value is
// absent or not acceptable. On taking a value, i is left on it, so the caller's loop moves on to
// the next option.
int takeImpostorOption(int argc, char** argv, int& i, ImpostorOptions& o) {
    const std::string a = argv[i];
    const bool known = a == "--persons" || a == "--synthetic" || a == "--synthetic-impressions" ||
                       a == "--synthetic-seed" || a == "--threads";
    if (!known)
        return 0;
    if (i + 1 >= argc)
        return -1;
    const std::string v = argv[++i];
    if (a == "--persons") {
        // Each use adds a folder; the numeric options below overwrite the earlier value.
        o.persons.push_back(QString::fromLocal8Bit(v.c_str()));
        return 1;
    }
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    // The whole text must be a number: "12x" stops at the x and is refused, as are an empty value
    // and a negative one.
    if (v.empty() || *end != '\0' || n < 0)
        return -1;
    // A value out of range fails its own condition and falls through to the last branch, so
    // "--threads 0" gives -1 and leaves the options as they were.
    if (a == "--synthetic" && n <= 100000)
        o.syntheticFingers = static_cast<int>(n);
    else if (a == "--synthetic-impressions" && n >= 1 && n <= 100)
        o.syntheticImpressions = static_cast<int>(n);
    else if (a == "--synthetic-seed")
        o.syntheticSeed = static_cast<std::uint64_t>(n);
    else if (a == "--threads" && n >= 1 && n <= 256)
        o.threads = static_cast<int>(n);
    else
        return -1;
    return 1;
}

int runImpostors(const ImpostorOptions& o) {
    Census census{o, {}, {}, {}, {}, {}, {}, {}, {}};
    census.r.threshold = fpcore::matchThreshold();
    census.r.rate = o.rate;
    census.r.extractor = o.extractorName;
    // Derived from the matcher's threshold, so it moves along with it: a threshold of 12 would ask
    // for 24.
    census.r.agreeScore = 2 * census.r.threshold; // far above any stranger measured
    if (!census.list())
        return 1;
    // The order is fixed: labels are checked on extracted records, both counts need the
    // exclusions, and countTemplates needs the templates from enroll.
    extractAll(census.prints, census.sets, o);
    census.checkLabels();
    census.countSingles();
    census.enroll();
    census.countTemplates();
    CensusResult& r = census.r;
    r.prints = census.prints.size();
    // Failures are counted apart from mislabelled prints, which were extracted and have ok set.
    for (const Print& p : census.prints)
        r.failures += !p.ok;
    // Counts fingers set by set, enrolled or not, so a finger in both twin sets counts twice.
    r.fingers = census.templates.size();
    if (o.json)
        printCensusJson(r);
    else
        printCensusTable(r);
    return 0;
}

} // namespace fpbench
