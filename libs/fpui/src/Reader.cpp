// GLib headers first: they use "signals" as a name, which Qt defines as a keyword.
#include <fprint.h>

#include "Reader.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace fpui {

namespace {

// How long a stopped reader may take to cancel its capture and close its device.
constexpr int kCloseTimeoutMs = 5000;
// After an error the device is closed and opened again after this pause.
constexpr int kReopenDelayMs = 3000;
// A device that is too hot is asked for its temperature this often while it rests, and
// tried again after the longest rest even if it still reports itself hot.
constexpr int kCoolCheckMs = 2000;
constexpr int kLongestRestMs = 10 * 60 * 1000;
// A captured image is handed on once the next capture waits for a finger, or after this
// long if the device does not say so.
constexpr int kHandOnFallbackMs = 250;

// What the employee should do after a touch the device could not read, in plain words:
// libfprint's own messages ("Minutiae detection failed, please retry") are for developers.
QString retryReason(int code) {
    switch (code) {
    case FP_DEVICE_RETRY_TOO_SHORT:
        return Reader::tr("The touch was too short to be read.");
    case FP_DEVICE_RETRY_CENTER_FINGER:
        return Reader::tr("The finger was not in the middle of the reader.");
    case FP_DEVICE_RETRY_REMOVE_FINGER:
        return Reader::tr("The reader could not read that touch. Lift the finger first.");
    default:
        return Reader::tr("The reader could not read that touch.");
    }
}

} // namespace

// The state shared with libfprint's callbacks. It is reference-counted because a callback
// may still be pending when the Reader object is gone (a device that does not answer).
struct Reader::Session {
    enum class State { Idle, NoDevice, Opening, Capturing, Closing, Resting, Stopped };

    Reader* owner = nullptr;
    int refs = 1;
    State state = State::Idle;
    bool stopping = false; // stop() was called: wind down, report nothing
    bool waiting = false;  // the device waits for a finger
    bool deviceOpen = false;
    bool restAfterClose = false; // closing because of an error: open again later
    bool tooHot = false;
    int restedMs = 0; // how long a hot device has rested so far
    FpContext* context = nullptr;
    FpDevice* device = nullptr;
    GCancellable* cancellable = nullptr;
    gulong deviceAddedHandler = 0;
    gulong fingerStatusHandler = 0;
    QTimer* retryTimer = nullptr;
    QTimer* glibPump = nullptr;
    // The last captured image, until it is handed on.
    QTimer* handOnTimer = nullptr;
    QImage pendingImage;
    int pendingPpi = 500;
    QString problem; // the last message in a few words for a log; empty while all is well

    void ref() { ++refs; }
    void unref() {
        if (--refs == 0) {
            delete this;
        }
    }
    ~Session() {
        if (device && fingerStatusHandler) {
            g_signal_handler_disconnect(device, fingerStatusHandler);
        }
        if (context && deviceAddedHandler) {
            g_signal_handler_disconnect(context, deviceAddedHandler);
        }
        g_clear_object(&cancellable);
        g_clear_object(&device);
        g_clear_object(&context);
        delete retryTimer;
        delete glibPump;
        delete handOnTimer;
    }

    void report(const QString& text, const QString& inLog = QString()) {
        problem = inLog;
        if (owner && !stopping) {
            emit owner->message(text);
        }
    }
    void setWaiting(bool value) {
        if (waiting == value) {
            return;
        }
        waiting = value;
        if (owner && !stopping) {
            emit owner->waitingChanged(value);
        }
        if (waiting && !pendingImage.isNull()) {
            handOnTimer->start(0);
        }
    }
    void keepForHandOn(const QImage& image, int ppi);
    void handOn();

    void findDevice();
    void open();
    void capture();
    void close();
    void scheduleRetry(int delayMs);
    void handleError(GError* error);

    static void onDeviceAdded(FpContext* context, FpDevice* device, gpointer data);
    static void onFingerStatus(GObject* device, GParamSpec*, gpointer data);
    static void onOpened(GObject* source, GAsyncResult* result, gpointer data);
    static void onCaptured(GObject* source, GAsyncResult* result, gpointer data);
    static void onClosed(GObject* source, GAsyncResult* result, gpointer data);
};

// Handling a capture (extraction, the caller's comparisons) blocks the event loop, and
// with it libfprint. Started before the next capture is ready, it would leave the device
// unable to take a finger put on it in the meantime: libfprint drops an image that arrives
// while no capture waits. So the image is handed on once the device waits again; a finger
// arriving during the handling then waits in the device until the loop runs.
void Reader::Session::keepForHandOn(const QImage& image, int ppi) {
    if (!pendingImage.isNull()) {
        handOn();
    }
    if (!handOnTimer) {
        handOnTimer = new QTimer;
        handOnTimer->setSingleShot(true);
        QObject::connect(handOnTimer, &QTimer::timeout, [this] { handOn(); });
    }
    pendingImage = image;
    pendingPpi = ppi;
    handOnTimer->start(waiting ? 0 : kHandOnFallbackMs);
}

void Reader::Session::handOn() {
    if (handOnTimer) {
        handOnTimer->stop();
    }
    const QImage image = std::exchange(pendingImage, QImage());
    if (!image.isNull() && owner && !stopping) {
        emit owner->captured(image, pendingPpi);
    }
}

void Reader::Session::findDevice() {
    if (!context) {
        // A context of our own per reader: libfprint looks at the environment (the
        // virtual reader's socket) and the USB bus when the context is made.
        context = fp_context_new();
        deviceAddedHandler =
            g_signal_connect(context, "device-added", G_CALLBACK(&Session::onDeviceAdded), this);
    }
    // Enumerating runs the main context: anything, the dialog being closed included, may
    // happen in the middle of this call.
    GPtrArray* devices = fp_context_get_devices(context);
    if (stopping) {
        state = State::Stopped;
        return;
    }
    FpDevice* chosen = nullptr;
    QStringList unsupported;
    for (guint i = 0; devices && i < devices->len; ++i) {
        auto* candidate = FP_DEVICE(g_ptr_array_index(devices, i));
        if (fp_device_has_feature(candidate, FP_DEVICE_FEATURE_CAPTURE)) {
            chosen = candidate;
            break;
        }
        unsupported << QString::fromUtf8(fp_device_get_name(candidate));
    }
    if (!chosen) {
        state = State::NoDevice;
        if (!unsupported.isEmpty()) {
            // Match-on-chip readers keep the prints inside and never hand out an image.
            report(tr("The fingerprint reader \"%1\" is not supported: it cannot deliver "
                      "fingerprint images.")
                       .arg(unsupported.front()),
                   QStringLiteral("no fingerprint reader that delivers images (seen: \"%1\")")
                       .arg(unsupported.join(QStringLiteral("\", \""))));
        } else {
            report(tr("No fingerprint reader found. Plug one in: it is used at once."),
                   QStringLiteral("no fingerprint reader found"));
        }
        return;
    }
    device = FP_DEVICE(g_object_ref(chosen));
    fingerStatusHandler = g_signal_connect(device, "notify::finger-status",
                                           G_CALLBACK(&Session::onFingerStatus), this);
    open();
}

void Reader::Session::open() {
    state = State::Opening;
    report(tr("Opening the fingerprint reader..."),
           QStringLiteral("the fingerprint reader was still opening"));
    g_clear_object(&cancellable);
    cancellable = g_cancellable_new();
    ref();
    fp_device_open(device, cancellable, &Session::onOpened, this);
}

void Reader::Session::capture() {
    state = State::Capturing;
    ref();
    fp_device_capture(device, TRUE, cancellable, &Session::onCaptured, this);
}

void Reader::Session::close() {
    setWaiting(false);
    if (!deviceOpen) {
        if (stopping) {
            state = State::Stopped;
        } else if (restAfterClose) {
            restAfterClose = false;
            scheduleRetry(tooHot ? kCoolCheckMs : kReopenDelayMs);
        } else {
            state = State::Idle;
        }
        return;
    }
    state = State::Closing;
    ref();
    // Not cancellable: a close is short and must finish for the device to be usable again.
    fp_device_close(device, nullptr, &Session::onClosed, this);
}

void Reader::Session::scheduleRetry(int delayMs) {
    state = State::Resting;
    if (!retryTimer) {
        retryTimer = new QTimer;
        retryTimer->setSingleShot(true);
        QObject::connect(retryTimer, &QTimer::timeout, [this] {
            if (stopping) {
                return;
            }
            // A hot device rests until it has cooled down; libfprint tracks that.
            if (tooHot && device && fp_device_get_temperature(device) == FP_TEMPERATURE_HOT &&
                restedMs < kLongestRestMs) {
                restedMs += kCoolCheckMs;
                retryTimer->start(kCoolCheckMs);
                return;
            }
            tooHot = false;
            restedMs = 0;
            if (device) {
                open();
            } else {
                findDevice();
            }
        });
    }
    retryTimer->start(delayMs);
}

void Reader::Session::handleError(GError* error) {
    if (error->domain == FP_DEVICE_ERROR && error->code == FP_DEVICE_ERROR_TOO_HOT) {
        tooHot = true;
        report(tr("The fingerprint reader is too hot and rests for a moment. Please wait."),
               QStringLiteral("the fingerprint reader was too hot and resting"));
    } else if (error->domain == FP_DEVICE_ERROR && error->code == FP_DEVICE_ERROR_REMOVED) {
        setWaiting(false);
        deviceOpen = false;
        if (fingerStatusHandler) {
            g_signal_handler_disconnect(device, fingerStatusHandler);
            fingerStatusHandler = 0;
        }
        g_clear_object(&device);
        state = State::NoDevice;
        report(tr("The fingerprint reader was removed. Plug one in: it is used at once."),
               QStringLiteral("the fingerprint reader was removed"));
        return;
    } else {
        const QString message = QString::fromUtf8(error->message);
        report(tr("The fingerprint reader reported an error: %1").arg(message),
               QStringLiteral("the fingerprint reader reported an error: %1").arg(message));
    }
    restAfterClose = true;
    close();
}

void Reader::Session::onDeviceAdded(FpContext*, FpDevice*, gpointer data) {
    auto* self = static_cast<Session*>(data);
    if (self->state == State::NoDevice && !self->stopping) {
        self->findDevice();
    }
}

void Reader::Session::onFingerStatus(GObject* device, GParamSpec*, gpointer data) {
    auto* self = static_cast<Session*>(data);
    const FpFingerStatusFlags status = fp_device_get_finger_status(FP_DEVICE(device));
    self->setWaiting(self->state == State::Capturing && (status & FP_FINGER_STATUS_NEEDED) &&
                     !(status & FP_FINGER_STATUS_PRESENT));
}

void Reader::Session::onOpened(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Session*>(data);
    GError* error = nullptr;
    const bool opened = fp_device_open_finish(FP_DEVICE(source), result, &error);
    // An open cancelled at the last moment may still leave the device open.
    self->deviceOpen = fp_device_is_open(FP_DEVICE(source));
    if (self->stopping) {
        g_clear_error(&error);
        self->close();
    } else if (!opened) {
        self->handleError(error);
        g_error_free(error);
    } else {
        self->report(QString());
        self->capture();
    }
    self->unref();
}

void Reader::Session::onCaptured(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Session*>(data);
    GError* error = nullptr;
    FpImage* image = fp_device_capture_finish(FP_DEVICE(source), result, &error);
    self->setWaiting(false);
    if (self->stopping) {
        g_clear_object(&image);
        g_clear_error(&error);
        self->close();
        self->unref();
        return;
    }
    if (image) {
        gsize size = 0;
        const guchar* pixels = fp_image_get_data(image, &size);
        const int width = static_cast<int>(fp_image_get_width(image));
        const int height = static_cast<int>(fp_image_get_height(image));
        // libfprint leaves the resolution at 0 when the driver does not know it (the
        // virtual reader); 500 ppi is the resolution of nearly every image reader.
        const double ppmm = fp_image_get_ppmm(image);
        const int ppi =
            ppmm > 0 ? std::clamp(static_cast<int>(std::lround(ppmm * 25.4)), 250, 1000) : 500;
        QImage copy;
        if (pixels && width > 0 && height > 0 &&
            size >= static_cast<gsize>(width) * static_cast<gsize>(height)) {
            copy = QImage(pixels, width, height, width, QImage::Format_Grayscale8).copy();
        }
        g_object_unref(image);
        // Next capture first: the handler may take a while, or stop the reader.
        self->capture();
        if (copy.isNull()) {
            if (self->owner) {
                emit self->owner->poorCapture(tr("The reader delivered an empty image."));
            }
        } else {
            self->keepForHandOn(copy, ppi);
        }
    } else if (error->domain == FP_DEVICE_RETRY) {
        const QString reason = retryReason(error->code);
        g_error_free(error);
        self->capture();
        if (self->owner) {
            emit self->owner->poorCapture(reason);
        }
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        self->close();
    } else {
        self->handleError(error);
        g_error_free(error);
    }
    self->unref();
}

void Reader::Session::onClosed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Session*>(data);
    GError* error = nullptr;
    fp_device_close_finish(FP_DEVICE(source), result, &error);
    g_clear_error(&error);
    self->deviceOpen = false;
    if (self->stopping) {
        self->state = State::Stopped;
    } else if (self->restAfterClose) {
        self->restAfterClose = false;
        self->scheduleRetry(self->tooHot ? kCoolCheckMs : kReopenDelayMs);
    } else {
        self->state = State::Idle;
    }
    self->unref();
}

Reader::Reader(QObject* parent) : QObject(parent), session_(new Session) {
    session_->owner = this;
    // libfprint completes its work in the GLib main context. Qt's usual dispatcher on
    // Linux runs it; with any other dispatcher (QT_NO_GLIB) it is run from a timer.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        session_->glibPump = new QTimer;
        QObject::connect(session_->glibPump, &QTimer::timeout, [] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        });
        session_->glibPump->start(10);
    }
}

Reader::~Reader() {
    stop();
    session_->owner = nullptr;
    session_->unref();
}

void Reader::start() {
    if (session_->state != Session::State::Idle || session_->stopping) {
        return;
    }
    session_->findDevice();
}

void Reader::stop() {
    Session* s = session_;
    if (s->stopping) {
        return;
    }
    s->stopping = true;
    s->setWaiting(false);
    if (s->retryTimer) {
        s->retryTimer->stop();
    }
    if (s->cancellable) {
        g_cancellable_cancel(s->cancellable);
    }
    switch (s->state) {
    case Session::State::Opening:
    case Session::State::Capturing:
    case Session::State::Closing:
        break; // the pending callback goes on to close the device
    default:
        s->state = Session::State::Stopped;
        break;
    }
    // Wait here so that the device is free again when the dialog has gone: the next
    // dialog opens it at once.
    s->ref();
    if (s->state != Session::State::Stopped) {
        QEventLoop loop;
        QTimer poll;
        const QDeadlineTimer deadline(kCloseTimeoutMs);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (s->state == Session::State::Stopped || deadline.hasExpired()) {
                loop.quit();
            }
        });
        poll.start(10);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    s->unref();
}

bool Reader::waitingForFinger() const {
    return session_->waiting;
}

QString Reader::problem() const {
    return session_->problem;
}

bool Reader::deviceMissing() const {
    return session_->state == Session::State::NoDevice;
}

} // namespace fpui
