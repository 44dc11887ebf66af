// The by-reference entries for connections, the break callback and the
// thread bind areas: CONNECT, DISCONNECT, SET CONNECTION, the callback that
// runs while a reply is awaited, and the four bind bodies that append host
// items to the input and output bind areas.
#include <string.h>

#include "common/export.h"
#include "foreign/byname/byname.h"
#include "foreign/byref/ecoarea.h"
#include "foreign/byref/ecostmt.h"
#include "qvrrun/conn.h"
#include "runtime/conn/connreg.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"

namespace eco = qvr::eco;

namespace {

// A trimmed copy of a field in storage of its own, freed (and wiped first
// when it held a secret) at the end of the scope. Empty fields give none.
class fieldcopy {
 public:
  explicit fieldcopy(bool secret) : secret_(secret) {}
  ~fieldcopy() {
    if (p_ == nullptr) return;
    if (secret_) explicit_bzero(p_, n_);
    cx_free(p_);
  }
  fieldcopy(const fieldcopy&) = delete;
  fieldcopy& operator=(const fieldcopy&) = delete;

  // Takes the field: true, or false after reporting -22275 (negative length)
  // or -406 (no memory).
  bool take(const char* field, const int* len) {
    int n = eco::arg(len);
    if (n < 0) {
      sqsetcode(eco::kFieldTooLong);
      return false;
    }
    n = eco::ecotrimlen(field, n);
    if (n == 0) return true;
    p_ = static_cast<char*>(cx_malloc(static_cast<size_t>(n) + 1));
    if (p_ == nullptr) {
      sqsetcode(-406);
      return false;
    }
    n_ = static_cast<size_t>(n);
    memcpy(p_, field, n_);
    p_[n_] = '\0';
    return true;
  }
  const char* get() const { return p_; }

 private:
  bool secret_;
  char* p_ = nullptr;
  size_t n_ = 0;
};

// The name of a DISCONNECT or SET CONNECTION in the text buffer, or none for
// an empty field. False after reporting a failure.
bool connname(sqlctx* ctx, const char* field, const int* len, const char** out) {
  *out = nullptr;
  int n = eco::arg(len);
  if (n < 0) {
    sqsetcode(eco::kFieldTooLong);
    return false;
  }
  n = eco::ecotrimlen(field, n);
  if (n == 0) return true;
  *out = eco::textcopy(ctx, field, static_cast<size_t>(n));
  return *out != nullptr;
}

// The break callback of the by-reference entries: it does nothing, so the
// break time-out only bounds each wait for the server's reply.
void ecobreakcb(int) {}

}  // namespace

QVR_API void ECO_CONN(const int* kind, const char* target, const char* cname, const char* user,
                      const char* passwd, const int* flag, const int* targetlen, const int* cnamelen,
                      const int* userlen, const int* passwdlen) {
  eco::entry([&](sqlctx* ctx) {
    int k = eco::arg(kind);
    const char* t = nullptr;
    if (k == CONN_NAMED) {
      t = eco::taketext(ctx, target, targetlen, true);
      if (t == nullptr) return;
    }
    fieldcopy n(false), u(false), p(true);
    if (!n.take(cname, cnamelen) || !u.take(user, userlen) || !p.take(passwd, passwdlen)) return;
    bnconnect(k, t, n.get(), u.get(), p.get(), eco::arg(flag));
  });
}

QVR_API void ECO_DCON(const int* kind, const char* cname, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    const char* n;
    if (connname(ctx, cname, len, &n)) bndisconnect(eco::arg(kind), n);
  });
}

QVR_API void ECO_SCON(const int* kind, const char* cname, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    const char* n;
    if (connname(ctx, cname, len, &n)) bnsetconn(eco::arg(kind), n);
  });
}

QVR_API void ECO_SQBCB(const int* timeout, const char* cbname, const int* len, int* result) {
  eco::entry([&](sqlctx*) {
    int n = eco::arg(len);
    if (n < 0 || n > eco::kNameMax) {
      if (result != nullptr) eco::st4(result, eco::kFieldTooLong);
      return;
    }
    char nm[eco::kNameMax + 1] = {};
    if (n > 0 && cbname != nullptr) memcpy(nm, cbname, static_cast<size_t>(n));
    int t = eco::arg(timeout);
    bool blank = true;
    for (int i = 0; i < n; ++i)
      if (nm[i] != ' ') blank = false;
    int rc = sqlbreakcallback(t, blank ? nullptr : ecobreakcb);
    if (result != nullptr) eco::st4(result, rc);
  });
}

// ---- bind bodies ----

namespace {

int16_t word(const int* p) { return static_cast<int16_t>(eco::arg(p)); }

}  // namespace

QVR_API void ECO_BOC(const int* type, void* item, const int* len) {
  eco::entry([&](sqlctx*) { qbn_obind(word(type), item, word(len), 0, nullptr, 0); });
}

QVR_API void ECO_OBC(const int* type, void* item, const int* len, const int* itype, void* iitem,
                     const int* ilen) {
  eco::entry([&](sqlctx*) { qbn_obind(word(type), item, word(len), word(itype), iitem, word(ilen)); });
}

QVR_API void ECO_IBC(const int* type, void* item, const int* len, const int* itype, void* iitem,
                     const int* ilen) {
  eco::entry([&](sqlctx*) { qbn_ibind(word(type), item, word(len), word(itype), iitem, word(ilen)); });
}

QVR_API void ECO_BIC(const int* type, void* item, const int* len) {
  eco::entry([&](sqlctx*) { qbn_ibind(word(type), item, word(len), 0, nullptr, 0); });
}
