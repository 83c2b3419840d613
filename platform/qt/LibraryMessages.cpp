// GLib's header first: it uses "signals" as a name, which Qt defines as a keyword.
#include <glib.h>

#include "LibraryMessages.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool DebugWanted() {
    const char* value = std::getenv("TAVOLUND_DEBUG");
    return value && std::strcmp(value, "1") == 0;
}

void DropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// Shown for a developer, Qt's messages are prefixed like every other line of the program.
void PrefixedQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "tavolund: %s\n", text.constData());
}

GLogWriterOutput DropGLibMessage(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

void DropOldStyleGLibMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

void AfxQuietLibraryMessages() {
    if (DebugWanted()) {
        qInstallMessageHandler(PrefixedQtMessage);
        return;
    }
    // "QStandardPaths: XDG_RUNTIME_DIR not set", "This plugin does not support
    // propagateSizeHints()": true, and nothing a POS or a cashier can act on.
    qInstallMessageHandler(DropQtMessage);
    // libfprint's "No minutiae found" and the like. Structured and classic logging both
    // end in the writer; the default handler covers a library that bypasses it.
    g_log_set_writer_func(DropGLibMessage, nullptr, nullptr);
    g_log_set_default_handler(DropOldStyleGLibMessage, nullptr);
}
