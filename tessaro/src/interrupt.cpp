// Per-thread interrupt hook and the work count between polls.
#include "interrupt.h"

#include "tessaro.h"

namespace tessaro {

namespace {
// Work between two questions to the hook: about a millisecond of computing,
// so that the cost of asking (a few microseconds) does not show.
constexpr double kPollWork = 1048576.0;

thread_local InterruptHook hook = nullptr;
thread_local double work_since_poll = 0.0;
thread_local bool stopped = false;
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
    if (work_since_poll < kPollWork) return false;
    work_since_poll = 0.0;
    if (!hook()) return false;
    stopped = true;
  }
  fail_error("interrupted");
  return true;
}

}  // namespace tessaro
