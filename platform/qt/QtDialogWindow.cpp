/*
 * Builds a Qt window from a dialog template and turns what the user does in it into Windows-style
 * messages for the owning CDialog. The constructor works out the base units first, because the
 * size of the window and of its controls is computed from them. User events then go through send,
 * which drops them once the owner has ended. Asking the window to close only sends a message; it
 * goes away when endModal is called.
 */
#include "QtDialogWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>

#include <memory>

#include "QtText.h"
#include "Wnd.h"

QtDialogWindow::QtDialogWindow(CDialog& owner, const DialogTemplate& t, QWidget* parent)
    : QDialog(parent), m_owner(owner) {
    setWindowTitle(fromAnsi(t.caption));
    // CustomizeWindowHint drops Qt's default title bar buttons, so a template without WS_SYSMENU
    // gets a title but no close button.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);

    // The template's shell dialog font, in the point size it asks for.
    QFont f = font();
    f.setPointSize(t.pointSize);
    setFont(f);
    QFontMetrics fm(f);
    // Average character width as the dialog manager computes it from the alphabet.
    int avg =
        (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    // An alphabet 364 pixels wide gives 364 / 26 + 1 = 15, and half of that, rounded down, is 7.
    // toPixels reads m_base, so it must be set before the first use below.
    m_base = QSize(avg, fm.height());

    QRect frame = toPixels(0, 0, t.cx, t.cy);
    setFixedSize(frame.size());

    QWidget* previous = nullptr;
    for (const DialogControl& c : t.controls) {
        createControl(c);
        // Tab order follows the template's order. Controls with IDC_STATIC are not in m_controls
        // and cannot be looked up, so they take no part.
        QWidget* w = c.id == IDC_STATIC ? nullptr : control(c.id);
        if (w && (c.style & WS_TABSTOP)) {
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
    }

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this,
            [this] { send(WM_COMMAND, MAKEWPARAM(ID_HELP, 0)); });
}

// Horizontal units are quarters of the base width, vertical ones eighths of the base height. With
// a base of 7 by 16, x = 50 becomes 50 * 7 / 4 = 87 and a height of 14 becomes 14 * 16 / 8 = 28.
// Multiplying before dividing keeps the rounding loss below one pixel.
QRect QtDialogWindow::toPixels(int x, int y, int cx, int cy) const {
    return QRect(x * m_base.width() / 4, y * m_base.height() / 8, cx * m_base.width() / 4,
                 cy * m_base.height() / 8);
}

void QtDialogWindow::createControl(const DialogControl& c) {
    QWidget* w = nullptr;
    switch (c.kind) {
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(this);
        // The pattern also matches an empty text, so the box can be cleared. The validator belongs
        // to the edit box and is deleted with it.
        if (c.style & ES_NUMBER)
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        edit->setText(fromAnsi(c.text));
        // The filter and the m_edits entry go together: eventFilter passes over a widget it does
        // not find in the map.
        edit->installEventFilter(this);
        m_edits[edit] = c.id;
        w = edit;
        break;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(fromAnsi(c.text), this);
        button->setDefault(c.kind == ControlKind::DefPushButton);
        button->setAutoDefault(true);
        int id = c.id;
        // The id is copied because the template entry is only borrowed for this call. The widget's
        // address travels in lParam as the control's handle.
        connect(button, &QPushButton::clicked, this, [this, id, button] {
            send(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
        });
        w = button;
        break;
    }
    case ControlKind::Static: {
        auto* label = new QLabel(fromAnsi(c.text), this);
        // Otherwise QLabel would guess the format, and a text that looks like markup would be
        // shown as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(((c.style & 3) == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                            Qt::AlignVCenter);
        if (c.style & WS_BORDER)
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        w = label;
        break;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(this);
        // No picture is set here; the label only carries the template's text for its icon as a
        // property.
        label->setProperty("iconResource", QString::fromStdString(c.text));
        w = label;
        break;
    }
    }
    w->setGeometry(toPixels(c.x, c.y, c.cx, c.cy));
    w->setEnabled(!(c.style & WS_DISABLED));
    // Without WS_TABSTOP, edit boxes and buttons are skipped by Tab but still take the focus on a
    // click; labels and icons never take it.
    if (!(c.style & WS_TABSTOP))
        w->setFocusPolicy(c.kind == ControlKind::Static || c.kind == ControlKind::Icon
                              ? Qt::NoFocus
                              : Qt::ClickFocus);
    if (c.id != IDC_STATIC) {
        w->setObjectName(QStringLiteral("ctrl_%1").arg(c.id));
        m_controls[c.id] = w;
    }
}

QWidget* QtDialogWindow::control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void QtDialogWindow::send(unsigned message, unsigned long long wParam, long long lParam) {
    if (m_owner.IsEnded() || !m_owner.m_hWnd)
        return; // a dialog that has ended takes no more input
    m_owner.SendMessage(message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

// QDialog::done hides the window and stores the result without going through reject, so ending the
// dialog does not send another Cancel.
void QtDialogWindow::endModal(int result) {
    QDialog::done(result);
}

// Escape, and anything else that asks a Qt dialog to go away, is Cancel.
void QtDialogWindow::reject() {
    // The base reject is deliberately not called: the window stays open until the owner decides to
    // end it.
    send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
}

void QtDialogWindow::closeEvent(QCloseEvent* event) {
    // An accepted event would close the window before the owner has answered SC_CLOSE.
    event->ignore();
    send(WM_SYSCOMMAND, SC_CLOSE);
}

// The window manager's system menu cannot be extended here; the context menu carries
// its Close command and the items the program appended.
void QtDialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    runSystemMenu(menu, event->globalPos());
}

void QtDialogWindow::runSystemMenu(QMenu& menu, const QPoint& where) {
    QAction* first = menu.addAction(QStringLiteral("&Close"));
    first->setData(static_cast<unsigned>(SC_CLOSE));
    first->setProperty("systemCommand", true);
    for (const MenuItem& item : m_owner.SystemMenu().Items()) {
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
        } else {
            QAction* action = menu.addAction(fromAnsi(item.text));
            action->setData(item.id);
            action->setProperty("systemCommand", true);
        }
    }
    // exec waits for the choice and gives null when the menu is dismissed. In an edit box's menu
    // it can also return Cut or Copy, which act by themselves; they lack the systemCommand
    // property, so nothing is sent for them.
    QAction* chosen = menu.exec(where);
    if (chosen && chosen->property("systemCommand").toBool())
        send(WM_SYSCOMMAND, chosen->data().toUInt());
}

void QtDialogWindow::paintEvent(QPaintEvent* event) {
    // The base class paints first so that what the owner draws on WM_PAINT lands on top. The
    // message is sent inside the paint event because Qt allows painting on a widget only there.
    QDialog::paintEvent(event);
    send(WM_PAINT, 0);
}

bool QtDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    auto it = m_edits.find(watched);
    if (it == m_edits.end())
        return QDialog::eventFilter(watched, event);
    auto* edit = static_cast<QLineEdit*>(watched);
    int id = it->second;

    if (event->type() == QEvent::ContextMenu) {
        // The focus starts in the edit box: its own menu (Cut, Copy...) carries the system
        // menu's items too, so About is in reach of the Menu key.
        auto* request = static_cast<QContextMenuEvent*>(event);
        // The caller owns the menu Qt creates here, hence the unique_ptr. Returning true below
        // keeps the edit box from opening a second menu of its own.
        std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        menu->addSeparator();
        runSystemMenu(*menu, request->globalPos());
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        send(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), EN_KILLFOCUS),
             reinterpret_cast<LPARAM>(edit));
    } else if (event->type() == QEvent::KeyPress) {
        // A character the length limit refuses is reported as EN_MAXTEXT; a character
        // the digits-only style refuses is not.
        auto* key = static_cast<QKeyEvent*>(event);
        QString text = key->text();
        // Backspace, Enter and the arrow keys give an empty text or a control character, so they
        // never count as input over the limit.
        bool printable = !text.isEmpty() && text.at(0).isPrint();
        bool acceptable = printable;
        if (printable && edit->validator()) {
            int pos = 0;
            // Only the typed text is checked, not the whole content: with the digits-only
            // validator "7" passes and "a" is Invalid.
            acceptable = edit->validator()->validate(text, pos) != QValidator::Invalid;
        }
        // A selection would be replaced by the typed character, so it rules the message out. With
        // a limit of 4 and "1234" in the box, typing 5 sends EN_MAXTEXT, but not while some of the
        // digits are selected.
        if (acceptable && !edit->hasSelectedText() && edit->text().size() >= edit->maxLength()) {
            bool handled = QDialog::eventFilter(watched, event);
            send(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), EN_MAXTEXT),
                 reinterpret_cast<LPARAM>(edit));
            return handled;
        }
    }
    return QDialog::eventFilter(watched, event);
}
