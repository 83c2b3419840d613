// The command a calling program asked for on the command line, run as the last step
// of the main dialog's initialisation, before the dialog is first shown.
#include <cstring>

#include "TavolundApp.h"
#include "TavolundDlg.h"
#include "TemplateStore.h"

// Enables the command's button and makes the command line's employee the current one:
// the edit box gets the whole number, g_szEmployee at most its first four characters.
void CTavolundDlg::PrepareAutomaticCommand(int buttonId) {
    GetDlgItem(buttonId)->EnableWindow(TRUE);
    SetDlgItemText(IDC_EMPLOYEE, theApp.m_strEmployee);
    std::strncpy(g_szEmployee, theApp.m_strEmployee, 4);
    g_szEmployee[4] = '\0';
}

void CTavolundDlg::RunAutomaticCommand() {
    switch (theApp.m_nRunMode) {
    case ModeIdentify:
        SetDlgItemText(IDC_EMPLOYEE, "");
        theApp.m_strEmployee.Empty();
        std::strcpy(g_szEmployee, "0000");
        OnSearch();
        break;
    case ModeEnroll:
        PrepareAutomaticCommand(IDC_ENROLL);
        OnEnroll();
        break;
    case ModeVerify:
        PrepareAutomaticCommand(IDC_VERIFY);
        OnVerify();
        break;
    case ModeDelete:
        PrepareAutomaticCommand(IDC_DELETE);
        OnDelete();
        break;
    default:
        break;
    }
}
