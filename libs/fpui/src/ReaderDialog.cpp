#include "ReaderDialog.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>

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
// A dialog kept in front takes the focus back this long after another window took it:
// long enough for the tap on the POS window to end.
constexpr int kFocusBackMs = 150;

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
        // A POS command shows no window of ours besides this one, and the POS's own
        // full-screen window would bury it at the first tap.
        inFront_ = !ownerOnShow();
        if (inFront_) {
            setWindowFlag(Qt::WindowStaysOnTopHint, true);
        }
        sizeForTouch();
        fitToScreen();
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

// The size the layout asks for, as far as the screen has room. Not adjustSize(): it keeps
// a window within two thirds of the screen, which clips the dialog on a small screen at a
// large scale (1024 x 768 at 150%).
void ReaderDialog::fitToScreen() {
    QSize size = sizeHint().expandedTo(minimumSizeHint());
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : this->screen();
    if (screen) {
        // The window manager's frame takes some of the room.
        const QSize frame(16, 40);
        size = size.boundedTo(screen->availableGeometry().size() - frame);
    }
    resize(size);
}

bool ReaderDialog::ownerOnShow() const {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    return owner && owner->isVisible() && !owner->isMinimized();
}

// Centred on the owner when the employee can see it, else on the screen: a POS command
// opens the dialog before the main window has ever been shown, and Qt would centre it on
// that hidden window's corner.
void ReaderDialog::placeOverOwner() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const bool ownerOnShow = this->ownerOnShow();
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

bool ReaderDialog::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && inFront_ && !closing_) {
        QTimer::singleShot(kFocusBackMs, this, &ReaderDialog::takeFocusBack);
    }
    return QDialog::event(event);
}

// The employee must see the prompt, the outcome and the countdown while the reader works.
void ReaderDialog::takeFocusBack() {
    if (!isVisible() || closing_ || isActiveWindow()) {
        return;
    }
    raise();
    activateWindow();
    if (QWindow* window = windowHandle()) {
        window->requestActivate();
    }
}

void ReaderDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        guarded([this] { closeByOperator(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

void ReaderDialog::closeEvent(QCloseEvent* event) {
    if (event->spontaneous() && !closing_) {
        event->ignore();
        guarded([this] { closeByOperator(); });
        return;
    }
    QDialog::closeEvent(event);
}

void ReaderDialog::closeByOperator() {
    byOperator_ = true;
    reject();
}

QString ReaderDialog::cancelReason(bool byOperator) const {
    return byOperator ? QStringLiteral("cancelled by the operator") : QStringLiteral("cancelled");
}

void ReaderDialog::endWith(const QString& reason) {
    if (!endReason_) {
        endReason_ = reason;
    }
}

void ReaderDialog::decide() {
    if (!decided_) {
        decided_ = true;
        emit outcomeDecided();
    }
}

bool ReaderDialog::screenless() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void ReaderDialog::runUntilDecided() {
    QEventLoop loop;
    connect(this, &ReaderDialog::outcomeDecided, &loop, &QEventLoop::quit);
    show();
    if (!decided_) {
        loop.exec(QEventLoop::DialogExec);
    }
}

void ReaderDialog::closeWithoutReaderAfter(int seconds) {
    if (seconds <= 0) {
        return;
    }
    noReaderTimer_ = new QTimer(this);
    noReaderTimer_->setSingleShot(true);
    noReaderTimer_->setInterval(seconds * 1000);
    connect(noReaderTimer_, &QTimer::timeout, this, [this] {
        if (!closing_ && reader_.deviceMissing()) {
            endWith(reader_.problem());
            reject(); // as Cancel: nobody is there to plug a reader in
        }
    });
}

void ReaderDialog::countCapture() {
    setProperty("capturesHandled", property("capturesHandled").toInt() + 1);
}

void ReaderDialog::showReaderMessage(const QString& text) {
    if (noReaderTimer_) {
        if (!reader_.deviceMissing()) {
            noReaderTimer_->stop();
        } else if (!noReaderTimer_->isActive()) {
            noReaderTimer_->start();
        }
    }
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
    connect(buttons, &QDialogButtonBox::rejected, this,
            [this] { guarded([this] { closeByOperator(); }); });
}

void ReaderDialog::stopReading() {
    if (!closing_) {
        closing_ = true;
        reader_.stop();
    }
}

void ReaderDialog::done(int code) {
    stopReading();
    if (code == Rejected) {
        endWith(cancelReason(byOperator_));
    }
    decide();
    QDialog::done(code);
}

void ReaderDialog::rethrowFailure() {
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

} // namespace fpui
