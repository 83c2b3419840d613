// The verification dialog: shows the caller's picture and prompt, captures fingers and
// hands each usable capture's feature set to the caller until it is satisfied. Every wait
// ends: the dialog closes as Cancel after a time without a finger on the reader
// (TAVOLUND_VERIFY_TIMEOUT seconds, 60 by default) and after a number of non-matching
// touches in a row (TAVOLUND_VERIFY_TRIES, 5 by default); 0 means never.
#pragma once

#include "DPFpUI.h"
#include "ReaderDialog.h"

#include <QDeadlineTimer>

class QTimer;

namespace fpui {

class VerifyDialog : public ReaderDialog {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutSeconds = 60;
    static constexpr int kDefaultTries = 5;

    VerifyDialog(QWidget* owner, DPVerifyCallback callback, const QString& title,
                 const QString& prompt, const QImage* picture, void* user);

    // FP_S_OK after the caller accepted a capture, the caller's result when it stopped the
    // dialog, FP_E_ABORT when the user closed it or it gave up waiting.
    HRESULT result() const { return result_; }

    // Drawn where the caller gives no picture: a finger on a reader.
    static QPixmap fingerOnReaderPicture(QSize size);

    // TAVOLUND_VERIFY_TIMEOUT: how long a dialog waits with nothing happening.
    static int timeLimitSeconds();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onCaptured(const QImage& image, int ppi) override;
    void onTouched() override;
    void restartWait();
    void showRemainingWait();
    // Shows the outcome for a moment, then closes with `code`; at once where nobody could
    // see it. The caller has its answer from the start of that moment.
    void finishWith(const QString& text, bool recognised, int code);

    DPVerifyCallback callback_;
    void* user_;
    HRESULT result_ = FP_E_ABORT;

    int timeoutSeconds_ = kDefaultTimeoutSeconds;
    int tries_ = kDefaultTries;
    int misses_ = 0; // non-matching touches in a row
    QDeadlineTimer deadline_;
    QTimer* clock_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLabel* tick_ = nullptr;
    QLabel* prompt_ = nullptr;
};

} // namespace fpui
