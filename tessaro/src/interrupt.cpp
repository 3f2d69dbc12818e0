// Per-thread interrupt hook and the work count between polls.
#include "interrupt.h"

#include "tessaro.h"

namespace tessaro {

namespace {
// Work between two questions to the hook: about a millisecond of computing,
// so that the cost of asking (under a microsecond for R) does not show.
constexpr double kPollWork = 1048576.0;

thread_local InterruptHook hook = nullptr;
thread_local double work_since_poll = 0.0;
thread_local bool stopped = false;

#ifdef TESSARO_FAULT_INJECTION
// Test builds: while a test hook is armed, every poll asks the hook, so that
// tests can stop a call at each of its polls in turn.
thread_local bool every_poll = false;
thread_local long long polls = 0;    // polls since the last arm
thread_local long long stop_at = 0;  // 1-based poll that stops; 0: none
bool test_hook() { return ++polls == stop_at; }
#else
constexpr bool every_poll = false;
#endif
}  // namespace

InterruptHook set_interrupt_hook(InterruptHook h) {
  const InterruptHook old = hook;
  hook = h;
  work_since_poll = 0.0;
  stopped = false;
  return old;
}

bool interrupt_pending(double work) {
  if (hook == nullptr) return false;
  if (!stopped) {
    work_since_poll += work;
    if (work_since_poll < kPollWork && !every_poll) return false;
    work_since_poll = 0.0;
    if (!hook()) return false;
    stopped = true;
  }
  fail_error("interrupted");
  return true;
}

#ifdef TESSARO_FAULT_INJECTION
// Exported from test builds only. tessaro_fault_interrupt_at(k): from now on
// this thread's polls are counted from zero, and the k-th stops the call (k =
// 0: none stops); tessaro_fault_polls() tells how many were made;
// tessaro_fault_interrupt_off() removes the test hook.
extern "C" __attribute__((used, visibility("default"))) void tessaro_fault_interrupt_at(
    long long k) {
  polls = 0;
  stop_at = k;
  every_poll = true;
  tessaro::set_interrupt_hook(&test_hook);
}
extern "C" __attribute__((used, visibility("default"))) long long tessaro_fault_polls(void) {
  return polls;
}
extern "C" __attribute__((used, visibility("default"))) void tessaro_fault_interrupt_off(void) {
  every_poll = false;
  tessaro::set_interrupt_hook(nullptr);
}
#endif

}  // namespace tessaro
