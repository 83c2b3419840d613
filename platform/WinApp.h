// The application object (CWinApp, CWinAppEx) and what the program's entry needs of it.
#pragma once

#include <string>

#include "Wnd.h"

class CWinApp : public CCmdTarget {
public:
    CWinApp();
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Whether this run needs no one in front of a screen (a command given by another
    // program). Asked before start-up, once m_lpCmdLine is set; without a display such a
    // run goes on without windows, any other one cannot.
    virtual bool RunsUnattended() const { return false; }

    void SetRegistryKey(LPCSTR key);
    HICON LoadIcon(UINT resourceId) const;
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    LPCSTR m_lpCmdLine = "";
    LPCSTR m_pszAppName = "Tavolund";
    LPCSTR m_pszRegistryKey = nullptr;

    static const AFX_MSGMAP* GetThisMessageMap();

protected:
    const AFX_MSGMAP* GetMessageMap() const override;
};

class CWinAppEx : public CWinApp {
public:
    explicit CWinAppEx(BOOL smartUpdate = FALSE) : m_bSmartUpdate(smartUpdate) {}
    BOOL m_bSmartUpdate;
};

CWinApp* AfxGetApp();

// The text after the program's name in a full command line: the name ends at the
// first character with code 1..32 outside double quotes, and the characters 1..32
// that follow it are skipped as well.
LPCSTR AfxSkipProgramName(LPCSTR commandLine);

// The text after the program's name that a Windows program receives (m_lpCmdLine):
// argv[1..] joined with single blanks, each argument unchanged. It is built from the
// arguments alone, never by skipping the name in a text that holds it: a double quote
// in the program's name would end the name early there and turn the rest into options.
std::string AfxArgumentsText(int argc, char** argv);

// What a Linux process can report: exit codes 0..254 as they are, anything else 255.
int AfxExitStatus(int exitCode);

// A signal asked the program to stop (SIGTERM, SIGINT): the backend closes every dialog as
// Cancel would, and whoever reports why a wait ended can say so.
void AfxSetCancelRequested();
bool AfxCancelRequested();
