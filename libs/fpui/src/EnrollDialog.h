// The enrollment dialog: the operator chooses a finger on the drawn hands (right index to
// start with), the employee touches the reader until four touches agree, one more touch
// confirms the template made from them, and the template goes to the caller. A touch that
// is unusable or does not agree with the accepted ones is refused alone; after four extra
// touches the finger's enrollment starts over, as it does when the confirming touch does
// not match. A finger's enrollment can also be removed. Without a reader the dialog closes
// as Cancel after the verification time limit (TAVOLUND_VERIFY_TIMEOUT).
#pragma once

#include "DPFpUI.h"
#include "ReaderDialog.h"

#include <fpcore/fpcore.h>

#include <optional>

class QLabel;
class QPushButton;

namespace fpui {

class HandsWidget;

class EnrollDialog : public ReaderDialog {
    Q_OBJECT
public:
    static constexpr int kImpressions = fpcore::Enrollment::kRequired;

    EnrollDialog(QWidget* owner, int maximum, DPEnrollCallback callback, void* user);

    // Bit (finger - 1) for every finger enrolled while the dialog was open and not
    // removed again.
    std::uint32_t enrolledMask() const { return enrolledMask_; }

protected:
    void closeByOperator() override;
    QString cancelReason(bool byOperator) const override;

private:
    void chooseFinger(int finger);
    void onCaptured(const QImage& image, int ppi) override;
    void onTouched() override;
    void takeTouch(const Features& features);
    void confirmTemplate(const Features& features);
    void finishFinger();
    // The finger's touches so far would be lost if the dialog closed now.
    bool halfEnrolled() const;
    QString poorTouches() const;
    void removeFinger();
    void restartFinger();
    void showProgress();
    void refuseTouch(const fpcore::Enrollment::Step& step);
    int nextFinger(int after) const;
    int enrolledCount() const;

    int maximum_;
    DPEnrollCallback callback_;
    void* user_;
    std::uint32_t enrolledMask_ = 0;
    int finger_ = 2;
    std::optional<fpcore::Enrollment> enrollment_;
    // The touches of the largest agreeing group, to notice when another group takes over.
    std::vector<int> group_;
    // Made from the agreeing touches and waiting for the confirming touch.
    std::optional<fpcore::Record> unconfirmed_;
    // Close was pressed once with a finger half enrolled, and the dialog said so.
    bool closeAsked_ = false;

    HandsWidget* hands_ = nullptr;
    QLabel* fingerLabel_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace fpui
