// The dialog model and its message maps over the fake window system: which handler a
// message reaches, what reaches the application, and a dialog's life from creation to
// destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DialogTemplate.h"
#include "FakeBackend.h"
#include "WinApp.h"
#include "Wnd.h"

namespace {

constexpr UINT kDialogId = 900;
constexpr int kButtonA = 1001;
constexpr int kButtonB = 1002;
constexpr int kEdit = 1003;
constexpr int kDisabledEdit = 1004;
constexpr int kAppCommand = 1005;
// No message map here has an entry for this id, so a command with it must vanish without a call.
constexpr int kNobodysCommand = 1006;

// Shared by the dialogs and the application, so one list shows both who was called and in what
// order. SetUp empties it for each test.
std::vector<std::string> g_calls; // handlers called, in order

// The order of the controls matters: the label and the disabled edit stand before kEdit, so the
// start-up focus has something to skip. WS_SYSMENU is what gives the dialog the system menu used
// further down.
void RegisterTemplate() {
    DialogTemplate t;
    t.id = kDialogId;
    t.caption = "Test";
    t.style = WS_SYSMENU;
    auto add = [&](int id, ControlKind kind, DWORD style) {
        DialogControl c;
        c.id = id;
        c.kind = kind;
        c.text = "c" + std::to_string(id);
        c.style = style;
        t.controls.push_back(c);
    };
    add(IDC_STATIC, ControlKind::Static, 0);
    add(kDisabledEdit, ControlKind::Edit, WS_TABSTOP | WS_DISABLED);
    add(kEdit, ControlKind::Edit, WS_TABSTOP);
    add(kButtonA, ControlKind::PushButton, WS_TABSTOP);
    add(kButtonB, ControlKind::PushButton, WS_TABSTOP);
    add(IDOK, ControlKind::DefPushButton, WS_TABSTOP);
    add(IDCANCEL, ControlKind::PushButton, WS_TABSTOP);
    AfxRegisterDialogTemplate(t);
}

// Handles one command of its own and also kButtonA, which the dialogs handle too. If "app A" ever
// shows up for a TestDlg, a command went on to the application although a window had taken it.
class TestApp : public CWinApp {
public:
    void OnAppCommand() { g_calls.push_back("app command"); }
    void OnAppButtonA() { g_calls.push_back("app A"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(kAppCommand, OnAppCommand)
ON_COMMAND(kButtonA, OnAppButtonA)
END_MESSAGE_MAP()

class BaseDlg : public CDialog {
public:
    BaseDlg() : CDialog(kDialogId) {}
    void OnBaseA() { g_calls.push_back("base A"); }
    void OnBaseB() { g_calls.push_back("base B"); }
    DECLARE_MESSAGE_MAP()
};

// Both buttons have entries here, but TestDlg repeats only kButtonA. Button B thus proves that the
// search climbs to the base map, and button A that it stops at the derived one.
BEGIN_MESSAGE_MAP(BaseDlg, CDialog)
ON_BN_CLICKED(kButtonA, OnBaseA)
ON_BN_CLICKED(kButtonB, OnBaseB)
END_MESSAGE_MAP()

class TestDlg : public BaseDlg {
public:
    void OnA() { g_calls.push_back("A"); }
    void OnMaxText() { g_calls.push_back("max text"); }
    void OnKillFocus() { g_calls.push_back("kill focus"); }
    // Records every system command but passes only SC_CLOSE to CDialog, which ends the dialog with
    // IDCANCEL. Other ids, such as 0x0010, are just logged, in decimal: "sys 16".
    void OnSysCommand(UINT id, LPARAM) override {
        g_calls.push_back("sys " + std::to_string(id));
        if (id == SC_CLOSE)
            CDialog::OnSysCommand(id, 0);
    }
    void OnPaint() override { g_calls.push_back("paint"); }
    HICON OnQueryDragIcon() override {
        g_calls.push_back("drag icon");
        // The member's address serves as a handle the test can recognise; it is compared, never
        // used as an icon.
        return reinterpret_cast<HICON>(&m_icon);
    }

    // What the tests ask of the dialog's start-up.
    int endDuringInit = 0; // a result, or 0 for none
    BOOL initResult = TRUE;
    BOOL OnInitDialog() override {
        g_calls.push_back("init");
        // Ends the dialog before its modal loop has begun, the case in which DoModal must not run
        // the loop at all.
        if (endDuringInit)
            EndDialog(endDuringInit);
        return initResult;
    }

    int m_icon = 0;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDlg, BaseDlg)
ON_BN_CLICKED(kButtonA, OnA)
ON_EN_MAXTEXT(kEdit, OnMaxText)
ON_EN_KILLFOCUS(kEdit, OnKillFocus)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

class DialogModel : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTemplate();
        g_calls.clear();
        app.emplace();
    }
    // Declared before the application, so the backend is in place when SetUp creates the
    // application and is still there when the application is destroyed.
    FakeBackend backend;
    std::optional<TestApp> app;
};

TEST_F(DialogModel, MessagesReachTheMostDerivedHandlerThenTheBasesThenTheApplication) {
    // The low word of wParam is the control's id and the high word the notification code. For
    // kEdit, 1003 or 0x03EB, with EN_MAXTEXT, 0x0501, that makes 0x050103EB. BN_CLICKED is 0, so a
    // click's wParam is simply the id.
    struct {
        UINT message;
        WPARAM wParam;
        std::vector<std::string> calls;
    } cases[] = {
        // The derived map hides the base's entry for the same button.
        {WM_COMMAND, MAKEWPARAM(kButtonA, BN_CLICKED), {"A"}},
        {WM_COMMAND, MAKEWPARAM(kButtonB, BN_CLICKED), {"base B"}},
        // The notification code is part of the key.
        {WM_COMMAND, MAKEWPARAM(kEdit, EN_MAXTEXT), {"max text"}},
        {WM_COMMAND, MAKEWPARAM(kEdit, EN_KILLFOCUS), {"kill focus"}},
        {WM_COMMAND, MAKEWPARAM(kEdit, BN_CLICKED), {}},
        {WM_COMMAND, MAKEWPARAM(kButtonB, EN_MAXTEXT), {}},
        // Commands no window handles go to the application, as Help does.
        {WM_COMMAND, MAKEWPARAM(kAppCommand, BN_CLICKED), {"app command"}},
        {WM_COMMAND, MAKEWPARAM(kNobodysCommand, BN_CLICKED), {}},
        {WM_SYSCOMMAND, 0x0010, {"sys 16"}},
        {WM_PAINT, 0, {"paint"}},
        {WM_QUERYDRAGICON, 0, {"drag icon"}},
    };
    TestDlg dlg;
    // The messages are sent from the script because the dialog has a window only while DoModal
    // runs.
    backend.script = [&](HWND window) {
        for (const auto& c : cases) {
            // Also removes the "init" that start-up has already recorded.
            g_calls.clear();
            LRESULT result = dlg.SendMessage(c.message, c.wParam, 0);
            EXPECT_EQ(g_calls, c.calls) << "message " << c.message << " wParam " << c.wParam;
            if (c.message == WM_QUERYDRAGICON) {
                EXPECT_EQ(result, reinterpret_cast<LRESULT>(&dlg.m_icon));
            }
        }
        EXPECT_FALSE(dlg.IsEnded());
        // The script must end the dialog itself, or the fake reports a loop left running.
        backend.click(window, IDCANCEL);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(DialogModel, WithoutAnApplicationUnhandledCommandsAreDropped) {
    // Destroys the application SetUp made, leaving the command nowhere to go after the dialog's
    // own maps.
    app.reset();
    ASSERT_EQ(AfxGetApp(), nullptr);
    TestDlg dlg;
    backend.script = [&](HWND window) {
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(kAppCommand, BN_CLICKED), 0);
        backend.click(window, IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Start-up's "init" is the only entry, so the command reached no handler.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init"}));
}

TEST_F(DialogModel, OkCancelAndCloseEndTheDialogWithTheirResults) {
    struct {
        const char* what;
        std::function<void(TestDlg&, HWND)> act;
        INT_PTR result;
    } cases[] = {
        {"OK", [&](TestDlg&, HWND w) { backend.click(w, IDOK); }, IDOK},
        {"Cancel", [&](TestDlg&, HWND w) { backend.click(w, IDCANCEL); }, IDCANCEL},
        // The system menu's Close is Cancel.
        {"Close", [](TestDlg& d, HWND) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
        {"EndDialog", [](TestDlg& d, HWND) { d.EndDialog(42); }, 42},
    };
    for (const auto& c : cases) {
        TestDlg dlg;
        // All cases share one backend; clearing the log keeps the previous case's entries out of
        // the checks below.
        backend.log.clear();
        backend.script = [&](HWND w) {
            c.act(dlg, w);
            EXPECT_TRUE(dlg.IsEnded()) << c.what;
        };
        EXPECT_EQ(dlg.DoModal(), c.result) << c.what;
        EXPECT_EQ(dlg.GetSafeHwnd(), nullptr) << c.what;
        EXPECT_EQ(backend.windowCount(), 0u) << c.what;
        // The loop is ended with the result, then the window goes.
        ASSERT_GE(backend.log.size(), 2u);
        // For OK the log finishes with "end 1", "destroy", and for EndDialog with "end 42",
        // "destroy". The size check above keeps the unsigned subtraction from wrapping.
        EXPECT_EQ(backend.log[backend.log.size() - 2], "end " + std::to_string(c.result)) << c.what;
        EXPECT_EQ(backend.log.back(), "destroy") << c.what;
    }
}

TEST_F(DialogModel, StartUpFocusesTheFirstEnabledTabStopUnlessTheDialogDidItself) {
    {
        TestDlg dlg;
        // Kept outside the script for the check after DoModal: the comparison inside would also
        // pass if the focus and the control were both null.
        HWND focused = nullptr;
        backend.script = [&](HWND w) {
            focused = backend.focus();
            EXPECT_EQ(focused, backend.control(w, kEdit)); // the disabled edit is skipped
            backend.click(w, IDOK);
        };
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_NE(focused, nullptr);
    }
    {
        // OnInitDialog answering FALSE has set the focus itself.
        TestDlg dlg;
        dlg.initResult = FALSE;
        backend.log.clear();
        backend.script = [&](HWND w) { backend.click(w, IDOK); };
        EXPECT_EQ(dlg.DoModal(), IDOK);
        // The list is compared whole, so a "focus" entry between "create 900" and "run" would fail
        // the test.
        EXPECT_EQ(backend.log, (std::vector<std::string>{"create 900", "run", "end 1", "destroy"}));
    }
}

TEST_F(DialogModel, DialogEndedDuringItsStartUpIsNeverShownAndGivesItsResult) {
    TestDlg dlg;
    dlg.endDuringInit = 7;
    // Makes this dialog the main window so that the test can see the pointer cleared when the
    // window goes.
    app->m_pMainWnd = &dlg;
    backend.script = [](HWND) { ADD_FAILURE() << "the dialog was shown"; };
    EXPECT_EQ(dlg.DoModal(), 7);
    // Neither "run" nor "end 7" appears: the loop was not started, so there was none to end, and
    // the result reaches DoModal by another way than EndModalLoop. The window is still destroyed.
    EXPECT_EQ(backend.log, (std::vector<std::string>{"create 900", "destroy"}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init"}));
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(backend.windowCount(), 0u);
    // The main window that has gone is no longer the application's.
    EXPECT_EQ(app->m_pMainWnd, nullptr);

    // The same object can run again, and this time be shown.
    dlg.endDuringInit = 0;
    backend.script = [&](HWND w) { backend.click(w, IDCANCEL); };
    // Fails if the ended state or the result 7 of the first run were carried over into this one.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(DialogModel, ControlsAreReachedThroughTheBackendWhileTheDialogLives) {
    TestDlg dlg;
    EXPECT_EQ(dlg.GetDlgItem(kEdit), nullptr); // no window yet
    backend.script = [&](HWND w) {
        dlg.SetDlgItemText(kEdit, "1234");
        CString text;
        EXPECT_EQ(dlg.GetDlgItemText(kEdit, text), 4u);
        EXPECT_EQ(text, "1234");
        // Reads the fake's record directly, to show that the text went to the backend and was not
        // merely remembered by the dialog.
        EXPECT_EQ(backend.find(backend.control(w, kEdit))->text, "1234");
        EXPECT_EQ(dlg.GetDlgItem(kEdit), dlg.GetDlgItem(kEdit)); // one object per control
        // The control passes the message to the backend, whose SendMessage stores the 4 as
        // textLimit.
        dlg.GetDlgItem(kEdit)->SendMessage(EM_LIMITTEXT, 4, 0);
        EXPECT_EQ(backend.find(backend.control(w, kEdit))->textLimit, 4u);
        EXPECT_FALSE(dlg.GetDlgItem(kDisabledEdit)->IsWindowEnabled());
        // The return value tells whether the control was disabled before the call, not whether the
        // call worked.
        EXPECT_EQ(dlg.GetDlgItem(kButtonA)->EnableWindow(FALSE), FALSE); // was enabled
        EXPECT_FALSE(backend.find(backend.control(w, kButtonA))->enabled);
        EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
        // The text still holds "1234" from above; an unknown id must empty it as well as return 0.
        EXPECT_EQ(dlg.GetDlgItemText(4242, text), 0u);
        EXPECT_TRUE(text.IsEmpty());
        // The system menu exists because the template asks for one.
        ASSERT_NE(dlg.GetSystemMenu(FALSE), nullptr);
        dlg.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 0x0010, "About...");
        EXPECT_EQ(dlg.SystemMenu().Items().size(), 1u);
        backend.click(w, IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(DialogModel, MissingTemplateCreatesNoWindow) {
    // No template is registered under this id. The empty log shows that DoModal gave up before
    // asking the backend for a window.
    CDialog dlg(4711);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(backend.log.empty());
}

TEST_F(DialogModel, PaintingAndMessageBoxesGoToTheBackend) {
    TestDlg dlg;
    backend.script = [&](HWND w) {
        {
            // The inner scope ends painting when dc is destroyed, before the message boxes. The
            // fake accepts drawing only between BeginPaint and EndPaint.
            CPaintDC dc(&dlg);
            EXPECT_TRUE(dc.DrawIcon(3, 4, nullptr));
        }
        // AfxMessageBox takes no window, so its owner has to come from the application's main
        // window.
        app->m_pMainWnd = &dlg;
        AfxMessageBox("Saved", MB_ICONINFORMATION);
        dlg.MessageBox("Oops", nullptr, MB_ICONERROR);
        backend.click(w, IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_NE(std::find(backend.log.begin(), backend.log.end(), "icon 3,4"), backend.log.end());
    ASSERT_EQ(backend.messageBoxes.size(), 2u);
    EXPECT_EQ(backend.messageBoxes[0].text, "Saved");
    EXPECT_EQ(backend.messageBoxes[0].caption, "Tavolund");
    EXPECT_NE(backend.messageBoxes[0].owner, nullptr); // over the main window
    EXPECT_EQ(backend.messageBoxes[1].type, MB_ICONERROR);
    // Outside painting there is no context to draw in.
    CPaintDC none(&dlg);
    EXPECT_FALSE(none.DrawIcon(0, 0, nullptr));
}

// A plain TEST without the fixture, so no FakeBackend exists here. Each earlier one withdrew
// itself in its destructor, so the order of the tests does not matter.
TEST(DialogModelWithoutBackend, IsAnErrorNotACrash) {
    EXPECT_THROW(AfxGetBackend(), std::logic_error);
}

} // namespace
