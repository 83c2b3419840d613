// The enrollment and verification callbacks, called directly as the outside dialogs
// call them, with records built in code and a temporary template store.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <fstream>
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

// Another touch of the finger of `seed`: moved a little, some minutiae missing.
Bytes Touch(unsigned seed) {
    fpcore::Record r = Finger(seed);
    fpcore::View& v = r.views[0];
    std::vector<fpcore::Minutia> kept;
    for (std::size_t i = 0; i < v.minutiae.size(); ++i)
        if (i % 7 != 3) {
            fpcore::Minutia m = v.minutiae[i];
            m.x += 6;
            m.y -= 4;
            kept.push_back(m);
        }
    v.minutiae = kept;
    return fpcore::writeRecord(r);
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

    // Whatever the comparison library does to be fast (a first stage, templates kept
    // from an earlier process, comparing ahead on a second thread), the employee found is
    // the one a plain loop over the listed files finds: here the same finger is stored
    // for two employees, among many others, and the one listed first must win, also when
    // the listing changes order after the library learnt the old one.
    void searchFindsTheFileAPlainLoopFinds() {
        for (unsigned k = 0; k < 60; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "KT%04u-%02u.fpt", 1000 + k / 10, k % 10 + 1);
            store(name, static_cast<int>(k % 10 + 1), Record(1000 + k));
        }
        store("KT0100-03.fpt", 3, Record(77));
        store("KT0200-05.fpt", 5, Record(77));
        const Bytes probe = Touch(77);
        // The loop as written down: files in list order, the first match wins.
        auto plainLoop = [this, &probe](const CStringArray& files) {
            const fpcore::Matcher matcher(fpcore::readRecord(probe));
            for (int i = 0; i < files.GetSize(); ++i) {
                const Bytes file = drive->read(static_cast<LPCSTR>(files[i]));
                const Bytes templ(file.begin() + 8, file.end());
                if (matcher.screenedScore(fpcore::readRecord(templ)) >= fpcore::matchThreshold())
                    return QString(static_cast<LPCSTR>(files[i].Mid(2, 4)));
            }
            return QString();
        };
        // No kept templates; kept from the run before (compared ahead); listing reversed.
        for (int run = 0; run < 3; ++run) {
            withDialog([&](MC_CONTEXT context) {
                g_bSearchMode = 1;
                std::strcpy(g_szEmployee, "");
                CStringArray& files = *g_pMainDlg->m_pTemplateFiles;
                ListTemplateFiles(&files);
                QCOMPARE(files.GetSize(), 62);
                if (run == 2) {
                    CStringArray reversed;
                    for (int i = files.GetSize() - 1; i >= 0; --i)
                        reversed.Add(files[i]);
                    files.RemoveAll();
                    for (int i = 0; i < reversed.GetSize(); ++i)
                        files.Add(reversed[i]);
                }
                const QString expected = plainLoop(files);
                QVERIFY(expected == "0100" || expected == "0200");
                QCOMPARE(Capture(context, Record(5000)), FP_E_RETRY); // a stranger first
                QCOMPARE(Capture(context, probe), FP_S_OK);
                QCOMPARE(QString(g_szEmployee), expected);
            });
        }
    }

    // A template file that changed or went since the library last saw it is never
    // matched through what it kept.
    void searchNeverMatchesAChangedOrRemovedFile() {
        for (unsigned k = 0; k < 40; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "KT%04u-01.fpt", 2000 + k);
            store(name, 1, Record(2000 + k));
        }
        const Bytes probe = Touch(88);
        auto search = [&] {
            HRESULT result = FP_E_ABORT;
            withDialog([&](MC_CONTEXT context) {
                g_bSearchMode = 1;
                g_nMatchResult = 0;
                ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
                result = Capture(context, probe);
            });
            return result;
        };
        store("KT0300-01.fpt", 1, Record(88));
        QCOMPARE(search(), FP_S_OK);
        QCOMPARE(search(), FP_S_OK);           // now from what the library kept
        store("KT0300-01.fpt", 1, Record(89)); // another finger in the same file
        QCOMPARE(search(), FP_E_RETRY);
        store("KT0300-01.fpt", 1, Record(88));
        QCOMPARE(search(), FP_S_OK);
        QVERIFY(std::filesystem::remove(drive->file("KT0300-01.fpt")));
        QCOMPARE(search(), FP_E_RETRY);
    }

    // Names no employee number makes, listed first and holding the very finger, neither
    // stop the search nor give a number: the employee after them is found.
    void searchSkipsNamesNoEmployeeNumberMakes() {
        const char* bad[] = {"KT-001-02.fpt", "KTabcd-02.fpt", "KT0000-02.fpt", "KT+7  -02.fpt"};
        for (const char* name : bad)
            store(name, 2, Record(30));
        store("KT0777-02.fpt", 2, Record(30));
        withDialog([&](MC_CONTEXT context) {
            g_bSearchMode = 1;
            CStringArray& files = *g_pMainDlg->m_pTemplateFiles;
            files.RemoveAll();
            for (const char* name : bad)
                files.Add(name);
            files.Add("KT0777-02.fpt");
            QCOMPARE(Capture(context, Touch(30)), FP_S_OK);
            QCOMPARE(QString(g_szEmployee), QString("0777"));
            QCOMPARE(theApp.m_nExitCode, 777);
        });
    }

    // Two tills enrolled finger 2 of 1234 at once: Syncthing keeps one under the name and
    // the other as a conflict copy. Either identifies 1234, as 1234, and Verify uses both;
    // another employee's copy is never 1234's.
    void aConflictCopyIsTheEmployeesTemplate() {
        store("KT1234-02.fpt", 2, Record(40));
        store("KT1234-02.sync-conflict-20270103-101500-ABCDEF1.fpt", 2, Record(41));
        store("KT5678-03.sync-conflict-20270103-101500-ABCDEF1.fpt", 3, Record(42));
        withDialog([](MC_CONTEXT context) {
            g_bSearchMode = 1;
            ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
            QCOMPARE(Capture(context, Touch(41)), FP_S_OK);
            QCOMPARE(QString(g_szEmployee), QString("1234"));
            QCOMPARE(theApp.m_nExitCode, 1234);
        });
        withDialog([](MC_CONTEXT context) {
            g_bSearchMode = 0;
            std::strcpy(g_szEmployee, "1234");
            theApp.m_nExitCode = 0;
            g_nMatchResult = 0;
            QCOMPARE(Capture(context, Touch(42)), FP_E_RETRY); // 5678's copy
            QCOMPARE(Capture(context, Touch(41)), FP_S_OK);
            QCOMPARE(theApp.m_nExitCode, 1234);
        });
    }

    // The comparison library's cache follows the folder: a template whose file went (here
    // removed by hand, as Syncthing removes what another till deleted) leaves it at the
    // next search, also one that matched before reaching it; Delete takes the employee's
    // templates out at once.
    void theCacheForgetsTemplatesWhoseFilesWent() {
        store("KT0001-01.fpt", 1, Record(90)); // listed first: a search matching it stops there
        for (unsigned k = 0; k < 40; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "KT%04u-01.fpt", 3000 + k);
            store(name, 1, Record(3000 + k));
        }
        store("KT9001-01.fpt", 1, Record(91));
        store("KT9001-02.sync-conflict-20270103-101500-ABCDEF1.fpt", 2, Record(92));
        auto cached = [&](unsigned seed) {
            std::ifstream in(drive->cacheHome() + "/tavolund/fpmatch-templates", std::ios::binary);
            const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const Bytes t = Record(seed);
            return std::search(file.begin(), file.end(), t.begin(), t.end()) != file.end();
        };
        // A search as the command runs it: one capture, then what follows the dialog.
        auto search = [&] {
            withDialog([&](MC_CONTEXT context) {
                g_bSearchMode = 1;
                g_nMatchResult = 0;
                ListTemplateFiles(g_pMainDlg->m_pTemplateFiles);
                QCOMPARE(Capture(context, Touch(90)), FP_S_OK);
                QCOMPARE(QString(g_szEmployee), QString("0001"));
                KeepStoredTemplates(context);
            });
        };
        search();
        for (unsigned seed : {90u, 3005u, 3039u, 91u, 92u})
            QVERIFY2(cached(seed), std::to_string(seed).c_str());
        QVERIFY(std::filesystem::remove(drive->file("KT3005-01.fpt")));
        search();
        QVERIFY(!cached(3005));
        for (unsigned seed : {90u, 3004u, 3006u, 3039u, 91u, 92u})
            QVERIFY2(cached(seed), std::to_string(seed).c_str());

        withDialog([](MC_CONTEXT) {
            std::strcpy(g_szEmployee, "9001");
            g_pMainDlg->OnDelete();
        });
        QVERIFY(!drive->exists("KT9001-01.fpt"));
        QVERIFY(!drive->exists("KT9001-02.sync-conflict-20270103-101500-ABCDEF1.fpt"));
        QVERIFY(!cached(91));
        QVERIFY(!cached(92));
        QVERIFY(cached(90));
        QVERIFY(cached(3039));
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
