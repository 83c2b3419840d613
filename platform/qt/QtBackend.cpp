#include "QtBackend.h"

#include <limits>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <cstdio>

#include "QtDialogWindow.h"
#include "QtText.h"
#include "WinApp.h"
#include "Wnd.h"

namespace {

// A handle holds a QWidget*, so it must come back as that type before any cast down to
// QtDialogWindow; null stays null.
QWidget* widget(HWND h) {
    return reinterpret_cast<QWidget*>(h);
}
HWND handle(QWidget* w) {
    return reinterpret_cast<HWND>(w);
}

} // namespace

QtBackend::QtBackend(bool windowless) : m_windowless(windowless) {}
QtBackend::~QtBackend() = default;

HWND QtBackend::CreateDialogWindow(CDialog& dialog, const DialogTemplate& t, HWND parent) {
    auto* window = new QtDialogWindow(dialog, t, widget(parent));
    // Icon controls show the icon resource they name.
    for (const DialogControl& c : t.controls) {
        if (c.kind != ControlKind::Icon)
            continue;
        // The control's text must be the icon's decimal resource number, since std::stoi throws on
        // anything else. The labels already have their final size here, because the window's
        // constructor placed them.
        QIcon* icon = reinterpret_cast<QIcon*>(LoadIcon(static_cast<UINT>(std::stoi(c.text))));
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->property("iconResource").toString() == QString::fromStdString(c.text) &&
                icon)
                label->setPixmap(icon->pixmap(label->size()));
    }
    return handle(window);
}

INT_PTR QtBackend::RunModalLoop(HWND dialog) {
    auto* window = static_cast<QtDialogWindow*>(widget(dialog));
    if (AfxCancelRequested())
        QTimer::singleShot(0, window, [window] { window->reject(); });
    return window->exec();
}

void QtBackend::EndModalLoop(HWND dialog, INT_PTR result) {
    static_cast<QtDialogWindow*>(widget(dialog))->endModal(static_cast<int>(result));
}

void QtBackend::DestroyWindow(HWND window) {
    // Deleting a dialog also deletes its child widgets, so handles obtained from GetDlgItem die
    // with it.
    delete widget(window);
}

HWND QtBackend::GetDlgItem(HWND dialog, int id) {
    return handle(static_cast<QtDialogWindow*>(widget(dialog))->control(id));
}

void QtBackend::SetWindowText(HWND window, const std::string& text) {
    QWidget* w = widget(window);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(fromAnsi(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(fromAnsi(text));
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(fromAnsi(text));
    else
        w->setWindowTitle(fromAnsi(text));
}

std::string QtBackend::GetWindowText(HWND window) {
    QWidget* w = widget(window);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return toAnsi(edit->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return toAnsi(button->text());
    if (auto* label = qobject_cast<QLabel*>(w))
        return toAnsi(label->text());
    return toAnsi(w->windowTitle());
}

void QtBackend::EnableWindow(HWND window, bool enable) {
    widget(window)->setEnabled(enable);
}
bool QtBackend::IsWindowEnabled(HWND window) {
    return widget(window)->isEnabled();
}
void QtBackend::SetFocus(HWND window) {
    widget(window)->setFocus(Qt::OtherFocusReason);
}
bool QtBackend::IsIconic(HWND window) {
    return widget(window)->isMinimized();
}

CRect QtBackend::GetClientRect(HWND window) {
    CRect r;
    r.right = widget(window)->width();
    r.bottom = widget(window)->height();
    return r;
}

LRESULT QtBackend::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* w = widget(window);
    switch (message) {
    case EM_LIMITTEXT:
        // A limit of 0 means the largest one, 32767, which is also QLineEdit's default. The dialog
        // window compares against this length when it decides whether to report EN_MAXTEXT.
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setMaxLength(wParam == 0 ? 32767 : static_cast<int>(wParam));
        return 0;
    case WM_SETICON: {
        // Qt keeps one window icon with every size in it; big and small are the same.
        if (auto* icon = reinterpret_cast<QIcon*>(lParam))
            w->setWindowIcon(*icon);
        return 0;
    }
    case WM_ICONERASEBKGND: {
        if (auto* painter = reinterpret_cast<QPainter*>(wParam))
            painter->fillRect(w->rect(), w->palette().window());
        return 0;
    }
    default:
        return 0;
    }
}

int QtBackend::MessageBox(HWND owner, const std::string& text, const std::string& caption,
                          UINT type) {
    // Also on standard error: a POS that runs the program unattended logs it there.
    std::fprintf(stderr, "tavolund: %s: %s\n", caption.c_str(), text.c_str());
    if (m_windowless)
        return IDOK;
    QMessageBox box(widget(owner));
    box.setWindowTitle(fromAnsi(caption));
    box.setText(fromAnsi(text));
    box.setStandardButtons(QMessageBox::Ok);
    if (type & MB_ICONERROR)
        box.setIcon(QMessageBox::Critical);
    else if (type & MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);
    else
        box.setIcon(QMessageBox::NoIcon);
    box.setObjectName("tavolund_messagebox");
    // The result is ignored: OK, Escape and an outside cancel all give the caller IDOK.
    box.exec();
    return IDOK;
}

HICON QtBackend::LoadIcon(UINT resourceId) {
    // Each icon is loaded once and stays owned by this map, so callers borrow the handle and must
    // not free it. A failed lookup leaves the slot empty, and the next call searches again.
    auto& slot = m_icons[resourceId];
    if (!slot) {
        std::string location = AfxFindIcon(resourceId);
        if (location.empty())
            return nullptr;
        slot = std::make_unique<QIcon>(QString::fromStdString(location));
    }
    return reinterpret_cast<HICON>(slot.get());
}

HBITMAP QtBackend::LoadBitmapData(const std::vector<unsigned char>& bytes, int width, int height) {
    QImage image;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !image.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
        return nullptr;
    // Scaling needs both sizes positive; with 0 for either, the image keeps its own dimensions.
    if (width > 0 && height > 0)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The caller owns this image and gives it back through DeleteBitmap.
    return reinterpret_cast<HBITMAP>(new QImage(std::move(image)));
}

void QtBackend::DeleteBitmap(HBITMAP bitmap) {
    delete reinterpret_cast<QImage*>(bitmap);
}

HDC QtBackend::BeginPaint(HWND window) {
    // Qt lets a widget be painted only during its paint event, so this belongs in the handling of
    // WM_PAINT. EndPaint must delete the painter before that event returns.
    return reinterpret_cast<HDC>(new QPainter(widget(window)));
}

void QtBackend::EndPaint(HWND, HDC dc) {
    delete reinterpret_cast<QPainter*>(dc);
}

void QtBackend::DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (auto* qicon = reinterpret_cast<QIcon*>(icon))
        qicon->paint(reinterpret_cast<QPainter*>(dc), QRect(x, y, 32, 32));
}

// ---- cancelling from outside

void AfxCancelAllDialogs() {
    AfxSetCancelRequested();
    // Dialogs may open later (an outside dialog about to start, a message box): keep
    // closing whatever is modal until the program has ended.
    static QTimer* timer = nullptr;
    if (!timer) {
        timer = new QTimer(qApp);
        timer->setInterval(25);
        QObject::connect(timer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
        });
        timer->start();
    }
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        dialog->reject();
}

void AfxWaitForClosingWindows() {
    constexpr int kLongestWaitMs = 3000;
    const QDeadlineTimer deadline(kLongestWaitMs);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        bool onShow = false;
        for (QWidget* window : QApplication::topLevelWidgets())
            onShow = onShow || window->isVisible();
        if (!onShow || deadline.hasExpired() || AfxCancelRequested())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
}
