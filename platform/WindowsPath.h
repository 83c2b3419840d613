// Maps the program's Windows paths ("C:\POS\FINGER\KT1234-01.fpt") to host paths.
//
// Drive C: is a host folder, the drive root: $TAVOLUND_DRIVE_C when set, else
// $XDG_DATA_HOME/tavolund/drive_c (XDG_DATA_HOME defaulting to ~/.local/share).
#pragma once

#include <optional>
#include <string>

// The host folder that stands for drive C:.
std::string DriveRoot();

// The host path for an absolute path on drive C: ('\' or '/' as separators, drive
// letter in either case). Another drive, a relative path or a ".." component gives
// nothing: such a path names no file the program may touch.
std::optional<std::string> MapWindowsPath(const std::string& windowsPath);
