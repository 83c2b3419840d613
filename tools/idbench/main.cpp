// idbench: what one identification capture costs over a store of N employees with ten
// fingers each: the real Search callback, template files read from disk at every
// capture as the program does, compared by the comparison library.
//
//   idbench [--employees N]... [--captures K]
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

fpcore::Record extract(const fpsynth::Image& image) {
    return fpcore::extract({image.pixels.data(), image.width, image.height, image.ppi});
}

// Templates of `count` distinct synthetic fingers, enrolled from four impressions each
// as the enrollment dialog does.
std::vector<fpcore::Record> makeTemplates(int count) {
    std::vector<fpcore::Record> templates;
    for (int f = 1; templates.size() < static_cast<std::size_t>(count) && f < count * 3; ++f) {
        fpsynth::Finger finger = fpsynth::makeFinger(fpsynth::fingerSeed(77, f));
        std::vector<fpcore::Record> impressions;
        for (int i = 1; i <= 4; ++i)
            impressions.push_back(
                extract(fpsynth::impression(finger, fpsynth::impressionSeed(77, f, i), {})));
        fpcore::EnrollResult r = fpcore::enroll(impressions, 2);
        if (r.ok)
            templates.push_back(r.templ);
    }
    return templates;
}

// The template stored for file number i: one of the enrolled fingers, moved and turned a
// little, so that every file of the store holds different bytes as real templates do
// (the comparison library recognises a template it has prepared before by its bytes).
Bytes storedTemplate(const std::vector<fpcore::Record>& fingers, int i) {
    fpcore::Record r = fingers[static_cast<std::size_t>(i / 245) % fingers.size()];
    int dx = i % 7 - 3, dy = (i / 7) % 7 - 3;
    double turn = (i / 49) % 5 * (6.283185307179586 / 256);
    for (fpcore::View& v : r.views)
        for (fpcore::Minutia& m : v.minutiae) {
            m.x = std::clamp(m.x + dx, 0, r.width - 1);
            m.y = std::clamp(m.y + dy, 0, r.height - 1);
            m.angle = std::fmod(m.angle + turn, 6.283185307179586);
        }
    return fpcore::writeRecord(r);
}

struct Figures {
    int employees = 0;
    int files = 0;
    double listMs = 0;
    double loadMs = 0;         // reading every file once, per capture
    double firstCaptureMs = 0; // the whole callback, first capture of a command
    double laterCaptureMs = 0; // the same, mean of the following captures
    int captures = 0;
};

Figures measure(int employees, const std::vector<fpcore::Record>& templates, const Bytes& probe,
                int captures) {
    Figures fig;
    fig.employees = employees;

    // A fresh store for this size.
    std::string root = std::string(std::getenv("TAVOLUND_DRIVE_C"));
    std::filesystem::remove_all(root + "/POS");
    EnsureTemplateFolder();
    for (int e = 0; e < employees; ++e) {
        std::snprintf(g_szEmployee, sizeof g_szEmployee, "%04d", e);
        for (int finger = 1; finger <= 10; ++finger) {
            Bytes t = storedTemplate(templates, e * 10 + finger - 1);
            FingerprintBlob blob{static_cast<std::uint32_t>(t.size()),
                                 const_cast<std::uint8_t*>(t.data())};
            SaveTemplate(finger, &blob);
        }
    }

    QTimer::singleShot(0, [&] {
        g_bSearchMode = 1;
        auto start = Clock::now();
        ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
        fig.listMs = msSince(start);
        const CStringArray& files = *g_pMainDlg->m_pTemplateFiles;
        fig.files = files.GetSize();

        start = Clock::now();
        for (int i = 0; i < files.GetSize(); ++i)
            LoadTemplateFile(files[i]);
        fig.loadMs = msSince(start);

        MC_CONTEXT context = nullptr;
        MC_init();
        MC_createContext(&context);
        FingerprintBlob features{static_cast<std::uint32_t>(probe.size()),
                                 const_cast<std::uint8_t*>(probe.data())};
        for (int c = 0; c < captures; ++c) {
            g_nMatchResult = 0;
            start = Clock::now();
            if (VerifyCallback(nullptr, &features, context) != FP_E_RETRY)
                std::fprintf(
                    stderr,
                    "idbench: the probe matched a template; figures are not a full search\n");
            double ms = msSince(start);
            if (c == 0)
                fig.firstCaptureMs = ms;
            else
                fig.laterCaptureMs += ms / (captures - 1);
        }
        fig.captures = captures;
        MC_closeContext(context);
        MC_terminate();
        g_pMainDlg->EndDialog(IDCANCEL);
    });
    CTavolundDlg dlg;
    dlg.DoModal();
    return fig;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int captures = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--employees" && i + 1 < argc)
            sizes.push_back(std::atoi(argv[++i]));
        else if (a == "--captures" && i + 1 < argc)
            captures = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: idbench [--employees N]... [--captures K]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {100, 1000};

    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char pattern[] = "/tmp/idbench-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    ::setenv("TAVOLUND_DRIVE_C", root.c_str(), 1);

    QApplication app(argc, argv);
    QtBackend backend;
    AfxSetBackend(&backend);

    std::printf("preparing templates of synthetic fingers...\n");
    std::vector<fpcore::Record> templates = makeTemplates(50);
    fpsynth::Finger stranger = fpsynth::makeFinger(fpsynth::fingerSeed(78, 1));
    Bytes probe = fpcore::writeRecord(
        extract(fpsynth::impression(stranger, fpsynth::impressionSeed(78, 1, 1), {})));
    if (templates.empty()) {
        std::fprintf(stderr, "idbench: no template could be enrolled\n");
        return 1;
    }
    std::printf("%zu enrolled fingers, each stored in many slightly moved copies so that no two "
                "files are alike;\na probe of an unknown finger, so every file is compared\n\n",
                templates.size());

    std::printf("%10s %8s %11s %11s %15s %15s\n", "employees", "files", "listing ms", "loading ms",
                "1st capture ms", "next capture ms");
    for (int n : sizes) {
        Figures f = measure(n, templates, probe, captures);
        std::printf("%10d %8d %11.1f %11.1f %15.1f %15.1f\n", f.employees, f.files, f.listMs,
                    f.loadMs, f.firstCaptureMs, f.captures > 1 ? f.laterCaptureMs : 0.0);
        std::fflush(stdout);
    }
    std::printf("\n(loading: reading every file once; a capture reads them all again and compares; "
                "the comparison library keeps prepared templates of one command, at most 4,096)\n");
    AfxSetBackend(nullptr);
    std::filesystem::remove_all(root);
    return 0;
}
