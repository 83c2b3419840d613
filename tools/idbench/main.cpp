// idbench: what one identification capture costs over a store of N employees with ten
// fingers each: the real Search callback, template files read from disk at every
// capture as the program does, compared by the comparison library.
//
//   idbench [--employees N]... [--captures K]
#include <QApplication>
#include <QTimer>
#include <chrono>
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
std::vector<Bytes> makeTemplates(int count) {
    std::vector<Bytes> templates;
    for (int f = 1; templates.size() < static_cast<std::size_t>(count) && f < count * 3; ++f) {
        fpsynth::Finger finger = fpsynth::makeFinger(fpsynth::fingerSeed(77, f));
        std::vector<fpcore::Record> impressions;
        for (int i = 1; i <= 4; ++i)
            impressions.push_back(extract(fpsynth::impression(finger, fpsynth::impressionSeed(77, f, i), {})));
        fpcore::EnrollResult r = fpcore::enroll(impressions, 2);
        if (r.ok)
            templates.push_back(fpcore::writeRecord(r.templ));
    }
    return templates;
}

struct Figures {
    int employees = 0;
    int files = 0;
    double listMs = 0;
    double loadMs = 0;    // reading every file once, per capture
    double captureMs = 0; // the whole callback, per capture
    int captures = 0;
};

Figures measure(int employees, const std::vector<Bytes>& templates, const Bytes& probe,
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
            const Bytes& t = templates[static_cast<std::size_t>(e * 10 + finger) % templates.size()];
            FingerprintBlob blob{static_cast<std::uint32_t>(t.size()), const_cast<std::uint8_t*>(t.data())};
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
        FingerprintBlob features{static_cast<std::uint32_t>(probe.size()), const_cast<std::uint8_t*>(probe.data())};
        start = Clock::now();
        for (int c = 0; c < captures; ++c) {
            g_nMatchResult = 0;
            if (VerifyCallback(nullptr, &features, context) != FP_E_RETRY)
                std::fprintf(stderr, "idbench: the probe matched a template; figures are not a full search\n");
        }
        fig.captureMs = msSince(start) / captures;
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
    std::vector<Bytes> templates = makeTemplates(20);
    fpsynth::Finger stranger = fpsynth::makeFinger(fpsynth::fingerSeed(78, 1));
    Bytes probe = fpcore::writeRecord(extract(fpsynth::impression(stranger, fpsynth::impressionSeed(78, 1, 1), {})));
    if (templates.empty()) {
        std::fprintf(stderr, "idbench: no template could be enrolled\n");
        return 1;
    }
    std::size_t bytes = 0;
    for (const Bytes& t : templates)
        bytes += t.size();
    std::printf("%zu distinct templates, %zu bytes on average; probe of an unknown finger "
                "(every file is compared)\n\n",
                templates.size(), bytes / templates.size());

    std::printf("%10s %8s %12s %14s %16s %14s\n", "employees", "files", "listing ms",
                "loading ms", "per capture ms", "comparisons/s");
    for (int n : sizes) {
        Figures f = measure(n, templates, probe, captures);
        double compareMs = f.captureMs - f.loadMs;
        std::printf("%10d %8d %12.1f %14.1f %16.1f %14.0f\n", f.employees, f.files, f.listMs,
                    f.loadMs, f.captureMs, compareMs > 0 ? f.files / (compareMs / 1000.0) : 0.0);
        std::fflush(stdout);
    }
    AfxSetBackend(nullptr);
    std::filesystem::remove_all(root);
    return 0;
}
