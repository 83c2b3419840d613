// The Qt 6 implementation of the window system the program's dialogs run on.
#pragma once

#include <QIcon>
#include <map>
#include <memory>

#include "Backend.h"

class QtBackend : public WindowBackend {
public:
    // `windowless`: no one can see the windows (no display), so a message box goes to
    // standard error only instead of waiting for an OK nobody can press.
    explicit QtBackend(bool windowless = false);
    ~QtBackend() override;

    HWND CreateDialogWindow(CDialog& dialog, const DialogTemplate& t, HWND parent) override;
    INT_PTR RunModalLoop(HWND dialog) override;
    void EndModalLoop(HWND dialog, INT_PTR result) override;
    void DestroyWindow(HWND window) override;

    HWND GetDlgItem(HWND dialog, int id) override;
    void SetWindowText(HWND window, const std::string& text) override;
    std::string GetWindowText(HWND window) override;
    void EnableWindow(HWND window, bool enable) override;
    bool IsWindowEnabled(HWND window) override;
    void SetFocus(HWND window) override;
    bool IsIconic(HWND window) override;
    CRect GetClientRect(HWND window) override;
    LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT type) override;

    HICON LoadIcon(UINT resourceId) override;
    HBITMAP LoadBitmapData(const std::vector<unsigned char>& bytes, int width, int height) override;
    void DeleteBitmap(HBITMAP bitmap) override;

    HDC BeginPaint(HWND window) override;
    void EndPaint(HWND window, HDC dc) override;
    void DrawIcon(HDC dc, int x, int y, HICON icon) override;

private:
    std::map<UINT, std::unique_ptr<QIcon>> m_icons;
    bool m_windowless;
};

// Closes every modal dialog, now and until the program ends, as Cancel would: the
// program's answer to a stop signal (StopSignals.h).
void AfxCancelAllDialogs();

// Waits, a few seconds at most, for windows still on show after the program's work is done
// to close by themselves (an outcome shown to the employee for a moment); a signal ends
// the wait at once.
void AfxWaitForClosingWindows();
