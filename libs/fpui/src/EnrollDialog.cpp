/*
 * Enrolls fingers one at a time from captured touches and reports each result through the caller's
 * callback. A capture goes to the running enrollment until enough touches agree; the template then
 * waits in unconfirmed_ for one more touch that must match it. Only after that is it serialised
 * and offered to the caller, and a finger is marked as enrolled only if the caller accepts it. The
 * touches, their last agreeing group and the waiting template belong to the chosen finger and are
 * reset together, while enrolledMask_ outlives such resets and is what the enrolled count is taken
 * from.
 */
#include "EnrollDialog.h"

#include "HandsWidget.h"
#include "VerifyDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace fpui {

namespace {

// A template whose touches were this poor on average still matches, but its employee will
// often have to touch twice at the till: named, with the advice to enroll a second finger.
constexpr int kPoorViewQuality = 40;
// Mean minutiae per touch; a mean of exactly 20 still passes.
constexpr double kFewMinutiae = 20.0;

// The empty case is tested first because at(0) needs at least one character.
QString capitalised(const QString& text) {
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

} // namespace

EnrollDialog::EnrollDialog(QWidget* owner, int maximum, DPEnrollCallback callback, void* user)
    : ReaderDialog(owner, tr("%1 Touch the reader again.")), maximum_(std::clamp(maximum, 0, 10)),
      callback_(callback), user_(user) {
    setObjectName("fpuiEnrollDialog");
    setWindowTitle(tr("Fingerprint Enrollment"));

    // The widgets must exist before chooseFinger() runs at the end of the constructor, since it
    // writes to the hands, the finger label and the progress line.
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
    // Push buttons in a QDialog are auto-default, so without this the Enter key could trigger a
    // removal.
    remove_->setAutoDefault(false);
    connect(remove_, &QPushButton::clicked, this, [this] { guarded([this] { removeFinger(); }); });
    addCloseButton(buttons);

    auto* help = new QLabel(tr("Choose a finger, then touch the reader with it until four "
                               "touches agree, and once more to confirm."));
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

    chooseFinger(2);
    // Set after chooseFinger(), which clears the status.
    if (maximum_ == 0) {
        setStatus(tr("No finger may be enrolled here."));
    }
    // A POS waiting for an enrollment that cannot happen gets its answer in time.
    closeWithoutReaderAfter(VerifyDialog::timeLimitSeconds());
}

int EnrollDialog::enrolledCount() const {
    return std::popcount(enrolledMask_);
}

// Searches upwards from the finger after the given one and wraps from 10 to 1: for 10, the first
// step gives (10 - 1 + 1) % 10 + 1 = 1. The tenth step comes back to the starting finger itself,
// so with all ten enrolled the choice stays where it was. Fingers are numbered from 1, bits from
// 0.
int EnrollDialog::nextFinger(int after) const {
    for (int step = 1; step <= 10; ++step) {
        const int finger = (after - 1 + step) % 10 + 1;
        if (!(enrolledMask_ & (1u << (finger - 1)))) {
            return finger;
        }
    }
    return after;
}

// Switching fingers drops the touches made so far for the previous one without asking. It also
// clears the status, so a caller with something to say must set its text afterwards.
void EnrollDialog::chooseFinger(int finger) {
    finger_ = finger;
    hands_->setChosen(finger);
    setProperty("chosenFinger", finger);
    fingerLabel_->setText(capitalised(HandsWidget::fingerName(finger)));
    restartFinger();
    setStatus(QString());
}

// Discards the current attempt only: enrolledMask_ is untouched, so a finger enrolled earlier
// stays enrolled while its replacement starts over. The group is cleared too, or the first touches
// of the new attempt would be compared with those of the old one.
void EnrollDialog::restartFinger() {
    enrollment_.emplace(finger_);
    group_.clear();
    unconfirmed_.reset();
    showProgress();
}

// One counter, of agreeing touches; the touches still allowed are said apart from it.
void EnrollDialog::showProgress() {
    if (unconfirmed_) {
        progress_->setText(
            tr("Touches that agree: %1 of %1. Now one touch to confirm.").arg(kImpressions));
        return;
    }
    progress_->setText(
        tr("Touches that agree: %1 of %2").arg(enrollment_->agreeing()).arg(kImpressions));
}

// A finished but unconfirmed template counts as half enrolled, because the caller has not been
// given it yet.
bool EnrollDialog::halfEnrolled() const {
    return unconfirmed_ || (enrollment_ && enrollment_->agreeing() > 0);
}

// A new touch withdraws the earlier close request, so the next press of Close on a half-enrolled
// finger warns again.
void EnrollDialog::onTouched() {
    closeAsked_ = false;
}

void EnrollDialog::closeByOperator() {
    if (halfEnrolled() && !closeAsked_ && idle()) {
        // Said before it happens: the touches made so far are lost with the dialog.
        closeAsked_ = true;
        setStatus(tr("The %1 is only half enrolled: closing now drops it. Press Close again "
                     "to close, or go on touching the reader.")
                      .arg(HandsWidget::fingerName(finger_)));
        return;
    }
    ReaderDialog::closeByOperator();
}

QString EnrollDialog::cancelReason(bool byOperator) const {
    QString reason =
        byOperator ? QStringLiteral("closed by the operator") : ReaderDialog::cancelReason(false);
    if (halfEnrolled()) {
        reason += QStringLiteral("; the half-enrolled %1 (%2 of %3 touches agreeing) is dropped")
                      .arg(HandsWidget::fingerName(finger_))
                      .arg(unconfirmed_ ? kImpressions : enrollment_->agreeing())
                      .arg(kImpressions);
    }
    return reason;
}

// Handles a touch that was rejected and also an attempt that has run out of touches. The two can
// coincide, and an accepted touch can be the last one allowed; then there is no reason to give and
// the text starts with the failure itself.
void EnrollDialog::refuseTouch(const fpcore::Enrollment::Step& step) {
    // Read before restartFinger() replaces the enrollment and its touch count.
    const int touch = enrollment_->touches();
    QString why;
    if (step.verdict == fpcore::Enrollment::Verdict::Unusable)
        why = tr("Touch %1 could not be used: the print was too small or unclear.").arg(touch);
    else if (step.verdict == fpcore::Enrollment::Verdict::Disagrees)
        why = tr("Touch %1 does not match the touches before it.").arg(touch);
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
    setStatus((left == 1 ? tr("%1 Lift the finger and touch the reader again; this finger has "
                              "one more try.")
                         : tr("%1 Lift the finger and touch the reader again; this finger has "
                              "%2 more tries."))
                  .arg(why)
                  .arg(left));
    showProgress();
}

void EnrollDialog::onCaptured(const QImage& image, int ppi) {
    // Enrolling a finger again does not raise the count, so it is allowed at the limit. With a
    // maximum of 2 and fingers 2 and 3 enrolled, a touch for finger 3 goes on and one for finger 4
    // is turned away, before it is counted as a touch.
    const bool replacing = enrolledMask_ & (1u << (finger_ - 1));
    if (!replacing && enrolledCount() >= maximum_) {
        setStatus(
            tr("No more fingers may be enrolled (at most %1). Remove one first.").arg(maximum_));
        return;
    }
    const Features features = extractFeatures(image, ppi, finger_);
    if (unconfirmed_) {
        confirmTemplate(features);
    } else {
        takeTouch(features);
    }
}

void EnrollDialog::takeTouch(const Features& features) {
    // An unusable capture is still a touch: it counts against the extra touches.
    fpcore::Enrollment::Step step;
    try {
        step = enrollment_->offer(features.record ? *features.record : fpcore::Record{});
    } catch (const std::exception& error) {
        restartFinger();
        setStatus(tr("The enrollment failed (%1). Start again.").arg(error.what()));
        return;
    }
    // Touches that agree with each other but with none of the earlier group: most likely
    // another finger. The count follows the new group, and the employee is told why.
    const std::vector<int> group = enrollment_->groupTouches();
    // Both groups need at least two touches and must share none: {1, 2} followed by {3, 4} is
    // reported as a change of finger, {1, 2} followed by {1, 2, 4} is not.
    const bool otherGroup = group_.size() >= 2 && group.size() >= 2 &&
                            std::none_of(group_.begin(), group_.end(), [&](int touch) {
                                return std::find(group.begin(), group.end(), touch) != group.end();
                            });
    // Stored before the outcome is handled, because refuseTouch() may restart the finger and must
    // find the group in place to clear it.
    group_ = group;
    const QString changed =
        otherGroup ? tr("These touches agree with each other but not with the first ones: was "
                        "the finger changed? Go on with the %1 only.")
                         .arg(HandsWidget::fingerName(finger_))
                   : QString();
    if (step.enrolled) {
        // From here on captures go to confirmTemplate() instead of the enrollment, and
        // showProgress() asks for the confirming touch.
        unconfirmed_ = enrollment_->templ();
        showProgress();
        setStatus((changed.isEmpty() ? QString() : changed + ' ') +
                  tr("Four touches agree. Lift the finger and touch the reader once more with "
                     "the %1 to confirm.")
                      .arg(HandsWidget::fingerName(finger_)));
        return;
    }
    if (step.verdict != fpcore::Enrollment::Verdict::Accepted || step.gaveUp) {
        refuseTouch(step);
        return;
    }
    setStatus(changed.isEmpty() ? tr("Good. Lift the finger and touch the reader again.")
                                : changed);
    showProgress();
}

// The template is handed on only once a touch it has not seen matches it: four touches
// can agree with each other and still make a template that fails at the till.
void EnrollDialog::confirmTemplate(const Features& features) {
    // An unreadable touch says nothing about the template, so the template is kept and the touch
    // can be repeated; only a readable touch that fails to match discards it.
    if (!features.record) {
        setStatus(tr("That touch could not be used (%1). Touch the reader once more to confirm.")
                      .arg(features.refusal.toLower()));
        return;
    }
    const double score = fpcore::Matcher(*features.record).score(*unconfirmed_);
    if (score < fpcore::matchThreshold()) {
        const QString name = HandsWidget::fingerName(finger_);
        restartFinger();
        setStatus(tr("The confirming touch does not match the template just made from the "
                     "%1, so nothing is stored and the %1 starts again.")
                      .arg(name));
        return;
    }
    finishFinger();
}

// Named when the agreeing touches were poor on average (low quality, few minutiae).
QString EnrollDialog::poorTouches() const {
    // Needs unconfirmed_ to be set. Consolidated views are left out, so the averages describe
    // single touches.
    std::vector<const fpcore::View*> touches;
    for (const fpcore::View& view : unconfirmed_->views) {
        if (!view.consolidated) {
            touches.push_back(&view);
        }
    }
    if (touches.empty()) {
        return QString();
    }
    double quality = 0, minutiae = 0;
    for (const fpcore::View* view : touches) {
        quality += view->quality;
        minutiae += static_cast<double>(view->minutiae.size());
    }
    quality /= static_cast<double>(touches.size());
    minutiae /= static_cast<double>(touches.size());
    // Either average below its limit is enough: quality 55 with 18 minutiae still brings the
    // advice.
    if (quality >= kPoorViewQuality && minutiae >= kFewMinutiae) {
        return QString();
    }
    return tr("Its touches were poor (quality %1 of 100, %2 features on average): enroll a "
              "second finger as well.")
        .arg(qRound(quality))
        .arg(qRound(minutiae));
}

void EnrollDialog::finishFinger() {
    const int finger = finger_;
    const QString name = HandsWidget::fingerName(finger);
    // Worked out now, because both restartFinger() and chooseFinger() drop the template it reads.
    const QString poor = poorTouches();
    std::vector<std::uint8_t> bytes;
    try {
        bytes = fpcore::writeRecord(*unconfirmed_);
    } catch (const std::exception& error) {
        restartFinger();
        setStatus(tr("The template of the %1 could not be made (%2). Start again.")
                      .arg(name, error.what()));
        return;
    }
    // The blob only points into the local vector, so its data is valid for the length of the
    // callback; a caller that keeps the template must copy it.
    FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    const HRESULT answer = callCaller([&] {
        return callback_(reinterpret_cast<HWND>(this), DP_ENROLL_ACTION_ENROLLED, finger, &blob,
                         user_);
    });
    // The dialog may have started closing during the callback; then nothing more is changed, the
    // mask included.
    if (closing()) {
        return;
    }
    // Only FP_S_OK counts as saved. Any other answer drops the confirmed template as well, and the
    // finger has to be touched from the beginning.
    if (answer != FP_S_OK) {
        restartFinger();
        setStatus(tr("The %1 was NOT saved.").arg(name));
        return;
    }
    enrolledMask_ |= 1u << (finger - 1);
    hands_->setEnrolled(finger, true);
    chooseFinger(nextFinger(finger));
    // Must follow chooseFinger(), which clears the status and moves finger_ on: after finger 2 the
    // text names finger 2 as enrolled and, if it is free, finger 3 as next.
    setStatus(tr("The %1 is enrolled.").arg(name) + (poor.isEmpty() ? QString() : ' ' + poor) +
              ' ' + tr("Next: the %1.").arg(HandsWidget::fingerName(finger_)));
}

// The caller is asked even when this dialog has no bit set for the finger, since it may hold an
// enrollment the mask does not show. Its FP_S_FALSE means there was nothing to remove and clears
// the bit just as success does.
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
    // The touches made so far are dropped whatever the answer was; the bit is cleared only further
    // down, so a failed removal leaves the finger marked as it was.
    restartFinger();
    if (answer != FP_S_OK && answer != FP_S_FALSE) {
        setStatus(tr("The enrollment of the %1 could NOT be removed.").arg(name));
        return;
    }
    enrolledMask_ &= ~(1u << (finger - 1));
    hands_->setEnrolled(finger, false);
    setStatus(answer == FP_S_FALSE
                  ? tr("The %1 was not enrolled: there was nothing to remove.").arg(name)
                  : tr("The enrollment of the %1 is removed.").arg(name));
}

} // namespace fpui
