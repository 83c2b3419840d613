// GLib headers first: they use "signals" as a name, which Qt defines as a keyword.
#include <fprint.h>

#include "DialogDriver.h"

#include <fpcore/fpcore.h>

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace fpuitest {

// Plays the person at the reader for the dialog tests: synthetic captures go over a socket to the
// virtual reader, and the dialog's Qt properties and labels tell when it has dealt with them.
// Sends run on threads of their own, while the waits run the event loop of the calling thread, so
// the dialog keeps working meanwhile. The socket path reaches the reader through an environment
// variable, so it must be set before a dialog looks for readers. A test's script runs inside the
// modal loop of the dialog it drives.
std::string useFreshSocket() {
    static std::atomic<int> counter{0};
    const std::string path = QDir::tempPath().toStdString() + "/fpui-test-" +
                             std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".sock";
    ::unlink(path.c_str());
    ::setenv("FP_VIRTUAL_IMAGE", path.c_str(), 1);
    return path;
}

// Equal arguments give equal seeds and so equal pixels, which tests rely on when they make an
// image again to compute the features they expect. The map keeps each finger after its first use;
// it has no lock, so calls belong on one thread.
QImage fingerImage(std::uint64_t finger, int impression) {
    static std::map<std::uint64_t, fpsynth::Finger> fingers;
    auto it = fingers.find(finger);
    if (it == fingers.end()) {
        it = fingers.emplace(finger, fpsynth::makeFinger(fpsynth::fingerSeed(finger, 1))).first;
    }
    fpsynth::ImpressionParams params;
    params.width = 400;
    params.height = 400;
    // Captures a till sees when the employee puts the finger down with some care.
    params.maxRotationDeg = 10;
    params.maxShiftMm = 1.5;
    params.skin = 0.0;
    params.pressure = 0.6;
    const fpsynth::Image image =
        fpsynth::impression(it->second, fpsynth::impressionSeed(finger, 1, impression), params);
    QImage out(image.width, image.height, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width,
                    image.width, out.scanLine(y));
    }
    return out;
}

QImage blankImage() {
    QImage image(400, 400, QImage::Format_Grayscale8);
    image.fill(255);
    return image;
}

namespace {

std::vector<std::uint8_t> pixelsOf(const QImage& image);

// Runs libfprint's asynchronous detection to its end and returns the number of minutiae, 0 when
// detection fails.
int libfprintMinutiae(const QImage& image) {
    FpImage* fpImage = fp_image_new(image.width(), image.height());
    gsize size = 0;
    auto* data = const_cast<guchar*>(fp_image_get_data(fpImage, &size));
    const std::vector<std::uint8_t> pixels = pixelsOf(image);
    std::copy_n(pixels.begin(), std::min<std::size_t>(size, pixels.size()), data);
    struct Result {
        bool done = false;
        int count = 0;
    } result;
    fp_image_detect_minutiae(
        fpImage, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer user) {
            auto* r = static_cast<Result*>(user);
            if (fp_image_detect_minutiae_finish(FP_IMAGE(source), async, nullptr)) {
                r->count = static_cast<int>(fp_image_get_minutiae(FP_IMAGE(source))->len);
            }
            r->done = true;
        },
        &result);
    // The callback is delivered by the event loop, so a plain blocking wait would never see it.
    waitUntil([&] { return result.done; });
    g_object_unref(fpImage);
    return result.count;
}

} // namespace

// Tries fingers 31 to 39, each with centred windows of 60 to 120 pixels in steps of 10, and
// returns the first patch that fpcore finds unusable but libfprint finds minutiae in.
QImage smallPatchImage() {
    for (std::uint64_t finger = 31; finger < 40; ++finger) {
        const QImage full = fingerImage(finger, 1);
        for (int side = 60; side <= 120; side += 10) {
            QImage patch(full.size(), QImage::Format_Grayscale8);
            patch.fill(255);
            // For side 60 in a 400 pixel image this covers 170 to 229: QRect's bottom() is the
            // last row inside, hence the <= below.
            const QRect window(full.width() / 2 - side / 2, full.height() / 2 - side / 2, side,
                               side);
            for (int y = window.top(); y <= window.bottom(); ++y) {
                std::copy_n(full.constScanLine(y) + window.left(), side,
                            patch.scanLine(y) + window.left());
            }
            const std::vector<std::uint8_t> pixels = pixelsOf(patch);
            const fpcore::Record record =
                fpcore::extract({pixels.data(), patch.width(), patch.height(), 500}, 0);
            if (!fpcore::isUsable(record) && libfprintMinutiae(patch) > 0) {
                return patch;
            }
        }
    }
    return {};
}

namespace {

// Copies row by row because QImage pads its scan lines to multiples of 4 bytes, while the result
// is packed: a 90 pixel row takes 92 bytes in the image and 90 here.
std::vector<std::uint8_t> pixelsOf(const QImage& image) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        std::copy_n(image.constScanLine(y), image.width(),
                    pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width());
    }
    return pixels;
}

} // namespace

// Waits without looking at the results; a failed send is reported only by finish().
Finger::~Finger() {
    for (auto& send : sends_) {
        send.wait();
    }
}

void Finger::put(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The thread gets its own copies of the socket path and image. A failure comes back as text,
    // empty for success, so that finish() can report it on the test's thread.
    sends_.push_back(std::async(std::launch::async, [socket = socket_, gray]() -> std::string {
        try {
            auto connection = fpfeed::Connection::open(socket, std::chrono::seconds(10));
            connection.sendImage(gray.width(), gray.height(), pixelsOf(gray));
            return {};
        } catch (const fpfeed::FeedError& error) {
            return error.what();
        }
    }));
}

void Finger::reportError(int code) {
    sends_.push_back(std::async(std::launch::async, [socket = socket_, code]() -> std::string {
        try {
            auto connection = fpfeed::Connection::open(socket, std::chrono::seconds(10));
            connection.sendError(code);
            return {};
        } catch (const fpfeed::FeedError& error) {
            return error.what();
        }
    }));
}

void Finger::finish() {
    for (auto& send : sends_) {
        const std::string error = send.get();
        EXPECT_EQ(error, "") << "sending to the virtual reader failed";
    }
    // get() leaves a future without a result to wait for, so the used ones must go before the
    // destructor or another finish() reaches them.
    sends_.clear();
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Returns null when no visible modal dialog of that name appears in time.
QDialog* waitForDialog(const char* objectName) {
    QDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String(objectName) && widget->isVisible() &&
                widget->isModal()) {
                found = qobject_cast<QDialog*>(widget);
            }
        }
        return found != nullptr;
    });
    return found;
}

bool waitForReader(QDialog* dialog) {
    return waitUntil([dialog] { return dialog->property("readerWaiting").toBool(); });
}

bool putAndWait(QDialog* dialog, Finger& finger, const QImage& image) {
    if (!waitForReader(dialog)) {
        return false;
    }
    // Counting captures works even when two in a row leave the same status text. A closed dialog
    // also gives true, so callers check visibility themselves.
    const int before = dialog->property("capturesHandled").toInt();
    finger.put(image);
    return waitUntil([&] {
        return !dialog->isVisible() || dialog->property("capturesHandled").toInt() > before;
    });
}

QString labelText(QDialog* dialog, const char* objectName) {
    auto* label = dialog->findChild<QLabel*>(objectName);
    // A missing label yields a text naming it, so a comparison fails readably instead of
    // dereferencing null.
    return label ? label->text() : QStringLiteral("<no label %1>").arg(objectName);
}

QPushButton* button(QDialog* dialog, const char* objectName) {
    return dialog->findChild<QPushButton*>(objectName);
}

// open() blocks in the dialog's modal loop, so the script is started from a timer that fires
// inside that loop.
void runWithDialog(const std::function<void()>& open, const std::function<void()>& script) {
    bool done = false;
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
        // The script starts once a dialog has started its reader: looking for readers runs
        // the event loop, and the script must not run inside that.
        bool ready = false;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            ready = ready || (widget->isVisible() && widget->property("readerStarted").toBool());
        }
        if (!ready) {
            // The timer is single-shot, so it is armed again until some visible window reports its
            // reader started.
            start.start(20);
            return;
        }
        script();
        // Also reached when a failed ASSERT leaves the script early, since that only returns from
        // the script.
        done = true;
        // Whatever the script left open is closed, as the user would.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                dialog->reject();
            }
        }
    });
    start.start(0);
    open();
    start.stop(); // a dialog that never opened must not leave the script for the next test
    EXPECT_TRUE(done) << "the dialog returned before the test had finished with it";
}

} // namespace fpuitest
