// The program's window resources: dialog templates, strings and the icon.
#include "DialogTemplate.h"
#include "Resource.h"

namespace {

constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kButton = WS_TABSTOP;

// Registers both dialog templates, the menu string and the icon under their identifiers. The
// result is always true and exists only so that a constant can be initialised by the call.
bool RegisterResources() {
    DialogTemplate main;
    main.id = IDD_TAVOLUND_DIALOG;
    main.caption = "Enroll Prints";
    main.cx = 320;
    main.cy = 175;
    main.fontName = "MS Shell Dlg";
    main.pointSize = 8;
    main.style = kDialogStyle | WS_VISIBLE;
    main.exStyle = WS_EX_APPWINDOW;
    // Enroll, Verify and Delete start disabled because they need an employee number;
    // OnEmployeeEntered or PrepareAutomaticCommand enables them. Search starts enabled, as it
    // works without one.
    main.controls = {
        {IDC_EMPLOYEE, ControlKind::Edit, "", 95, 22, 51, 14,
         WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL},
        {IDC_EMPLOYEE_OK, ControlKind::PushButton, "OK", 156, 23, 19, 14, kButton},
        {IDC_ENROLL, ControlKind::PushButton, "Enroll", 222, 22, 50, 14, kButton | WS_DISABLED},
        {IDC_VERIFY, ControlKind::PushButton, "Verify", 222, 50, 50, 14, kButton | WS_DISABLED},
        {IDC_DELETE, ControlKind::PushButton, "Delete", 222, 78, 50, 14, kButton | WS_DISABLED},
        {IDOK, ControlKind::DefPushButton, "OK", 263, 153, 50, 14, kButton},
        {IDCANCEL, ControlKind::PushButton, "Cancel", 7, 153, 50, 14, kButton},
        {IDC_STATIC, ControlKind::Static, "Employee Number: ", 15, 28, 63, 8, SS_LEFT | WS_GROUP},
        {IDC_STATUS, ControlKind::Static, "", 7, 130, 306, 14, SS_CENTER | WS_BORDER | WS_GROUP},
        {IDC_SEARCH, ControlKind::PushButton, "Search", 224, 105, 50, 14, kButton},
    };
    AfxRegisterDialogTemplate(main);

    DialogTemplate about;
    about.id = IDD_ABOUTBOX;
    about.caption = "About Tavolund";
    about.cx = 170;
    about.cy = 62;
    about.fontName = "MS Shell Dlg";
    about.pointSize = 8;
    about.style = kDialogStyle;
    // The icon control names its picture by the decimal text of IDR_MAINFRAME, so "128" must
    // change together with that identifier.
    about.controls = {
        {IDC_STATIC, ControlKind::Icon, "128", 14, 14, 21, 20, SS_ICON},
        {IDC_STATIC, ControlKind::Static, "Tavolund, Version 1.0", 42, 14, 114, 8,
         SS_NOPREFIX | WS_GROUP},
        {IDC_STATIC, ControlKind::Static, "Fingerprint templates for the till", 42, 26, 114, 8,
         WS_GROUP},
        {IDOK, ControlKind::DefPushButton, "OK", 113, 41, 50, 14, WS_GROUP | WS_TABSTOP},
    };
    AfxRegisterDialogTemplate(about);

    AfxRegisterString(IDS_ABOUTBOX, "&About Tavolund...");
    // The main dialog's constructor loads its icon by this identifier, so the registration has to
    // come first.
    AfxRegisterIcon(IDR_MAINFRAME, ":/tavolund/tavolund.svg");
    return true;
}

// Initialising this constant is what runs the registration, as part of static initialisation and
// without an explicit call. The Afx registration functions must therefore be usable that early.
[[maybe_unused]] const bool registered = RegisterResources();

} // namespace
