#include "TavolundDlg.h"

#include <cstring>

#include "AboutDlg.h"
#include "DialogTemplate.h"
#include "FingerprintCommands.h"
#include "TavolundApp.h"
#include "TemplateStore.h"

CTavolundDlg* g_pMainDlg = nullptr;

CTavolundDlg::CTavolundDlg(CWnd* parent) : CDialog(CTavolundDlg::IDD, parent) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CTavolundDlg::~CTavolundDlg() {
    // The slots are global and outlive the dialog, so each pointer is cleared after its buffer is
    // freed; otherwise later code could use or free it again.
    for (TemplateSlot& slot : g_TemplateSlots) {
        delete[] slot.pData;
        slot.pData = nullptr;
    }
    delete m_pTemplateFiles;
    if (g_pMainDlg == this)
        g_pMainDlg = nullptr; // callbacks must not reach a dialog that is gone
}

BEGIN_MESSAGE_MAP(CTavolundDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_ENROLL, OnEnroll)
ON_EN_MAXTEXT(IDC_EMPLOYEE, OnEmployeeEntered)
ON_EN_KILLFOCUS(IDC_EMPLOYEE, OnEmployeeEntered)
ON_BN_CLICKED(IDC_EMPLOYEE_OK, OnEmployeeEntered)
ON_BN_CLICKED(IDC_VERIFY, OnVerify)
ON_BN_CLICKED(IDC_DELETE, OnDelete)
ON_BN_CLICKED(IDC_SEARCH, OnSearch)
END_MESSAGE_MAP()

BOOL CTavolundDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
        CString strAboutMenu = AfxLoadString(IDS_ABOUTBOX).c_str();
        if (!strAboutMenu.IsEmpty()) {
            sysMenu->AppendMenu(MF_SEPARATOR);
            sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    GetDlgItem(IDC_EMPLOYEE)->SendMessage(EM_LIMITTEXT, 4, 0);
    SetStatus("Enter 4-digit employee number");
    g_pMainDlg = this;
    m_pTemplateFiles = new CStringArray;
    EnsureTemplateFolder();
    // Must stay last: a command may run to completion here, and OnDelete may even end the dialog,
    // so the global pointer, file list and folder have to be ready.
    RunAutomaticCommand();
    return TRUE;
}

// Runs on the OK button, on loss of focus and when typing exceeds the limit. With "123" the three
// buttons are disabled and g_szEmployee keeps its former value; with "1234" they are enabled and
// the number is copied.
void CTavolundDlg::OnEmployeeEntered() {
    CWnd* edit = GetDlgItem(IDC_EMPLOYEE);
    int n = edit->GetWindowTextLength();
    BOOL enable = n == 4 ? TRUE : FALSE;
    GetDlgItem(IDC_ENROLL)->EnableWindow(enable);
    GetDlgItem(IDC_VERIFY)->EnableWindow(enable);
    GetDlgItem(IDC_DELETE)->EnableWindow(enable);
    if (n == 4) {
        CString text;
        edit->GetWindowText(text);
        std::strncpy(g_szEmployee, text, 4);
        g_szEmployee[4] = '\0';
    }
    SetStatus("Press Function Button");
}

void CTavolundDlg::OnDelete() {
    SetStatus("Deleting User");
    // Every file of the employee, not only fingers 1 to 10: the enrollment dialog may
    // save finger 0, an interrupted save leaves a temporary file with the template, and a
    // synchronisation engine leaves conflict copies. What the comparison library kept of
    // them goes too, at once.
    std::vector<std::vector<std::uint8_t>> removed;
    DeleteEmployeeTemplates(&removed);
    ForgetTemplates(removed);
    if (theApp.m_bAutoRun)
        EndDialog(IDOK);
}

void CTavolundDlg::OnSysCommand(UINT id, LPARAM param) {
    // The low four bits of a system command are reserved for the system, so they are masked off:
    // 0x0012 still matches 0x0010.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(id, param);
    }
}

void CTavolundDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon, with the added 1 rounding an odd gap up: width 37 and icon 32 give (37
        // - 32 + 1) / 2 = 3.
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HICON CTavolundDlg::OnQueryDragIcon() {
    return m_hIcon;
}
