// The enrollment dialog: the operator chooses a finger on the drawn hands (right index to
// start with), the employee touches the reader until four touches agree, and the finger's
// template goes to the caller. A touch that is unusable or does not agree with the accepted
// ones is refused alone; after four extra touches the finger's enrollment starts over. A
// finger's enrollment can also be removed.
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

private:
    void chooseFinger(int finger);
    void onCaptured(const QImage& image, int ppi) override;
    void finishFinger();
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

    HandsWidget* hands_ = nullptr;
    QLabel* fingerLabel_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace fpui
