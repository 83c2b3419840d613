// Drives the real fingerprint dialogs the way a person would: waits for the dialog and
// its reader, puts fingers (images) on libfprint's virtual reader from another thread,
// reads the texts the dialog shows and clicks its buttons.
#pragma once

#include <fpfeed/FeedClient.h>
#include <fpsynth/fpsynth.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace fpuitest {

// Generous bound for anything that waits on the reader: a slow sanitizer build under
// load, never a measurement.
constexpr int kPatienceMs = 30000;

// A reader socket of its own for every test, so tests can run in parallel.
std::string useFreshSocket();

// Synthetic fingers: a finger is a seed, its impressions differ like real captures.
QImage fingerImage(std::uint64_t finger, int impression);
QImage blankImage();
// A capture that libfprint's own check takes (it finds minutiae in it) but that holds too
// few minutiae for a feature set: a small patch of a finger. Null if none was found.
QImage smallPatchImage();

// Sends images and control messages to the virtual reader from a thread of its own;
// each send is one connection, which the reader takes over from the previous one.
class Finger {
public:
    explicit Finger(std::string socket) : socket_(std::move(socket)) {}
    ~Finger();
    void put(const QImage& image);
    void reportError(int libfprintErrorCode);
    // Waits for every send so far and reports a failed one.
    void finish();

private:
    std::string socket_;
    std::vector<std::future<std::string>> sends_;
};

// The open modal dialog with this object name, waiting for it to appear.
QDialog* waitForDialog(const char* objectName);
// Waits until the dialog's reader waits for a finger.
bool waitForReader(QDialog* dialog);
// Puts `image` on the reader once it waits and returns when the dialog has dealt with
// the capture (or has closed).
bool putAndWait(QDialog* dialog, Finger& finger, const QImage& image);
QString labelText(QDialog* dialog, const char* objectName);
QPushButton* button(QDialog* dialog, const char* objectName);
// Waits until `condition` holds while the dialog's event loop runs.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kPatienceMs);

// Runs `script` inside the modal loop of the dialog that `open` opens, and makes sure
// the dialog is closed afterwards even when the script gave up half-way.
void runWithDialog(const std::function<void()>& open, const std::function<void()>& script);

} // namespace fpuitest
