// Resource and control identifiers.
#pragma once

// OnSysCommand clears the low four bits before comparing, so they must be zero in this value.
#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TAVOLUND_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_ENROLL 1000
#define IDC_EMPLOYEE 1001
#define IDC_VERIFY 1002
#define IDC_DELETE 1003
#define IDC_STATUS 1004
#define IDC_EMPLOYEE_OK 1005
#define IDC_SEARCH 1006
