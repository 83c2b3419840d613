// idbench: what one identification capture costs over a store of N employees with ten
// fingers each: the real Search callback, template files read from disk at every
// capture as the program does, compared by the comparison library.
//
//   idbench [--employees N]... [--captures K] [--fingers F] [--json] [--pos] [--keep]
//
// A POS starts a new process for every identification, so the figure that counts is
// the first capture of a fresh process. Each measurement therefore runs in a child
// process (idbench itself, started again) that lists the store, opens a run of the
// comparison library and hands the callback one probe `captures` times: the first
// capture finds everything cold that a new process finds cold (the operating system's
// file cache is as warm as it is at a till that identifies all day).
#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "FingerprintCommands.h"
#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TemplateStore.h"
#include "dpHMatch.h"
#include "fpcore/fpcore.h"
#include "fpsynth/fpsynth.h"
#include "qt/QtBackend.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kGallerySeed = 77;
constexpr std::uint64_t kVisitorSeed = 78;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

fpcore::Record extract(const fpsynth::Image& image) {
    return fpcore::extract({image.pixels.data(), image.width, image.height, image.ppi});
}

fpcore::Record impressionOf(const fpsynth::Finger& finger, std::uint64_t set, int f, int i) {
    return extract(fpsynth::impression(finger, fpsynth::impressionSeed(set, f, i), {}));
}

struct Enrolled {
    fpcore::Record templ;
    std::optional<fpcore::Record> probe; // an impression the template did not take
    fpsynth::Image probeImage;           // and its picture, for the reader
};

// A finger enrolled as the enrollment dialog does it: touches offered one by one until
// the engine has its template (the agreeing touches and their mosaic).
std::optional<Enrolled> enrollFinger(std::uint64_t set, int f) {
    const fpsynth::Finger finger = fpsynth::makeFinger(fpsynth::fingerSeed(set, f));
    fpcore::Enrollment enrollment(2);
    int touch = 1;
    for (; !enrollment.finished(); ++touch)
        enrollment.offer(impressionOf(finger, set, f, touch));
    if (!enrollment.enrolled())
        return std::nullopt;
    Enrolled e;
    e.templ = enrollment.templ();
    // The next touches, until one is usable: the finger put on the reader at the till.
    for (int more = 0; more < 4 && !e.probe; ++more, ++touch) {
        fpsynth::Image image =
            fpsynth::impression(finger, fpsynth::impressionSeed(set, f, touch), {});
        fpcore::Record r = extract(image);
        if (fpcore::isUsable(r)) {
            e.probe = std::move(r);
            e.probeImage = std::move(image);
        }
    }
    return e;
}

std::vector<fpcore::Record> makeTemplates(int count) {
    std::vector<fpcore::Record> templates;
    for (int f = 1; templates.size() < static_cast<std::size_t>(count) && f < count * 3; ++f)
        if (auto e = enrollFinger(kGallerySeed, f))
            templates.push_back(std::move(e->templ));
    return templates;
}

// The template stored for file number i: one of the enrolled fingers, moved and turned a
// little, so that every file of the store holds different bytes as real templates do
// (the comparison library recognises a template it has seen before by its bytes).
Bytes storedTemplate(const std::vector<fpcore::Record>& fingers, int i) {
    const std::size_t n = fingers.size();
    fpcore::Record r = fingers[static_cast<std::size_t>(i) % n];
    const int copy = i / static_cast<int>(n);
    int dx = copy % 7 - 3, dy = (copy / 7) % 7 - 3;
    double turn = (copy / 49) % 5 * (6.283185307179586 / 256);
    for (fpcore::View& v : r.views)
        for (fpcore::Minutia& m : v.minutiae) {
            m.x = std::clamp(m.x + dx, 0, r.width - 1);
            m.y = std::clamp(m.y + dy, 0, r.height - 1);
            m.angle = std::fmod(m.angle + turn, 6.283185307179586);
        }
    return fpcore::writeRecord(r);
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the child: one fresh process, one search command -------------------------------

struct ChildFigures {
    double listMs = 0;
    double firstMs = 0;
    double nextMs = 0;
    double peakRssMb = 0;
    std::string found = "-"; // employee number of the match, "-" when none
    bool ok = false;
};

// Every capture a new touch, as at the till: probe k for capture k.
int runChild(const std::vector<std::string>& probeFiles) {
    std::vector<Bytes> probes;
    for (const std::string& file : probeFiles) {
        probes.push_back(readFile(file));
        if (probes.back().empty()) {
            std::fprintf(stderr, "idbench: cannot read the probe %s\n", file.c_str());
            return 1;
        }
    }
    const int captures = static_cast<int>(probes.size());
    int argc = 1;
    char name[] = "idbench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QtBackend backend;
    AfxSetBackend(&backend);
    ChildFigures fig;
    QTimer::singleShot(0, [&] {
        // What OnSearch does before the verification dialog opens.
        g_bSearchMode = 1;
        auto start = Clock::now();
        ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
        fig.listMs = msSince(start);
        g_dMatchValue = 0.0;
        g_nMatchResult = 0;
        MC_CONTEXT context = nullptr;
        if (MC_init() != 0 || MC_createContext(&context) != 0) {
            std::fprintf(stderr, "idbench: the comparison library did not start\n");
            g_pMainDlg->EndDialog(IDCANCEL);
            return;
        }
        for (int c = 0; c < captures; ++c) {
            Bytes& probe = probes[static_cast<std::size_t>(c)];
            FingerprintBlob features{static_cast<std::uint32_t>(probe.size()), probe.data()};
            start = Clock::now();
            const HRESULT result = VerifyCallback(nullptr, &features, context);
            const double ms = msSince(start);
            if (c == 0)
                fig.firstMs = ms;
            else
                fig.nextMs += ms / (captures - 1);
            if (result == FP_S_OK) {
                fig.found = g_szEmployee;
                break; // the dialog closes on a match
            }
        }
        MC_closeContext(context);
        MC_terminate();
        fig.ok = true;
        g_pMainDlg->EndDialog(IDCANCEL);
    });
    CTavolundDlg dlg;
    dlg.DoModal();
    AfxSetBackend(nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    fig.peakRssMb = usage.ru_maxrss / 1024.0;
    if (!fig.ok)
        return 1;
    std::printf("result %.3f %.3f %.3f %.1f %s\n", fig.listMs, fig.firstMs, fig.nextMs,
                fig.peakRssMb, fig.found.c_str());
    return 0;
}

// ---- the parent ------------------------------------------------------------------------

struct Paths {
    std::string root;                  // scratch folder of this run
    std::string drive;                 // TAVOLUND_DRIVE_C of the children
    std::string cache;                 // XDG_CACHE_HOME of the children
    std::vector<std::string> stranger; // touches of an unknown finger, one a capture
    std::string genuine;
};

// Writes `templ` into the template file `name` in place, so that the listing stays as it
// is; returns the bytes the file held.
Bytes replaceTemplate(const Paths& paths, const std::string& name, const Bytes& templ) {
    const std::string path = paths.drive + "/POS/FINGER/" + name;
    Bytes file = readFile(path);
    Bytes record(file.begin(), file.begin() + 4);
    const auto n = static_cast<std::uint32_t>(templ.size());
    for (int k = 0; k < 4; ++k)
        record.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    record.insert(record.end(), templ.begin(), templ.end());
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
    out.close();
    std::filesystem::resize_file(path, record.size());
    return file;
}

std::optional<ChildFigures> child(const Paths& paths, const std::vector<std::string>& probes) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVOLUND_DRIVE_C", QString::fromStdString(paths.drive));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(paths.cache));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--child"};
    for (const std::string& probe : probes)
        args << QString::fromStdString(probe);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "idbench: a measuring process failed\n");
        return std::nullopt;
    }
    std::istringstream out(p.readAllStandardOutput().toStdString());
    std::string line;
    while (std::getline(out, line)) {
        std::istringstream in(line);
        std::string word;
        ChildFigures f;
        if (in >> word && word == "result" &&
            in >> f.listMs >> f.firstMs >> f.nextMs >> f.peakRssMb >> f.found) {
            f.ok = true;
            return f;
        }
    }
    std::fprintf(stderr, "idbench: a measuring process printed no result\n");
    return std::nullopt;
}

// Fresh processes measured for each store size; their median is what is reported.
constexpr int kFreshProcesses = 5;

double median(const std::vector<ChildFigures>& figures, double ChildFigures::*of) {
    std::vector<double> v;
    for (const ChildFigures& f : figures)
        v.push_back(f.*of);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Run {
    int employees = 0;
    int files = 0;
    double listMs = 0;
    double coldCacheFirstMs = 0; // first capture ever: nothing kept from earlier processes
    double firstMs = 0;          // first capture of a fresh process, as at every POS request
    double nextMs = 0;
    double peakRssMb = 0;
    double genuineMs = 0;
    bool genuineFound = false;
    // The genuine finger in a file listed early: a search names only the best template of
    // the store, so it compares every file before it answers there too.
    double earlyMs = 0;
    bool earlyFound = false;
    std::string lastFile;
};

std::optional<Run> measure(const Paths& paths, int employees,
                           const std::vector<fpcore::Record>& templates,
                           const Bytes& genuineTemplate, int captures) {
    Run run;
    run.employees = employees;
    std::filesystem::remove_all(paths.drive + "/POS");
    std::filesystem::remove_all(paths.cache);
    EnsureTemplateFolder();
    for (int e = 0; e < employees; ++e) {
        // Employees 0001 on: there is no employee 0000, and a search skips its name.
        std::snprintf(g_szEmployee, sizeof g_szEmployee, "%04d", e + 1);
        for (int finger = 1; finger <= 10; ++finger) {
            Bytes t = storedTemplate(templates, e * 10 + finger - 1);
            FingerprintBlob blob{static_cast<std::uint32_t>(t.size()),
                                 const_cast<std::uint8_t*>(t.data())};
            if (!SaveTemplate(finger, &blob)) {
                std::fprintf(stderr, "idbench: cannot write the store\n");
                return std::nullopt;
            }
        }
    }
    // The genuine finger goes into the file the platform lists last, written in place so
    // the listing stays as it is: a search must compare every other file before it.
    CStringArray files;
    ListTemplateFiles(&files);
    run.files = files.GetSize();
    if (run.files == 0)
        return std::nullopt;
    run.lastFile = static_cast<LPCSTR>(files[run.files - 1]);
    replaceTemplate(paths, run.lastFile, genuineTemplate);

    const std::vector<std::string> strangerTouches(
        paths.stranger.begin(),
        paths.stranger.begin() + std::min<std::ptrdiff_t>(captures, std::ssize(paths.stranger)));
    auto cold = child(paths, {paths.stranger.front()});
    if (!cold)
        return std::nullopt;
    // The figures of a fresh process: the median of several, as one run on a shared
    // machine can take twice as long as the next.
    std::vector<ChildFigures> warm;
    for (int k = 0; k < kFreshProcesses; ++k) {
        auto w = child(paths, strangerTouches);
        if (!w)
            return std::nullopt;
        warm.push_back(*w);
    }
    auto genuine = child(paths, {paths.genuine});
    if (!genuine)
        return std::nullopt;
    double peak = std::max(cold->peakRssMb, genuine->peakRssMb);
    std::string matched = cold->found;
    for (const ChildFigures& w : warm) {
        if (w.found != "-")
            matched = w.found;
        peak = std::max(peak, w.peakRssMb);
    }
    if (matched != "-")
        std::fprintf(stderr, "idbench: the unknown finger matched %s; not a full search\n",
                     matched.c_str());
    run.listMs = median(warm, &ChildFigures::listMs);
    run.coldCacheFirstMs = cold->firstMs;
    run.firstMs = median(warm, &ChildFigures::firstMs);
    run.nextMs = strangerTouches.size() > 1 ? median(warm, &ChildFigures::nextMs) : 0.0;
    run.peakRssMb = peak;
    run.genuineMs = genuine->firstMs;
    run.genuineFound = genuine->found == run.lastFile.substr(2, 4);

    // The same finger in the file of the third employee listed instead, for a process
    // that knows the store (the first one after the change meets the file anew); then the
    // file as it was.
    const std::string early = static_cast<LPCSTR>(files[std::min(run.files - 1, 25)]);
    const Bytes kept = replaceTemplate(paths, early, genuineTemplate);
    std::optional<ChildFigures> earlyRun = child(paths, {paths.genuine});
    if (earlyRun)
        earlyRun = child(paths, {paths.genuine});
    writeFile(paths.drive + "/POS/FINGER/" + early, kept);
    if (!earlyRun)
        return std::nullopt;
    run.earlyMs = earlyRun->firstMs;
    run.earlyFound = earlyRun->found == early.substr(2, 4);
    return run;
}

// ---- the real program, as a POS starts it ---------------------------------------------

// Runs `tavolund args` with the virtual reader fed `image` by fpfeed; the time from the
// start to the printed result, or nothing when it failed.
std::optional<double> timeProgram(const Paths& paths, const QStringList& args,
                                  const std::string& image, const std::string& expected) {
    const QString bin = QCoreApplication::applicationDirPath();
    const QString socket = QString::fromStdString(paths.root + "/reader.sock");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVOLUND_DRIVE_C", QString::fromStdString(paths.drive));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(paths.cache));
    env.insert("FP_VIRTUAL_IMAGE", socket);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess feeder, program;
    feeder.setProcessEnvironment(env);
    program.setProcessEnvironment(env);
    const auto start = Clock::now();
    program.start(bin + "/tavolund", args);
    // The image twice: the reader drops one that arrives before the capture waits.
    feeder.start(bin + "/fpfeed", {"--socket", socket, "--delay", "1500",
                                   QString::fromStdString(image), QString::fromStdString(image)});
    const bool finished = program.waitForFinished(120000);
    const double ms = msSince(start);
    if (!finished)
        program.kill();
    feeder.kill();
    feeder.waitForFinished();
    program.waitForFinished();
    const std::string output = program.readAllStandardOutput().trimmed().toStdString();
    if (!finished || output != expected) {
        std::fprintf(stderr, "idbench: tavolund %s printed \"%s\", expected %s\n",
                     args.join(' ').toLocal8Bit().constData(), output.c_str(), expected.c_str());
        return std::nullopt;
    }
    return ms;
}

int usage() {
    std::fprintf(stderr,
                 "usage: idbench [--employees N]... [--captures K] [--fingers F] [--json] [--pos] "
                 "[--keep]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(std::vector<std::string>(argv + 2, argv + argc));

    std::vector<int> sizes;
    int captures = 3, fingers = 200;
    bool json = false, pos = false, keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--employees" && i + 1 < argc)
            sizes.push_back(std::clamp(std::atoi(argv[++i]), 1, 9999)); // four digits
        else if (a == "--captures" && i + 1 < argc)
            captures = std::max(1, std::atoi(argv[++i]));
        else if (a == "--fingers" && i + 1 < argc)
            fingers = std::max(1, std::atoi(argv[++i]));
        else if (a == "--json")
            json = true;
        else if (a == "--pos")
            pos = true;
        else if (a == "--keep")
            keep = true; // the last store stays, to measure a change on the same files
        else
            return usage();
    }
    if (sizes.empty())
        sizes = {100, 1000};

    char pattern[] = "/tmp/idbench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        std::perror("idbench: cannot make a scratch folder");
        return 1;
    }
    Paths paths;
    paths.root = made;
    paths.drive = paths.root + "/drive_c";
    paths.cache = paths.root + "/cache";
    paths.genuine = paths.root + "/genuine.rec";
    std::filesystem::create_directories(paths.drive);
    ::setenv("TAVOLUND_DRIVE_C", paths.drive.c_str(), 1);
    QCoreApplication app(argc, argv);

    if (!json)
        std::printf("enrolling %d synthetic fingers touch by touch...\n", fingers);
    std::vector<fpcore::Record> templates = makeTemplates(fingers);
    // The finger of the genuine search, and an unknown finger that every file is compared
    // with; both from another set of fingers than the store's.
    std::optional<Enrolled> visitor;
    for (int f = 1; f < 20 && !(visitor && visitor->probe); ++f)
        visitor = enrollFinger(kVisitorSeed, f);
    // Touches of a finger nobody enrolled, one for each capture.
    const fpsynth::Finger strangerFinger =
        fpsynth::makeFinger(fpsynth::fingerSeed(kVisitorSeed, 20));
    for (int touch = 1; touch < 4 * captures + 4 && std::ssize(paths.stranger) < captures;
         ++touch) {
        fpcore::Record r = impressionOf(strangerFinger, kVisitorSeed, 20, touch);
        if (!fpcore::isUsable(r))
            continue;
        paths.stranger.push_back(paths.root + "/stranger-" + std::to_string(touch) + ".rec");
        writeFile(paths.stranger.back(), fpcore::writeRecord(r));
    }
    if (templates.empty() || !visitor || !visitor->probe || paths.stranger.empty()) {
        std::fprintf(stderr, "idbench: the synthetic fingers could not be enrolled\n");
        std::filesystem::remove_all(paths.root);
        return 1;
    }
    writeFile(paths.genuine, fpcore::writeRecord(*visitor->probe));
    const Bytes genuineTemplate = fpcore::writeRecord(visitor->templ);
    if (!json) {
        std::size_t views = 0;
        for (const fpcore::Record& r : templates)
            views += r.views.size();
        std::printf("%zu enrolled fingers (%.1f views a template), each stored in many slightly "
                    "moved copies so that no two files are alike;\nan unknown finger (a new touch "
                    "at every capture), so every file is compared; then a genuine finger in the "
                    "file listed last\n\n",
                    templates.size(), double(views) / templates.size());
        std::printf("%9s %7s %8s %13s %11s %11s %8s %11s %8s %9s %6s\n", "employees", "files",
                    "list ms", "cold-cache ms", "1st capt ms", "next capt ms", "peak MB",
                    "genuine ms", "found", "early ms", "found");
    }
    std::vector<Run> runs;
    int status = 0;
    for (int n : sizes) {
        auto run = measure(paths, n, templates, genuineTemplate, captures);
        if (!run) {
            status = 1;
            break;
        }
        runs.push_back(*run);
        if (!json) {
            std::printf("%9d %7d %8.1f %13.1f %11.1f %11.1f %8.1f %11.1f %8s %9.1f %6s\n",
                        run->employees, run->files, run->listMs, run->coldCacheFirstMs,
                        run->firstMs, run->nextMs, run->peakRssMb, run->genuineMs,
                        run->genuineFound ? "yes" : "NO", run->earlyMs,
                        run->earlyFound ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    // The real program over the last store: -V for the employee of the file listed last
    // (the genuine finger is one of theirs), then -I, whose search meets that file last.
    struct PosFigures {
        double verifyMs = 0, identifyFirstMs = 0, identifyMs = 0;
    };
    std::optional<PosFigures> posFigures;
    if (pos && status == 0 && !runs.empty()) {
        const std::string image = paths.root + "/genuine.pgm";
        {
            const fpsynth::Image& im = visitor->probeImage;
            std::ofstream out(image, std::ios::binary);
            out << "P5\n" << im.width << " " << im.height << "\n255\n";
            out.write(reinterpret_cast<const char*>(im.pixels.data()),
                      static_cast<std::streamsize>(im.pixels.size()));
        }
        const std::string employee = runs.back().lastFile.substr(2, 4);
        const std::string expected = std::to_string(std::atoi(employee.c_str()));
        std::filesystem::remove_all(paths.cache);
        auto verify = timeProgram(paths, {"-V", QString::fromStdString(employee)}, image, expected);
        auto first = timeProgram(paths, {"-I"}, image, expected); // nothing kept yet
        auto identify = timeProgram(paths, {"-I"}, image, expected);
        if (verify && first && identify)
            posFigures = PosFigures{*verify, *first, *identify};
        else
            status = 1;
    }
    if (json) {
        std::printf("{\"runs\": [");
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const Run& r = runs[k];
            std::printf("%s{\"employees\": %d, \"files\": %d, \"first_capture_ms\": %.1f, "
                        "\"next_capture_ms\": %.1f, \"peak_rss_mb\": %.1f, \"genuine_found\": %s, "
                        "\"first_capture_cold_cache_ms\": %.1f, \"listing_ms\": %.1f, "
                        "\"genuine_capture_ms\": %.1f, \"genuine_early_capture_ms\": %.1f, "
                        "\"genuine_early_found\": %s}",
                        k ? ", " : "", r.employees, r.files, r.firstMs, r.nextMs, r.peakRssMb,
                        r.genuineFound ? "true" : "false", r.coldCacheFirstMs, r.listMs,
                        r.genuineMs, r.earlyMs, r.earlyFound ? "true" : "false");
        }
        std::printf("]");
        if (posFigures)
            std::printf(", \"program\": {\"files\": %d, \"verify_ms\": %.1f, "
                        "\"identify_first_ms\": %.1f, \"identify_ms\": %.1f}",
                        runs.back().files, posFigures->verifyMs, posFigures->identifyFirstMs,
                        posFigures->identifyMs);
        std::printf("}\n");
    } else {
        if (posFigures)
            std::printf("\nthe real program over %d files, from start to printed result: "
                        "tavolund -V %.0f ms; tavolund -I %.0f ms the first time, %.0f ms "
                        "after (%.1f times -V)\n",
                        runs.back().files, posFigures->verifyMs, posFigures->identifyFirstMs,
                        posFigures->identifyMs, posFigures->identifyMs / posFigures->verifyMs);
        std::printf("\n(cold-cache: the first capture of the first process, nothing kept by an "
                    "earlier one; 1st capt: the first capture of a later fresh process, as at "
                    "every POS request, the median of %d such processes; next: the mean of the "
                    "captures after it, the median over the same processes; peak MB: the "
                    "largest resident size of those processes; genuine: the search for a "
                    "finger stored in the file listed last; early: the same finger in the file "
                    "of the third employee listed, which a search names only once it has "
                    "compared every file)\n",
                    kFreshProcesses);
    }
    if (keep)
        std::fprintf(stderr,
                     "idbench: the last store is kept in %s (its --child runs the "
                     "stranger's touches there)\n",
                     paths.root.c_str());
    else
        std::filesystem::remove_all(paths.root);
    return status;
}
