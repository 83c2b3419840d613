// Maps the program's Windows paths ("C:\POS\FINGER\KT1234-01.fpt") to host paths.
//
// Drive C: is a host folder, the drive root: $TAVOLUND_DRIVE_C when set, else
// $XDG_DATA_HOME/tavolund/drive_c (XDG_DATA_HOME defaulting to ~/.local/share, and ~ to
// the home folder in the user database when HOME is not set). There is no fallback to a
// shared folder such as /tmp: anyone could create the drive there first and plant files.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The host folder that stands for drive C:, or empty when there is none: no home folder
// can be found, or TAVOLUND_DRIVE_C is not an absolute path (taken from the working
// folder, a POS started elsewhere would silently get another store).
std::string DriveRoot();

// Why DriveRoot() is empty, for standard error.
std::string NoDriveRootReason();

// The components of an absolute path on drive C: below the drive root ('\' or '/' as
// separators, drive letter in either case; empty and "." components dropped). Another
// drive, a relative path or a ".." component gives nothing: such a path names no file
// the program may touch.
std::optional<std::vector<std::string>> SplitDrivePath(const std::string& windowsPath);

// The host path for an absolute path on drive C:, a trailing separator kept. Nothing
// for a path SplitDrivePath refuses or when there is no drive.
std::optional<std::string> MapWindowsPath(const std::string& windowsPath);
