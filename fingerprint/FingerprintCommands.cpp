// Enroll, Verify and Search open the outside fingerprint dialogs; they are bound in
// the main dialog's message map and arrive with the fingerprint libraries.
#include "TavolundDlg.h"

void CTavolundDlg::OnEnroll() {}
void CTavolundDlg::OnVerify() {}
void CTavolundDlg::OnSearch() {}
