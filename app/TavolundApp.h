// The application object: start-up, command line, run mode, exit code.
#pragma once

#include "CommandLine.h"
#include "WinApp.h"

class CTavolundApp : public CWinAppEx {
public:
    CTavolundApp();

    BOOL InitInstance() override;
    int ExitInstance() override;
    bool RunsUnattended() const override;

    int m_nExitCode = 0;
    bool m_bAutoRun = false;
    int m_nRunMode = ModeInteractive;
    CString m_strEmployee;

    DECLARE_MESSAGE_MAP()
};

extern CTavolundApp theApp;
