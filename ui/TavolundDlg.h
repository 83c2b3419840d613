// The main dialog: employee number, command buttons, status line.
#pragma once

#include "Resource.h"
#include "Wnd.h"

class CTavolundDlg : public CDialog {
public:
    explicit CTavolundDlg(CWnd* parent = nullptr);
    ~CTavolundDlg() override;

    enum { IDD = IDD_TAVOLUND_DIALOG };

    // Owned by the dialog: null until OnInitDialog allocates it, deleted in the destructor, where
    // null is harmless.
    CStringArray* m_pTemplateFiles = nullptr;
    HICON m_hIcon = nullptr;

    // The status line (control 1004).
    void SetStatus(LPCSTR text) { SetDlgItemText(IDC_STATUS, text); }

protected:
    BOOL OnInitDialog() override;
    // Called once, at the end of OnInitDialog; a run mode without a case does nothing.
    void RunAutomaticCommand();
    void PrepareAutomaticCommand(int buttonId);
    void RunVerificationCommand(LPCSTR statusText);

public:
    void OnSysCommand(UINT id, LPARAM param) override;
    void OnPaint() override;
    HICON OnQueryDragIcon() override;
    void OnEnroll();
    void OnEmployeeEntered();
    void OnVerify();
    void OnDelete();
    void OnSearch();

    DECLARE_MESSAGE_MAP()
};

// Null until OnInitDialog sets it and again after that dialog is destroyed, so callers must check
// it before use.
extern CTavolundDlg* g_pMainDlg;
