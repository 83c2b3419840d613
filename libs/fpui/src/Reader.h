// One fingerprint reader reached through libfprint: the first device that can hand out
// images. Captures run continuously while the reader is started; each ends in exactly
// one of captured(), poorCapture() or a message, and the next capture starts at once so
// that a finger put on the reader while the last one is being handled is not lost.
//
// Everything runs in the thread of the Qt event loop: libfprint's asynchronous calls
// complete through the GLib main context, which Qt's event dispatcher runs on Linux.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

namespace fpui {

class Reader : public QObject {
    Q_OBJECT
public:
    explicit Reader(QObject* parent = nullptr);
    ~Reader() override;

    // Looks for a reader, opens it and starts capturing. Problems are reported through
    // message(); the reader keeps trying (a reader plugged in later, a reader that was
    // too hot) until stop().
    void start();

    // Cancels the capture and closes the device. Returns once the device is closed (or
    // after a few seconds if the device does not answer); no signal is emitted after it.
    void stop();

    // The device waits for a finger.
    bool waitingForFinger() const;

    // What stands in the way of capturing right now, in a few words for a log ("no
    // fingerprint reader found"); empty while the reader works.
    QString problem() const;
    // No usable device is there: none at all, none that delivers images, or it was removed.
    bool deviceMissing() const;

signals:
    // The device waits for a finger (true) or handles one (false).
    void waitingChanged(bool waiting);
    // An image was captured: 8-bit grayscale and its resolution.
    void captured(const QImage& image, int ppi);
    // The device could not use the finger (too short, not centred, no minutiae...).
    void poorCapture(const QString& reason);
    // Something the user should know about the reader: none found, not supported, an
    // error, a pause while it cools down. An empty text clears the last message.
    void message(const QString& text);

private:
    struct Session;
    Session* session_ = nullptr;
};

} // namespace fpui
