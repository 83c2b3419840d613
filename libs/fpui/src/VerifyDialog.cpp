#include "VerifyDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace fpui {

namespace {

// The recognised state, or the last non-match, stays on show this long before the
// dialog closes: long enough to be read, short enough not to hold up the till.
constexpr int kOutcomeOnShowMs = 1000;
// The countdown is shown in the last seconds of a wait.
constexpr int kCountdownSeconds = 10;
constexpr int kClockMs = 200;

// A whole number of 0 or more from the environment; `fallback` when it is unset, and,
// with a message on standard error, when it is not such a number.
int settingFromEnvironment(const char* name, int fallback) {
    const QByteArray text = qgetenv(name).trimmed();
    if (text.isEmpty()) {
        return fallback;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0) {
        // Cut, and printable: a value of megabytes or of control characters is not
        // echoed as it is.
        constexpr int kShown = 40;
        QByteArray shown = text.left(kShown);
        for (char& c : shown)
            c = c >= ' ' && c <= '~' ? c : '?';
        if (text.size() > kShown)
            shown += "...";
        std::fprintf(stderr,
                     "tavolund: %s=%s is not a whole number of 0 or more; "
                     "%d is used\n",
                     name, shown.constData(), fallback);
        return fallback;
    }
    return value;
}

QPixmap tickPicture(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2e, 0x7d, 0x32));
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    QPen pen(Qt::white, side * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(side * 0.27, side * 0.52);
    tick.lineTo(side * 0.44, side * 0.69);
    tick.lineTo(side * 0.74, side * 0.34);
    painter.drawPath(tick);
    return pixmap;
}

} // namespace

int VerifyDialog::timeLimitSeconds() {
    return settingFromEnvironment("TAVOLUND_VERIFY_TIMEOUT", kDefaultTimeoutSeconds);
}

QPixmap VerifyDialog::fingerOnReaderPicture(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 300 x 200 canvas, scaled to the size asked for.
    const double scale = std::min(size.width() / 300.0, size.height() / 200.0);
    painter.translate((size.width() - 300 * scale) / 2, (size.height() - 200 * scale) / 2);
    painter.scale(scale, scale);

    // The reader: a dark body with a glass window.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x45, 0x50, 0x5a));
    painter.drawRoundedRect(QRectF(70, 128, 160, 58), 14, 14);
    QLinearGradient glass(0, 136, 0, 170);
    glass.setColorAt(0, QColor(0x9c, 0xc3, 0xd8));
    glass.setColorAt(1, QColor(0x5f, 0x8e, 0xa8));
    painter.setBrush(glass);
    painter.drawRoundedRect(QRectF(105, 136, 90, 30), 6, 6);

    // The finger, coming down onto the glass, and the ridges of its tip.
    QPainterPath finger;
    finger.moveTo(122, 8);
    finger.lineTo(122, 118);
    finger.cubicTo(122, 150, 178, 150, 178, 118);
    finger.lineTo(178, 8);
    finger.closeSubpath();
    painter.setBrush(QColor(0xe6, 0xd5, 0xc6));
    painter.setPen(QPen(QColor(0x8a, 0x74, 0x62), 2.5));
    painter.drawPath(finger);
    painter.setPen(QPen(QColor(0xb5, 0x9c, 0x88), 1.6));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i) {
        const double inset = 8 + i * 6;
        painter.drawArc(QRectF(122 + inset, 96 + i * 4, 56 - 2 * inset, 40 - i * 6), 200 * 16,
                        140 * 16);
    }
    // The touch: a soft highlight where the tip meets the glass.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.drawEllipse(QRectF(128, 138, 44, 10));
    return pixmap;
}

VerifyDialog::VerifyDialog(QWidget* owner, DPVerifyCallback callback, const QString& title,
                           const QString& prompt, const QImage* picture, void* user)
    : ReaderDialog(owner, tr("%1 Put your finger on the reader again.")), callback_(callback),
      user_(user), timeoutSeconds_(timeLimitSeconds()),
      tries_(settingFromEnvironment("TAVOLUND_VERIFY_TRIES", kDefaultTries)) {
    setObjectName("fpuiVerifyDialog");
    setWindowTitle(title);
    setProperty("recognised", false);

    auto* pictureLabel = new QLabel;
    pictureLabel->setObjectName("picture");
    pictureLabel->setAlignment(Qt::AlignCenter);
    if (picture && !picture->isNull()) {
        pictureLabel->setPixmap(QPixmap::fromImage(
            picture->scaled(300, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        // An empty frame would look broken.
        pictureLabel->setPixmap(fingerOnReaderPicture(QSize(300, 200)));
    }

    auto* promptLabel = prompt_ = new QLabel(prompt);
    promptLabel->setObjectName("prompt");
    promptLabel->setWordWrap(true);
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    promptLabel->setFont(big);
    askingForTouch(promptLabel);

    // Room for two lines from the start: the dialog does not grow when a longer
    // message wraps later.
    status_->setMinimumHeight(fontMetrics().lineSpacing() * 2 + 4);
    // A non-match's status on one line, and the reader's messages in two.
    statusArea_->setMinimumWidth(
        fontMetrics().horizontalAdvance(tr("Not recognised — try again (10 of 10)")) + 8);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tick_ = new QLabel;
    tick_->setObjectName("tick");
    tick_->setPixmap(tickPicture(fontMetrics().lineSpacing() * 2));
    tick_->hide();
    countdown_ = new QLabel;
    countdown_->setObjectName("countdown");
    countdown_->hide();
    // Its room is kept from the start: the dialog does not change when it appears.
    countdown_->setMinimumWidth(fontMetrics().horizontalAdvance(tr("Closing in 10 seconds")));
    QSizePolicy keepRoom = countdown_->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    countdown_->setSizePolicy(keepRoom);

    auto* buttons = new QDialogButtonBox;
    addCloseButton(buttons);

    // Room for the tick from the start: the dialog keeps its width when a match shows it.
    auto* statusRowWidget = new QWidget;
    auto* statusRow = new QHBoxLayout(statusRowWidget);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->addWidget(tick_);
    statusRow->addWidget(statusArea_, 1);
    statusRowWidget->setMinimumWidth(statusArea_->minimumWidth() +
                                     tick_->sizeHint().width() + statusRow->spacing());
    auto* left = new QVBoxLayout;
    left->addWidget(pictureLabel);
    left->addWidget(promptLabel);
    left->addWidget(statusRowWidget);
    left->addStretch();
    auto* row = new QHBoxLayout;
    row->addLayout(left, 1);
    row->addWidget(capture_);
    // The countdown beside the Close button: room that is there anyway.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(countdown_, 1);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(bottom);

    clock_ = new QTimer(this);
    clock_->setInterval(kClockMs);
    connect(clock_, &QTimer::timeout, this, &VerifyDialog::showRemainingWait);
}

void VerifyDialog::showEvent(QShowEvent* event) {
    ReaderDialog::showEvent(event);
    if (!event->spontaneous() && !closing()) {
        restartWait();
    }
}

void VerifyDialog::onTouched() {
    restartWait();
}

void VerifyDialog::restartWait() {
    countdown_->hide();
    if (timeoutSeconds_ == 0) {
        return;
    }
    deadline_ = QDeadlineTimer(static_cast<qint64>(timeoutSeconds_) * 1000);
    clock_->start();
    showRemainingWait();
}

void VerifyDialog::showRemainingWait() {
    if (closing()) {
        clock_->stop();
        return;
    }
    const qint64 remainingMs = deadline_.remainingTime();
    if (remainingMs <= 0) {
        clock_->stop();
        // A reader that was never there is the cause, not the employee.
        const QString problem = readerProblem();
        endWith(problem.isEmpty()
                    ? QStringLiteral("no finger on the reader within %1 s").arg(timeoutSeconds_)
                    : problem);
        reject(); // nobody came: as if the employee had pressed Close
        return;
    }
    const int seconds = static_cast<int>((remainingMs + 999) / 1000);
    if (seconds <= kCountdownSeconds) {
        countdown_->setText(seconds == 1 ? tr("Closing in 1 second")
                                         : tr("Closing in %1 seconds").arg(seconds));
        countdown_->show();
    }
}

void VerifyDialog::onCaptured(const QImage& image, int ppi) {
    const Features features = extractFeatures(image, ppi, 0);
    if (!features.record) {
        setStatus(features.refusal);
        return;
    }
    std::vector<std::uint8_t> bytes = fpcore::writeRecord(*features.record);
    FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    setStatus(tr("Checking..."));
    const HRESULT answer =
        callCaller([&] { return callback_(reinterpret_cast<HWND>(this), &blob, user_); });
    if (closing()) {
        return; // closed while the caller was working (a signal, for instance)
    }
    if (answer == FP_E_RETRY) {
        ++misses_;
        if (tries_ == 0) {
            setStatus(tr("Not recognised — try again"));
        } else if (misses_ < tries_) {
            setStatus(tr("Not recognised — try again (%1 of %2)").arg(misses_ + 1).arg(tries_));
        } else {
            endWith(tries_ == 1 ? QStringLiteral("1 touch not recognised")
                                : QStringLiteral("%1 touches in a row not recognised").arg(tries_));
            finishWith(tr("Not recognised — no more tries"), false, Rejected);
        }
        return;
    }
    result_ = answer;
    if (answer == FP_S_OK) {
        endWith(QString());
        finishWith(tr("Recognised"), true, Accepted);
    } else {
        endWith(QStringLiteral("stopped by the caller (0x%1)")
                    .arg(static_cast<std::uint32_t>(answer), 8, 16, QLatin1Char('0')));
        reject();
    }
}

void VerifyDialog::finishWith(const QString& text, bool recognised, int code) {
    clock_->stop();
    countdown_->hide();
    // The request to touch gives way to the outcome.
    prompt_->hide();
    setStatus(text);
    if (recognised) {
        QFont bold = status_->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.3);
        status_->setFont(bold);
        QPalette palette = status_->palette();
        palette.setColor(QPalette::WindowText, QColor(0x2e, 0x7d, 0x32));
        status_->setPalette(palette);
        tick_->show();
        setProperty("recognised", true);
    }
    // The employee lifts the finger now; nothing more is read.
    stopReading();
    if (screenless()) {
        done(code);
        return;
    }
    decide();
    QTimer::singleShot(kOutcomeOnShowMs, this, [this, code] {
        if (isVisible()) {
            done(code);
        }
    });
}

} // namespace fpui
