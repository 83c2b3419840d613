// The verification and enrollment dialogs through their C interface, with captures
// coming through libfprint's virtual reader exactly as from a real one.
#include "DialogDriver.h"

#include "DPFpUI.h"

#include <fpcore/fpcore.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace fpuitest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a callback was handed, and what it answers next (the last answer repeats).
struct Recorder {
    struct Call {
        HWND window;
        int action;
        int finger;
        bool hadBlob;
        Bytes bytes;
    };
    std::vector<Call> calls;
    std::deque<HRESULT> answers{FP_S_OK};
    void* expectedUser = nullptr;
    bool userMatched = true;

    HRESULT record(HWND window, int action, int finger, const FingerprintBlob* blob, void* user) {
        userMatched = userMatched && user == this;
        Call call{window, action, finger, blob != nullptr, {}};
        if (blob && blob->pbData) {
            call.bytes.assign(blob->pbData, blob->pbData + blob->cbData);
        }
        calls.push_back(std::move(call));
        const HRESULT answer = answers.front();
        if (answers.size() > 1) {
            answers.pop_front();
        }
        return answer;
    }
};

HRESULT verifyCallback(HWND window, FingerprintBlob* features, void* user) {
    return static_cast<Recorder*>(user)->record(window, -1, 0, features, user);
}

HRESULT enrollCallback(HWND window, int32_t action, int32_t finger, FingerprintBlob* templ,
                       void* user) {
    return static_cast<Recorder*>(user)->record(window, action, finger, templ, user);
}

const wchar_t kTitle[] = L"Verification of Fingerprint";
const wchar_t kPrompt[] = L"Press finger on reader";

HRESULT openVerify(Recorder& recorder, QImage* picture = nullptr) {
    return DPVerifyUI(nullptr, &verifyCallback, kTitle, kPrompt, reinterpret_cast<HBITMAP>(picture),
                      &recorder);
}

// Runs `script` on the dialog called `name` that `open` opens.
void runDialog(const char* name, const std::function<void()>& open,
               const std::function<void(QDialog*)>& script) {
    runWithDialog(open, [&] {
        QDialog* dialog = waitForDialog(name);
        ASSERT_NE(dialog, nullptr);
        script(dialog);
    });
}

// Opens the verification dialog, runs `script` on it and returns what DPVerifyUI returned.
HRESULT runVerify(Recorder& recorder, const std::function<void(QDialog*)>& script,
                  QImage* picture = nullptr) {
    HRESULT result = -1;
    runDialog(
        "fpuiVerifyDialog", [&] { result = openVerify(recorder, picture); }, script);
    return result;
}

// Puts `image` on the reader once it waits and expects the dialog to close over it.
void putAndExpectClose(QDialog* dialog, Finger& finger, const QImage& image) {
    ASSERT_TRUE(waitForReader(dialog));
    finger.put(image);
    EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
}

// The feature set the dialog should hand over for an image: the engine's own reading of
// the very pixels that went through the reader.
Bytes expectedFeatures(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < gray.height(); ++y) {
        pixels.insert(pixels.end(), gray.constScanLine(y), gray.constScanLine(y) + gray.width());
    }
    return fpcore::writeRecord(
        fpcore::extract({pixels.data(), gray.width(), gray.height(), 500}, 0));
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { socket = useFreshSocket(); }
    void TearDown() override {
        ::unsetenv("TAVOLUND_VERIFY_TIMEOUT");
        ::unsetenv("TAVOLUND_VERIFY_TRIES");
    }
    std::string socket;
};

bool visibleLabel(QDialog* dialog, const char* objectName) {
    auto* label = dialog->findChild<QLabel*>(objectName);
    return label && label->isVisible();
}

// ---- verification ----------------------------------------------------------------

TEST_F(Dialogs, VerifyShowsTextsAndOffersAnotherCaptureAfterRetry) {
    Recorder recorder;
    recorder.answers = {FP_E_RETRY, FP_S_OK};
    Finger finger(socket);
    const QImage first = fingerImage(11, 1), second = fingerImage(11, 2);
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const HRESULT result = runVerify(
        recorder,
        [&](QDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QString::fromWCharArray(kTitle));
            EXPECT_EQ(labelText(dialog, "prompt"), QString::fromWCharArray(kPrompt));
            // The prompt asks for the finger; nothing below it says so again.
            EXPECT_EQ(labelText(dialog, "status"), "");
            auto* pictureLabel = dialog->findChild<QLabel*>("picture");
            ASSERT_NE(pictureLabel, nullptr);
            EXPECT_FALSE(pictureLabel->pixmap().isNull());

            ASSERT_TRUE(putAndWait(dialog, finger, first));
            ASSERT_EQ(recorder.calls.size(), 1u);
            EXPECT_TRUE(dialog->isVisible()) << "a retry must keep the dialog open";
            EXPECT_TRUE(labelText(dialog, "status").contains("again"));
            putAndExpectClose(dialog, finger, second);
        },
        &picture);
    finger.finish();
    EXPECT_EQ(result, FP_S_OK);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_TRUE(recorder.userMatched);
    EXPECT_NE(recorder.calls[0].window, nullptr);
    EXPECT_EQ(recorder.calls[0].bytes, expectedFeatures(first));
    EXPECT_EQ(recorder.calls[1].bytes, expectedFeatures(second));
    const fpcore::Record features = fpcore::readRecord(recorder.calls[1].bytes);
    EXPECT_EQ(features.views.size(), 1u);
    EXPECT_TRUE(fpcore::isUsable(features));
}

TEST_F(Dialogs, VerifyClosesOnAnyAnswerButRetry) {
    const HRESULT answers[] = {FP_S_OK, FP_E_ABORT, FP_E_FAIL, 1};
    for (const HRESULT answer : answers) {
        SCOPED_TRACE(testing::Message() << "callback answers 0x" << std::hex << answer);
        socket = useFreshSocket();
        Recorder recorder;
        recorder.answers = {answer};
        Finger finger(socket);
        const HRESULT result = runVerify(recorder, [&](QDialog* dialog) {
            putAndExpectClose(dialog, finger, fingerImage(12, 1));
        });
        finger.finish();
        EXPECT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(result, answer);
    }
}

TEST_F(Dialogs, VerifyRefusesPoorCapturesWithoutCallingBack) {
    Recorder recorder;
    Finger finger(socket);
    const HRESULT result = runVerify(recorder, [&](QDialog* dialog) {
        const QString before = labelText(dialog, "status");
        ASSERT_TRUE(putAndWait(dialog, finger, blankImage()));
        EXPECT_NE(labelText(dialog, "status"), before);
        // Plain words, not libfprint's "Minutiae detection failed, please retry".
        EXPECT_TRUE(labelText(dialog, "status").startsWith("The reader could not read that touch."))
            << labelText(dialog, "status").toStdString();
        // The device keeps no image of a touch it refused: the dialog says so where the
        // picture of the touch would be.
        EXPECT_EQ(labelText(dialog, "capture"), "No picture of that touch");
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_TRUE(dialog->isVisible());
        // The next good capture goes through.
        putAndExpectClose(dialog, finger, fingerImage(13, 1));
    });
    finger.finish();
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(result, FP_S_OK);
}

// A capture with too few features is refused with the dialog's own reason.
TEST_F(Dialogs, VerifyRefusesCapturesWithTooFewFeatures) {
    const QImage patch = smallPatchImage();
    ASSERT_FALSE(patch.isNull()) << "no small patch that only libfprint accepts";
    Recorder recorder;
    Finger finger(socket);
    runVerify(recorder, [&](QDialog* dialog) {
        ASSERT_TRUE(putAndWait(dialog, finger, patch));
        EXPECT_EQ(labelText(dialog, "status"), "Too few features, try again");
        EXPECT_TRUE(dialog->isVisible());
        // The image that was not good enough is on show.
        auto* capture = dialog->findChild<QLabel*>("capture");
        ASSERT_NE(capture, nullptr);
        EXPECT_FALSE(capture->pixmap().isNull());
    });
    finger.finish();
    EXPECT_TRUE(recorder.calls.empty());
}

// Closing by the user, and reject() as the system does on SIGTERM, end the dialog with no
// callback, and leave the reader free for the next dialog.
TEST_F(Dialogs, VerifyClosedByUserOrSignalReturnsAndFreesTheReader) {
    enum class How { CloseButton, Reject, WindowClose };
    for (const How how : {How::CloseButton, How::Reject, How::WindowClose}) {
        SCOPED_TRACE(static_cast<int>(how));
        Recorder recorder;
        const HRESULT result = runVerify(recorder, [&](QDialog* dialog) {
            ASSERT_TRUE(waitForReader(dialog));
            switch (how) {
            case How::CloseButton:
                QTest::mouseClick(button(dialog, "close"), Qt::LeftButton);
                break;
            case How::Reject:
                dialog->reject();
                break;
            case How::WindowClose:
                dialog->close();
                break;
            }
            EXPECT_FALSE(dialog->isVisible());
        });
        EXPECT_EQ(result, FP_E_ABORT);
        EXPECT_TRUE(recorder.calls.empty());
    }
    // The same reader again, right away: it was closed properly.
    Recorder recorder;
    Finger finger(socket);
    runVerify(recorder,
              [&](QDialog* dialog) { putAndExpectClose(dialog, finger, fingerImage(14, 1)); });
    finger.finish();
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(Dialogs, NoReaderIsAMessageNotAHang) {
    ::unsetenv("FP_VIRTUAL_IMAGE");
    Recorder recorder;
    const HRESULT result = runVerify(recorder, [&](QDialog* dialog) {
        auto* message = dialog->findChild<QLabel*>("readerMessage");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(waitUntil([&] {
            return message->isVisible() && message->text().contains("No fingerprint reader");
        }));
        QTest::mouseClick(button(dialog, "close"), Qt::LeftButton);
    });
    EXPECT_EQ(result, FP_E_ABORT);
    EXPECT_TRUE(recorder.calls.empty());
}

// A match: the dialog shows the recognised state, and the call returns with it at once.
// Where nobody could see it (the offscreen platform the tests run on) the dialog closes at
// once too; on a screen it stays a moment longer, after the call has returned.
TEST_F(Dialogs, VerifyShowsTheRecognisedStateAndReturnsAtOnce) {
    Recorder recorder;
    Finger finger(socket);
    bool seen = false;
    const HRESULT result = runVerify(recorder, [&](QDialog* dialog) {
        // Without the caller's picture a drawing stands in its place, not an empty frame.
        auto* picture = dialog->findChild<QLabel*>("picture");
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->isVisible());
        EXPECT_FALSE(picture->pixmap().isNull());

        ASSERT_TRUE(waitForReader(dialog));
        finger.put(fingerImage(16, 1));
        ASSERT_TRUE(waitUntil([&] { return dialog->property("recognised").toBool(); }));
        seen = true;
        EXPECT_EQ(labelText(dialog, "status"), "Recognised");
        EXPECT_FALSE(dialog->findChild<QLabel*>("tick")->isHidden());
        // The request to touch gives way to the outcome.
        EXPECT_TRUE(dialog->findChild<QLabel*>("prompt")->isHidden());
        EXPECT_FALSE(dialog->isVisible()) << "nobody sees the outcome here: no wait for it";
    });
    finger.finish();
    EXPECT_TRUE(seen);
    EXPECT_EQ(result, FP_S_OK);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// Every wait ends: after the non-matching touches allowed and after the time without a
// finger the dialog closes as Cancel would; 0 turns either limit off.
TEST_F(Dialogs, VerifyGivesUpAfterItsTriesAndAfterItsTime) {
    struct Case {
        const char* name;
        const char* timeout;
        const char* tries;
        int nonMatches;
        const char* afterFirst; // the status after the first non-match
        bool closesByItself;
    };
    const Case cases[] = {
        {"after the tries", "0", "2", 2, "Not recognised — try again (2 of 2)", true},
        {"after the time", "1", "5", 0, nullptr, true},
        {"neither limit", "0", "0", 3, "Not recognised — try again", false},
        // Values that are not whole numbers of 0 or more leave the defaults (60 s, 5 tries).
        {"bad values", "soon", "-1", 1, "Not recognised — try again (2 of 5)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        socket = useFreshSocket();
        ::setenv("TAVOLUND_VERIFY_TIMEOUT", c.timeout, 1);
        ::setenv("TAVOLUND_VERIFY_TRIES", c.tries, 1);
        Recorder recorder;
        recorder.answers = {FP_E_RETRY};
        Finger finger(socket);
        bool closedByItself = false;
        const HRESULT result = runVerify(recorder, [&](QDialog* dialog) {
            for (int i = 0; i < c.nonMatches; ++i) {
                ASSERT_TRUE(putAndWait(dialog, finger, fingerImage(17, i + 1)));
                if (i == 0) {
                    EXPECT_EQ(labelText(dialog, "status"), QString::fromUtf8(c.afterFirst));
                }
            }
            if (c.nonMatches == 0) {
                // The last seconds are counted down where the employee sees them.
                EXPECT_TRUE(waitUntil([&] { return visibleLabel(dialog, "countdown"); }));
                EXPECT_TRUE(labelText(dialog, "countdown").startsWith("Closing in"));
            }
            if (c.closesByItself) {
                closedByItself = waitUntil([&] { return !dialog->isVisible(); });
            } else {
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_FALSE(visibleLabel(dialog, "countdown"));
            }
        });
        finger.finish();
        EXPECT_EQ(closedByItself, c.closesByItself);
        EXPECT_EQ(result, FP_E_ABORT);
        EXPECT_EQ(recorder.calls.size(), static_cast<std::size_t>(c.nonMatches));
    }
}

// Why the dialog ended, in a few words for the caller's log: one reason for each way a
// wait ends, none after a match.
TEST_F(Dialogs, VerifySaysWhyItEnded) {
    struct Case {
        const char* name;
        const char* timeout;
        const char* tries;
        std::deque<HRESULT> answers;
        int touches;
        std::function<void(QDialog*)> then;
        const char* reason;
        bool reader = true;
    };
    const auto closeButton = [](QDialog* dialog) {
        QTest::mouseClick(button(dialog, "close"), Qt::LeftButton);
    };
    const auto escape = [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
    const auto fromOutside = [](QDialog* dialog) { dialog->reject(); };
    const auto waitForEnd = [](QDialog* dialog) {
        EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    };
    const Case cases[] = {
        {"match", "0", "5", {FP_S_OK}, 1, waitForEnd, ""},
        {"tries", "0", "2", {FP_E_RETRY}, 2, waitForEnd, "2 touches in a row not recognised"},
        {"time", "1", "5", {FP_E_RETRY}, 0, waitForEnd, "no finger on the reader within 1 s"},
        {"no reader", "1", "5", {FP_E_RETRY}, 0, waitForEnd, "no fingerprint reader found", false},
        {"Close", "0", "5", {FP_E_RETRY}, 0, closeButton, "cancelled by the operator"},
        {"Escape", "0", "5", {FP_E_RETRY}, 0, escape, "cancelled by the operator"},
        {"from outside", "0", "5", {FP_E_RETRY}, 0, fromOutside, "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        socket = useFreshSocket();
        if (!c.reader) {
            ::unsetenv("FP_VIRTUAL_IMAGE");
        }
        ::setenv("TAVOLUND_VERIFY_TIMEOUT", c.timeout, 1);
        ::setenv("TAVOLUND_VERIFY_TRIES", c.tries, 1);
        Recorder recorder;
        recorder.answers = c.answers;
        Finger finger(socket);
        runVerify(recorder, [&](QDialog* dialog) {
            for (int i = 0; i < c.touches; ++i) {
                ASSERT_TRUE(putAndWait(dialog, finger, fingerImage(18, i + 1)));
            }
            if (c.reader) {
                ASSERT_TRUE(!dialog->isVisible() || waitForReader(dialog));
            }
            c.then(dialog);
        });
        finger.finish();
        EXPECT_STREQ(DPLastEndReason(), c.reason);
    }
}

// Without a reader the dialog says so once, in place of the request to touch it, and
// still closes after its time.
TEST_F(Dialogs, NoReaderIsSaidInOnePlaceAndTheTimeLimitApplies) {
    ::unsetenv("FP_VIRTUAL_IMAGE");
    ::setenv("TAVOLUND_VERIFY_TIMEOUT", "2", 1);
    Recorder recorder;
    bool closedByItself = false;
    const HRESULT result = runVerify(recorder, [&](QDialog* dialog) {
        ASSERT_TRUE(waitUntil([&] {
            return visibleLabel(dialog, "readerMessage") &&
                   labelText(dialog, "readerMessage").contains("No fingerprint reader");
        }));
        EXPECT_FALSE(visibleLabel(dialog, "prompt"));
        EXPECT_FALSE(visibleLabel(dialog, "status"));
        closedByItself = waitUntil([&] { return !dialog->isVisible(); });
    });
    EXPECT_TRUE(closedByItself);
    EXPECT_EQ(result, FP_E_ABORT);
}

// The dialogs open centred on their owner when it is on show, else on the screen (a POS
// command opens them before the main window has been shown), sized for a touch screen.
TEST_F(Dialogs, DialogsAreCentredOnAVisibleOwnerElseOnTheScreenAndSizedForTouch) {
    enum class Owner { None, Hidden, Visible };
    for (const Owner kind : {Owner::None, Owner::Hidden, Owner::Visible}) {
        SCOPED_TRACE(static_cast<int>(kind));
        QWidget owner;
        // Off the screen's centre, and far enough from its edges for the dialog to fit.
        owner.setGeometry(300, 250, 300, 200);
        if (kind == Owner::Visible) {
            owner.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        }
        Recorder recorder;
        QPoint centre, expected;
        int closeHeight = 0;
        double pointSize = 0;
        runDialog(
            "fpuiVerifyDialog",
            [&] {
                DPVerifyUI(kind == Owner::None ? nullptr : reinterpret_cast<HWND>(&owner),
                           &verifyCallback, kTitle, kPrompt, nullptr, &recorder);
            },
            [&](QDialog* dialog) {
                const QRect screen = dialog->screen()->availableGeometry();
                centre = dialog->frameGeometry().center();
                expected =
                    kind == Owner::Visible ? owner.frameGeometry().center() : screen.center();
                // Near the screen's edge the dialog is kept wholly on the screen.
                const QSize size = dialog->frameGeometry().size();
                expected.setX(std::clamp(expected.x(), screen.left() + size.width() / 2,
                                         screen.right() - size.width() / 2));
                expected.setY(std::clamp(expected.y(), screen.top() + size.height() / 2,
                                         screen.bottom() - size.height() / 2));
                closeHeight = button(dialog, "close")->height();
                pointSize = dialog->findChild<QLabel*>("status")->font().pointSizeF();
                dialog->reject();
            });
        EXPECT_LE((centre - expected).manhattanLength(), 4)
            << "centre " << centre.x() << "," << centre.y() << " expected " << expected.x() << ","
            << expected.y();
        EXPECT_GE(closeHeight, 48);
        EXPECT_GE(pointSize, 12.0);
    }
}

// Opened for a POS, which shows no window of ours, the dialog stays above the POS's
// full-screen window and takes the focus back after a tap on it; over the operator's own
// window it behaves as any dialog.
TEST_F(Dialogs, APosCommandsDialogStaysInFront) {
    for (bool ownerOnShow : {false, true}) {
        SCOPED_TRACE(ownerOnShow ? "owner on show" : "POS command");
        QWidget owner;
        if (ownerOnShow) {
            owner.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        }
        Recorder recorder;
        runDialog(
            "fpuiVerifyDialog",
            [&] {
                DPVerifyUI(ownerOnShow ? reinterpret_cast<HWND>(&owner) : nullptr, &verifyCallback,
                           kTitle, kPrompt, nullptr, &recorder);
            },
            [&](QDialog* dialog) {
                EXPECT_EQ(bool(dialog->windowFlags() & Qt::WindowStaysOnTopHint), !ownerOnShow);
                if (ownerOnShow) {
                    return;
                }
                ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
                QWidget pos;
                pos.setWindowModality(Qt::ApplicationModal); // not blocked by the dialog
                pos.showFullScreen();
                pos.activateWindow();
                ASSERT_TRUE(waitUntil([&] { return pos.isActiveWindow(); }));
                EXPECT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }));
            });
    }
}

// A reader that overheats (libfprint stops it after minutes of use) is reported, rests
// and is used again.
TEST_F(Dialogs, ReaderErrorsAreShownAndTheReaderComesBack) {
    struct Case {
        int code;
        const char* shown;
    };
    const Case cases[] = {{0x101, "too hot"}, {5, "error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        socket = useFreshSocket();
        Recorder recorder;
        Finger finger(socket);
        runVerify(recorder, [&](QDialog* dialog) {
            ASSERT_TRUE(waitForReader(dialog));
            finger.reportError(c.code);
            auto* message = dialog->findChild<QLabel*>("readerMessage");
            ASSERT_TRUE(waitUntil(
                [&] { return message->isVisible() && message->text().contains(c.shown); }));
            ASSERT_TRUE(waitForReader(dialog));
            EXPECT_FALSE(message->isVisible());
            putAndExpectClose(dialog, finger, fingerImage(15, 1));
        });
        finger.finish();
        EXPECT_EQ(recorder.calls.size(), 1u);
    }
}

// ---- fpfeed, the program ----------------------------------------------------------

struct FeedRun {
    int exitCode;
    QString errors;
};

FeedRun runFpfeed(const QStringList& arguments, int timeoutMs = kPatienceMs) {
    QProcess process;
    process.start(QString::fromUtf8(FPFEED_PATH), arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    return {finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST_F(Dialogs, FpfeedPutsImageFilesOnTheReader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("first.png"), second = dir.filePath("second.bmp");
    ASSERT_TRUE(fingerImage(41, 1).save(first));
    // Colour files are turned into gray ones.
    ASSERT_TRUE(fingerImage(41, 2).convertToFormat(QImage::Format_RGB32).save(second));
    Recorder recorder;
    recorder.answers = {FP_E_RETRY, FP_S_OK};
    std::vector<FeedRun> runs;
    runVerify(recorder, [&](QDialog* dialog) {
        for (const QString& file : {first, second}) {
            ASSERT_TRUE(waitForReader(dialog));
            const std::size_t before = recorder.calls.size();
            // The program runs beside the event loop that reads the socket.
            auto sent = std::async(std::launch::async, [&] {
                return runFpfeed({"--socket", QString::fromStdString(socket), file});
            });
            ASSERT_TRUE(waitUntil([&] {
                return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
            runs.push_back(sent.get());
            ASSERT_TRUE(waitUntil([&] { return recorder.calls.size() > before; }));
        }
        EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    });
    ASSERT_EQ(runs.size(), 2u);
    for (const FeedRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    }
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].bytes, expectedFeatures(fingerImage(41, 1)));
    EXPECT_EQ(recorder.calls[1].bytes, expectedFeatures(fingerImage(41, 2)));
}

TEST_F(Dialogs, FpfeedFailsClearly) {
    QTemporaryDir dir;
    const QString image = dir.filePath("finger.png");
    ASSERT_TRUE(fingerImage(42, 1).save(image));
    const QString nobody = QString::fromStdString(socket); // no dialog listens here
    struct Case {
        const char* name;
        QStringList arguments;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"no reader listens", {"--socket", nobody, "--timeout", "0", image}, "no virtual reader"},
        {"missing file", {"--socket", nobody, dir.filePath("none.png")}, "cannot read"},
        {"not an image", {"--socket", nobody, QString::fromUtf8(FPFEED_PATH)}, "cannot read"},
        {"no image named", {"--socket", nobody}, "usage"},
        {"bad delay", {"--socket", nobody, "--delay", "soon", image}, "--delay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeedRun run = runFpfeed(c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.errors.contains(c.says)) << run.errors.toStdString();
    }
}

// ---- enrollment ------------------------------------------------------------------

struct EnrollRun {
    Recorder recorder;
    std::uint32_t mask = 0xdeadbeef;
    HRESULT result = -1;
};

// Opens the enrollment dialog and runs `script` on it.
void runEnroll(EnrollRun& run, const std::function<void(QDialog*)>& script, int maximum = 10) {
    runDialog(
        "fpuiEnrollDialog",
        [&] {
            run.result = DPEnrollUI(nullptr, maximum, &run.mask, &enrollCallback, &run.recorder);
        },
        script);
}

// Touches the reader with `finger` until the dialog has taken `count` impressions,
// checking the progress text after each.
void touch(QDialog* dialog, Finger& reader, std::uint64_t finger, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        ASSERT_TRUE(putAndWait(dialog, reader, fingerImage(finger, i)));
    }
}

// Clicks `finger` where the hands widget draws it; false if the widget cannot say where.
bool clickFinger(QWidget* hands, int finger) {
    QRect where;
    if (!QMetaObject::invokeMethod(hands, "fingerRect", Q_RETURN_ARG(QRect, where),
                                   Q_ARG(int, finger))) {
        return false;
    }
    QTest::mouseClick(hands, Qt::LeftButton, {}, where.center());
    return true;
}

QString progressText(int agreeing) {
    return QString("Touches that agree: %1 of 4").arg(agreeing);
}

TEST_F(Dialogs, EnrollTakesFourTouchesOfTheChosenFingerAndReportsTheTemplate) {
    EnrollRun run;
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->property("chosenFinger").toInt(), 2);
        EXPECT_EQ(labelText(dialog, "progress"), progressText(0));
        for (int i = 1; i <= 3; ++i) {
            touch(dialog, reader, 21, i, 1);
            EXPECT_EQ(labelText(dialog, "progress"), progressText(i));
        }
        // A poor capture in between counts for nothing.
        const QString before = labelText(dialog, "status");
        ASSERT_TRUE(putAndWait(dialog, reader, blankImage()));
        EXPECT_NE(labelText(dialog, "status"), before);
        EXPECT_EQ(labelText(dialog, "progress"), progressText(3));
        EXPECT_TRUE(run.recorder.calls.empty());

        // Four touches agree; the template waits for a touch that confirms it.
        touch(dialog, reader, 21, 4, 1);
        EXPECT_TRUE(run.recorder.calls.empty());
        EXPECT_TRUE(labelText(dialog, "status").contains("once more"))
            << labelText(dialog, "status").toStdString();
        touch(dialog, reader, 21, 5, 1);
        ASSERT_EQ(run.recorder.calls.size(), 1u);
        // The next finger not yet enrolled is chosen for the next employee touch.
        EXPECT_EQ(dialog->property("chosenFinger").toInt(), 3);
        EXPECT_EQ(labelText(dialog, "progress"), progressText(0));
        QTest::mouseClick(button(dialog, "close"), Qt::LeftButton);
    });
    reader.finish();
    EXPECT_EQ(run.result, FP_S_OK);
    EXPECT_EQ(run.mask, 1u << 1);
    ASSERT_EQ(run.recorder.calls.size(), 1u);
    const Recorder::Call& call = run.recorder.calls[0];
    EXPECT_EQ(call.action, DP_ENROLL_ACTION_ENROLLED);
    EXPECT_EQ(call.finger, 2);
    EXPECT_TRUE(run.recorder.userMatched);
    const fpcore::Record templ = fpcore::readRecord(call.bytes);
    ASSERT_FALSE(templ.views.empty());
    for (const fpcore::View& view : templ.views) {
        EXPECT_EQ(view.fingerPosition, 2);
    }
    // The template recognises a later capture of the same finger, not another finger.
    const fpcore::Matcher same(fpcore::readRecord(expectedFeatures(fingerImage(21, 9))));
    const fpcore::Matcher other(fpcore::readRecord(expectedFeatures(fingerImage(22, 1))));
    EXPECT_GE(same.score(templ), fpcore::matchThreshold());
    EXPECT_LT(other.score(templ), fpcore::matchThreshold());
}

TEST_F(Dialogs, EnrollTellsWhenTheCallerDidNotSaveTheFinger) {
    EnrollRun run;
    run.recorder.answers = {FP_E_FAIL};
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        touch(dialog, reader, 23, 1, 5);
        ASSERT_EQ(run.recorder.calls.size(), 1u);
        EXPECT_TRUE(labelText(dialog, "status").contains("NOT saved"));
        EXPECT_EQ(dialog->property("chosenFinger").toInt(), 2);
        EXPECT_EQ(labelText(dialog, "progress"), progressText(0));
    });
    reader.finish();
    EXPECT_EQ(run.mask, 0u);
}

TEST_F(Dialogs, EnrollRefusesAnotherFingersTouchAloneAndKeepsTheGoodOnes) {
    EnrollRun run;
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        touch(dialog, reader, 24, 1, 2);
        touch(dialog, reader, 25, 1, 1); // someone else's finger
        EXPECT_TRUE(run.recorder.calls.empty());
        EXPECT_EQ(labelText(dialog, "progress"), progressText(2));
        EXPECT_TRUE(labelText(dialog, "status").contains("Touch 3 does not match"))
            << labelText(dialog, "status").toStdString();
        touch(dialog, reader, 24, 3, 3);
        ASSERT_EQ(run.recorder.calls.size(), 1u);
    });
    reader.finish();
    EXPECT_EQ(run.mask, 1u << 1);
    ASSERT_EQ(run.recorder.calls.size(), 1u);
    // Four touches of finger 24 and their consolidated view: the stranger's touch is not
    // in the template.
    const fpcore::Record templ = fpcore::readRecord(run.recorder.calls[0].bytes);
    EXPECT_EQ(templ.views.size(), 5u);
    const fpcore::Record stranger = fpcore::readRecord(expectedFeatures(fingerImage(25, 1)));
    const fpcore::Matcher probe(stranger);
    for (const fpcore::View& view : templ.views) {
        fpcore::Record one = templ;
        one.views = {view};
        EXPECT_LT(probe.score(one), fpcore::matchThreshold());
    }
}

TEST_F(Dialogs, EnrollGivesUpAfterTheExtraTouchesAndStartsTheFingerAgain) {
    EnrollRun run;
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        // Eight touches, no two of the same finger: four extra touches, then it gives up.
        for (std::uint64_t finger = 40; finger < 47; ++finger) {
            touch(dialog, reader, finger, 1, 1);
            EXPECT_EQ(labelText(dialog, "progress"), progressText(1));
        }
        EXPECT_TRUE(labelText(dialog, "status").contains("this finger has one more try."))
            << labelText(dialog, "status").toStdString();
        touch(dialog, reader, 47, 1, 1);
        EXPECT_TRUE(labelText(dialog, "status").contains("could not be enrolled"))
            << labelText(dialog, "status").toStdString();
        EXPECT_EQ(labelText(dialog, "progress"), progressText(0));
        EXPECT_EQ(dialog->property("chosenFinger").toInt(), 2);
        EXPECT_TRUE(run.recorder.calls.empty());
    });
    reader.finish();
    EXPECT_EQ(run.mask, 0u);
}

TEST_F(Dialogs, EnrollChoosesFingersOnTheHandsAndRemovesThem) {
    EnrollRun run;
    run.recorder.answers = {FP_S_OK, FP_S_OK, FP_S_OK};
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        auto* hands = dialog->findChild<QWidget*>("hands");
        ASSERT_NE(hands, nullptr);
        // Every finger can be picked where it is drawn.
        for (int finger : {1, 2, 3, 4, 5, 6, 8, 9, 10, 7}) {
            ASSERT_TRUE(clickFinger(hands, finger));
            EXPECT_EQ(dialog->property("chosenFinger").toInt(), finger);
        }
        touch(dialog, reader, 26, 1, 5);
        ASSERT_EQ(run.recorder.calls.size(), 1u);
        EXPECT_EQ(run.recorder.calls[0].finger, 7);
        // Back to finger 7 and remove it.
        ASSERT_TRUE(clickFinger(hands, 7));
        QTest::mouseClick(button(dialog, "remove"), Qt::LeftButton);
        ASSERT_EQ(run.recorder.calls.size(), 2u);
        EXPECT_EQ(run.recorder.calls[1].action, DP_ENROLL_ACTION_REMOVED);
        EXPECT_EQ(run.recorder.calls[1].finger, 7);
        EXPECT_FALSE(run.recorder.calls[1].hadBlob);
        // Removing a finger never enrolled here still goes to the caller.
        ASSERT_TRUE(clickFinger(hands, 9));
        QTest::mouseClick(button(dialog, "remove"), Qt::LeftButton);
        ASSERT_EQ(run.recorder.calls.size(), 3u);
        EXPECT_EQ(run.recorder.calls[2].finger, 9);
    });
    reader.finish();
    EXPECT_EQ(run.mask, 0u) << "finger 7 was removed again";
}

// Removing tells what happened: removed, nothing there to remove, or not removed.
TEST_F(Dialogs, EnrollRemovalSaysWhatHappened) {
    struct Case {
        HRESULT answer;
        const char* says;
    };
    const Case cases[] = {
        {FP_S_OK, "The enrollment of the right index finger is removed."},
        {FP_S_FALSE, "The right index finger was not enrolled: there was nothing to remove."},
        {FP_E_FAIL, "The enrollment of the right index finger could NOT be removed."},
    };
    EnrollRun run;
    for (const Case& c : cases) {
        run.recorder.answers.push_back(c.answer);
    }
    run.recorder.answers.pop_front(); // the default answer
    runEnroll(run, [&](QDialog* dialog) {
        for (const Case& c : cases) {
            QTest::mouseClick(button(dialog, "remove"), Qt::LeftButton);
            EXPECT_EQ(labelText(dialog, "status"), c.says);
        }
    });
    ASSERT_EQ(run.recorder.calls.size(), 3u);
    for (const Recorder::Call& call : run.recorder.calls) {
        EXPECT_EQ(call.action, DP_ENROLL_ACTION_REMOVED);
        EXPECT_EQ(call.finger, 2);
    }
}

TEST_F(Dialogs, EnrollRespectsTheMaximum) {
    EnrollRun run;
    Finger reader(socket);
    runEnroll(
        run,
        [&](QDialog* dialog) {
            touch(dialog, reader, 27, 1, 5);
            ASSERT_EQ(run.recorder.calls.size(), 1u);
            touch(dialog, reader, 28, 1, 1);
            EXPECT_TRUE(labelText(dialog, "status").contains("No more fingers"));
            EXPECT_EQ(labelText(dialog, "progress"), progressText(0));
        },
        1);
    reader.finish();
    EXPECT_EQ(run.recorder.calls.size(), 1u);
    EXPECT_EQ(run.mask, 1u << 1);
}

// The template is handed on only after one more touch matches it. A confirming touch of
// another finger stores nothing and starts the finger again.
TEST_F(Dialogs, EnrollConfirmsTheTemplateWithOneMoreTouch) {
    EnrollRun run;
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        touch(dialog, reader, 50, 1, 4);
        EXPECT_TRUE(run.recorder.calls.empty());
        touch(dialog, reader, 51, 1, 1); // another finger
        EXPECT_TRUE(run.recorder.calls.empty());
        EXPECT_TRUE(labelText(dialog, "status").contains("does not match the template"))
            << labelText(dialog, "status").toStdString();
        EXPECT_EQ(labelText(dialog, "progress"), progressText(0));
        EXPECT_EQ(dialog->property("chosenFinger").toInt(), 2);
        // The same finger again, confirmed this time.
        touch(dialog, reader, 50, 5, 5);
        EXPECT_EQ(run.recorder.calls.size(), 1u);
        EXPECT_TRUE(labelText(dialog, "status").contains("is enrolled"))
            << labelText(dialog, "status").toStdString();
    });
    reader.finish();
    EXPECT_EQ(run.mask, 1u << 1);
}

// The employee changes finger half-way: once the new finger's touches outnumber the first
// ones the count follows them, and the dialog says why it changed.
TEST_F(Dialogs, EnrollSaysWhenTheFingerWasChanged) {
    EnrollRun run;
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        touch(dialog, reader, 53, 1, 2);
        EXPECT_EQ(labelText(dialog, "progress"), progressText(2));
        QStringList said;
        for (int i = 1; i <= 3; ++i) {
            touch(dialog, reader, 54, i, 1);
            said << labelText(dialog, "status");
        }
        EXPECT_EQ(labelText(dialog, "progress"), progressText(3));
        EXPECT_EQ(said.filter("was the finger changed?").size(), 1) << said.join('|').toStdString();
    });
    reader.finish();
    EXPECT_TRUE(run.recorder.calls.empty());
}

// The middle of a capture, white around it: a finger touched with its tip only.
QImage middleOf(const QImage& full, int side) {
    QImage part(full.size(), QImage::Format_Grayscale8);
    part.fill(255);
    const QImage gray = full.convertToFormat(QImage::Format_Grayscale8);
    const QRect window(full.width() / 2 - side / 2, full.height() / 2 - side / 2, side, side);
    for (int y = window.top(); y <= window.bottom(); ++y) {
        std::copy_n(gray.constScanLine(y) + window.left(), side, part.scanLine(y) + window.left());
    }
    return part;
}

// Touches that agree but hold few features make a template that will often fail at the
// till: the finger is named so, with the advice to enroll a second one; a good finger is
// not.
TEST_F(Dialogs, EnrollNamesAFingerWhoseTouchesWerePoor) {
    for (int side : {0, 170}) {
        SCOPED_TRACE(side);
        socket = useFreshSocket();
        EnrollRun run;
        Finger reader(socket);
        QString said;
        runEnroll(run, [&](QDialog* dialog) {
            for (int i = 1; i <= 8 && run.recorder.calls.empty(); ++i) {
                const QImage image = fingerImage(55, i);
                ASSERT_TRUE(putAndWait(dialog, reader, side ? middleOf(image, side) : image));
            }
            said = labelText(dialog, "status");
        });
        reader.finish();
        ASSERT_EQ(run.recorder.calls.size(), 1u) << said.toStdString();
        EXPECT_EQ(said.contains("enroll a second finger as well"), side != 0) << said.toStdString();
    }
}

// Close with a finger half enrolled says first that it is dropped; a second Close closes,
// and the reason given to the caller names the finger dropped. Closing from outside (a
// signal the caller caught) never waits for a second word.
TEST_F(Dialogs, EnrollSaysThatClosingDropsAHalfEnrolledFinger) {
    for (bool fromOutside : {false, true}) {
        SCOPED_TRACE(fromOutside ? "from outside" : "Close");
        socket = useFreshSocket();
        EnrollRun run;
        Finger reader(socket);
        runEnroll(run, [&](QDialog* dialog) {
            touch(dialog, reader, 52, 1, 2);
            if (fromOutside) {
                dialog->reject();
                EXPECT_FALSE(dialog->isVisible());
                return;
            }
            QTest::mouseClick(button(dialog, "close"), Qt::LeftButton);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(labelText(dialog, "status").contains("closing now drops it"))
                << labelText(dialog, "status").toStdString();
            QTest::mouseClick(button(dialog, "close"), Qt::LeftButton);
            EXPECT_FALSE(dialog->isVisible());
        });
        reader.finish();
        EXPECT_EQ(run.mask, 0u);
        EXPECT_TRUE(run.recorder.calls.empty());
        EXPECT_EQ(std::string(DPLastEndReason()),
                  std::string(fromOutside ? "cancelled" : "closed by the operator") +
                      "; the half-enrolled right index finger (2 of 4 touches agreeing) is "
                      "dropped");
    }
}

// Without a reader nobody can enroll: the dialog closes by itself after the verification
// time limit, as Cancel would.
TEST_F(Dialogs, EnrollWithoutAReaderClosesByItself) {
    ::unsetenv("FP_VIRTUAL_IMAGE");
    ::setenv("TAVOLUND_VERIFY_TIMEOUT", "1", 1);
    EnrollRun run;
    bool closedByItself = false;
    runEnroll(run, [&](QDialog* dialog) {
        ASSERT_TRUE(waitUntil(
            [&] { return labelText(dialog, "readerMessage").contains("No fingerprint reader"); }));
        closedByItself = waitUntil([&] { return !dialog->isVisible(); });
    });
    EXPECT_TRUE(closedByItself);
    EXPECT_EQ(run.result, FP_S_OK);
    EXPECT_STREQ(DPLastEndReason(), "no fingerprint reader found");
}

// Nothing of either dialog is cut off: every part lies inside the dialog, which lies on the
// screen, and the hands get at least the room their names need. Run on the usual screen and, as
// its own ctest entry, on a till's 1024 x 768 at 150%.
TEST_F(Dialogs, BothDialogsFitTheScreen) {
    const auto check = [](QDialog* dialog) {
        const QRect screen = dialog->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(dialog->geometry()))
            << "screen " << screen.width() << "x" << screen.height() << ", dialog "
            << dialog->width() << "x" << dialog->height();
        for (QWidget* part : dialog->findChildren<QWidget*>()) {
            if (!part->isVisible() || part->isWindow()) {
                continue;
            }
            const QRect where(part->mapTo(dialog, QPoint(0, 0)), part->size());
            EXPECT_TRUE(dialog->rect().contains(where))
                << part->metaObject()->className() << " " << part->objectName().toStdString();
        }
        if (auto* hands = dialog->findChild<QWidget*>("hands")) {
            EXPECT_GE(hands->height(), hands->minimumSizeHint().height());
            EXPECT_GE(hands->width(), hands->minimumSizeHint().width());
        }
        dialog->reject();
    };
    EnrollRun run;
    runEnroll(run, check);
    Recorder recorder;
    runVerify(recorder, check);
}

// Pictures of both dialogs in use for the documentation, when asked for
// (TAVOLUND_SCREENSHOT_DIR): enrollment after two touches; verification waiting for a
// finger, after a match, after a non-match, and without a reader.
TEST_F(Dialogs, Screenshots) {
    const QByteArray dir = qgetenv("TAVOLUND_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "TAVOLUND_SCREENSHOT_DIR not set";
    }
    const auto save = [&](QDialog* dialog, const char* name) {
        EXPECT_TRUE(dialog->grab().save(QString(dir) + "/" + name)) << name;
    };
    EnrollRun run;
    Finger reader(socket);
    runEnroll(run, [&](QDialog* dialog) {
        touch(dialog, reader, 31, 1, 2);
        save(dialog, "enroll-dialog.png");
        QTest::mouseClick(button(dialog, "close"), Qt::LeftButton);
    });
    Recorder recorder;
    recorder.answers = {FP_E_RETRY, FP_S_OK};
    runVerify(recorder, [&](QDialog* dialog) {
        ASSERT_TRUE(waitForReader(dialog));
        save(dialog, "verify-waiting.png");
        ASSERT_TRUE(putAndWait(dialog, reader, fingerImage(31, 5)));
        ASSERT_TRUE(waitForReader(dialog));
        save(dialog, "verify-not-recognised.png");
        reader.put(fingerImage(31, 6));
        ASSERT_TRUE(waitUntil([&] { return dialog->property("recognised").toBool(); }));
        save(dialog, "verify-recognised.png");
    });
    reader.finish();
    ::unsetenv("FP_VIRTUAL_IMAGE");
    ::setenv("TAVOLUND_VERIFY_TIMEOUT", "8", 1); // the countdown on show from the start
    runVerify(recorder, [&](QDialog* dialog) {
        ASSERT_TRUE(waitUntil([&] { return visibleLabel(dialog, "readerMessage"); }));
        ASSERT_TRUE(waitUntil(
            [&] { return labelText(dialog, "readerMessage").contains("No fingerprint reader"); }));
        save(dialog, "verify-no-reader.png");
        dialog->reject();
    });
}

// ---- failures inside the library ---------------------------------------------------

// A verification callback that keeps the feature set in a file, as a caller might, with
// a stream that throws when a write fails; the file is /dev/full, so it does.
HRESULT verifyStoringOnAFullDisk(HWND, FingerprintBlob* features, void* user) {
    ++*static_cast<int*>(user);
    std::ofstream out("/dev/full", std::ios::binary);
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out.write(reinterpret_cast<const char*>(features->pbData), features->cbData);
    out.flush();
    return FP_S_OK;
}

// What the system's callbacks throw when memory runs out: no std::exception.
struct OutOfMemory {};

HRESULT enrollFailingOnRemoval(HWND window, int32_t action, int32_t finger, FingerprintBlob* templ,
                               void* user) {
    if (action == DP_ENROLL_ACTION_REMOVED) {
        throw OutOfMemory{};
    }
    return enrollCallback(window, action, finger, templ, user);
}

// An exception inside an entry point never reaches the caller, who may be a C program:
// the dialog closes and the entry point answers FP_E_FAIL, with the reason on standard
// error. Nor does it unwind through the event loops of Qt, GLib and libfprint.
TEST_F(Dialogs, AnExceptionInsideADialogIsItsFailureResult) {
    int calls = 0;
    HRESULT result = -1;
    Finger finger(socket);
    testing::internal::CaptureStderr();
    runDialog(
        "fpuiVerifyDialog",
        [&] {
            result =
                DPVerifyUI(nullptr, &verifyStoringOnAFullDisk, kTitle, kPrompt, nullptr, &calls);
        },
        [&](QDialog* dialog) { putAndExpectClose(dialog, finger, fingerImage(15, 1)); });
    finger.finish();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, FP_E_FAIL);
    EXPECT_NE(said.find("the verification dialog failed"), std::string::npos) << said;

    // The enrollment dialog, after one finger went in: the caller is told what was
    // enrolled before the failure.
    socket = useFreshSocket();
    Finger reader(socket);
    EnrollRun run;
    testing::internal::CaptureStderr();
    runDialog(
        "fpuiEnrollDialog",
        [&] {
            run.result = DPEnrollUI(nullptr, 10, &run.mask, &enrollFailingOnRemoval, &run.recorder);
        },
        [&](QDialog* dialog) {
            touch(dialog, reader, 21, 1, 5);
            ASSERT_EQ(run.recorder.calls.size(), 1u);
            QTest::mouseClick(button(dialog, "remove"), Qt::LeftButton);
            EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
        });
    reader.finish();
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.result, FP_E_FAIL);
    EXPECT_EQ(run.mask, 1u << 1);
    EXPECT_NE(said.find("the enrollment dialog failed"), std::string::npos) << said;
}

TEST_F(Dialogs, NullMaskAndNullCallbackAreHandled) {
    EXPECT_NE(DPEnrollUI(nullptr, 10, nullptr, nullptr, nullptr), FP_S_OK);
    EXPECT_NE(DPVerifyUI(nullptr, nullptr, kTitle, kPrompt, nullptr, nullptr), FP_S_OK);
    Recorder recorder;
    HRESULT result = -1;
    runDialog(
        "fpuiEnrollDialog",
        [&] { result = DPEnrollUI(nullptr, 10, nullptr, &enrollCallback, &recorder); },
        [](QDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(result, FP_S_OK);
    EXPECT_TRUE(recorder.calls.empty());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
