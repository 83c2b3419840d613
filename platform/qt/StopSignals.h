// SIGTERM, SIGINT and SIGHUP as a request to stop: how a POS cancels a pending command and
// how a closing terminal ends the operator's dialog. Caught from the program's first
// instruction on, long before Qt exists; once it does, a request closes every dialog as
// Cancel would, and the program ends with its result so far.
#pragma once

// Installs the handlers. Run by the program before any library initialises (main.cpp);
// an "ignore" the program inherited for SIGINT or SIGHUP (nohup, a background job) is
// kept, SIGTERM is always caught.
void AfxCatchStopSignals();

// Whether a stop was asked for since then.
bool AfxStopRequested();

// From now on a stop request, past or future, closes every dialog (AfxCancelAllDialogs)
// through the Qt event loop. Needs the QApplication.
void AfxRouteStopSignalsToDialogs();
