// Windows, menus and modal dialogs: the class library's CCmdTarget, CWnd, CMenu,
// CDialog and CPaintDC, over a WindowBackend.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CString.h"
#include "MessageMap.h"

struct MenuItem {
    UINT flags = MF_STRING;
    UINT id = 0;
    std::string text;
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    static const AFX_MSGMAP* GetThisMessageMap();

    // Finds the handler for a message in this object's map or its bases' maps and calls
    // it. Returns false when no entry matches.
    bool DispatchToMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam,
                       LRESULT& result);

protected:
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// The system menu's items; on this platform they appear in the window's context menu.
class CMenu {
public:
    BOOL AppendMenu(UINT flags, UINT id = 0, LPCSTR text = nullptr);
    const std::vector<MenuItem>& Items() const { return m_items; }

private:
    std::vector<MenuItem> m_items;
};

class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    void SetWindowText(LPCSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    void GetClientRect(CRect* rect) const;
    void SetFocus();
    HICON SetIcon(HICON icon, BOOL bigIcon);
    CMenu* GetSystemMenu(BOOL revert);
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

    // Entry point for every message the backend delivers.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Default processing of the messages the program handles.
    virtual void OnSysCommand(UINT id, LPARAM param);
    virtual void OnPaint();
    virtual HICON OnQueryDragIcon();

    static const AFX_MSGMAP* GetThisMessageMap();

protected:
    const AFX_MSGMAP* GetMessageMap() const override;
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    CMenu m_systemMenu;
    bool m_hasSystemMenu = false;
    friend class CDialog;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    void EndDialog(int result);
    virtual BOOL OnInitDialog();

    CWnd* GetDlgItem(int id);
    void SetDlgItemText(int id, LPCSTR text);
    UINT GetDlgItemText(int id, CString& text);

    // The system menu items the backend shows in the context menu.
    const CMenu& SystemMenu() const { return m_systemMenu; }
    bool IsEnded() const { return m_bEnded; }

    static const AFX_MSGMAP* GetThisMessageMap();

protected:
    const AFX_MSGMAP* GetMessageMap() const override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

private:
    std::map<int, std::unique_ptr<CWnd>> m_children;
    bool m_bEnded = false;
    bool m_bInModalLoop = false;
    INT_PTR m_nModalResult = -1;
};

// Painting context for WM_PAINT.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);

    HDC m_hDC = nullptr;

private:
    CWnd* m_pWnd;
};

// Message boxes.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int AfxMessageBox(LPCSTR text, UINT type = MB_OK);

// Bitmap loading from a file (LoadImageA with LR_LOADFROMFILE). A missing or
// unreadable file gives a null handle; so does anything but a regular file of at most
// 32 MiB, which standard error reports.
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DeleteObject(HANDLE object);
