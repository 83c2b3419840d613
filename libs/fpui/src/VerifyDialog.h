// The verification dialog: shows the caller's picture and prompt, captures fingers and
// hands each usable capture's feature set to the caller until it is satisfied.
#pragma once

#include "DPFpUI.h"
#include "ReaderDialog.h"

namespace fpui {

class VerifyDialog : public ReaderDialog {
    Q_OBJECT
public:
    VerifyDialog(QWidget* owner, DPVerifyCallback callback, const QString& title,
                 const QString& prompt, const QImage* picture, void* user);

    // FP_S_OK after the caller accepted a capture, the caller's result when it stopped the
    // dialog, FP_E_ABORT when the user closed it.
    HRESULT result() const { return result_; }

private:
    void onCaptured(const QImage& image, int ppi) override;

    DPVerifyCallback callback_;
    void* user_;
    HRESULT result_ = FP_E_ABORT;
};

} // namespace fpui
