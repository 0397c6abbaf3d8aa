// Stack taken by the C library's and the compiler run-time's routines, measured on the core.
#pragma once

namespace library_stack {

// Calls each routine that the firmware may reach with representative arguments on a painted
// stack and prints "stack <symbol> <bytes>": the deepest stack word the call touched, counted
// from the stack pointer at the call of a small wrapper (so the wrapper's frame, a few words,
// is included). target/stack/library_stack.txt holds the figures the stack report uses; the
// target stage checks that every measured figure is within them.
void measure_all();

}  // namespace library_stack
