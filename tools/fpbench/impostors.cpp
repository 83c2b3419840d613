#include "impostors.h"

#include "images.h"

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

// The whole scores whose impostor counts are listed, around where thresholds lie.
constexpr int kCountFrom = 8, kCountTo = 16;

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

struct SetRange {
    std::string name;
    Source source = Source::Benchmark;
    std::size_t first = 0, last = 0; // prints [first, last), sorted by finger and impression
};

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
        for (std::size_t i; (i = next++) < n;)
            work(i);
    };
    std::vector<std::thread> pool;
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
        const std::size_t done = ++done_;
        const int tenth = total_ ? static_cast<int>(10 * done / total_) : 10;
        std::lock_guard lock(mutex_);
        if (tenth > shown_) {
            shown_ = tenth;
            std::fprintf(stderr, "%s: %d%%\n", what_, 10 * tenth);
        }
    }

private:
    const char* what_;
    std::size_t total_;
    std::atomic<std::size_t> done_{0};
    std::mutex mutex_;
    int shown_ = 0;
};

struct Scored {
    std::uint32_t other; // print or template index
    float score;
};

struct Highest {
    double score;
    std::string a, b;
    ImpostorKind kind;
};

void keepHighest(std::vector<Highest>& top, Highest h, std::size_t keep = 10) {
    top.push_back(std::move(h));
    std::sort(top.begin(), top.end(),
              [](const Highest& x, const Highest& y) { return x.score > y.score; });
    if (top.size() > keep)
        top.pop_back();
}

struct KindCounts {
    std::vector<double> single, templ;
};

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

long atOrAbove(const std::vector<double>& v, double t) {
    return std::count_if(v.begin(), v.end(), [t](double s) { return s >= t; });
}

double highest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

bool listFolder(const QString& dir, Source source, std::vector<SetRange>& sets,
                std::vector<Print>& prints) {
    if (!QDir(dir).exists()) {
        std::fprintf(stderr, "fpbench: no such folder %s\n", dir.toLocal8Bit().constData());
        return false;
    }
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
    const auto extract = o.extract ? o.extract : [](const fpcore::ImageView& image) {
        return fpcore::extract(image);
    };
    auto finish = [&](Print& p, const fpcore::ImageView& image) {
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
                    const int finger = static_cast<int>(f) + 1;
                    const fpsynth::Finger master =
                        fpsynth::makeFinger(fpsynth::fingerSeed(o.syntheticSeed, finger), params);
                    for (std::size_t i = 0; i < k; ++i) {
                        const fpsynth::Image img =
                            fpsynth::impression(master,
                                                fpsynth::impressionSeed(o.syntheticSeed, finger,
                                                                        static_cast<int>(i) + 1),
                                                ip);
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
            if (loadGray(p.path, pixels, w, h))
                finish(p, {pixels.data(), w, h, p.ppi});
            else
                std::fprintf(stderr, "fpbench: cannot read %s\n", p.path.toLocal8Bit().constData());
            progress.step();
        });
    }
}

} // namespace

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
        o.persons.push_back(QString::fromLocal8Bit(v.c_str()));
        return 1;
    }
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 0)
        return -1;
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
    const double threshold = fpcore::matchThreshold();
    std::vector<SetRange> sets;
    std::vector<Print> prints;
    for (const QString& d : o.benchmark)
        if (!listFolder(d, Source::Benchmark, sets, prints))
            return 1;
    for (const QString& d : o.persons)
        if (!listFolder(d, Source::Persons, sets, prints))
            return 1;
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
    std::vector<std::string> setNames;
    for (const SetRange& s : sets)
        setNames.push_back(s.name);
    std::vector<std::size_t> setOf(prints.size());
    for (std::size_t s = 0; s < sets.size(); ++s)
        for (std::size_t i = sets[s].first; i < sets[s].last; ++i) {
            setOf[i] = s;
            prints[i].label = labelPrint(setNames, s, sets[s].source, prints[i].finger);
        }
    extractAll(prints, sets, o);

    // A set of persons first compares every pair of its own prints: the agreements show
    // which labels are wrong, and the pairs of different persons are impostors.
    std::map<std::size_t, std::vector<float>> within; // set -> n x n scores
    struct Wrong {
        Mislabel mislabel;
        std::size_t set;
        std::string belongs; // the finger it agrees with, as the set names it
    };
    std::vector<Wrong> mislabelled;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const SetRange& set = sets[s];
        if (set.source != Source::Persons)
            continue;
        const std::size_t n = set.last - set.first;
        std::vector<float>& m = within[s];
        m.assign(n * n, 0.f);
        Progress progress("label check", n);
        parallelFor(n, o.threads, [&](std::size_t i) {
            const Print& a = prints[set.first + i];
            if (a.ok) {
                const fpcore::Matcher probe(a.record);
                for (std::size_t j = i + 1; j < n; ++j)
                    if (prints[set.first + j].ok)
                        m[i * n + j] =
                            static_cast<float>(probe.score(prints[set.first + j].record));
            }
            progress.step();
        });
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                m[j * n + i] = m[i * n + j];
        std::map<std::string, int> fingerNumber;
        std::vector<std::string> fingerName;
        std::vector<int> finger(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto [it, added] = fingerNumber.emplace(prints[set.first + i].finger,
                                                          static_cast<int>(fingerNumber.size()));
            if (added)
                fingerName.push_back(it->first);
            finger[i] = it->second;
        }
        const auto wrong = findMislabelled(
            finger, [&](std::size_t i, std::size_t j) { return double(m[i * n + j]); },
            2 * threshold);
        for (const Mislabel& w : wrong) {
            prints[set.first + w.impression].excluded = true;
            mislabelled.push_back({w, s, fingerName[static_cast<std::size_t>(w.belongs)]});
        }
    }

    // Single touches: every pair of usable, trusted prints, impostors by kind and the
    // genuine pairs of one finger in one set.
    std::array<KindCounts, kImpostorKinds> kinds;
    std::vector<double> singleGenuine, templateGenuine;
    std::vector<Highest> topSingle, topTemplate;
    std::ofstream scores;
    if (!o.scoresFile.empty()) {
        scores.open(o.scoresFile);
        if (!scores) {
            std::fprintf(stderr, "fpbench: cannot write %s\n", o.scoresFile.c_str());
            return 1;
        }
    }
    auto usable = [&](std::size_t i) { return prints[i].ok && !prints[i].excluded; };
    {
        std::vector<std::vector<Scored>> rows(prints.size());
        Progress progress("single touches", prints.size());
        parallelFor(prints.size(), o.threads, [&](std::size_t i) {
            if (usable(i)) {
                const fpcore::Matcher probe(prints[i].record);
                const auto inSet = within.find(setOf[i]);
                for (std::size_t j = i + 1; j < prints.size(); ++j) {
                    if (!usable(j))
                        continue;
                    const bool genuine = prints[i].label.identity == prints[j].label.identity &&
                                         setOf[i] == setOf[j];
                    if (!genuine && !impostorKind(prints[i].label, prints[j].label))
                        continue;
                    double s;
                    if (inSet != within.end() && setOf[j] == setOf[i]) {
                        const std::size_t n = sets[setOf[i]].last - sets[setOf[i]].first;
                        s = inSet->second[(i - sets[setOf[i]].first) * n +
                                          (j - sets[setOf[i]].first)];
                    } else {
                        s = probe.score(prints[j].record);
                    }
                    rows[i].push_back({static_cast<std::uint32_t>(j), static_cast<float>(s)});
                }
            }
            progress.step();
        });
        for (std::size_t i = 0; i < prints.size(); ++i)
            for (const Scored& r : rows[i]) {
                const Print& a = prints[i];
                const Print& b = prints[r.other];
                const auto kind = impostorKind(a.label, b.label);
                if (!kind) {
                    singleGenuine.push_back(r.score);
                    continue;
                }
                kinds[static_cast<std::size_t>(*kind)].single.push_back(r.score);
                if (topSingle.size() < 10 || r.score > topSingle.back().score)
                    keepHighest(topSingle, {r.score, a.name, b.name, *kind});
                if (scores)
                    scores << "single " << kindName(*kind) << " " << a.name << " " << b.name << " "
                           << r.score << "\n";
            }
    }

    // Templates: each finger enrolled from its trusted impressions in order.
    std::vector<Template> templates;
    for (const SetRange& set : sets)
        for (std::size_t first = set.first; first < set.last;) {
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
    std::vector<int> templateOf(prints.size(), -1);
    {
        Progress progress("enrollment", templates.size());
        parallelFor(templates.size(), o.threads, [&](std::size_t t) {
            Template& e = templates[t];
            fpcore::Enrollment enrollment(0);
            std::vector<std::size_t> offered;
            for (std::size_t i = e.first; i < e.last && !enrollment.finished(); ++i) {
                if (prints[i].excluded)
                    continue;
                enrollment.offer(prints[i].ok ? prints[i].record : fpcore::Record{});
                offered.push_back(i);
            }
            if (enrollment.enrolled()) {
                for (int k : enrollment.templateTouches())
                    e.took.push_back(offered[static_cast<std::size_t>(k)]);
                e.prepared = std::make_unique<fpcore::PreparedRecord>(enrollment.templ());
            }
            progress.step();
        });
    }
    std::size_t enrolled = 0, probes = 0;
    for (std::size_t t = 0; t < templates.size(); ++t) {
        if (!templates[t].prepared)
            continue;
        ++enrolled;
        for (std::size_t i = templates[t].first; i < templates[t].last; ++i)
            templateOf[i] = static_cast<int>(t);
    }
    {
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
                    const bool took =
                        own && std::find(e.took.begin(), e.took.end(), i) != e.took.end();
                    if (took || (!own && !impostorKind(prints[i].label, e.label)))
                        continue;
                    rows[i].push_back({static_cast<std::uint32_t>(t),
                                       static_cast<float>(probe.score(*e.prepared))});
                }
            }
            progress.step();
        });
        for (std::size_t i = 0; i < prints.size(); ++i)
            for (const Scored& r : rows[i]) {
                const Template& e = templates[r.other];
                if (templateOf[i] == static_cast<int>(r.other)) {
                    templateGenuine.push_back(r.score);
                    ++probes;
                    continue;
                }
                const auto kind = *impostorKind(prints[i].label, e.label);
                kinds[static_cast<std::size_t>(kind)].templ.push_back(r.score);
                if (topTemplate.size() < 10 || r.score > topTemplate.back().score)
                    keepHighest(topTemplate, {r.score, prints[i].name, e.name, kind});
                if (scores)
                    scores << "template " << kindName(kind) << " " << prints[i].name << " "
                           << e.name << " " << r.score << "\n";
            }
    }

    std::vector<double> allSingle, allTemplate;
    for (const KindCounts& k : kinds) {
        allSingle.insert(allSingle.end(), k.single.begin(), k.single.end());
        allTemplate.insert(allTemplate.end(), k.templ.begin(), k.templ.end());
    }
    const auto singleTail = tailFit(allSingle, singleGenuine, threshold);
    const auto templateTail = tailFit(allTemplate, templateGenuine, threshold);
    // The lowest whole score the template tail's fit allows (0 without a fit).
    const double derived = templateTail ? thresholdFromFit(*templateTail, o.rate) : 0;
    const bool holds = templateTail && templateTail->fittedFmrAtThreshold <= o.rate;
    std::size_t failures = 0;
    for (const Print& p : prints)
        failures += !p.ok;

    if (o.json) {
        std::ostringstream j;
        j.precision(6);
        j << "{\"threshold\": " << threshold << ", \"rate\": " << o.rate
          << ", \"prints\": " << prints.size() << ", \"extraction_failures\": " << failures
          << ", \"templates\": " << enrolled << ", \"fingers\": " << templates.size()
          << ", \"kinds\": {";
        for (std::size_t k = 0; k < kImpostorKinds; ++k) {
            const KindCounts& c = kinds[k];
            j << (k ? ", " : "") << jsonString(kindName(static_cast<ImpostorKind>(k)))
              << ": {\"single\": " << c.single.size()
              << ", \"single_at_threshold\": " << atOrAbove(c.single, threshold)
              << ", \"single_max\": " << highest(c.single) << ", \"templates\": " << c.templ.size()
              << ", \"templates_at_threshold\": " << atOrAbove(c.templ, threshold)
              << ", \"templates_max\": " << highest(c.templ)
              << ", \"single_tail\": " << tailJson(tailFit(c.single, singleGenuine, threshold))
              << ", \"template_tail\": " << tailJson(tailFit(c.templ, templateGenuine, threshold))
              << "}";
        }
        auto counts = [&](const std::vector<double>& v) {
            std::ostringstream c;
            c << "{";
            for (int t = kCountFrom; t <= kCountTo; ++t)
                c << (t > kCountFrom ? ", " : "") << "\"" << t << "\": " << atOrAbove(v, t);
            return c.str() + "}";
        };
        j << "}, \"single\": {\"impostors\": " << allSingle.size()
          << ", \"at_or_above\": " << counts(allSingle) << ", \"genuine\": " << singleGenuine.size()
          << ", \"tail\": " << tailJson(singleTail)
          << "}, \"template\": {\"impostors\": " << allTemplate.size()
          << ", \"at_or_above\": " << counts(allTemplate)
          << ", \"genuine\": " << templateGenuine.size() << ", \"tail\": " << tailJson(templateTail)
          << "}, \"threshold_from_fit\": ";
        if (templateTail)
            j << derived;
        else
            j << "null";
        j << ", \"threshold_holds\": " << (holds ? "true" : "false") << ", \"mislabelled\": [";
        for (std::size_t k = 0; k < mislabelled.size(); ++k) {
            const auto& [m, s, belongs] = mislabelled[k];
            const Print& p = prints[sets[s].first + m.impression];
            j << (k ? ", " : "") << "{\"impression\": " << jsonString(p.name)
              << ", \"agrees_with\": " << jsonString(sets[s].name + "/" + belongs)
              << ", \"own_agreeing\": " << m.ownAgreeing
              << ", \"other_agreeing\": " << m.otherAgreeing << ", \"other_best\": " << m.otherBest
              << "}";
        }
        j << "], \"highest\": {";
        auto list = [&](const char* key, const std::vector<Highest>& top, bool first) {
            j << (first ? "" : ", ") << jsonString(key) << ": [";
            for (std::size_t k = 0; k < top.size(); ++k)
                j << (k ? ", " : "") << "{\"score\": " << top[k].score
                  << ", \"a\": " << jsonString(top[k].a) << ", \"b\": " << jsonString(top[k].b)
                  << ", \"kind\": " << jsonString(kindName(top[k].kind)) << "}";
            j << "]";
        };
        list("single", topSingle, true);
        list("templates", topTemplate, false);
        j << "}}\n";
        std::fputs(j.str().c_str(), stdout);
        return 0;
    }

    std::printf("%zu prints (%zu without usable features), %zu of %zu fingers enrolled, "
                "%zu probes\n",
                prints.size(), failures, enrolled, templates.size(), probes);
    if (!mislabelled.empty())
        std::printf("\nleft out as mislabelled (agreeing at %.0f or more with more impressions "
                    "of another finger than of its own):\n",
                    2 * threshold);
    for (const auto& [m, s, belongs] : mislabelled) {
        const Print& p = prints[sets[s].first + m.impression];
        std::printf("  %s agrees with %d impressions of %s (best %.1f), with %d of its own\n",
                    p.name.c_str(), m.otherAgreeing, belongs.c_str(), m.otherBest, m.ownAgreeing);
    }
    std::printf("\nimpostor comparisons at threshold %.2f\n", threshold);
    std::printf("%-22s %10s %7s %8s %10s %7s %8s\n", "kind", "single", ">=thr", "highest",
                "templates", ">=thr", "highest");
    for (std::size_t k = 0; k < kImpostorKinds; ++k) {
        const KindCounts& c = kinds[k];
        std::printf("%-22s %10zu %7ld %8.2f %10zu %7ld %8.2f\n",
                    kindName(static_cast<ImpostorKind>(k)), c.single.size(),
                    atOrAbove(c.single, threshold), highest(c.single), c.templ.size(),
                    atOrAbove(c.templ, threshold), highest(c.templ));
    }
    std::printf("%-22s %10zu %7ld %8.2f %10zu %7ld %8.2f\n", "all", allSingle.size(),
                atOrAbove(allSingle, threshold), highest(allSingle), allTemplate.size(),
                atOrAbove(allTemplate, threshold), highest(allTemplate));
    std::printf("\nimpostors at or above a score\n%-10s", "score");
    for (int t = kCountFrom; t <= kCountTo; ++t)
        std::printf(" %8d", t);
    std::printf("\n%-10s", "single");
    for (int t = kCountFrom; t <= kCountTo; ++t)
        std::printf(" %8ld", atOrAbove(allSingle, t));
    std::printf("\n%-10s", "templates");
    for (int t = kCountFrom; t <= kCountTo; ++t)
        std::printf(" %8ld", atOrAbove(allTemplate, t));
    std::printf("\n");
    std::printf("\ntails above their 99th percentile fitted as 0.01 exp(-(s - x99) / beta)\n");
    std::printf("%-30s %9s %7s %6s %10s %6s %10s %14s\n", "impostors", "scores", "x99", "beta",
                "FMR1e-5 at", "+-se", "FMR1e-6 at", "fitted FMR@thr");
    auto row = [](const std::string& what, const std::optional<TailFit>& t) {
        if (t)
            std::printf("%-30s %9ld %7.2f %6.2f %10.2f %6.2f %10.2f %14.1e\n", what.c_str(),
                        t->impostors, t->x99, t->beta, t->fmr1e5At, t->fmr1e5StdError, t->fmr1e6At,
                        t->fittedFmrAtThreshold);
    };
    row("single touches, all", singleTail);
    row("templates, all", templateTail);
    for (std::size_t k = 0; k < kImpostorKinds; ++k) {
        const std::string name = kindName(static_cast<ImpostorKind>(k));
        row("single, " + name, tailFit(kinds[k].single, singleGenuine, threshold));
        row("templates, " + name, tailFit(kinds[k].templ, templateGenuine, threshold));
    }
    if (templateTail)
        std::printf("\nthe template tail gives a false match rate of at most %g from %.0f on; at "
                    "%.2f it fits %.1e: %s\n",
                    o.rate, derived, threshold, templateTail->fittedFmrAtThreshold,
                    holds ? "the threshold holds" : "the threshold does NOT hold");
    else
        std::printf("\nfewer than %zu template impostor scores: no fit\n", kTailMinimum);
    auto list = [](const char* what, const std::vector<Highest>& top) {
        std::printf("\nhighest %s impostors\n", what);
        for (const Highest& h : top)
            std::printf("  %7.2f %-22s %s %s\n", h.score, kindName(h.kind), h.a.c_str(),
                        h.b.c_str());
    };
    list("single-touch", topSingle);
    list("template", topTemplate);
    return 0;
}

} // namespace fpbench
