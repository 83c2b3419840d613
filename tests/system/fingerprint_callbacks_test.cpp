// The enrollment and verification callbacks, called directly as the outside dialogs
// call them, with records built in code and a temporary template store.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <functional>
#include <random>

#include "FingerprintCommands.h"
#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TempDrive.h"
#include "TemplateStore.h"
#include "dpHMatch.h"
#include "fpcore/fpcore.h"
#include "qt/QtBackend.h"
#include "qt/QtDialogWindow.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A finger's feature set: random minutiae, the same for the same seed.
fpcore::Record Finger(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pos(40, 360);
    std::uniform_real_distribution<double> angle(0.0, 6.283);
    fpcore::Record r;
    r.width = 400;
    r.height = 400;
    r.ppi = 500;
    fpcore::View v;
    v.quality = 80;
    for (int i = 0; i < 40; ++i)
        v.minutiae.push_back(
            {pos(rng), pos(rng), angle(rng),
             i % 3 ? fpcore::MinutiaType::Ending : fpcore::MinutiaType::Bifurcation, 80});
    r.views.push_back(v);
    return r;
}
Bytes Record(unsigned seed) {
    return fpcore::writeRecord(Finger(seed));
}

QtDialogWindow* mainWindow() {
    return dynamic_cast<QtDialogWindow*>(QApplication::activeModalWidget());
}
QString status() {
    return qobject_cast<QLabel*>(mainWindow()->control(IDC_STATUS))->text();
}
QString employeeBox() {
    return qobject_cast<QLineEdit*>(mainWindow()->control(IDC_EMPLOYEE))->text();
}

// Runs `body` inside an open main dialog, with a comparison context.
void withDialog(const std::function<void(MC_CONTEXT)>& body) {
    QTimer::singleShot(0, [&] {
        QPointer<QtDialogWindow> w = mainWindow();
        QVERIFY(w);
        MC_CONTEXT context = nullptr;
        QCOMPARE(MC_init(), 0);
        QCOMPARE(MC_createContext(&context), 0);
        body(context);
        MC_closeContext(context);
        MC_terminate();
        if (w)
            w->reject();
    });
    CTavolundDlg dlg;
    dlg.DoModal();
}

HRESULT Capture(MC_CONTEXT context, Bytes features) {
    FingerprintBlob blob{static_cast<uint32_t>(features.size()), features.data()};
    return VerifyCallback(nullptr, &blob, context);
}

} // namespace

class FingerprintCallbacksTest : public QObject {
    Q_OBJECT

    QtBackend backend;
    std::unique_ptr<TempDrive> drive;

    void store(const char* name, int finger, const Bytes& templ) {
        drive->write(name, TemplateFile(finger, templ));
    }

private slots:
    void initTestCase() { AfxSetBackend(&backend); }
    void cleanupTestCase() { AfxSetBackend(nullptr); }
    void init() {
        drive = std::make_unique<TempDrive>();
        drive->makeFolder();
        theApp.m_nRunMode = ModeInteractive;
        theApp.m_bAutoRun = false;
        theApp.m_nExitCode = 0;
        std::strcpy(g_szEmployee, "");
        g_nMatchResult = 0;
        g_dMatchValue = 0.0;
    }
    void cleanup() { drive.reset(); }

    void nullContextAborts() {
        withDialog([](MC_CONTEXT) {
            std::strcpy(g_szEmployee, "1234");
            Bytes f = Record(1);
            FingerprintBlob blob{static_cast<uint32_t>(f.size()), f.data()};
            QCOMPARE(VerifyCallback(nullptr, &blob, nullptr), FP_E_ABORT);
            QCOMPARE(status(), QString("Enter 4-digit employee number"));
            QCOMPARE(theApp.m_nExitCode, 0);
        });
    }

    void verifyMatchesOnlyTheEmployeesOwnFinger() {
        store("KT1234-02.fpt", 2, Record(1));
        store("KT5678-01.fpt", 1, Record(2));
        withDialog([](MC_CONTEXT context) {
            std::strcpy(g_szEmployee, "1234");
            g_bSearchMode = 0;
            QCOMPARE(Capture(context, Record(2)), FP_E_RETRY); // 5678's finger
            QCOMPARE(status(), QString("Retry "));
            QCOMPARE(theApp.m_nExitCode, 0);
            QCOMPARE(Capture(context, Record(1)), FP_S_OK);
            QCOMPARE(status(), QString("Good Match "));
            QCOMPARE(g_nMatchResult, 1);
            QVERIFY(g_dMatchValue >= fpcore::matchThreshold());
            QCOMPARE(theApp.m_nExitCode, 1234);
        });
    }

    void verifyComparesTheSlotTheLoadFilled() {
        // Employee 1234's file for finger 1 holds finger 5's template. Slot 1 still holds
        // another employee's template from an earlier load: it must not be compared.
        store("KT9999-01.fpt", 1, Record(7));
        store("KT1234-01.fpt", 5, Record(8));
        withDialog([](MC_CONTEXT context) {
            g_bSearchMode = 0;
            std::strcpy(g_szEmployee, "9999");
            QCOMPARE(LoadFingerTemplate(1), 1);
            std::strcpy(g_szEmployee, "1234");
            QCOMPARE(Capture(context, Record(7)), FP_E_RETRY);
            QCOMPARE(theApp.m_nExitCode, 0);
            QCOMPARE(Capture(context, Record(8)), FP_S_OK);
            QCOMPARE(theApp.m_nExitCode, 1234);
        });
    }

    void verifySkipsFilesTheLibraryCannotDecode() {
        store("KT1234-01.fpt", 1, Bytes{1, 2, 3, 4, 5});
        store("KT1234-03.fpt", 3, Record(3));
        withDialog([](MC_CONTEXT context) {
            g_bSearchMode = 0;
            std::strcpy(g_szEmployee, "1234");
            QCOMPARE(Capture(context, Record(3)), FP_S_OK);
            QCOMPARE(theApp.m_nExitCode, 1234);
            // A capture that is no record matches nothing.
            g_nMatchResult = 0;
            QCOMPARE(Capture(context, Bytes{0, 1, 2}), FP_E_RETRY);
        });
    }

    void searchTakesTheFirstMatchingFileInListOrder() {
        store("KT0042-07.fpt", 7, Record(4));
        store("KT5678-01.fpt", 1, Record(4)); // the same finger stored twice
        store("KT0001-01.fpt", 1, Record(5));
        withDialog([](MC_CONTEXT context) {
            g_bSearchMode = 1;
            std::strcpy(g_szEmployee, "0000");
            ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
            QCOMPARE(Capture(context, Record(6)), FP_E_RETRY);
            QCOMPARE(QString(g_szEmployee), QString("0000"));
            QCOMPARE(Capture(context, Record(4)), FP_S_OK);
            QCOMPARE(employeeBox(), QString("0042"));
            QCOMPARE(QString(g_szEmployee), QString("0042"));
            QCOMPARE(theApp.m_nExitCode, 42);
            QCOMPARE(status(), QString("Good Match "));
            // A later capture that matches nobody keeps the exit code.
            g_nMatchResult = 0;
            QCOMPARE(Capture(context, Record(6)), FP_E_RETRY);
            QCOMPARE(theApp.m_nExitCode, 42);
        });
    }

    void searchTakesTheNumberFromAPaddedName() {
        store("KT  42-01.fpt", 1, Record(9));
        withDialog([](MC_CONTEXT context) {
            g_bSearchMode = 1;
            ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
            QCOMPARE(Capture(context, Record(9)), FP_S_OK);
            QCOMPARE(employeeBox(), QString("  42"));
            QCOMPARE(QString(g_szEmployee), QString("  42"));
            QCOMPARE(theApp.m_nExitCode, 42);
        });
    }

    void searchWithoutTemplatesAsksForAnotherCapture() {
        withDialog([](MC_CONTEXT context) {
            g_bSearchMode = 1;
            ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(Capture(context, Record(1)), FP_E_RETRY);
                QCOMPARE(status(), QString("Retry "));
            }
            QCOMPARE(theApp.m_nExitCode, 0);
        });
    }

    void enrollSavesAndRemovesFingers() {
        withDialog([this](MC_CONTEXT) {
            std::strcpy(g_szEmployee, "12");
            Bytes t = Record(11);
            FingerprintBlob blob{static_cast<uint32_t>(t.size()), t.data()};
            QCOMPARE(EnrollCallback(nullptr, 0, 3, &blob, nullptr), FP_S_OK);
            QCOMPARE(drive->read("KT  12-03.fpt"), TemplateFile(3, t));
            QCOMPARE(g_TemplateSlots[3].cbSize, uint32_t(t.size()));
            QVERIFY(std::memcmp(g_TemplateSlots[3].pData, t.data(), t.size()) == 0);
            QVERIFY(g_TemplateSlots[3].pData != t.data()); // a copy

            QCOMPARE(EnrollCallback(nullptr, 1, 3, nullptr, nullptr), FP_S_OK);
            QVERIFY(!drive->exists("KT  12-03.fpt"));
            QCOMPARE(g_TemplateSlots[3].pData, static_cast<std::uint8_t*>(nullptr));
            // No file: the slot is cleared all the same, and the dialog learns that there
            // was nothing to remove.
            QCOMPARE(EnrollCallback(nullptr, 1, 4, nullptr, nullptr), FP_S_FALSE);
            QCOMPARE(EnrollCallback(nullptr, 7, 3, &blob, nullptr), FP_S_OK); // ignored
            QVERIFY(!drive->exists("KT  12-03.fpt"));

            // Fingers without a slot are refused, and nothing is written.
            QVERIFY(EnrollCallback(nullptr, 0, 11, &blob, nullptr) != FP_S_OK);
            QVERIFY(EnrollCallback(nullptr, 0, -1, &blob, nullptr) != FP_S_OK);
            QVERIFY(!drive->exists("KT  12-11.fpt"));
            QVERIFY(status() == QString("Enter 4-digit employee number"));
        });
    }

    void enrollReportsARemovalThatFailed() {
        withDialog([this](MC_CONTEXT) {
            std::strcpy(g_szEmployee, "1234");
            // A directory in the file's place cannot be unlinked.
            std::filesystem::create_directories(drive->file("KT1234-05.fpt") + "/inside");
            HRESULT answer = EnrollCallback(nullptr, 1, 5, nullptr, nullptr);
            QVERIFY(answer != FP_S_OK && answer != FP_S_FALSE);
            QVERIFY(drive->exists("KT1234-05.fpt"));
        });
    }

    void enrollReportsATemplateThatWasNotSaved() {
        withDialog([this](MC_CONTEXT) {
            std::strcpy(g_szEmployee, "1234");
            std::filesystem::remove_all(drive->folder());
            Bytes t = Record(12);
            FingerprintBlob blob{static_cast<uint32_t>(t.size()), t.data()};
            QVERIFY(EnrollCallback(nullptr, 0, 2, &blob, nullptr) != FP_S_OK);
            QCOMPARE(g_TemplateSlots[2].cbSize, uint32_t(t.size())); // kept for this run
        });
    }
};

QTEST_MAIN(FingerprintCallbacksTest)
#include "fingerprint_callbacks_test.moc"
