// Boundary entries of the large-object layer: the locator initialiser, the
// removal of temporary locator files and the fetch of one value into a
// locator.
#include <string.h>
#include <unistd.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "runtime/blob/locator.h"
#include "runtime/blob/transfer.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "sqlda.h"

// Fills one locator per BYTE or TEXT item of the descriptor, in order, for
// fetching into a named file (the name is the caller's to set). Stops when
// count locators are filled or the items run out; returns the number filled.
QVR_API int initlocator(loc_rec* locs, int count, sqlda_t* da) try {
  if (locs == nullptr || da == nullptr || da->sqlvar == nullptr || count <= 0) return 0;
  int k = 0;
  for (int i = 0; i < da->sqld && k < count; ++i) {
    int t = da->sqlvar[i].sqltype;
    int b = t & ~0x700;
    if (b != SQLBYTES && b != SQLTEXT) continue;
    loc_rec* l = &locs[k++];
    l->kind = 2;
    l->u1.filename = nullptr;
    l->indicator = 0;
    l->sqltype = t;
    l->size = -1;
    l->modeflags = 3;
  }
  return k;
} catch (...) {
  return 0;
}

// Unlinks the file each of the count locators names; failures are ignored.
QVR_API void remloctmp(int count, loc_rec* locs) try {
  if (locs == nullptr) return;
  for (int i = 0; i < count; ++i)
    if (locs[i].u1.filename != nullptr) cx_unlink(locs[i].u1.filename);
} catch (...) {
}

// Fetches the BYTE or TEXT value of a row's descriptor (desc, desclen bytes,
// as the fetch buffer holds it) into the locator: 0, or the error code
// (*ind: -1 null, 0, 1 cut).
QVR_API int _sqg_blob(const unsigned char* desc, int sqltype, int desclen, loc_rec* loc, int* ind,
                      struct sqlcurs* cursor) try {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return qvr::sqlerr::kNoMemory;
  int scratch = 0;
  int rc = qvr::blob::blobrecvloc(0, desc, sqltype, desclen, loc, ind != nullptr ? ind : &scratch, ctx, cursor);
  return rc == 0 ? 0 : *ctx->sqlcode;
} catch (...) {
  return qvr::sqlerr::kNoMemory;
}
