// Dialog templates: controls, texts, ids and geometry in dialog units, as data.
#pragma once

#include <string>
#include <vector>

#include "Types.h"

// Window and control styles the templates use.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_SHELLFONT = 0x0048; // DS_SETFONT | DS_FIXEDSYS
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_NOPREFIX = 0x0080;

constexpr int IDC_STATIC = -1;

enum class ControlKind { Edit, PushButton, DefPushButton, Static, Icon };

struct DialogControl {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    std::string text; // for an icon: the icon resource id in decimal
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
};

struct DialogTemplate {
    UINT id = 0;
    std::string caption;
    int cx = 0, cy = 0;
    std::string fontName;
    int pointSize = 8;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::vector<DialogControl> controls; // template order, also the tab order
};

// Resources compiled into the program: dialog templates, strings and icons.
void AfxRegisterDialogTemplate(const DialogTemplate& t);
const DialogTemplate* AfxFindDialogTemplate(UINT id);
void AfxRegisterString(UINT id, std::string text);
std::string AfxLoadString(UINT id);                  // empty when there is none
void AfxRegisterIcon(UINT id, std::string location); // location the backend understands
std::string AfxFindIcon(UINT id);
