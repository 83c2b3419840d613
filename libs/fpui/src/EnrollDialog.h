// The enrollment dialog: the operator chooses a finger on the drawn hands (right index to
// start with), the employee touches the reader four times, and the finger's template goes
// to the caller. A finger's enrollment can also be removed.
#pragma once

#include "Capture.h"
#include "DPFpUI.h"
#include "Reader.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;

namespace fpui {

class HandsWidget;

class EnrollDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kImpressions = 4;

    EnrollDialog(QWidget* owner, int maximum, DPEnrollCallback callback, void* user);

    // Bit (finger - 1) for every finger enrolled while the dialog was open and not
    // removed again.
    std::uint32_t enrolledMask() const { return enrolledMask_; }

    void done(int code) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseFinger(int finger);
    void onCaptured(const QImage& image, int ppi);
    void finishFinger();
    void removeFinger();
    void restartFinger();
    void showProgress();
    void setStatus(const QString& text);
    // The dialog counts the captures it has dealt with in the property "capturesHandled".
    void countCapture();
    int nextFinger(int after) const;
    int enrolledCount() const;

    int maximum_;
    DPEnrollCallback callback_;
    void* user_;
    std::uint32_t enrolledMask_ = 0;
    int finger_ = 2;
    std::vector<fpcore::Record> impressions_;
    bool closing_ = false;
    bool inCallback_ = false;

    Reader reader_;
    HandsWidget* hands_ = nullptr;
    QLabel* fingerLabel_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* readerMessage_ = nullptr;
    CaptureView* capture_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace fpui
