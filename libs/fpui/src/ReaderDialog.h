// What the enrollment and verification dialogs share: the reader, started once the dialog
// is shown and stopped when it closes; the labels for the status, the reader's messages
// and the last capture; and the properties tests and tools watch: readerStarted,
// readerWaiting (the reader waits for a finger) and capturesHandled.
#pragma once

#include "Capture.h"
#include "Reader.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;

namespace fpui {

class ReaderDialog : public QDialog {
    Q_OBJECT
public:
    ~ReaderDialog() override;

    void done(int code) override;

protected:
    // `poorCaptureStatus` is the status after a capture the reader could not use, with %1
    // for the reason. The labels are made here; the derived dialog lays them out.
    ReaderDialog(QWidget* owner, const QString& poorCaptureStatus);

    void showEvent(QShowEvent* event) override;

    // A capture that arrived while the dialog was neither closing nor waiting for its
    // caller; it is already on show.
    virtual void onCaptured(const QImage& image, int ppi) = 0;

    void setStatus(const QString& text);
    // The Close button, named "close", which rejects the dialog.
    void addCloseButton(QDialogButtonBox* buttons);

    bool closing() const { return closing_; }
    // Neither closing nor inside a call to the caller: a capture or a click may be acted on.
    bool idle() const { return !closing_ && !inCallback_; }
    // Calls the caller's callback; captures that arrive meanwhile are ignored. Check
    // closing() afterwards: the dialog may have been closed while the caller was working.
    template <typename Call> auto callCaller(Call call) {
        inCallback_ = true;
        const auto answer = call();
        inCallback_ = false;
        return answer;
    }

    QLabel* status_ = nullptr;
    QLabel* readerMessage_ = nullptr;
    CaptureView* capture_ = nullptr;

private:
    // The dialog counts the captures it has dealt with in the property "capturesHandled".
    void countCapture();

    QString poorCaptureStatus_;
    bool closing_ = false;
    bool inCallback_ = false;
    Reader reader_;
};

} // namespace fpui
