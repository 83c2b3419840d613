// A window system in memory for the dialog model, as libfprint's fake device is for its
// core: windows are records a test can read and change, and a dialog's modal loop runs
// what the test scripted (the user's clicks and keys) instead of waiting for a person.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Backend.h"

class FakeBackend : public WindowBackend {
public:
    struct Window {
        CDialog* dialog = nullptr; // the dialog's own window; null for a control
        Window* owner = nullptr;   // the dialog of a control
        int id = 0;                // a control's id
        std::string text;
        bool enabled = true;
        UINT textLimit = 0;
        HICON bigIcon = nullptr;
    };
    struct MessageBoxShown {
        HWND owner;
        std::string text, caption;
        UINT type;
    };

    FakeBackend();
    ~FakeBackend() override;
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // What the user does while a dialog's modal loop runs. The loop ends when the dialog
    // ends; a script that leaves it running fails the test.
    std::function<void(HWND dialog)> script;

    // Every call that changes something, in order ("create 900", "focus 1001", "run",
    // "end 1", "destroy 900").
    std::vector<std::string> log;
    std::vector<MessageBoxShown> messageBoxes;

    Window* find(HWND window) const;
    HWND control(HWND dialog, int id) const;
    HWND focus() const { return m_focus; }
    std::size_t windowCount() const { return m_windows.size(); }
    std::size_t bitmapCount() const { return m_bitmaps.size(); }

    // The user's side: a click on a button, what a dialog's window reports.
    void click(HWND dialog, int id);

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
    std::map<HWND, std::unique_ptr<Window>> m_windows;
    std::map<HBITMAP, std::unique_ptr<std::vector<unsigned char>>> m_bitmaps;
    std::map<UINT, std::unique_ptr<std::string>> m_icons;
    HWND m_focus = nullptr;
    HWND m_looping = nullptr;
    bool m_ended = false;
    INT_PTR m_result = -1;
    int m_paintDepth = 0;
};
