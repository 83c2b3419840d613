#include "VerifyDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace fpui {

VerifyDialog::VerifyDialog(QWidget* owner, DPVerifyCallback callback, const QString& title,
                           const QString& prompt, const QImage* picture, void* user)
    : QDialog(owner), callback_(callback), user_(user) {
    setObjectName("fpuiVerifyDialog");
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);

    auto* pictureLabel = new QLabel;
    pictureLabel->setObjectName("picture");
    pictureLabel->setAlignment(Qt::AlignCenter);
    if (picture && !picture->isNull()) {
        pictureLabel->setPixmap(QPixmap::fromImage(
            picture->scaled(300, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        pictureLabel->hide();
    }

    auto* promptLabel = new QLabel(prompt);
    promptLabel->setObjectName("prompt");
    promptLabel->setWordWrap(true);
    QFont big = promptLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    promptLabel->setFont(big);

    capture_ = new CaptureView;
    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setWordWrap(true);
    // Room for two lines from the start: the dialog does not grow when a longer
    // message wraps later.
    status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 2 + 4);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    readerMessage_ = new QLabel;
    readerMessage_->setObjectName("readerMessage");
    readerMessage_->setWordWrap(true);
    readerMessage_->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setObjectName("close");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* left = new QVBoxLayout;
    left->addWidget(pictureLabel);
    left->addWidget(promptLabel);
    left->addWidget(status_);
    left->addWidget(readerMessage_);
    left->addStretch();
    auto* row = new QHBoxLayout;
    row->addLayout(left, 1);
    row->addWidget(capture_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);

    setStatus(tr("Put your finger on the reader."));
    setProperty("readerWaiting", false);
    setProperty("capturesHandled", 0);
    connect(&reader_, &Reader::captured, this, [this](const QImage& image, int ppi) {
        onCaptured(image, ppi);
        countCapture();
    });
    connect(&reader_, &Reader::poorCapture, this, [this](const QString& reason) {
        countCapture();
        setStatus(tr("%1 Put your finger on the reader again.").arg(reason));
    });
    connect(&reader_, &Reader::message, this, [this](const QString& text) {
        readerMessage_->setText(text);
        readerMessage_->setVisible(!text.isEmpty());
    });
    connect(&reader_, &Reader::waitingChanged, this,
            [this](bool waiting) { setProperty("readerWaiting", waiting); });
}

void VerifyDialog::showEvent(QShowEvent* event) {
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

void VerifyDialog::countCapture() {
    setProperty("capturesHandled", property("capturesHandled").toInt() + 1);
}

void VerifyDialog::setStatus(const QString& text) {
    status_->setText(text);
}

void VerifyDialog::onCaptured(const QImage& image, int ppi) {
    // A capture that arrives while the caller is still deciding on the last one waits for
    // nothing: the finger is asked for again if needed.
    if (closing_ || inCallback_) {
        return;
    }
    capture_->show(image);
    const Features features = extractFeatures(image, ppi, 0);
    if (!features.record) {
        setStatus(features.refusal);
        return;
    }
    std::vector<std::uint8_t> bytes = fpcore::writeRecord(*features.record);
    FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    setStatus(tr("Checking..."));
    inCallback_ = true;
    const HRESULT answer = callback_(reinterpret_cast<HWND>(this), &blob, user_);
    inCallback_ = false;
    if (closing_) {
        return; // closed while the caller was working (a signal, for instance)
    }
    if (answer == FP_E_RETRY) {
        setStatus(tr("Not recognised. Put your finger on the reader again."));
        return;
    }
    result_ = answer;
    if (answer == FP_S_OK) {
        accept();
    } else {
        reject();
    }
}

void VerifyDialog::done(int code) {
    if (!closing_) {
        closing_ = true;
        reader_.stop();
    }
    QDialog::done(code);
}

} // namespace fpui
