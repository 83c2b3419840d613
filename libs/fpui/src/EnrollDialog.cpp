#include "EnrollDialog.h"

#include "HandsWidget.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fpui {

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
    remove_->setAutoDefault(false);
    connect(remove_, &QPushButton::clicked, this, &EnrollDialog::removeFinger);
    addCloseButton(buttons);

    auto* help = new QLabel(tr("Choose a finger, then touch the reader with it four times."));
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
    if (maximum_ == 0) {
        setStatus(tr("No finger may be enrolled here."));
    }
}

int EnrollDialog::enrolledCount() const {
    return std::popcount(enrolledMask_);
}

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

void EnrollDialog::restartFinger() {
    impressions_.clear();
    showProgress();
}

void EnrollDialog::showProgress() {
    progress_->setText(tr("Touch the reader (%1 of %2)")
                           .arg(static_cast<int>(impressions_.size()) + 1)
                           .arg(kImpressions));
}

void EnrollDialog::onCaptured(const QImage& image, int ppi) {
    const bool replacing = enrolledMask_ & (1u << (finger_ - 1));
    if (!replacing && enrolledCount() >= maximum_) {
        setStatus(
            tr("No more fingers may be enrolled (at most %1). Remove one first.").arg(maximum_));
        return;
    }
    Features features = extractFeatures(image, ppi, finger_);
    if (!features.record) {
        setStatus(features.refusal);
        return;
    }
    impressions_.push_back(std::move(*features.record));
    if (static_cast<int>(impressions_.size()) < kImpressions) {
        setStatus(tr("Good. Lift the finger and touch the reader again."));
        showProgress();
        return;
    }
    finishFinger();
}

void EnrollDialog::finishFinger() {
    const int finger = finger_;
    const QString name = HandsWidget::fingerName(finger);
    fpcore::EnrollResult enrolled;
    try {
        enrolled = fpcore::enroll(impressions_, finger);
    } catch (const std::exception& error) {
        enrolled.ok = false;
        enrolled.reason = error.what();
    }
    if (!enrolled.ok) {
        restartFinger();
        setStatus(tr("The touches did not match each other (%1). Start again with the %2.")
                      .arg(QString::fromStdString(enrolled.reason), name));
        return;
    }
    std::vector<std::uint8_t> bytes = fpcore::writeRecord(enrolled.templ);
    FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    const HRESULT answer = callCaller([&] {
        return callback_(reinterpret_cast<HWND>(this), DP_ENROLL_ACTION_ENROLLED, finger, &blob,
                         user_);
    });
    if (closing()) {
        return;
    }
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
