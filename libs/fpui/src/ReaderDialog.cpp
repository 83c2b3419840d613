#include "ReaderDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace fpui {

ReaderDialog::ReaderDialog(QWidget* owner, const QString& poorCaptureStatus)
    : QDialog(owner), poorCaptureStatus_(poorCaptureStatus) {
    setWindowModality(Qt::ApplicationModal);

    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setWordWrap(true);
    readerMessage_ = new QLabel;
    readerMessage_->setObjectName("readerMessage");
    readerMessage_->setWordWrap(true);
    readerMessage_->hide();
    capture_ = new CaptureView;

    setProperty("readerWaiting", false);
    setProperty("capturesHandled", 0);
    connect(&reader_, &Reader::captured, this, [this](const QImage& image, int ppi) {
        // A capture that arrives while the caller is still deciding on the last one waits
        // for nothing: the finger is asked for again if needed.
        if (idle()) {
            capture_->show(image);
            onCaptured(image, ppi);
        }
        countCapture();
    });
    connect(&reader_, &Reader::poorCapture, this, [this](const QString& reason) {
        countCapture();
        setStatus(poorCaptureStatus_.arg(reason));
    });
    connect(&reader_, &Reader::message, this, [this](const QString& text) {
        readerMessage_->setText(text);
        readerMessage_->setVisible(!text.isEmpty());
    });
    connect(&reader_, &Reader::waitingChanged, this,
            [this](bool waiting) { setProperty("readerWaiting", waiting); });
}

ReaderDialog::~ReaderDialog() {
    // The derived dialog is gone by now: whatever the reader still reports while it
    // closes must not reach onCaptured().
    closing_ = true;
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

void ReaderDialog::setStatus(const QString& text) {
    status_->setText(text);
}

void ReaderDialog::addCloseButton(QDialogButtonBox* buttons) {
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName("close");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ReaderDialog::done(int code) {
    if (!closing_) {
        closing_ = true;
        reader_.stop();
    }
    QDialog::done(code);
}

} // namespace fpui
