// What the enrollment and verification dialogs share: the reader, started once the dialog
// is shown and stopped when it closes; the labels for the status, the reader's messages
// and the last capture; placement over the owner and sizes for a touch screen; staying in
// front of a POS that started it; why it ended, for the caller's log; and the properties
// tests and tools watch: readerStarted, readerWaiting (the reader waits for a finger) and
// capturesHandled.
#pragma once

#include "Capture.h"
#include "Reader.h"

#include <QDialog>

#include <exception>
#include <optional>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QStackedLayout;
class QTimer;

namespace fpui {

class ReaderDialog : public QDialog {
    Q_OBJECT
public:
    ~ReaderDialog() override;

    void done(int code) override;
    void setVisible(bool visible) override;

    // Raises again the exception that closed the dialog, if one did (see guarded()). The
    // library's entry points call it once exec() has returned.
    void rethrowFailure();

    // Shows the dialog modally and returns once its outcome is decided: when it has
    // closed, or when it shows an outcome that closes it by itself a moment later.
    void runUntilDecided();

    // Why the dialog ended, in a few words for the caller's log ("no finger on the reader
    // within 60 s"); empty when it ended with what it was opened for.
    QString endReason() const { return endReason_.value_or(QString()); }

    // The window system shows nothing to anyone (Qt's offscreen platform): an outcome is
    // not held on show for a person who is not there.
    static bool screenless();

signals:
    // The outcome is decided (see runUntilDecided()).
    void outcomeDecided();

protected:
    // `poorCaptureStatus` is the status after a capture the reader could not use, with %1
    // for the reason. The labels are made here; the derived dialog lays them out.
    ReaderDialog(QWidget* owner, const QString& poorCaptureStatus);

    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // The operator asked to close (Close, Escape, the window's close button). Closes the
    // dialog; a dialog with work to lose may say so first instead.
    virtual void closeByOperator();
    // Why a dialog closed as Cancel, by the operator or from outside (a signal the caller
    // caught, for instance), when nothing else said why.
    virtual QString cancelReason(bool byOperator) const;
    // Records why the dialog ends; the first reason given stands.
    void endWith(const QString& reason);
    // The caller has its answer: an outcome now on show is for the employee only.
    void decide();
    // Closes as Cancel once no usable reader has been there for `seconds` (0: never).
    void closeWithoutReaderAfter(int seconds);
    // The reader's trouble in a few words, empty while it works.
    QString readerProblem() const { return reader_.problem(); }

    // A capture that arrived while the dialog was neither closing nor waiting for its
    // caller; it is already on show.
    virtual void onCaptured(const QImage& image, int ppi) = 0;
    // A finger was on the reader, whether or not the capture could be used.
    virtual void onTouched() {}

    void setStatus(const QString& text);
    // The Close button, named "close", which rejects the dialog.
    void addCloseButton(QDialogButtonBox* buttons);
    // A text that asks for a touch: hidden, its place kept, while the reader has something
    // to say (no reader, an error, a pause), so the dialog never says both.
    void askingForTouch(QWidget* widget);

    // Stops the reader before the dialog closes (a result on show for a moment): no
    // capture is acted on from now on.
    void stopReading();

    bool closing() const { return closing_; }
    // Neither closing nor inside a call to the caller: a capture or a click may be acted on.
    bool idle() const { return !closing_ && !inCallback_; }
    // Calls the caller's callback; captures that arrive meanwhile are ignored. Check
    // closing() afterwards: the dialog may have been closed while the caller was working.
    // Whatever the callback throws goes on to guarded().
    template <typename Call> auto callCaller(Call call) {
        inCallback_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{inCallback_};
        return call();
    }

    // Runs the work of an event handler (a capture, a click). An exception must not unwind
    // through the event loops of Qt, GLib and libfprint: it is kept, the dialog closes, and
    // rethrowFailure() raises it again outside them.
    template <typename Work> void guarded(Work work) {
        try {
            work();
        } catch (...) {
            if (!failure_) {
                failure_ = std::current_exception();
            }
            endWith(QStringLiteral("the dialog failed"));
            done(Rejected);
        }
    }

    // The status and, in its place while there is one, the reader's message: the derived
    // dialog lays out statusArea_.
    QLabel* status_ = nullptr;
    QLabel* readerMessage_ = nullptr;
    QWidget* statusArea_ = nullptr;
    CaptureView* capture_ = nullptr;

private:
    // The dialog counts the captures it has dealt with in the property "capturesHandled".
    void countCapture();
    void showReaderMessage(const QString& text);
    void sizeForTouch();
    void fitToScreen();
    bool ownerOnShow() const;
    void placeOverOwner();
    void takeFocusBack();

    QString poorCaptureStatus_;
    bool closing_ = false;
    bool inCallback_ = false;
    bool placed_ = false;
    bool decided_ = false;
    bool byOperator_ = false;
    // Opened for a POS with no window of ours on show: kept above its full-screen window.
    bool inFront_ = false;
    std::optional<QString> endReason_;
    QTimer* noReaderTimer_ = nullptr;
    std::exception_ptr failure_;
    std::vector<QWidget*> askingForTouch_;
    QStackedLayout* statusLayout_ = nullptr;
    Reader reader_;
};

} // namespace fpui
