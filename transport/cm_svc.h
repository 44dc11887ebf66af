// Copies of service records for the connection manager and the hand-over.
// The record itself and its release (free_svcrec) belong to the request
// codecs.
#pragma once

#include "transport/sqli_bin.h"

namespace qvr::sqli {

// A new copy of s with its texts (the C library's heap, as the request
// readers build their records), or null when memory is short (nothing is
// left allocated then).
svcrec* copy_svcrec(const svcrec* s);

}  // namespace qvr::sqli
