// Whether the program can open windows at all. Qt's usual platform aborts the program
// when it cannot reach a display; a POS command started without one must still run.
#pragma once

// True when QT_QPA_PLATFORM names a platform (that choice stands), or when an X server at
// DISPLAY or a Wayland compositor at WAYLAND_DISPLAY accepts a connection.
bool AfxDisplayAvailable();
