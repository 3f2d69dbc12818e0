// Polling for a request to stop a long computation. The library asks no one
// by itself: a caller that can be interrupted (the R entry points, on R's
// main thread) installs a hook for its own thread. Without a hook, polling
// does nothing.
#ifndef TESSARO_INTERRUPT_H
#define TESSARO_INTERRUPT_H

namespace tessaro {

// True when the computation must stop. Runs on the thread that installed it.
using InterruptHook = bool (*)();

// Installs hook for the calling thread (null removes it) and returns the hook
// it replaces. The thread's count of work and its stopped state start afresh.
InterruptHook set_interrupt_hook(InterruptHook hook);

// Counts `work` (about one unit per value computed or floating-point
// operation, done since the last poll or about to be done; a double, so that
// no product of sizes overflows) and, once about a million units have
// accumulated, asks the thread's hook. True when the
// computation must stop: "interrupted" is then recorded, and every later poll
// on the thread says true until a hook is installed again. Call it only where
// returning false releases everything.
bool interrupt_pending(double work);

}  // namespace tessaro

#endif
