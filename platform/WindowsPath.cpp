#include "WindowsPath.h"

#include "Diagnostics.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// The home folder of the user the program runs as, from the user database.
std::string HomeFromUserDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes serve then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    // The name lies in buffer, so it is copied out before buffer goes away.
    return found->pw_dir;
}

} // namespace

std::string DriveRoot() {
    if (const char* drive = std::getenv("TAVOLUND_DRIVE_C"); drive && *drive)
        return drive[0] == '/' ? drive : std::string();
    std::string data;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        std::string home;
        if (const char* env = std::getenv("HOME"); env && *env)
            home = env;
        else
            home = HomeFromUserDatabase();
        if (home.empty())
            return {};
        data = home + "/.local/share";
    }
    return data + "/tavolund/drive_c";
}

std::string NoDriveRootReason() {
    if (const char* drive = std::getenv("TAVOLUND_DRIVE_C"); drive && *drive)
        return "TAVOLUND_DRIVE_C=" + AfxQuotedInput(drive) +
               " is not an absolute path; no templates are read or written";
    return "no home folder to hold drive C: (set HOME or TAVOLUND_DRIVE_C)";
}

std::optional<std::vector<std::string>> SplitDrivePath(const std::string& windowsPath) {
    // The length test comes first because three characters are read. "C:\" passes with no
    // components; "C:a" is refused.
    if (windowsPath.size() < 3 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') ||
        windowsPath[1] != ':' || (windowsPath[2] != '\\' && windowsPath[2] != '/'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
    // Closes the component collected so far; false means it was "..", which refuses the whole
    // path.
    auto finish = [&] {
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
        return true;
    };
    for (std::size_t i = 3; i < windowsPath.size(); ++i) {
        char c = windowsPath[i];
        if (c == '\\' || c == '/') {
            if (!finish())
                return std::nullopt;
        } else {
            part += c;
        }
    }
    // The last component has no separator after it: without this call "C:\POS\a" would lose "a",
    // and a closing ".." would slip through.
    if (!finish())
        return std::nullopt;
    return parts;
}

std::optional<std::string> MapWindowsPath(const std::string& windowsPath) {
    auto parts = SplitDrivePath(windowsPath);
    std::string host = DriveRoot();
    if (!parts || host.empty())
        return std::nullopt;
    for (const std::string& part : *parts)
        host += '/' + part;
    // Not empty here, since SplitDrivePath accepted it. "c:/POS//./x/" gives the root followed by
    // "/POS/x/".
    char last = windowsPath.back();
    if (last == '\\' || last == '/')
        host += '/';
    return host;
}
