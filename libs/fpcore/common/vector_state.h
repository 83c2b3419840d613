// The processor's vector state at the engine's doors.
//
// The engine is built for every x86-64 processor, so its floating-point code uses the
// legacy SSE encoding. When code that ran before it in the thread leaves the upper
// halves of the AVX registers in use (Qt's start-up does), every such instruction is
// made to wait on the full register: in the program's search a view's local
// descriptors took fifteen times as long, and a capture some 10 to 15% longer
// (docs/engine-experiments.md). Clearing them on entry costs a few cycles.
#pragma once

namespace fpcore::detail {

// Clears the upper halves of the AVX registers where the processor has them; nothing
// elsewhere. Safe at any function's start: no caller keeps values there across a call.
void clearUpperVectorState();

} // namespace fpcore::detail
