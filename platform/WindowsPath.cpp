#include "WindowsPath.h"

#include <cstdlib>
#include <sstream>

std::string DriveRoot() {
    if (const char* drive = std::getenv("TAVOLUND_DRIVE_C"); drive && *drive)
        return drive;
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = std::string(home) + "/.local/share";
    else
        data = "/tmp";
    return data + "/tavolund/drive_c";
}

std::optional<std::string> MapWindowsPath(const std::string& windowsPath) {
    if (windowsPath.size() < 3 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') ||
        windowsPath[1] != ':' || (windowsPath[2] != '\\' && windowsPath[2] != '/'))
        return std::nullopt;

    std::string rest = windowsPath.substr(3);
    for (char& c : rest)
        if (c == '\\')
            c = '/';

    std::string host = DriveRoot();
    std::stringstream parts(rest);
    std::string part;
    bool trailingSlash = !rest.empty() && rest.back() == '/';
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        host += '/';
        host += part;
    }
    if (trailingSlash)
        host += '/';
    return host;
}
