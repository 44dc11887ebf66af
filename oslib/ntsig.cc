// The signal emulation of the OS layer: a table of handlers that code written
// for Unix sets (the socket drivers set the handler of signal 16). Nothing on
// this platform raises a signal from the table; the process's real signal
// dispositions are never changed.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <stdint.h>

#include <atomic>

#include "oslib/oslib.h"
#include "runtime/core/cxlib.h"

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

namespace {
// The layer's message on the library's diagnostic stream: a fixed format,
// the text as a plain argument.
void layer_message(const char* text, int line) {
  cx_fprintf(static_cast<FILE*>(cx_iob(2)), "%s: w32ec=%d at %s:%d\n", text, *cx_errno(),
             "L:\\oslib\\nt_sig", line);
}
}  // namespace

int AddEntryForSigInfo() {
  layer_message("Warning: Dummy AddEntryForSigInfo called\n", 536);
  return 0;
}
int DelEntryForSigInfo() {
  layer_message("Warning: Dummy DelEntryForSigInfo called\n", 542);
  return 0;
}
int NT_SetSigFlag() {
  layer_message("Warning: Dummy NT_SetSigFlag called\n", 549);
  return 0;
}
void SetAlarm() { layer_message("Warning: Dummy SetAlarm called\n", 556); }

void osendthread() { pthread_exit(nullptr); }

namespace {
// The handler the console handler calls for signal 2.
std::atomic<ossighandler> dispatch{nullptr};

// The console events the system's signals stand for.
int console_type(int sig) {
  switch (sig) {
    case SIGINT: return 0;   // Ctrl-C
    case SIGQUIT: return 1;  // Ctrl-Break
    case SIGHUP: return 2;   // the console closes
    case SIGTERM: return 6;  // shut-down
    default: return -1;
  }
}

// The shut-down message written from signal context: no stdio, the error
// number put in by hand.
void shutdown_message() {
  int e = errno;
  char num[16];
  int i = sizeof num;
  unsigned u = e < 0 ? static_cast<unsigned>(-e) : static_cast<unsigned>(e);
  do {
    num[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 && i > 1);
  if (e < 0) num[--i] = '-';
  static const char head[] = "Control Shutdown Event Handler Called\n: w32ec=";
  static const char tail[] = " at L:\\oslib\\nt_sig:417\n";
  // A failed write leaves the rest out: there is nowhere to report it.
  if (write(2, head, sizeof head - 1) >= 0 && write(2, num + i, sizeof num - static_cast<size_t>(i)) >= 0 &&
      write(2, tail, sizeof tail - 1) >= 0) {
  }
  errno = e;
}

void console_signal(int sig) {
  int type = console_type(sig);
  if (type == 5 || type == 6) {
    shutdown_message();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  if (osconsolehandler(type) == 0) {
    // Not handled: the default action, as without a handler.
    signal(sig, SIG_DFL);
    raise(sig);
  }
}
}  // namespace

int osconsolehandler(int type) {
  switch (type) {
    case 0: case 1: case 2: {
      // The beep has no counterpart here.
      ossighandler h = sigtable[2].load(std::memory_order_acquire);
      if (h == nullptr) return 0;
      ossighandler d = h == &ossig_ignore ? &ossig_ignore : h;
      dispatch.store(d, std::memory_order_release);
      d(2);
      return 1;
    }
    case 5: case 6:
      layer_message("Control Shutdown Event Handler Called\n", 417);
      return 0;
    default:
      return 0;
  }
}

int osconsoleinstall() {
  struct sigaction sa {};
  sa.sa_handler = &console_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    if (sigaction(sig, &sa, nullptr) != 0) {
      layer_message("Could not set control handler\n", 373);
      return -1;
    }
  }
  return 0;
}
