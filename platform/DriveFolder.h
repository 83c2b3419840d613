// A folder of drive C:, opened for use only when nobody else can have put files in it.
//
// The folder is opened one level at a time from the drive root. Each level must be a
// folder that belongs to the user the program runs as (or to root) and that neither its
// group nor other users can write, as ssh demands of the folders above a key file:
// otherwise another local user could have planted a template there, and a planted
// template lets its maker pass as an employee. Such a folder is not used at all, and
// standard error says why, once per folder and run. Files inside are then reached
// through the open folder, so the folder checked is the folder used.
//
// The folder opened last is kept open: a search opens every template of the same folder
// in turn. It is used again only while every level of its path still names the same
// folder, with an owner and a mode still fit (one stat per level instead of an open),
// checked at every open, or once in a DriveFolderPass.
// Not for use from several threads at once; the program has one.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DriveFolder {
public:
    // Opens the folder made of `parts` below the drive root (none: the root itself).
    explicit DriveFolder(const std::vector<std::string>& parts);
    ~DriveFolder();
    DriveFolder(const DriveFolder&) = delete;
    DriveFolder& operator=(const DriveFolder&) = delete;

    bool IsOpen() const { return m_folder != nullptr; }
    // The open folder's descriptor, for the *at() calls; valid while this object lives.
    int Descriptor() const;
    // A descriptor of its own for the caller, who closes it: for a lock or a listing,
    // which must not share a lock or a read position with anyone.
    int Release();
    // errno of a failed open: ENOENT or ENOTDIR for a missing folder, EPERM for a folder
    // that is there but refused.
    int Error() const { return m_error; }
    // The folder, or one above it, is there but must not be used.
    bool Refused() const { return m_refused; }
    // Why the folder cannot be used, in words; empty when it is open.
    const std::string& Reason() const { return m_reason; }
    // The host path of the folder (as far as it was reached).
    const std::string& HostPath() const { return m_host; }

    struct Open; // an open folder and the identity of every level of its path

private:
    bool Accept(int fd, Open& walked);
    void Fail(int err);
    std::shared_ptr<Open> m_folder;
    int m_error = 0;
    bool m_refused = false;
    std::string m_reason;
    std::string m_host;
};

// One pass over the files of a folder, as a search reads every template in turn: while
// one lives, a folder checked once in it is used again without looking at its path. The
// files are still reached through the folder opened and checked, so none is read from a
// folder planted since; a folder moved, replaced or opened to others meanwhile is seen by
// the next pass (and by any open outside a pass), as at every open without one. A search
// of 10,000 templates otherwise spends three path lookups a file, as long as opening
// and reading it. Passes may nest; not for use from several threads at once.
class DriveFolderPass {
public:
    DriveFolderPass();
    ~DriveFolderPass();
    DriveFolderPass(const DriveFolderPass&) = delete;
    DriveFolderPass& operator=(const DriveFolderPass&) = delete;

private:
    unsigned long m_outer;
};

// Creates the drive root and its missing parents (mode 0700) when it does not exist yet:
// drive C: always exists on the system the program was written for.
void EnsureDriveRoot();
