// The C entry points of the dialog library. They run in the caller's GUI thread: the
// dialogs are modal (QDialog::exec) and libfprint works through the GLib main context
// that Qt's event loop runs.
#include "DPFpUI.h"

#include "EnrollDialog.h"
#include "VerifyDialog.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>
#include <exception>
#include <string>

#define FPUI_EXPORT __attribute__((visibility("default")))

namespace {

// A caller that has no Qt application (a plain C program) still gets its dialog.
bool ensureApplication() {
    if (QCoreApplication::instance()) {
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    }
    static int argc = 1;
    static char name[] = "fpui";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return application != nullptr;
}

// Why the last dialog ended, for DPLastEndReason().
std::string g_lastEndReason;

// The owner as the dialog's parent while the owner is on show. A POS command's owner is
// a window nobody sees, which the caller may destroy as soon as the call returns: the
// dialog, still showing its outcome for a moment, must not go with it.
QWidget* parentFor(HWND owner) {
    auto* widget = reinterpret_cast<QWidget*>(owner);
    return widget && widget->window()->isVisible() ? widget : nullptr;
}

QString wide(const wchar_t* text) {
    return text ? QString::fromWCharArray(text) : QString();
}

// No exception crosses into the caller, who may be C: each one is the entry point's
// failure result, with the reason on standard error for the POS's log.
template <typename Body> HRESULT failureContained(const char* dialog, Body body) noexcept {
    g_lastEndReason.clear();
    try {
        return body();
    } catch (const std::exception& error) {
        g_lastEndReason = "the dialog failed";
        std::fprintf(stderr, "tavolund: the %s dialog failed: %s\n", dialog, error.what());
    } catch (...) {
        g_lastEndReason = "the dialog failed";
        std::fprintf(stderr, "tavolund: the %s dialog failed\n", dialog);
    }
    return FP_E_FAIL;
}

} // namespace

extern "C" {

FPUI_EXPORT HRESULT DPEnrollUI(HWND parent, int32_t maximum, uint32_t* mask,
                               DPEnrollCallback callback, void* user) {
    return failureContained("enrollment", [&] {
        if (!callback) {
            return FP_E_INVALIDARG;
        }
        if (!ensureApplication()) {
            return FP_E_FAIL;
        }
        fpui::EnrollDialog dialog(reinterpret_cast<QWidget*>(parent), maximum, callback, user);
        dialog.exec();
        if (mask) {
            *mask = dialog.enrolledMask();
        }
        g_lastEndReason = dialog.endReason().toStdString();
        dialog.rethrowFailure();
        return FP_S_OK;
    });
}

FPUI_EXPORT HRESULT DPVerifyUI(HWND parent, DPVerifyCallback callback, const wchar_t* title,
                               const wchar_t* prompt, HBITMAP picture, void* user) {
    return failureContained("verification", [&] {
        if (!callback) {
            return FP_E_INVALIDARG;
        }
        if (!ensureApplication()) {
            return FP_E_FAIL;
        }
        // The call returns as soon as the outcome is decided; a match stays on show for
        // the employee a moment longer, and the dialog then deletes itself.
        QPointer<fpui::VerifyDialog> dialog =
            new fpui::VerifyDialog(parentFor(parent), callback, wide(title), wide(prompt),
                                   reinterpret_cast<const QImage*>(picture), user);
        struct Dispose {
            QPointer<fpui::VerifyDialog>& dialog;
            ~Dispose() {
                if (dialog && dialog->isVisible()) {
                    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
                } else {
                    delete dialog;
                }
            }
        } dispose{dialog};
        dialog->runUntilDecided();
        if (!dialog) {
            return FP_E_ABORT; // its owner went away with it
        }
        g_lastEndReason = dialog->endReason().toStdString();
        dialog->rethrowFailure();
        return dialog->result();
    });
}

FPUI_EXPORT const char* DPLastEndReason(void) {
    return g_lastEndReason.c_str();
}

} // extern "C"
