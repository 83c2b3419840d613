#include "TemplateName.h"

#include <cstdio>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text) {
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return !text.empty();
}

// Blanks, then at least one digit, four characters in all, and not zero: the employee
// numbers the command line and the dialog accept, as the file names write them.
bool IsEmployeeField(std::string_view field) {
    if (field.size() != 4)
        return false;
    const std::size_t digits = field.find_first_not_of(' ');
    if (digits == std::string_view::npos || !AllDigits(field.substr(digits)))
        return false;
    return field.substr(digits).find_first_not_of('0') != std::string_view::npos;
}

// ".sync-conflict-YYYYMMDD-HHMMSS-DEVICE": Syncthing's mark of a conflict copy, the
// device being the first characters of the other machine's id (upper-case base32).
bool IsConflictMark(std::string_view mark) {
    constexpr std::string_view kPrefix = ".sync-conflict-";
    if (mark.substr(0, kPrefix.size()) != kPrefix)
        return false;
    mark.remove_prefix(kPrefix.size());
    if (mark.size() < 8 + 1 + 6 + 2 || !AllDigits(mark.substr(0, 8)) || mark[8] != '-' ||
        !AllDigits(mark.substr(9, 6)) || mark[15] != '-')
        return false;
    std::string_view device = mark.substr(16);
    if (device.size() > 16)
        return false;
    for (char c : device)
        if (!IsDigit(c) && !(c >= 'A' && c <= 'Z'))
            return false;
    return true;
}

} // namespace

std::optional<TemplateNameParts> ParseTemplateFileName(std::string_view name) {
    // "KT" + 4 + "-" + 2 + ".fpt", in the case the program writes: another case is
    // another file here, one that no deletion of the employee would reach.
    constexpr std::string_view kExtension = ".fpt";
    if (name.size() < 13 || name.substr(0, 2) != "KT" || name[6] != '-' ||
        name.substr(name.size() - kExtension.size()) != kExtension)
        return std::nullopt;
    const std::string_view employee = name.substr(2, 4);
    const std::string_view finger = name.substr(7, 2);
    const std::string_view mark = name.substr(9, name.size() - 9 - kExtension.size());
    if (!IsEmployeeField(employee) || !AllDigits(finger))
        return std::nullopt;
    const int f = (finger[0] - '0') * 10 + (finger[1] - '0');
    if (f > 10 || (!mark.empty() && !IsConflictMark(mark)))
        return std::nullopt;
    return TemplateNameParts{std::string(employee), f, !mark.empty()};
}

std::string EmployeeNameField(const char* employee) {
    char field[8];
    std::snprintf(field, sizeof field, "%4.4s", employee ? employee : "");
    return field;
}
