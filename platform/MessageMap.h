// Message maps: tables of (message, notification, control id) -> handler, walked from
// the most derived class to its bases, as the class library does it.
#pragma once

#include <cstring>

#include "Types.h"

// The declaration alone is enough to name a pointer to its members, so this header needs no class
// definition.
class CCmdTarget;
using AFX_PMSG = void (CCmdTarget::*)();

// Tells the caller which type a stored handler had before it was cast. A wrong tag would call the
// function through the wrong type.
enum AfxSig : int {
    AfxSig_end = 0,
    AfxSig_vv,  // void Handler()
    AfxSig_vwl, // void Handler(UINT, LPARAM)
    AfxSig_hv,  // HICON Handler()
};

// One row of a map. nID to nLastID is a range of control ids; the control macros below put the
// same id in both, and the window message macros leave both 0.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    int nSig;
    AFX_PMSG pfn;
};

// Links one class's rows to its base's map. The base is held as a function, so its table is built
// when first asked for and does not depend on initialization order between source files.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Handlers of other signatures are stored in the entry's one pointer type and cast
// back by their signature tag before the call.
template <class To, class From> To AfxPmsgCast(From from) {
    // The copy below fills To from From's bytes, so a difference in size would read too far or
    // lose part of the pointer.
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}
// Fn must be the exact type the handler had when stored, as told by the row's nSig.
template <class Fn> Fn AfxSigCast(AFX_PMSG pfn) {
    return AfxPmsgCast<Fn>(pfn);
}

// The static getter is public so that a derived class's map can take its address; the virtual one
// yields the map of the object's real class. Whatever follows the macro in the class is protected
// until the next access specifier.
#define DECLARE_MESSAGE_MAP()                                                                      \
public:                                                                                            \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
                                                                                                   \
protected:                                                                                         \
    const AFX_MSGMAP* GetMessageMap() const override;

// Leaves a function body and an array open, so only rows may follow, and END_MESSAGE_MAP must
// close them. ThisClass is used by the row macros and would go unused in a map without rows, hence
// the attribute.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// The row tagged AfxSig_end stops a walk over the table, which carries no count. Both tables are
// static, so the returned address stays good for the whole run.
#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, 0, AfxSig_end, nullptr }                                                            \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};  \
    return &messageMap;                                                                            \
    }

// The id cast lets a negative constant such as IDC_STATIC into a braced UINT field, where plain
// narrowing would not compile. The handler cast accepts only a void function without parameters.
// ON_BN_CLICKED(7, OnGo) gives the row WM_COMMAND, BN_CLICKED, 7, 7, AfxSig_vv, OnGo.
#define ON_CONTROL(code, id, fn)                                                                   \
    {WM_COMMAND,                                                                                   \
     code,                                                                                         \
     static_cast<UINT>(id),                                                                        \
     static_cast<UINT>(id),                                                                        \
     AfxSig_vv,                                                                                    \
     static_cast<AFX_PMSG>(&ThisClass::fn)},
// Gives the same row as ON_BN_CLICKED, so a command and a button click with one id reach the same
// handler.
#define ON_COMMAND(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_EN_MAXTEXT(id, fn) ON_CONTROL(EN_MAXTEXT, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
// The inner cast makes the compiler check the handler's parameters; AfxPmsgCast then copies the
// bytes without any check.
#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND,                                                                                \
     0,                                                                                            \
     0,                                                                                            \
     0,                                                                                            \
     AfxSig_vwl,                                                                                   \
     AfxPmsgCast<AFX_PMSG>(static_cast<void (CWnd::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand))},
// This handler already has the shape of AFX_PMSG, so ordinary casts are enough and no bytes are
// copied.
#define ON_WM_PAINT()                                                                              \
    {WM_PAINT,  0,                                                                                 \
     0,         0,                                                                                 \
     AfxSig_vv, static_cast<AFX_PMSG>(static_cast<void (CWnd::*)()>(&ThisClass::OnPaint))},
// The handler returns an icon, so it needs its own tag for the caller to cast it back and take the
// result.
#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON,                                                                             \
     0,                                                                                            \
     0,                                                                                            \
     0,                                                                                            \
     AfxSig_hv,                                                                                    \
     AfxPmsgCast<AFX_PMSG>(static_cast<HICON (CWnd::*)()>(&ThisClass::OnQueryDragIcon))},
