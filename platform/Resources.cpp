/*
 * Keeps dialog templates, strings and icon locations in three maps keyed by numeric id, filled by
 * the Register functions and read by the lookups. Registering an id again replaces its earlier
 * entry.
 */
#include <map>

#include "DialogTemplate.h"

namespace {
struct Registry {
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, std::string> strings;
    std::map<UINT, std::string> icons;
};
// Built on first use, so code that registers during static initialisation works whatever order the
// files initialise in.
Registry& registry() {
    static Registry r;
    return r;
}
} // namespace

void AfxRegisterDialogTemplate(const DialogTemplate& t) {
    registry().dialogs[t.id] = t;
}

const DialogTemplate* AfxFindDialogTemplate(UINT id) {
    auto it = registry().dialogs.find(id);
    // The pointer leads into the map itself; adding other ids does not move it.
    return it == registry().dialogs.end() ? nullptr : &it->second;
}

void AfxRegisterString(UINT id, std::string text) {
    registry().strings[id] = std::move(text);
}

std::string AfxLoadString(UINT id) {
    auto it = registry().strings.find(id);
    return it == registry().strings.end() ? std::string() : it->second;
}

void AfxRegisterIcon(UINT id, std::string location) {
    registry().icons[id] = std::move(location);
}

std::string AfxFindIcon(UINT id) {
    auto it = registry().icons.find(id);
    return it == registry().icons.end() ? std::string() : it->second;
}
