#include "QtRunner.h"
#include "StopSignals.h"

namespace {

// Run by the dynamic loader before any library's initialisation (Qt's, libfprint's, the
// application object's): a stop signal from the program's first instruction on ends it
// with its result line, never without one.
void CatchStopSignalsFirst(int, char**, char**) {
    AfxCatchStopSignals();
}
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kCatchStopSignalsFirst)(int, char**, char**) = CatchStopSignalsFirst;

} // namespace

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
