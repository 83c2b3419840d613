// The verification dialog: shows the caller's picture and prompt, captures fingers and
// hands each usable capture's feature set to the caller until it is satisfied.
#pragma once

#include "Capture.h"
#include "DPFpUI.h"
#include "Reader.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace fpui {

class VerifyDialog : public QDialog {
    Q_OBJECT
public:
    VerifyDialog(QWidget* owner, DPVerifyCallback callback, const QString& title,
                 const QString& prompt, const QImage* picture, void* user);

    // FP_S_OK after the caller accepted a capture, the caller's result when it stopped the
    // dialog, FP_E_ABORT when the user closed it.
    HRESULT result() const { return result_; }

    void done(int code) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onCaptured(const QImage& image, int ppi);
    void setStatus(const QString& text);
    // The dialog counts the captures it has dealt with in the property "capturesHandled".
    void countCapture();

    DPVerifyCallback callback_;
    void* user_;
    HRESULT result_ = FP_E_ABORT;
    bool closing_ = false;
    bool inCallback_ = false;
    Reader reader_;
    QLabel* status_ = nullptr;
    QLabel* readerMessage_ = nullptr;
    CaptureView* capture_ = nullptr;
};

} // namespace fpui
