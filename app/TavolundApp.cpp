/*
 * Turns the command line into a run mode, refuses a bad employee number before a window opens,
 * then runs the main dialog modally. A matching capture leaves the employee number in m_nExitCode,
 * which ExitInstance hands back as the program's result.
 */
#include "TavolundApp.h"

#include <string>

#include "Diagnostics.h"
#include "TavolundDlg.h"

BEGIN_MESSAGE_MAP(CTavolundApp, CWinAppEx)
ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CTavolundApp::CTavolundApp() : CWinAppEx(TRUE) {}

CTavolundApp theApp;

BOOL CTavolundApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinAppEx::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey("Local AppWizard-Generated Applications");

    m_nExitCode = 0;
    m_bAutoRun = false;
    m_nRunMode = ModeInteractive;

    CString commandLine = m_lpCmdLine;
    CommandLineRequest request = ParseCommandLine(commandLine);
    // Identify carries no number. "-V" alone is refused here, while "-E" alone arrives with
    // bAutoRun false and opens the dialog.
    if (request.bAutoRun && request.nRunMode != ModeIdentify &&
        !IsValidEmployeeNumber(request.strEmployee)) {
        // A calling program gets its result, 0, at once: no dialog waits for an
        // operator who is not there, and nothing is written.
        AfxReportProblem("employee number " + AfxQuotedInput(request.strEmployee.str()) +
                         " refused: a command takes 1 to 4 digits, not all zeros; "
                         "nothing was done");
        return FALSE;
    }
    m_nRunMode = request.nRunMode;
    m_bAutoRun = request.bAutoRun;
    m_strEmployee = request.strEmployee;

    CTavolundDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // FALSE skips the message loop, as the dialog has already closed; ExitInstance still runs.
    return FALSE;
}

int CTavolundApp::ExitInstance() {
    CWinApp::ExitInstance();
    return m_nExitCode;
}

bool CTavolundApp::RunsUnattended() const {
    // Parsed afresh because m_bAutoRun is false before InitInstance sets it, and stays false for a
    // refused command.
    return ParseCommandLine(CString(m_lpCmdLine)).bAutoRun;
}
