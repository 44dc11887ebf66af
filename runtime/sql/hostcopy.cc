// Host-variable copies for GET DIAGNOSTICS: one value moved through the
// runtime's host-value mover, its error reported in the thread's status.
#include "runtime/sql/hostcopy.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/sql/hostmove.h"

int sqhostcopy(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen) {
  int rc = qvr::hostmove(src, srctype, srclen, dst, dsttype, dstlen);
  if (rc != 0) sqsetcode(rc);
  return rc;
}
