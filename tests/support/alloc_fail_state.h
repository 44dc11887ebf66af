// Internal to the allocation-failure guard: the malloc that its hooks install.
#pragma once

#include <stddef.h>

namespace qvr::test::alloc_state {

// Each counts one allocation and refuses it (null) when it is the armed
// number; a refused realloc leaves the block untouched.
void* failing_malloc(size_t size);
void* failing_calloc(size_t count, size_t size);
void* failing_realloc(void* p, size_t size);

}  // namespace qvr::test::alloc_state
