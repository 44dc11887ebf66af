// Internal to the allocation-failure guard: the malloc that its hooks install.
#pragma once

#include <stddef.h>

namespace qvr::test::alloc_state {

// Counts one allocation; refuses it (null) when it is the armed number.
void* failing_malloc(size_t size);

}  // namespace qvr::test::alloc_state
