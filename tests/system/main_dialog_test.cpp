// The main dialog as a real Qt window under the offscreen platform, driven with QTest.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TempDrive.h"
#include "TemplateStore.h"
#include "qt/QtBackend.h"
#include "qt/QtDialogWindow.h"

namespace {

// The innermost modal dialog, so while an About box is open this is that box and not the main
// window. The result is null when no modal widget is active or when it is of another class, such
// as a QMessageBox; control(), status() and enabled() dereference it unchecked and belong inside
// an open dialog.
QtDialogWindow* mainWindow() {
    return dynamic_cast<QtDialogWindow*>(QApplication::activeModalWidget());
}
// Null when the control exists but is not a W, so the caller has to name the right widget class
// for the id.
template <class W> W* control(int id) {
    return qobject_cast<W*>(mainWindow()->control(id));
}
QString status() {
    return control<QLabel>(IDC_STATUS)->text();
}
bool enabled(int id) {
    return mainWindow()->control(id)->isEnabled();
}

// Runs the main dialog modally; `drive` acts on the open window and must end it.
INT_PTR runDialog(const std::function<void()>& drive) {
    bool ran = false;
    // Queued before DoModal blocks, so it runs in the dialog's own event loop. The references it
    // captures stay valid because this function does not return until that loop has ended.
    QTimer::singleShot(0, [&] {
        // A QPointer, because the test body may close the window: it turns null if the window is
        // destroyed, and the check after the body can still ask.
        QPointer<QtDialogWindow> w = mainWindow();
        // QVERIFY returns from this lambda only, not from runDialog.
        QVERIFY(w);
        w->activateWindow();
        // Focus changes and focusWidget() depend on an active window, so the body waits for the
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Set before the body runs: a check that fails in there is reported as itself, without the
        // warning below as well.
        ran = true;
        drive();
        // A failed check returns early: close the dialog so the suite goes on.
        if (w && w->isVisible())
            QTimer::singleShot(0, w, [w] { w->reject(); });
    });
    CTavolundDlg dlg;
    theApp.m_pMainWnd = &dlg;
    INT_PTR result = dlg.DoModal();
    // Reached with false when the dialog ended before the timer fired, or when no active window
    // was found. The warning alone does not fail the test.
    if (!ran)
        qWarning("dialog closed before the test could act on it");
    return result;
}

// Calls `action` with the modal dialog titled `title` once it is open; nested modal
// loops (an About box, an outside dialog) only open after the current event returns.
void whenModal(const QString& title, std::function<void(QtDialogWindow*)> action, int tries = 200) {
    // Looks every 10 ms and tries again up to 200 times, so it waits about two seconds and then
    // gives up without a word. A caller that needs the action to have run must record it, as
    // aboutSeen does. The capture is by value because the timer outlives this call; whatever the
    // action itself refers to must live on until then.
    QTimer::singleShot(10, [=] {
        auto* w = dynamic_cast<QtDialogWindow*>(QApplication::activeModalWidget());
        if (w && w->windowTitle() == title)
            action(w);
        else if (tries > 0)
            whenModal(title, action, tries - 1);
    });
}

// Standard error, as a POS reads it, while the object lives.
class StandardErrorToFile {
public:
    // Redirects descriptor 2 itself and not just the C stream, so output that bypasses stdio is
    // caught too. The flush first sends what was already buffered to the old destination.
    StandardErrorToFile() {
        std::fflush(stderr);
        m_file = std::tmpfile();
        // The duplicate keeps the real standard error open while descriptor 2 points to the file.
        m_saved = ::dup(2);
        ::dup2(::fileno(m_file), 2);
    }
    ~StandardErrorToFile() { text(); }
    // The first call ends the redirection and reads the file; later calls return the text kept
    // from it. The destructor calls it too, so standard error is restored even when a check leaves
    // the test early.
    std::string text() {
        if (m_saved >= 0) {
            // Pushes buffered output into the file before descriptor 2 is switched back; otherwise
            // it would land on the real standard error.
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            // Marks the redirection as over, so the descriptor and the file are closed only once.
            m_saved = -1;
            // Descriptor 2 was a duplicate of this file's and shared its offset, which now stands
            // after the last byte written.
            std::rewind(m_file);
            // An int, so that a 0xFF byte is not taken for EOF.
            for (int c; (c = std::fgetc(m_file)) != EOF;)
                m_text += static_cast<char>(c);
            std::fclose(m_file);
        }
        return m_text;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
    std::string m_text;
};

} // namespace

// QtTest runs the private slots in the order they are declared, with init() before and cleanup()
// after each test. The backend is a member, so it outlives the dialogs opened while it is
// installed.
class MainDialogTest : public QObject {
    Q_OBJECT

    QtBackend backend;
    std::unique_ptr<TempDrive> drive;

private slots:
    void initTestCase() { AfxSetBackend(&backend); }
    void cleanupTestCase() { AfxSetBackend(nullptr); }

    // The run mode, exit code and employee are globals that one test would hand to the next. A
    // leftover m_bAutoRun, for one, would end the next dialog before its test body could act.
    void init() {
        drive = std::make_unique<TempDrive>();
        theApp.m_nRunMode = ModeInteractive;
        theApp.m_bAutoRun = false;
        theApp.m_nExitCode = 0;
        theApp.m_strEmployee.Empty();
        std::strcpy(g_szEmployee, "");
    }
    void cleanup() { drive.reset(); }

    void layoutFollowsTheTemplate() {
        runDialog([this] {
            QtDialogWindow* w = mainWindow();
            QCOMPARE(w->windowTitle(), QString("Enroll Prints"));
            QSize u = w->baseUnits();
            // Dialog units: a horizontal unit is a quarter of the base width, a vertical one an
            // eighth of the base height. With base units of 8 by 16 the window is 320 * 8 / 4 =
            // 640 wide and 175 * 16 / 8 = 350 high.
            QCOMPARE(w->width(), 320 * u.width() / 4);
            QCOMPARE(w->height(), 175 * u.height() / 8);
            QCOMPARE(w->control(IDC_SEARCH)->x(), 224 * u.width() / 4);
            QCOMPARE(w->control(IDC_ENROLL)->geometry(),
                     QRect(222 * u.width() / 4, 22 * u.height() / 8, 50 * u.width() / 4,
                           14 * u.height() / 8));
            QVERIFY(!enabled(IDC_ENROLL) && !enabled(IDC_VERIFY) && !enabled(IDC_DELETE));
            QVERIFY(enabled(IDC_SEARCH));
            QVERIFY(control<QPushButton>(IDOK)->isDefault());
            QCOMPARE(status(), QString("Enter 4-digit employee number"));
            QCOMPARE(QApplication::focusWidget(), w->control(IDC_EMPLOYEE));
            QCOMPARE(control<QLineEdit>(IDC_EMPLOYEE)->maxLength(), 4);
            // The folder exists once the dialog is up.
            QVERIFY(std::filesystem::is_directory(drive_folder()));
            // Tab order is the template order of the controls with a tab stop.
            const int tabStops[] = {IDC_EMPLOYEE, IDC_EMPLOYEE_OK, IDC_ENROLL,
                                    IDC_VERIFY,   IDC_DELETE,      IDOK,
                                    IDCANCEL,     IDC_SEARCH};
            QList<int> chain;
            QWidget* at = w->control(IDC_EMPLOYEE);
            // Follows the focus chain from the employee box and notes the ids it knows; other
            // widgets in the chain are passed over. It stops after a full round or once eight ids
            // are found, so a missing control gives a short list and not an endless loop.
            do {
                for (int id : tabStops)
                    if (w->control(id) == at)
                        chain << id;
                at = at->nextInFocusChain();
            } while (at && at != w->control(IDC_EMPLOYEE) && chain.size() < 8);
            QCOMPARE(chain, QList<int>(std::begin(tabStops), std::end(tabStops)));
            QTest::keyClick(w, Qt::Key_Escape);
        });
    }

    void typingFourDigitsAndAFifthEnablesTheCommands() {
        runDialog([] {
            auto* edit = control<QLineEdit>(IDC_EMPLOYEE);
            QTest::keyClicks(edit, "1234");
            QVERIFY(!enabled(IDC_ENROLL)); // nothing yet: the number is taken later
            QCOMPARE(status(), QString("Enter 4-digit employee number"));
            QTest::keyClick(edit, Qt::Key_5); // refused by the limit: EN_MAXTEXT
            QCOMPARE(edit->text(), QString("1234"));
            QVERIFY(enabled(IDC_ENROLL) && enabled(IDC_VERIFY) && enabled(IDC_DELETE));
            QCOMPARE(QString(g_szEmployee), QString("1234"));
            QCOMPARE(status(), QString("Press Function Button"));
            QTest::keyClick(mainWindow(), Qt::Key_Escape);
        });
    }

    void lettersAreRefusedWithoutTakingTheNumber() {
        runDialog([] {
            auto* edit = control<QLineEdit>(IDC_EMPLOYEE);
            QTest::keyClicks(edit, "12a3b4");
            QCOMPARE(edit->text(), QString("1234"));
            // The box is already full here, so this tells a refused letter from a refused fifth
            // digit: only the latter takes the number.
            QTest::keyClick(edit, Qt::Key_X); // not a digit: not a length refusal
            QVERIFY(!enabled(IDC_ENROLL));
            QTest::keyClick(mainWindow(), Qt::Key_Escape);
        });
    }

    void focusLossTakesTheNumber() {
        runDialog([] {
            QTest::keyClicks(control<QLineEdit>(IDC_EMPLOYEE), "0042");
            // Moving the focus away is the only trigger here: no fifth digit is typed and no
            // button is pressed.
            control<QPushButton>(IDC_SEARCH)->setFocus(Qt::TabFocusReason);
            QVERIFY(enabled(IDC_VERIFY));
            QCOMPARE(QString(g_szEmployee), QString("0042"));
            QTest::keyClick(mainWindow(), Qt::Key_Escape);
        });
    }

    void smallOkButtonWithThreeDigitsDisablesAndKeepsTheEmployee() {
        // A value the dialog must first replace with 1234, which then has to survive the second
        // press with only 123 in the box.
        std::strcpy(g_szEmployee, "7777");
        runDialog([] {
            auto* edit = control<QLineEdit>(IDC_EMPLOYEE);
            QTest::keyClicks(edit, "1234");
            QTest::mouseClick(control<QPushButton>(IDC_EMPLOYEE_OK), Qt::LeftButton);
            QVERIFY(enabled(IDC_DELETE));
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::mouseClick(control<QPushButton>(IDC_EMPLOYEE_OK), Qt::LeftButton);
            QVERIFY(!enabled(IDC_ENROLL) && !enabled(IDC_VERIFY) && !enabled(IDC_DELETE));
            QCOMPARE(status(), QString("Press Function Button"));
            QCOMPARE(QString(g_szEmployee), QString("1234"));
            QTest::keyClick(mainWindow(), Qt::Key_Escape);
        });
    }

    void deleteRemovesTheTenFilesOfTheEmployeeOnly() {
        drive->makeFolder();
        // The finger is padded to two digits, so 3 gives KT5678-03.fpt and 10 gives KT5678-10.fpt.
        for (int f = 1; f <= 10; ++f)
            drive->write(QString("KT5678-%1.fpt").arg(f, 2, 10, QChar('0')).toStdString(), {1});
        drive->write("KT1234-01.fpt", {1});
        // Allocated with new[] and handed over to the slot: closing the dialog frees it, so the
        // test must not, and kept.pData dangles after runDialog.
        TemplateSlot kept{1, new std::uint8_t[1]{9}};
        g_TemplateSlots[3] = kept;
        INT_PTR result = runDialog([&] {
            QTest::keyClicks(control<QLineEdit>(IDC_EMPLOYEE), "5678");
            QTest::mouseClick(control<QPushButton>(IDC_EMPLOYEE_OK), Qt::LeftButton);
            QTest::mouseClick(control<QPushButton>(IDC_DELETE), Qt::LeftButton);
            QCOMPARE(status(), QString("Deleting User"));
            for (int f = 1; f <= 10; ++f)
                QVERIFY(!drive->exists(
                    QString("KT5678-%1.fpt").arg(f, 2, 10, QChar('0')).toStdString()));
            QVERIFY(drive->exists("KT1234-01.fpt"));
            QCOMPARE(g_TemplateSlots[3].pData, kept.pData); // slots are not cleared
            QTest::mouseClick(control<QPushButton>(IDC_DELETE), Qt::LeftButton); // nothing left
            QCOMPARE(status(), QString("Deleting User"));
            QTest::keyClick(mainWindow(), Qt::Key_Escape);
        });
        QCOMPARE(result, INT_PTR(IDCANCEL));
        // Closing the dialog freed every slot's buffer and kept the sizes.
        QCOMPARE(g_TemplateSlots[3].pData, static_cast<std::uint8_t*>(nullptr));
        QCOMPARE(g_TemplateSlots[3].cbSize, 1u);
        // The slots are global and closing leaves the size behind, so it is reset for the tests
        // that follow.
        g_TemplateSlots[3].cbSize = 0;
    }

    // Two digits are enough: Enter closes with IDOK whether or not the number is complete.
    void enterEndsTheDialogFromTheEditBox() {
        INT_PTR result = runDialog([] {
            auto* edit = control<QLineEdit>(IDC_EMPLOYEE);
            QTest::keyClicks(edit, "12");
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QCOMPARE(result, INT_PTR(IDOK));
    }

    void closingTheWindowIsCancel() {
        INT_PTR result = runDialog([] { mainWindow()->close(); });
        QCOMPARE(result, INT_PTR(IDCANCEL));
    }

    // The system menu's About item from the dialog's context menu (a right click) and from
    // the employee number box's (the Menu key where the focus starts), which keeps Cut, Copy
    // and the rest.
    void aboutFromTheContextMenu() {
        for (bool fromEditBox : {false, true}) {
            // The checks sit in nested timers that may never fire; without this flag such a run
            // would pass unnoticed.
            bool aboutSeen = false;
            runDialog([&] {
                QtDialogWindow* w = mainWindow();
                QWidget* target = fromEditBox ? w->control(IDC_EMPLOYEE) : w;
                // The About box runs its own modal loop: inspect and close it from there.
                QTimer::singleShot(0, [&] {
                    // The context menu is open: pick the About item.
                    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    QVERIFY(menu);
                    QStringList texts;
                    for (QAction* a : menu->actions())
                        texts << a->text();
                    QVERIFY(texts.contains("&About Tavolund..."));
                    // Exactly one match shows that the edit box's standard entries are there and
                    // not doubled.
                    if (fromEditBox)
                        QVERIFY2(texts.filter("Copy").size() == 1, qPrintable(texts.join('|')));
                    // Set up before the click, because the click may not return until the About
                    // box has closed.
                    whenModal("About Tavolund", [&, w](QtDialogWindow* about) {
                        QVERIFY(about != w);
                        QStringList labels;
                        for (QLabel* l : about->findChildren<QLabel*>())
                            labels << l->text();
                        QVERIFY(labels.contains("Tavolund, Version 1.0"));
                        aboutSeen = true;
                        QTest::keyClick(about, Qt::Key_Return);
                        // Deferred, so that the About box's modal loop can end before the main
                        // dialog gets its Escape.
                        QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Escape); });
                    });
                    for (QAction* a : menu->actions())
                        if (a->text() == "&About Tavolund...")
                            QTest::mouseClick(menu, Qt::LeftButton, {},
                                              menu->actionGeometry(a).center());
                });
                QContextMenuEvent event(fromEditBox ? QContextMenuEvent::Keyboard
                                                    : QContextMenuEvent::Mouse,
                                        QPoint(10, 10), target->mapToGlobal(QPoint(10, 10)));
                QApplication::sendEvent(target, &event);
            });
            QVERIFY2(aboutSeen, fromEditBox ? "edit box" : "dialog");
        }
    }

    void helpKeyPointsToTheManualPage() {
        QString text;
        runDialog([&] {
            QtDialogWindow* w = mainWindow();
            // A std::function, so that the lambda can call itself to try again. whenModal does not
            // fit here: it finds only QtDialogWindow, and this is a QMessageBox.
            std::function<void(int)> closeBox = [&](int tries) {
                QTimer::singleShot(10, [&, tries] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (box) {
                        text = box->text();
                        box->accept();
                        QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Escape); });
                    } else if (tries > 0) {
                        closeBox(tries - 1);
                    }
                });
            };
            closeBox(200);
            QTest::keyClick(w, Qt::Key_F1);
        });
        QVERIFY2(text.contains("man tavolund"), qPrintable(text));
    }

    // Verify from the operator's dialog names why its wait ended, as a POS command does;
    // the status line keeps what the command wrote.
    void verifyFromTheOperatorsDialogNamesWhyItEnded() {
        drive->makeFolder();
        drive->write("KT1234-02.fpt", {1});
        qputenv("TAVOLUND_VERIFY_TIMEOUT", "1");
        qunsetenv("FP_VIRTUAL_IMAGE"); // no reader
        QString after;
        // Made before the dialog opens, so it covers the whole run.
        StandardErrorToFile errors;
        runDialog([&] {
            auto* edit = control<QLineEdit>(IDC_EMPLOYEE);
            QTest::keyClicks(edit, "1234");
            // The refused fifth digit takes the number and enables Verify; a click on a disabled
            // button would do nothing.
            QTest::keyClick(edit, Qt::Key_5);
            // The fingerprint dialog runs inside the click and closes by itself.
            QTest::mouseClick(control<QPushButton>(IDC_VERIFY), Qt::LeftButton);
            // Read while the main dialog is still open, since status() needs the active modal
            // window.
            after = status();
            QTest::keyClick(mainWindow(), Qt::Key_Escape);
        });
        qunsetenv("TAVOLUND_VERIFY_TIMEOUT");
        // Also restores standard error before the checks below report anything.
        const std::string said = errors.text();
        QCOMPARE(after, QString("Verifying Fingerprint"));
        QVERIFY2(said.find("tavolund: verification of employee 1234 ended: no fingerprint "
                           "reader found\n") != std::string::npos,
                 said.c_str());
    }

    void automaticDeleteEndsBeforeTheDialogShows() {
        drive->makeFolder();
        drive->write("KT1234-02.fpt", {1});
        theApp.m_nRunMode = ModeDelete;
        theApp.m_bAutoRun = true;
        // Set with the mode before the dialog is built. DoModal is called directly, as runDialog's
        // timer would find no open window to act on.
        theApp.m_strEmployee = "123456";
        CTavolundDlg dlg;
        QCOMPARE(dlg.DoModal(), INT_PTR(IDOK));
        QVERIFY(!drive->exists("KT1234-02.fpt"));
        // Only the first four characters count: 123456 becomes 1234, and that employee's file is
        // the one removed.
        QCOMPARE(QString(g_szEmployee), QString("1234"));
    }

    void screenshot() {
        // Writes docs/main-dialog.png when asked to (TAVOLUND_SCREENSHOT_DIR).
        QByteArray dir = qgetenv("TAVOLUND_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TAVOLUND_SCREENSHOT_DIR not set");
        runDialog([&] {
            QTest::keyClicks(control<QLineEdit>(IDC_EMPLOYEE), "1234");
            QTest::mouseClick(control<QPushButton>(IDC_EMPLOYEE_OK), Qt::LeftButton);
            // Renders the widget itself, so it works under the offscreen platform too.
            QVERIFY(mainWindow()->grab().save(QString(dir) + "/main-dialog.png"));
            QTest::keyClick(mainWindow(), Qt::Key_Escape);
        });
    }

private:
    // Under plain private and not among the slots, so QtTest does not run it as a test.
    std::string drive_folder() const { return drive->folder(); }
};

QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
