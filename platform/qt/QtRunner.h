// The program's entry on Linux, beside the backend it starts.
#pragma once

// Runs the application object over the Qt backend: start-up, the program's work, exit.
// Prints the exit code as one decimal line on standard output and returns the exit
// status.
int AfxWinMain(int argc, char** argv);
