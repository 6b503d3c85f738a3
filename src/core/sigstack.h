#pragma once
// Signal stacks for threads, so that a handler for a fatal signal can run
// even when it is the thread's own stack that overflowed.

namespace core {

// Gives the calling thread a signal stack of its own, unless it has one
// already (a sanitizer's counts); it is freed when the thread ends. Every
// thread that runs real work calls this first; calling it again is cheap.
void EnsureSignalStack();

}  // namespace core
