// A dialog template shown as a real Qt window. User actions become the messages the
// dialog's message map expects.
#pragma once

#include <QDialog>
#include <map>

#include "DialogTemplate.h"

class CDialog;
class QLineEdit;
class QMenu;

class QtDialogWindow : public QDialog {
public:
    QtDialogWindow(CDialog& owner, const DialogTemplate& t, QWidget* parent);

    QWidget* control(int id) const;
    // Dialog base units of the dialog font (horizontal, vertical).
    QSize baseUnits() const { return m_base; }
    void endModal(int result);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void send(unsigned message, unsigned long long wParam, long long lParam = 0);
    QRect toPixels(int x, int y, int cx, int cy) const;
    void createControl(const DialogControl& c);
    // Adds the system menu's items (Close and what the program appended) to `menu`, shows
    // it and sends the system command chosen.
    void runSystemMenu(QMenu& menu, const QPoint& where);

    CDialog& m_owner;
    QSize m_base;
    std::map<int, QWidget*> m_controls;
    std::map<QObject*, int> m_edits; // edit box -> control id
};
