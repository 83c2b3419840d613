// The program's entry on Linux: start Qt, run the application object, report the
// exit code.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "Display.h"
#include "LibraryMessages.h"
#include "QtBackend.h"
#include "QtRunner.h"
#include "StopSignals.h"
#include "WinApp.h"

namespace {

// The result line, and the exit status that goes with it.
int Finish(CWinApp* app) {
    int exitCode = app->ExitInstance();
    std::printf("%d\n", exitCode);
    std::fflush(stdout);
    return AfxExitStatus(exitCode);
}

} // namespace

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
    // A stop asked for this early ends the program before it does anything.
    if (AfxStopRequested())
        return Finish(app);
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
    AfxRouteStopSignalsToDialogs();

    // The application's start-up does all its work in a modal dialog; a start-up
    // that asked for a message loop would get Qt's.
    if (!AfxStopRequested() && app->InitInstance())
        qapp.exec();
    int status = Finish(app);
    AfxWaitForClosingWindows();
    AfxSetBackend(nullptr);
    return status;
}
