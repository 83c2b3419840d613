// Standard error is Tavolund's own: a POS matches its `tavolund:` lines there.
#pragma once

// Keeps the messages Qt and GLib (and libfprint through it) write for developers off
// standard error; with TAVOLUND_DEBUG=1 they are written as usual. Call before Qt starts.
void AfxQuietLibraryMessages();
