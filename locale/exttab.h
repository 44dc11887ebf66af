// Internal view of the hook table: storing an error number for an object.
#pragma once

#include "qvrloc.h"

namespace qvr {

// Stores the error number through the errno hook for the object; nothing
// when the object is NULL or the hook gives no place.
void set_error(void* object, int number);

}  // namespace qvr
