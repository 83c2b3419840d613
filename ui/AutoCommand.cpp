// The command a calling program asked for on the command line, run as the last step
// of the main dialog's initialisation, before the dialog is first shown.
#include <cstring>

#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TemplateStore.h"

namespace {

// At most the first four characters, always terminated.
void SetCurrentEmployee(const CString& employee) {
    std::strncpy(g_szEmployee, employee, 4);
    g_szEmployee[4] = '\0';
}

} // namespace

void CTavolundDlg::RunAutomaticCommand() {
    switch (theApp.m_nRunMode) {
    case ModeIdentify:
        SetDlgItemText(IDC_EMPLOYEE, "");
        theApp.m_strEmployee.Empty();
        std::strcpy(g_szEmployee, "0000");
        OnSearch();
        break;
    case ModeEnroll:
        GetDlgItem(IDC_ENROLL)->EnableWindow(TRUE);
        SetDlgItemText(IDC_EMPLOYEE, theApp.m_strEmployee);
        SetCurrentEmployee(theApp.m_strEmployee);
        OnEnroll();
        break;
    case ModeVerify:
        GetDlgItem(IDC_VERIFY)->EnableWindow(TRUE);
        SetDlgItemText(IDC_EMPLOYEE, theApp.m_strEmployee);
        SetCurrentEmployee(theApp.m_strEmployee);
        OnVerify();
        break;
    case ModeDelete:
        GetDlgItem(IDC_DELETE)->EnableWindow(TRUE);
        SetDlgItemText(IDC_EMPLOYEE, theApp.m_strEmployee);
        SetCurrentEmployee(theApp.m_strEmployee);
        OnDelete();
        break;
    default:
        break;
    }
}
