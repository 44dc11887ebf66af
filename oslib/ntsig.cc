// The signal emulation of the OS layer: a table of handlers that code written
// for Unix sets (the socket drivers set the handler of signal 16). Nothing on
// this platform raises a signal from the table; the process's real signal
// dispositions are never changed.
#include <stdint.h>

#include <atomic>

#include "oslib/oslib.h"

namespace {
// Entries are set from any thread, so each is atomic.
std::atomic<ossighandler> sigtable[OS_NSIG];
}  // namespace

void ossig_default(int) {}
void ossig_ignore(int) {}

ossighandler ossignal(int sig, ossighandler handler) {
  if (sig < 0 || sig >= OS_NSIG) return reinterpret_cast<ossighandler>(static_cast<intptr_t>(-1));
  intptr_t v = reinterpret_cast<intptr_t>(handler);
  ossighandler stored = v == 0 ? &ossig_default : v == 1 ? &ossig_ignore : handler;
  return sigtable[sig].exchange(stored, std::memory_order_acq_rel);
}
