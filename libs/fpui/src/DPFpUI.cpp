// The C entry points of the dialog library. They run in the caller's GUI thread: the
// dialogs are modal (QDialog::exec) and libfprint works through the GLib main context
// that Qt's event loop runs.
#include "DPFpUI.h"

#include "EnrollDialog.h"
#include "VerifyDialog.h"

#include <QApplication>

#define FPUI_EXPORT __attribute__((visibility("default")))

namespace {

constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kFailed = static_cast<HRESULT>(0x80004005u);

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

} // namespace

extern "C" {

FPUI_EXPORT HRESULT DPEnrollUI(HWND parent, int32_t maximum, uint32_t* mask,
                               DPEnrollCallback callback, void* user) {
    if (!callback) {
        return kInvalidArgument;
    }
    if (!ensureApplication()) {
        return kFailed;
    }
    fpui::EnrollDialog dialog(reinterpret_cast<QWidget*>(parent), maximum, callback, user);
    dialog.exec();
    if (mask) {
        *mask = dialog.enrolledMask();
    }
    return FP_S_OK;
}

FPUI_EXPORT HRESULT DPVerifyUI(HWND parent, DPVerifyCallback callback, const wchar_t* title,
                               const wchar_t* prompt, HBITMAP picture, void* user) {
    if (!callback) {
        return kInvalidArgument;
    }
    if (!ensureApplication()) {
        return kFailed;
    }
    fpui::VerifyDialog dialog(reinterpret_cast<QWidget*>(parent), callback, wide(title),
                              wide(prompt), reinterpret_cast<const QImage*>(picture), user);
    dialog.exec();
    return dialog.result();
}

} // extern "C"
