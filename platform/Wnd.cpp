/*
 * Routes window messages to handlers and runs modal dialogs, leaving the real window work to the
 * one backend set with AfxSetBackend. A message enters at WindowProc, is looked up in the window's
 * message maps, then for commands in the application's, and ends in the virtual DefWindowProc if
 * nobody took it. DoModal creates the native window, initialises it, runs the loop and destroys
 * the window again, so m_hWnd is set only in between. Many window calls test m_hWnd and do
 * nothing, or return a neutral value, without a window.
 */
#include "Wnd.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "Backend.h"
#include "CFile.h"
#include "Diagnostics.h"
#include "WinApp.h"

namespace {
WindowBackend* g_backend = nullptr;
}

WindowBackend& AfxGetBackend() {
    if (!g_backend)
        throw std::logic_error("no window backend");
    return *g_backend;
}

// The pointer is not owned: the backend must outlive every window and paint context that uses it.
void AfxSetBackend(WindowBackend* backend) {
    g_backend = backend;
}

// ---- CCmdTarget

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The AfxSig_end entry stops the scan in DispatchToMap, and the null base function ends its
    // walk up the classes.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CCmdTarget::DispatchToMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam,
                               LRESULT& result) {
    // GetMessageMap is virtual, so the walk starts at the most derived class and its entries win
    // over those of its bases.
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            if (e->nMessage != message)
                continue;
            // Commands must also match the notification code and lie in the entry's id range, both
            // ends included. Other messages match by number alone.
            if (message == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID))
                continue;
            switch (e->nSig) {
            case AfxSig_vv:
                (this->*(e->pfn))();
                result = 0;
                return true;
            case AfxSig_vwl: {
                // Entries store their handlers under one common member pointer type; the signature
                // tag says which real type to restore before the call.
                auto pfn = AfxSigCast<void (CWnd::*)(UINT, LPARAM)>(e->pfn);
                (static_cast<CWnd*>(this)->*pfn)(static_cast<UINT>(wParam), lParam);
                result = 0;
                return true;
            }
            case AfxSig_hv: {
                auto pfn = AfxSigCast<HICON (CWnd::*)()>(e->pfn);
                result = reinterpret_cast<LRESULT>((static_cast<CWnd*>(this)->*pfn)());
                return true;
            }
            // An entry with another signature does not count as handled; the search goes on with
            // the next one.
            default:
                break;
            }
        }
    }
    return false;
}

// ---- CMenu

BOOL CMenu::AppendMenu(UINT flags, UINT id, LPCSTR text) {
    m_items.push_back({flags, id, text ? text : ""});
    return TRUE;
}

// ---- CWnd

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Only WM_COMMAND packs two values into wParam: 0x05010007 splits into code 0x0501
    // (EN_MAXTEXT) and id 7.
    UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
    if (DispatchToMap(message, code, id, wParam, lParam, result))
        return result;
    // Commands nobody in the window handles go to the application, as the class
    // library routes them (the Help command lives there).
    if (message == WM_COMMAND && AfxGetApp() &&
        AfxGetApp()->DispatchToMap(message, code, id, wParam, lParam, result))
        return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd)
        return AfxGetBackend().SendMessage(m_hWnd, message, wParam, lParam);
    return 0;
}

void CWnd::OnSysCommand(UINT id, LPARAM param) {
    DefWindowProc(WM_SYSCOMMAND, id, param);
}
void CWnd::OnPaint() {
    DefWindowProc(WM_PAINT, 0, 0);
}
HICON CWnd::OnQueryDragIcon() {
    return nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Runs at once and through this object's own maps, so handlers see the message before the
    // backend does.
    return WindowProc(message, wParam, lParam);
}

void CWnd::SetWindowText(LPCSTR text) {
    if (m_hWnd)
        AfxGetBackend().SetWindowText(m_hWnd, text ? text : "");
}

void CWnd::GetWindowText(CString& text) const {
    text = m_hWnd ? CString(AfxGetBackend().GetWindowText(m_hWnd)) : CString();
}

int CWnd::GetWindowTextLength() const {
    return m_hWnd ? static_cast<int>(AfxGetBackend().GetWindowText(m_hWnd).size()) : 0;
}

BOOL CWnd::EnableWindow(BOOL enable) {
    // Read before the change, because the previous state is what is returned. Without a window
    // this counts as disabled.
    BOOL wasDisabled = !IsWindowEnabled();
    if (m_hWnd)
        AfxGetBackend().EnableWindow(m_hWnd, enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return m_hWnd && AfxGetBackend().IsWindowEnabled(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
    return m_hWnd && AfxGetBackend().IsIconic(m_hWnd) ? TRUE : FALSE;
}

void CWnd::GetClientRect(CRect* rect) const {
    *rect = m_hWnd ? AfxGetBackend().GetClientRect(m_hWnd) : CRect{};
}

void CWnd::SetFocus() {
    if (m_hWnd)
        AfxGetBackend().SetFocus(m_hWnd);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL /*revert*/) {
    return m_hasSystemMenu ? &m_systemMenu : nullptr;
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxA(m_hWnd, text, caption ? caption : "Tavolund", type);
}

// ---- CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    // DoModal clears m_hWnd when it finishes, so this acts only if the window still exists, as
    // when an exception left DoModal early.
    if (m_hWnd)
        AfxGetBackend().DestroyWindow(m_hWnd);
}

INT_PTR CDialog::DoModal() {
    const DialogTemplate* t = AfxFindDialogTemplate(m_nIDHelp);
    if (!t)
        return -1;
    WindowBackend& backend = AfxGetBackend();
    m_hasSystemMenu = (t->style & WS_SYSMENU) != 0;
    // Reset on each run, so that a dialog object shown a second time does not start out ended or
    // return its old result.
    m_bEnded = false;
    m_nModalResult = -1;
    m_hWnd = backend.CreateDialogWindow(*this, *t, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
    if (!m_hWnd)
        return -1;

    // FALSE from OnInitDialog means it has set the focus itself, so the search for a first control
    // is skipped.
    if (OnInitDialog() && !m_bEnded) {
        // Focus goes to the first control with a tab stop that is enabled.
        for (const DialogControl& c : t->controls) {
            CWnd* item = (c.style & WS_TABSTOP) ? GetDlgItem(c.id) : nullptr;
            if (item && item->IsWindowEnabled()) {
                item->SetFocus();
                break;
            }
        }
    }

    // A dialog that ended during its initialisation closes without being shown.
    INT_PTR result = m_nModalResult;
    if (!m_bEnded) {
        // Tells EndDialog that there is a loop to stop; before this point it only records the
        // result.
        m_bInModalLoop = true;
        result = backend.RunModalLoop(m_hWnd);
        m_bInModalLoop = false;
        // A result recorded by EndDialog takes precedence over the loop's own, which counts only
        // when the loop stopped without it.
        if (m_bEnded)
            result = m_nModalResult;
    }

    // The wrappers hold handles of controls in the window destroyed next. Pointers obtained from
    // GetDlgItem are invalid from here on.
    m_children.clear();
    backend.DestroyWindow(m_hWnd);
    // Keeps the destructor from destroying the window a second time.
    m_hWnd = nullptr;
    if (AfxGetApp() && AfxGetApp()->m_pMainWnd == this)
        AfxGetApp()->m_pMainWnd = nullptr;
    return result;
}

void CDialog::EndDialog(int result) {
    m_bEnded = true;
    m_nModalResult = result;
    // The window stays until DoModal destroys it; this only asks the loop to stop, so a handler
    // may go on using controls after the call.
    if (m_bInModalLoop && m_hWnd)
        AfxGetBackend().EndModalLoop(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}
void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Reached only when no map entry in the dialog or the application took the command, so an
    // entry for IDOK replaces this call to OnOK.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return 0;
        }
    }
    // Closing a dialog from its system menu is Cancel.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        // Sent as a command instead of calling OnCancel, so that a map entry for IDCANCEL gets it
        // first. The mask drops the low four bits: 0xF063 also counts as SC_CLOSE.
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    // Ends here instead of going on to the backend as it would for a plain CWnd.
    if (message == WM_SYSCOMMAND || message == WM_PAINT)
        return 0;
    return CWnd::DefWindowProc(message, wParam, lParam);
}

CWnd* CDialog::GetDlgItem(int id) {
    if (!m_hWnd)
        return nullptr;
    HWND item = AfxGetBackend().GetDlgItem(m_hWnd, id);
    if (!item)
        return nullptr;
    // One wrapper per id is kept and reused, so repeated calls return the same pointer; the handle
    // is refreshed each time. The dialog owns it, and callers must not delete it.
    auto& child = m_children[id];
    if (!child)
        child = std::make_unique<CWnd>();
    child->m_hWnd = item;
    return child.get();
}

void CDialog::SetDlgItemText(int id, LPCSTR text) {
    if (CWnd* item = GetDlgItem(id))
        item->SetWindowText(text);
}

UINT CDialog::GetDlgItemText(int id, CString& text) {
    CWnd* item = GetDlgItem(id);
    if (!item) {
        text.Empty();
        return 0;
    }
    item->GetWindowText(text);
    return static_cast<UINT>(text.GetLength());
}

// ---- CPaintDC

CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd) {
    // Without a window m_hDC stays null, which makes DrawIcon return FALSE and the destructor skip
    // EndPaint.
    if (wnd && wnd->m_hWnd)
        m_hDC = AfxGetBackend().BeginPaint(wnd->m_hWnd);
}

CPaintDC::~CPaintDC() {
    // Reads the handle from the window again, so the window must outlive this object.
    if (m_hDC)
        AfxGetBackend().EndPaint(m_pWnd->m_hWnd, m_hDC);
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
    if (!m_hDC)
        return FALSE;
    AfxGetBackend().DrawIcon(m_hDC, x, y, icon);
    return TRUE;
}

// ---- message boxes, images, metrics

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return AfxGetBackend().MessageBox(owner, text ? text : "", caption ? caption : "Error", type);
}

int AfxMessageBox(LPCSTR text, UINT type) {
    // Before there is a main window, or after DoModal cleared it, the box has no owner.
    CWnd* main = AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr;
    return MessageBoxA(main ? main->m_hWnd : nullptr, text, "Tavolund", type);
}

HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_BITMAP || !(flags & LR_LOADFROMFILE) || !name)
        return nullptr;
    // Read here, through CFile, rather than by path in the backend: a FIFO or a device
    // in the picture's place must not stop the program, nor a huge file fill its memory.
    constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{32} << 20;
    std::vector<unsigned char> bytes;
    try {
        CFile file(name, CFile::modeRead | CFile::shareDenyNone);
        std::uint64_t length = file.GetLength();
        // Checked before any memory is taken. The limit is 32 * 1048576 = 33554432 bytes, and a
        // file of exactly that size still loads.
        if (length > kMaxPictureBytes) {
            AfxReportProblemOnce(std::string("picture ") + name + " not shown: " +
                                 std::to_string(length) + " bytes, more than a picture may have");
            return nullptr;
        }
        bytes.resize(static_cast<std::size_t>(length));
        // Cut to the count Read returns, so that no zero filler reaches the decoder if the file
        // became shorter meanwhile.
        bytes.resize(file.Read(bytes.data(), static_cast<UINT>(bytes.size())));
    } catch (CFileException& e) {
        // A picture that is simply absent is no problem worth reporting; other causes are
        // reported, and both give a null handle.
        if (e.m_cause != CFileException::fileNotFound && e.m_cause != CFileException::badPath) {
            char why[256];
            e.GetErrorMessage(why, sizeof why);
            AfxReportProblemOnce(std::string("picture ") + name + " not shown: " + why);
        }
        return nullptr;
    }
    return AfxGetBackend().LoadBitmapData(bytes, cx, cy);
}

BOOL DeleteObject(HANDLE object) {
    if (!object)
        return FALSE;
    // Every handle is taken for a bitmap, so an icon handle must not be passed.
    AfxGetBackend().DeleteBitmap(static_cast<HBITMAP>(object));
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    default:
        return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // Qt's widgets need no registration of control classes.
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

BOOL AfxEnableControlContainer(void*) {
    return TRUE;
}
