// The by-reference entries for system descriptors and diagnostics: ALLOCATE,
// DEALLOCATE and DESCRIBE into a named descriptor, the thread's
// host-variable list and GET/SET DESCRIPTOR and GET DIAGNOSTICS over it.
// COBOL items in the list move through the COBOL conversions, since the
// entries run in by-reference mode.
#include "common/export.h"
#include "foreign/byname/byname.h"
#include "foreign/byref/ecoarea.h"
#include "foreign/byref/ecostmt.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/sql/desc.h"

namespace eco = qvr::eco;
using eco::name;

QVR_API void ECO_ALC(const char* desc, const int* maxcount, const int* len) {
  eco::entry([&](sqlctx*) {
    eco::namebuf d;
    if (name(desc, len, &d, eco::kDescTooLong)) rt_iqalloc(d.s, eco::arg(maxcount));
  });
}

QVR_API void ECO_DLC(const char* desc, const int* len) {
  eco::entry([&](sqlctx*) {
    eco::namebuf d;
    if (name(desc, len, &d, eco::kDescTooLong)) rt_iqdealloc(d.s);
  });
}

QVR_API void ECO_DSC(const char* stmt, const char* desc, const int* stmtlen, const int* desclen) {
  eco::entry([&](sqlctx*) {
    eco::namebuf d, s;
    if (!name(desc, desclen, &d, eco::kDescTooLong) || !name(stmt, stmtlen, &s, eco::kNameTooLong)) return;
    bndescribe(s.s, nullptr, d.s);
  });
}

// ---- the host-variable list ----

QVR_API void ECO_CDS(const int* count) {
  eco::entry([&](sqlctx* ctx) {
    int rc = eco::hvprepare(ctx, eco::arg(count));
    if (rc != 0) sqsetcode(rc);
  });
}

QVR_API void ECO_BDS(const int* item, const int* type, const int* qual, void* hostitem, const int* hostlen) {
  eco::entry([&](sqlctx* ctx) {
    eco::hvappend(ctx, hostitem, static_cast<int16_t>(eco::arg(item)), static_cast<int16_t>(eco::arg(type)),
                  static_cast<int16_t>(eco::arg(qual)), static_cast<int16_t>(eco::arg(hostlen)));
  });
}

namespace {

// The list the three statements read; none, a zeroed entry when no list was
// prepared, so that they see an empty list.
eco::hostvar* list(sqlctx* ctx, eco::hostvar* none) {
  eco::hostvar* l = eco::hvlist(ctx);
  if (l != nullptr) return l;
  *none = eco::hostvar{};
  return none;
}

}  // namespace

QVR_API void ECO_GDS(const char* desc, const int* valnum, const int* flag, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    eco::namebuf d;
    eco::hostvar none;
    if (name(desc, len, &d, eco::kDescTooLong)) rt_iqgetdesc(d.s, eco::arg(valnum), list(ctx, &none), eco::arg(flag));
  });
}

QVR_API void ECO_SDS(const char* desc, const int* valnum, const int* flag, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    eco::namebuf d;
    eco::hostvar none;
    if (name(desc, len, &d, eco::kDescTooLong)) rt_iqsetdesc(d.s, eco::arg(valnum), list(ctx, &none), eco::arg(flag));
  });
}

QVR_API void ECO_DIA(const int* number) {
  eco::entry([&](sqlctx* ctx) {
    eco::hostvar none;
    rt_iqgetdiag(list(ctx, &none), eco::arg(number));
  });
}
