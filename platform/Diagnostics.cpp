/*
 * Writes problem messages to standard error through one function, which the once-only variant
 * calls after filtering out repeats.
 */
#include "Diagnostics.h"

#include <cstdio>
#include <set>
#include <string>

void AfxReportProblem(const std::string& message) {
    std::fprintf(stderr, "tavolund: %s\n", message.c_str());
    std::fflush(stderr);
}

std::string AfxQuotedInput(const std::string& text) {
    constexpr std::size_t kShown = 40;
    std::string shown = "\"";
    // Works byte by byte: a two-byte UTF-8 letter shows as two '?'.
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i)
        shown += text[i] >= ' ' && text[i] <= '~' ? text[i] : '?';
    shown += '"';
    if (text.size() > kShown)
        shown += "... (" + std::to_string(text.size()) + " characters)";
    return shown;
}

void AfxReportProblemOnce(const std::string& message) {
    static std::set<std::string> written;
    // The second member is true only when the text was newly inserted.
    if (written.insert(message).second)
        AfxReportProblem(message);
}
