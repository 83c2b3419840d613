/*
 * Turns stop signals into a flag and a wake-up for the Qt event loop. The handler only sets the
 * flag and writes a byte to a pipe; a socket notifier reads it and cancels the dialogs outside the
 * handler. Catching signals works without Qt, but routing them to dialogs needs qApp.
 */
#include "StopSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "QtBackend.h"

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_stopRequested = 0;

void onStopSignal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    g_stopRequested = 1;
    char c = 1;
    // A full pipe fails at once instead of blocking; the bytes already in it are enough to wake
    // the loop.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

} // namespace

void AfxCatchStopSignals() {
    if (g_signalPipe[0] >= 0)
        return;
    // Without the pipe the flag alone still tells the program to stop.
    [[maybe_unused]] int piped = ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int signal : kStopSignals) {
        struct sigaction inherited {};
        ::sigaction(signal, nullptr, &inherited);
        if (signal != SIGTERM && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &sa, nullptr);
        sigaddset(&unblock, signal);
    }
    // A caller that started the program with them blocked would never see it stop.
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

bool AfxStopRequested() {
    return g_stopRequested != 0;
}

void AfxRouteStopSignalsToDialogs() {
    AfxCatchStopSignals(); // when the program's start did not
    if (g_signalPipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            AfxCancelAllDialogs();
        });
    }
    // Covers a stop that came earlier, even when there is no pipe to report it.
    if (AfxStopRequested())
        AfxCancelAllDialogs();
}
