/*
 * Passes the command line on and returns AfxWinMain's exit status.
 */
#include "QtRunner.h"

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
