// Which names in the template folder are templates: those the program itself gives a
// template ("KT%4.4s-%02d.fpt" for an employee number of 1 to 4 digits and a finger 0 to
// 10), and the copies a synchronisation engine keeps of them when two machines changed the
// same template at once (Syncthing's "KT1234-02.sync-conflict-20270103-101500-ABCDEF1.fpt").
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct TemplateNameParts {
    std::string employee; // the four characters after "KT", as in g_szEmployee
    int finger = 0;       // the finger of the name (the file's own index decides the slot)
    bool conflictCopy = false;
};

// The parts of `name`, or nothing when the program could not have made it (nor a
// synchronisation engine out of a name the program made).
std::optional<TemplateNameParts> ParseTemplateFileName(std::string_view name);

// The four characters the file names hold for an employee number: right-aligned, padded
// with blanks, cut to four ("%4.4s").
std::string EmployeeNameField(const char* employee);
