/*
 * Writes problem messages to standard error, keeping every text passed to the once-only variant to
 * suppress its repeats.
 */
#include "Diagnostics.h"

#include <cstdio>
#include <set>

void AfxReportProblem(const std::string& message) {
    std::fprintf(stderr, "tavolund: %s\n", message.c_str());
    std::fflush(stderr);
}

void AfxReportProblemOnce(const std::string& message) {
    static std::set<std::string> written;
    if (written.insert(message).second)
        AfxReportProblem(message);
}
