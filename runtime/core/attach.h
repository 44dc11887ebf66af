// Library attach and detach.
#pragma once

// Runs the process-detach steps: frees the calling thread's blocks, the TLS
// index and the mutexes. Safe to run more than once; the next call into the
// library sets everything up again. Handed out through slot 67.
extern "C" void qvr_exit_routine();
