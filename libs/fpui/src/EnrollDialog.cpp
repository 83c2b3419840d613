/*
 * Enrolls and removes fingers one at a time, with the caller's callback deciding whether each
 * change counts. A capture becomes a feature record and is offered to the current enrollment,
 * which accepts the touch, refuses it, gives up or completes a template. A completed template goes
 * to the callback, and only its approval sets the finger's bit in the mask and moves on to the
 * next finger. Choosing a finger, a failure or a refused save starts the touches afresh. Status
 * texts are set after such a restart, since choosing a finger clears them.
 */
#include "EnrollDialog.h"

#include "HandsWidget.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fpui {

// The limit is held to 0..10, one mask bit per finger: -1 becomes 0 and 12 becomes 10.
EnrollDialog::EnrollDialog(QWidget* owner, int maximum, DPEnrollCallback callback, void* user)
    : ReaderDialog(owner, tr("%1 Touch the reader again.")), maximum_(std::clamp(maximum, 0, 10)),
      callback_(callback), user_(user) {
    setObjectName("fpuiEnrollDialog");
    setWindowTitle(tr("Fingerprint Enrollment"));

    hands_ = new HandsWidget;
    connect(hands_, &HandsWidget::fingerChosen, this, &EnrollDialog::chooseFinger);

    fingerLabel_ = new QLabel;
    fingerLabel_->setObjectName("finger");
    QFont bold = fingerLabel_->font();
    bold.setBold(true);
    fingerLabel_->setFont(bold);
    progress_ = new QLabel;
    progress_->setObjectName("progress");

    auto* buttons = new QDialogButtonBox;
    remove_ = buttons->addButton(tr("&Remove"), QDialogButtonBox::ActionRole);
    remove_->setObjectName("remove");
    // Without this, Qt could let the Enter key press Remove in a dialog.
    remove_->setAutoDefault(false);
    connect(remove_, &QPushButton::clicked, this, [this] { guarded([this] { removeFinger(); }); });
    addCloseButton(buttons);

    auto* help = new QLabel(
        tr("Choose a finger, then touch the reader with it until four touches agree."));
    help->setWordWrap(true);
    auto* left = new QVBoxLayout;
    left->addWidget(help);
    left->addWidget(hands_, 1);
    left->addWidget(fingerLabel_);
    left->addWidget(progress_);
    left->addWidget(statusArea_);
    askingForTouch(progress_);
    auto* row = new QHBoxLayout;
    row->addLayout(left, 2);
    row->addWidget(capture_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);

    // This has to follow the creation of the hands and labels, which it updates, and precede the
    // message below, because it clears the status.
    chooseFinger(2);
    if (maximum_ == 0) {
        setStatus(tr("No finger may be enrolled here."));
    }
}

int EnrollDialog::enrolledCount() const {
    return std::popcount(enrolledMask_);
}

// Searches upwards from the given finger and wraps from 10 to 1, skipping enrolled ones: after 10,
// step 1 gives (9 + 1) % 10 + 1 = 1. Step 10 tests the starting finger itself, and with all ten
// enrolled that finger is returned.
int EnrollDialog::nextFinger(int after) const {
    for (int step = 1; step <= 10; ++step) {
        const int finger = (after - 1 + step) % 10 + 1;
        if (!(enrolledMask_ & (1u << (finger - 1)))) {
            return finger;
        }
    }
    return after;
}

void EnrollDialog::chooseFinger(int finger) {
    finger_ = finger;
    hands_->setChosen(finger);
    setProperty("chosenFinger", finger);
    fingerLabel_->setText(HandsWidget::fingerName(finger).at(0).toUpper() +
                          HandsWidget::fingerName(finger).mid(1));
    restartFinger();
    setStatus(QString());
}

// Replacing the enrollment object drops all touches collected so far; the enrolled mask is left
// alone.
void EnrollDialog::restartFinger() {
    enrollment_.emplace(finger_);
    showProgress();
}

// The number shown is that of the touch being asked for: with one agreeing touch it reads 2. A
// refused touch therefore does not move it forward.
void EnrollDialog::showProgress() {
    progress_->setText(
        tr("Touch the reader (%1 of %2)").arg(enrollment_->agreeing() + 1).arg(kImpressions));
}

void EnrollDialog::refuseTouch(const fpcore::Enrollment::Step& step) {
    // Read before any restart, which would replace the enrollment and its touch count.
    const int touch = enrollment_->touches();
    QString why;
    if (step.verdict == fpcore::Enrollment::Verdict::Unusable)
        why = tr("Touch %1 could not be used: the print was too small or unclear.").arg(touch);
    else if (step.verdict == fpcore::Enrollment::Verdict::Disagrees)
        why = tr("Touch %1 does not match the touches before it.").arg(touch);
    // Giving up can come with an accepted touch; the reason is then empty and no prefix is added.
    if (step.gaveUp) {
        const QString name = HandsWidget::fingerName(finger_);
        restartFinger();
        setStatus(tr("The %1 could not be enrolled: too few touches matched each other. Start "
                     "again with the %1, pressed flat in the middle of the reader.")
                      .arg(name)
                      .prepend(why.isEmpty() ? QString() : why + ' '));
        return;
    }
    const int left = enrollment_->required() + fpcore::Enrollment::kExtra - touch;
    setStatus(tr("%1 Lift the finger and touch the reader again. Touches left: %2.")
                  .arg(why)
                  .arg(left));
    showProgress();
}

void EnrollDialog::onCaptured(const QImage& image, int ppi) {
    // A finger that is already enrolled may be done again at the limit, since it adds no bit to
    // the mask. With a limit of 0 every capture stops here.
    const bool replacing = enrolledMask_ & (1u << (finger_ - 1));
    if (!replacing && enrolledCount() >= maximum_) {
        setStatus(
            tr("No more fingers may be enrolled (at most %1). Remove one first.").arg(maximum_));
        return;
    }
    // An unusable capture is still a touch: it counts against the extra touches.
    Features features = extractFeatures(image, ppi, finger_);
    fpcore::Enrollment::Step step;
    try {
        step = enrollment_->offer(features.record ? *features.record : fpcore::Record{});
    } catch (const std::exception& error) {
        // The enrollment is started over after an exception, so no later touch builds on its
        // state.
        restartFinger();
        setStatus(tr("The enrollment failed (%1). Start again.").arg(error.what()));
        return;
    }
    if (step.enrolled) {
        finishFinger();
        return;
    }
    if (step.verdict != fpcore::Enrollment::Verdict::Accepted || step.gaveUp) {
        refuseTouch(step);
        return;
    }
    setStatus(tr("Good. Lift the finger and touch the reader again."));
    showProgress();
}

void EnrollDialog::finishFinger() {
    // Number and name are kept because choosing the next finger below overwrites the member.
    const int finger = finger_;
    const QString name = HandsWidget::fingerName(finger);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = fpcore::writeRecord(enrollment_->templ());
    } catch (const std::exception& error) {
        restartFinger();
        setStatus(tr("The template of the %1 could not be made (%2). Start again.")
                      .arg(name, error.what()));
        return;
    }
    // The blob only points into the local byte vector, so its data lasts no longer than this
    // method.
    FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    const HRESULT answer = callCaller([&] {
        return callback_(reinterpret_cast<HWND>(this), DP_ENROLL_ACTION_ENROLLED, finger, &blob,
                         user_);
    });
    // The dialog may be closing by the time the callback returns; the answer is then dropped, and
    // neither mask nor widgets are changed.
    if (closing()) {
        return;
    }
    // Any answer but FP_S_OK counts as not saved. The mask stays as it was, so a finger enrolled
    // earlier keeps its bit when its replacement is refused.
    if (answer != FP_S_OK) {
        restartFinger();
        setStatus(tr("The %1 was NOT saved.").arg(name));
        return;
    }
    enrolledMask_ |= 1u << (finger - 1);
    hands_->setEnrolled(finger, true);
    chooseFinger(nextFinger(finger));
    setStatus(tr("The %1 is enrolled. Next: the %2.").arg(name, HandsWidget::fingerName(finger_)));
}

void EnrollDialog::removeFinger() {
    if (!idle()) {
        return;
    }
    const int finger = finger_;
    const QString name = HandsWidget::fingerName(finger);
    const HRESULT answer = callCaller([&] {
        return callback_(reinterpret_cast<HWND>(this), DP_ENROLL_ACTION_REMOVED, finger, nullptr,
                         user_);
    });
    if (closing()) {
        return;
    }
    // The touches collected so far are dropped whatever the answer was, even if the removal
    // failed.
    restartFinger();
    if (answer != FP_S_OK && answer != FP_S_FALSE) {
        setStatus(tr("The enrollment of the %1 could NOT be removed.").arg(name));
        return;
    }
    // Reached for both FP_S_OK and FP_S_FALSE: either way the caller holds no enrollment for this
    // finger, so bit and picture are cleared. For finger 3 the cleared bit is 1 << 2, or 4.
    enrolledMask_ &= ~(1u << (finger - 1));
    hands_->setEnrolled(finger, false);
    setStatus(answer == FP_S_FALSE
                  ? tr("The %1 was not enrolled: there was nothing to remove.").arg(name)
                  : tr("The enrollment of the %1 is removed.").arg(name));
}

} // namespace fpui
