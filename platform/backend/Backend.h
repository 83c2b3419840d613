// What the window system must provide: the platform's driver-facing side. The Qt
// backend (platform/qt) implements it, the platform's tests fake it; the system's code
// never sees it (its include folder is given only to those two and to the dialog model).
#pragma once

#include <string>
#include <vector>

#include "DialogTemplate.h"
#include "Types.h"

class CDialog;

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // Creates the (still hidden) window of a dialog from its template.
    virtual HWND CreateDialogWindow(CDialog& dialog, const DialogTemplate& t, HWND parent) = 0;
    // Shows the dialog and runs its modal loop until EndModalLoop; returns its result.
    virtual INT_PTR RunModalLoop(HWND dialog) = 0;
    virtual void EndModalLoop(HWND dialog, INT_PTR result) = 0;
    virtual void DestroyWindow(HWND window) = 0;

    virtual HWND GetDlgItem(HWND dialog, int id) = 0;
    virtual void SetWindowText(HWND window, const std::string& text) = 0;
    virtual std::string GetWindowText(HWND window) = 0;
    virtual void EnableWindow(HWND window, bool enable) = 0;
    virtual bool IsWindowEnabled(HWND window) = 0;
    virtual void SetFocus(HWND window) = 0;
    virtual bool IsIconic(HWND window) = 0;
    virtual CRect GetClientRect(HWND window) = 0;
    virtual LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

    virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;

    virtual HICON LoadIcon(UINT resourceId) = 0;
    // A bitmap from a file's bytes (read by the caller, who checked what the file is).
    virtual HBITMAP LoadBitmapData(const std::vector<unsigned char>& bytes, int width,
                                   int height) = 0;
    virtual void DeleteBitmap(HBITMAP bitmap) = 0;

    // Painting, valid between BeginPaint and EndPaint inside a WM_PAINT.
    virtual HDC BeginPaint(HWND window) = 0;
    virtual void EndPaint(HWND window, HDC dc) = 0;
    virtual void DrawIcon(HDC dc, int x, int y, HICON icon) = 0;
};

WindowBackend& AfxGetBackend();
void AfxSetBackend(WindowBackend* backend);
