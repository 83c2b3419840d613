#include "ReaderDialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedLayout>

#include <algorithm>
#include <utility>

namespace fpui {

namespace {

// A till's touch screen: text that reads at arm's length and buttons a fingertip hits
// (about 9 mm at the usual 96-140 dpi).
constexpr double kTouchFontScale = 1.4;
constexpr double kTouchMinimumPointSize = 12.0;
constexpr int kTouchButtonHeight = 48;
constexpr int kTouchButtonWidth = 120;

} // namespace

ReaderDialog::ReaderDialog(QWidget* owner, const QString& poorCaptureStatus)
    : QDialog(owner), poorCaptureStatus_(poorCaptureStatus) {
    setWindowModality(Qt::ApplicationModal);
    // Set before the labels exist, so that every text of the dialog inherits it.
    QFont touchFont = font();
    if (touchFont.pointSizeF() > 0) {
        touchFont.setPointSizeF(
            std::max(touchFont.pointSizeF() * kTouchFontScale, kTouchMinimumPointSize));
        setFont(touchFont);
    }

    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setWordWrap(true);
    readerMessage_ = new QLabel;
    readerMessage_->setObjectName("readerMessage");
    readerMessage_->setWordWrap(true);
    // The reader's message takes the status's place: the dialog never says both, and keeps
    // its size when they take turns.
    statusArea_ = new QWidget;
    statusLayout_ = new QStackedLayout(statusArea_);
    statusLayout_->addWidget(status_);
    statusLayout_->addWidget(readerMessage_);
    capture_ = new CaptureView;
    capture_->showNothing(tr("The touch appears here"));

    setProperty("readerWaiting", false);
    setProperty("capturesHandled", 0);
    connect(&reader_, &Reader::captured, this, [this](const QImage& image, int ppi) {
        // A capture that arrives while the caller is still deciding on the last one waits
        // for nothing: the finger is asked for again if needed.
        if (idle()) {
            guarded([&] {
                onTouched();
                capture_->show(image);
                onCaptured(image, ppi);
            });
        }
        countCapture();
    });
    connect(&reader_, &Reader::poorCapture, this, [this](const QString& reason) {
        if (idle()) {
            onTouched();
            // The device keeps no image of a touch it could not read.
            capture_->showNothing(tr("No picture of that touch"));
            setStatus(poorCaptureStatus_.arg(reason));
        }
        countCapture();
    });
    connect(&reader_, &Reader::message, this, &ReaderDialog::showReaderMessage);
    connect(&reader_, &Reader::waitingChanged, this,
            [this](bool waiting) { setProperty("readerWaiting", waiting); });
}

ReaderDialog::~ReaderDialog() {
    // The derived dialog is gone by now: whatever the reader still reports while it
    // closes must not reach onCaptured().
    closing_ = true;
}

void ReaderDialog::setVisible(bool visible) {
    if (visible && !placed_) {
        placed_ = true;
        sizeForTouch();
        adjustSize();
        placeOverOwner();
    }
    QDialog::setVisible(visible);
}

void ReaderDialog::sizeForTouch() {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setMinimumSize(std::max(button->minimumWidth(), kTouchButtonWidth),
                               std::max(button->minimumHeight(), kTouchButtonHeight));
    }
}

// Centred on the owner when the employee can see it, else on the screen: a POS command
// opens the dialog before the main window has ever been shown, and Qt would centre it on
// that hidden window's corner.
void ReaderDialog::placeOverOwner() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const bool ownerOnShow = owner && owner->isVisible() && !owner->isMinimized();
    QScreen* screen = owner ? owner->screen() : this->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(ownerOnShow ? owner->frameGeometry().center() : area.center());
    // Wholly on the screen, the top-left corner first when the dialog is the larger.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height())));
    move(frame.topLeft());
}

void ReaderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        // Started from the event loop, not from inside show(): looking for readers runs
        // the GLib main context, which would dispatch other events in the middle of it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!closing_) {
                    reader_.start();
                    setProperty("readerStarted", true);
                }
            },
            Qt::QueuedConnection);
    }
}

void ReaderDialog::countCapture() {
    setProperty("capturesHandled", property("capturesHandled").toInt() + 1);
}

void ReaderDialog::showReaderMessage(const QString& text) {
    readerMessage_->setText(text);
    statusLayout_->setCurrentWidget(text.isEmpty() ? status_ : readerMessage_);
    for (QWidget* widget : askingForTouch_) {
        widget->setVisible(text.isEmpty());
    }
}

void ReaderDialog::setStatus(const QString& text) {
    status_->setText(text);
}

void ReaderDialog::askingForTouch(QWidget* widget) {
    askingForTouch_.push_back(widget);
    // The dialog keeps its size and place while texts take turns.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

void ReaderDialog::addCloseButton(QDialogButtonBox* buttons) {
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName("close");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ReaderDialog::stopReading() {
    if (!closing_) {
        closing_ = true;
        reader_.stop();
    }
}

void ReaderDialog::done(int code) {
    stopReading();
    QDialog::done(code);
}

void ReaderDialog::rethrowFailure() {
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

} // namespace fpui
