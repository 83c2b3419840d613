// The C entry points of the dialog library. They run in the caller's GUI thread: the
// dialogs are modal (QDialog::exec) and libfprint works through the GLib main context
// that Qt's event loop runs.
#include "DPFpUI.h"

#include "EnrollDialog.h"
#include "VerifyDialog.h"

#include <QApplication>

#include <cstdio>
#include <exception>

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

QString wide(const wchar_t* text) {
    return text ? QString::fromWCharArray(text) : QString();
}

// No exception crosses into the caller, who may be C: each one is the entry point's
// failure result, with the reason on standard error for the POS's log.
template <typename Body> HRESULT failureContained(const char* dialog, Body body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavolund: the %s dialog failed: %s\n", dialog, error.what());
    } catch (...) {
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
        fpui::VerifyDialog dialog(reinterpret_cast<QWidget*>(parent), callback, wide(title),
                                  wide(prompt), reinterpret_cast<const QImage*>(picture), user);
        dialog.exec();
        dialog.rethrowFailure();
        return dialog.result();
    });
}

} // extern "C"
