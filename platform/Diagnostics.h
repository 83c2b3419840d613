// Messages for whoever runs the program or reads a POS's logs: one line each on
// standard error, prefixed with the program's name. The program's result line on
// standard output is never mixed with them.
#pragma once

#include <string>

void AfxReportProblem(const std::string& message);

// As AfxReportProblem, but a message already written in this run is not written again:
// a search reads every template at every capture and would repeat itself.
void AfxReportProblemOnce(const std::string& message);

// Text from outside (the command line, the environment) as a message shows it: in double
// quotes, characters that are not printable ASCII as '?', and cut after 40 characters
// with how long it was: a refused value of megabytes is not echoed whole.
std::string AfxQuotedInput(const std::string& text);
