// The program's entry on Linux: start Qt, run the application object, report the
// exit code.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "Display.h"
#include "LibraryMessages.h"
#include "QtBackend.h"
#include "QtRunner.h"
#include "WinApp.h"

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

void AfxInstallCancelSignals() {
    if (g_signalPipe[0] >= 0)
        return;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        AfxCancelAllDialogs();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "tavolund: no application object\n");
        return 255;
    }
    // Taken before Qt sees argv: QApplication removes the options it knows.
    std::string commandLine = AfxArgumentsText(argc, argv);
    app->m_lpCmdLine = commandLine.c_str();

    // Decided before Qt starts: its usual platform aborts the program without a display.
    bool windowless = !AfxDisplayAvailable();
    if (windowless && !app->RunsUnattended()) {
        std::fprintf(stderr, "tavolund: no display could be opened, and the operator's dialog "
                             "needs one. Start it in a graphical session (DISPLAY or "
                             "WAYLAND_DISPLAY), or give a command: -I, -E, -V or -K.\n");
        std::printf("0\n");
        std::fflush(stdout);
        return 1;
    }
    if (windowless) {
        std::fprintf(stderr, "tavolund: no display could be opened; running without windows "
                             "(Qt's offscreen platform).\n");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    AfxQuietLibraryMessages();
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Tavolund");
    QApplication::setDesktopFileName("tavolund");
    QtBackend backend(windowless);
    AfxSetBackend(&backend);
    AfxInstallCancelSignals();

    // The application's start-up does all its work in a modal dialog; a start-up
    // that asked for a message loop would get Qt's.
    if (app->InitInstance())
        qapp.exec();
    int exitCode = app->ExitInstance();

    std::printf("%d\n", exitCode);
    std::fflush(stdout);
    AfxWaitForClosingWindows();
    AfxSetBackend(nullptr);
    return AfxExitStatus(exitCode);
}
