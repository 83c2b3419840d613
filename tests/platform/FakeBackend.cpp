/*
 * Keeps windows, icons and bitmaps as heap records whose addresses serve as the handles the dialog
 * model sees. The constructor hands the object to AfxSetBackend and the destructor withdraws it.
 * For a dialog, CreateDialogWindow stores the records, RunModalLoop calls the script on the spot,
 * EndModalLoop, called from within that script, leaves the result for RunModalLoop to return, and
 * DestroyWindow removes the dialog with its controls. Misuse such as a double destroy is reported
 * as a test failure, and the main steps go into the log in order.
 */
#include "FakeBackend.h"

#include <gtest/gtest.h>

#include "Wnd.h"

namespace {
HWND handle(FakeBackend::Window* w) {
    return reinterpret_cast<HWND>(w);
}
} // namespace

FakeBackend::FakeBackend() {
    AfxSetBackend(this);
}

FakeBackend::~FakeBackend() {
    AfxSetBackend(nullptr);
}

FakeBackend::Window* FakeBackend::find(HWND window) const {
    auto it = m_windows.find(window);
    return it == m_windows.end() ? nullptr : it->second.get();
}

HWND FakeBackend::control(HWND dialog, int id) const {
    // A dialog's own record has a null owner, so only controls can match. With duplicate ids the
    // first in handle order wins, not the first in the template.
    for (const auto& [h, w] : m_windows)
        if (w->owner && handle(w->owner) == dialog && w->id == id)
            return h;
    return nullptr;
}

void FakeBackend::click(HWND dialog, int id) {
    Window* w = find(dialog);
    // A fatal assertion returns from this method only; the script that called it goes on.
    ASSERT_TRUE(w && w->dialog) << "no dialog to click in";
    // As the Qt backend: a dialog that has ended takes no more input.
    if (w->dialog->IsEnded())
        return;
    w->dialog->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED),
                           reinterpret_cast<LPARAM>(control(dialog, id)));
}

HWND FakeBackend::CreateDialogWindow(CDialog& dialog, const DialogTemplate& t, HWND parent) {
    auto window = std::make_unique<Window>();
    window->dialog = &dialog;
    window->text = t.caption;
    if (parent && !find(parent))
        ADD_FAILURE() << "dialog created over a window that does not exist";
    // Taken before the move; the record stays at the same address when the map takes ownership.
    Window* raw = window.get();
    m_windows[handle(raw)] = std::move(window);
    for (const DialogControl& c : t.controls) {
        // Labels share this one id, so it could not tell them apart; they get no record.
        if (c.id == IDC_STATIC)
            continue;
        auto item = std::make_unique<Window>();
        item->owner = raw;
        item->id = c.id;
        item->text = c.text;
        item->enabled = !(c.style & WS_DISABLED);
        // std::move is only a cast here, so the key is still read from a filled pointer before the
        // map takes the record.
        m_windows[handle(item.get())] = std::move(item);
    }
    log.push_back("create " + std::to_string(t.id));
    return handle(raw);
}

INT_PTR FakeBackend::RunModalLoop(HWND dialog) {
    log.push_back("run");
    // A script may run another dialog, so the outer loop's handle and ended flag are kept here and
    // put back afterwards.
    HWND outer = m_looping;
    bool outerEnded = m_ended;
    m_looping = dialog;
    m_ended = false;
    m_result = -1;
    if (script)
        script(dialog);
    if (!m_ended)
        ADD_FAILURE() << "the script left the modal loop running";
    INT_PTR result = m_result;
    m_looping = outer;
    m_ended = outerEnded;
    return result;
}

void FakeBackend::EndModalLoop(HWND dialog, INT_PTR result) {
    log.push_back("end " + std::to_string(result));
    if (dialog != m_looping)
        ADD_FAILURE() << "a loop that is not running was ended";
    m_ended = true;
    m_result = result;
}

void FakeBackend::DestroyWindow(HWND window) {
    Window* w = find(window);
    if (!w) {
        ADD_FAILURE() << "a window was destroyed twice";
        return;
    }
    log.push_back("destroy");
    // Controls go before their dialog because they point to it through owner. For a control's
    // handle nothing matches, and only the control itself is erased below.
    for (auto it = m_windows.begin(); it != m_windows.end();)
        it = it->second->owner == w ? m_windows.erase(it) : std::next(it);
    if (m_focus && !find(m_focus))
        m_focus = nullptr;
    m_windows.erase(window);
    if (m_focus == window)
        m_focus = nullptr;
}

HWND FakeBackend::GetDlgItem(HWND dialog, int id) {
    return control(dialog, id);
}

void FakeBackend::SetWindowText(HWND window, const std::string& text) {
    if (Window* w = find(window))
        w->text = text;
}

std::string FakeBackend::GetWindowText(HWND window) {
    Window* w = find(window);
    return w ? w->text : std::string();
}

void FakeBackend::EnableWindow(HWND window, bool enable) {
    if (Window* w = find(window))
        w->enabled = enable;
}

bool FakeBackend::IsWindowEnabled(HWND window) {
    Window* w = find(window);
    return w && w->enabled;
}

void FakeBackend::SetFocus(HWND window) {
    Window* w = find(window);
    // Logs the control's id, 0 for a dialog's own window and -1 for an unknown handle.
    log.push_back("focus " + std::to_string(w ? w->id : -1));
    m_focus = window;
}

bool FakeBackend::IsIconic(HWND) {
    return false;
}

CRect FakeBackend::GetClientRect(HWND) {
    CRect r;
    r.right = 200;
    r.bottom = 100;
    return r;
}

LRESULT FakeBackend::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = find(window);
    if (!w)
        return 0;
    // Only these two messages leave a trace in the record; nothing is passed on to the dialog
    // object.
    if (message == EM_LIMITTEXT)
        w->textLimit = static_cast<UINT>(wParam);
    else if (message == WM_SETICON && wParam == ICON_BIG)
        w->bigIcon = reinterpret_cast<HICON>(lParam);
    return 0;
}

int FakeBackend::MessageBox(HWND owner, const std::string& text, const std::string& caption,
                            UINT type) {
    messageBoxes.push_back({owner, text, caption, type});
    return IDOK;
}

HICON FakeBackend::LoadIcon(UINT resourceId) {
    // The path is kept per id, so a repeated load gives the same handle. A failed lookup leaves
    // the slot null and is tried again next time.
    auto& slot = m_icons[resourceId];
    if (!slot) {
        std::string location = AfxFindIcon(resourceId);
        if (location.empty())
            return nullptr;
        slot = std::make_unique<std::string>(location);
    }
    return reinterpret_cast<HICON>(slot.get());
}

HBITMAP FakeBackend::LoadBitmapData(const std::vector<unsigned char>& bytes, int, int) {
    auto copy = std::make_unique<std::vector<unsigned char>>(bytes);
    HBITMAP h = reinterpret_cast<HBITMAP>(copy.get());
    m_bitmaps[h] = std::move(copy);
    return h;
}

void FakeBackend::DeleteBitmap(HBITMAP bitmap) {
    // erase returns 0 for an unknown handle, which also catches a second delete.
    if (!m_bitmaps.erase(bitmap))
        ADD_FAILURE() << "a bitmap was deleted that does not exist";
}

HDC FakeBackend::BeginPaint(HWND window) {
    ++m_paintDepth;
    log.push_back("paint");
    return reinterpret_cast<HDC>(find(window));
}

void FakeBackend::EndPaint(HWND, HDC) {
    --m_paintDepth;
}

void FakeBackend::DrawIcon(HDC, int x, int y, HICON) {
    if (m_paintDepth <= 0)
        ADD_FAILURE() << "drawn outside painting";
    log.push_back("icon " + std::to_string(x) + "," + std::to_string(y));
}
