// The C boundary of the library: every exported entry is a function-try-block
// whose handler catches whatever a C++ part below it threw (std::bad_alloc
// from a container, most of all), so no exception ever reaches the caller.
// Entries that report through the thread's status record the memory error
// there; the others answer with their own failure value (-1, a null pointer,
// nothing for a routine without a result).
#pragma once

namespace qvr {

// Records the memory error (-406) in the calling thread's SQLCODE, SQLSTATE
// and sqlca (the fallback status when the thread has no context) and returns
// -406. Never throws.
int entry_memory_status() noexcept;

}  // namespace qvr
