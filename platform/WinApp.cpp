#include "WinApp.h"

#include <cstdio>

#include "Backend.h"
#include "WindowsPath.h"

namespace {
CWinApp* g_app = nullptr;
bool g_cancelRequested = false;
} // namespace

void AfxSetCancelRequested() {
    g_cancelRequested = true;
}

bool AfxCancelRequested() {
    return g_cancelRequested;
}

CWinApp* AfxGetApp() {
    return g_app;
}

CWinApp::CWinApp() {
    g_app = this;
}

CWinApp::~CWinApp() {
    // A newer object may have taken the place; then its pointer must stay.
    if (g_app == this)
        g_app = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::ExitInstance() {
    return 0;
}

void CWinApp::SetRegistryKey(LPCSTR key) {
    // Only the pointer is kept, so the text must outlive its use.
    m_pszRegistryKey = key;
}

HICON CWinApp::LoadIcon(UINT resourceId) const {
    return AfxGetBackend().LoadIcon(resourceId);
}

void CWinApp::OnHelp() {
    // There is no help file; point the user to the documentation that is installed with
    // the program (the package ships the manual page, not the source's README).
    std::string text = "Tavolund has no help file.\n\nIts manual page (man tavolund) says how "
                       "to use it and how a POS calls it.";
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONINFORMATION);
}

LPCSTR AfxSkipProgramName(LPCSTR commandLine) {
    // Unsigned, because with a signed char the bytes above 127 would be negative and count as
    // blanks.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(commandLine ? commandLine : "");
    bool quoted = false;
    while (*p && (quoted || *p > ' ')) {
        // Quotes toggle, so "a b" /x with the name quoted yields /x.
        if (*p == '"')
            quoted = !quoted;
        ++p;
    }
    while (*p && *p <= ' ')
        ++p;
    return reinterpret_cast<LPCSTR>(p);
}

std::string AfxArgumentsText(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

int AfxExitStatus(int exitCode) {
    // 256 becomes 255; passed on unchanged it would be cut to 0 and look like success.
    return exitCode >= 0 && exitCode <= 254 ? exitCode : 255;
}
