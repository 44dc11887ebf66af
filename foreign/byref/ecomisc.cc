// The by-reference entries for case conversion, the COBOL sqlca, message
// texts and numeric pictures.
#include "common/export.h"
#include "foreign/byref/eco.h"
#include "foreign/byref/ecoval.h"
#include "qvrrun/bytes.h"
#include "qvr/sqlerr.h"
#include "qvrrun/msg.h"
#include "qvrrun/values.h"
#include "runtime/core/status.h"

using namespace qvr::eco;

namespace {

// Converts field case, exports the thread's SQL status to COBOL layout, and builds message and
// number texts. The work runs inside entry, mostly on the thread's buffers: input is copied in,
// transformed there, then moved to the caller's field. Case conversion reports failures through
// the thread's status, while message and picture calls use their result argument.
constexpr int kMsgTooLong = -22240;
constexpr int kMsgCut = qvr::sqlerr::kMsgTextCut;
constexpr int kMsgMsgLen = 70;

// The field case-converted in place over its length.
void shift(char* field, const int* len, int (*conv)(char*)) {
  entry([&](sqlctx* ctx) {
    int n = arg(len);
    ecobufs* b = bufs(ctx);
    if (b == nullptr) {
      sqsetcode(kNoContext);
      return;
    }
    int rc = ecoget(b->a, field, n);
    if (rc != 0) {
      sqsetcode(rc);
      return;
    }
    conv(b->a);
    // Copies back exactly n bytes, without the NUL, so the bytes after the field stay untouched. A
    // null field with a positive length was already refused by ecoget.
    if (n > 0) memcpy(field, b->a, static_cast<size_t>(n));
  });
}

// A numeric picture of a value into the field; written only on success.
template <class F>
void picture(const char* mask, const int* masklen, char* out, const int* outlen, int* result, F&& fmt) {
  entry([&](sqlctx* ctx) {
    ecobufs* b = bufs(ctx);
    if (b == nullptr) {
      put(result, kNoContext);
      return;
    }
    int rc = ecoget(b->a, mask, arg(masklen));
    if (rc == 0) {
      // The pictures take masks of at most 80 characters and write at most
      // 81 bytes and a NUL: the text always fits buffer B.
      rc = fmt(b->a, b->b);
      if (rc == 0) rc = ecoput(out, arg(outlen), b->b);
    }
    put(result, rc);
  });
}

}  // namespace

namespace qvr::eco {

// Replaces the first %s with param and turns %% into a single %; a later %s is copied as it
// stands. For example, "%s: 5%%" with "tab" gives "tab: 5%". Output past max characters is
// dropped, and out needs max + 1 bytes for the NUL.
void msgsubst(const char* text, const char* param, char* out, size_t max) {
  size_t k = 0;
  bool used = false;
  auto add = [&](char c) {
    if (k < max) out[k++] = c;
  };
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      add('%');
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !used) {
      // The parameter is copied literally, so a % inside it is not expanded.
      for (const char* q = param; *q != '\0'; ++q) add(*q);
      used = true;
      ++p;
    } else {
      add(*p);
    }
  }
  out[k] = '\0';
}

void cobsqlcafill(const sqlca_t* ca, void* out) {
  cobsqlca c;
  // Blanks first, so that message bytes beyond msglen read as COBOL padding.
  memset(&c, ' ', sizeof c);
  c.sqlcode = ca->sqlcode;
  size_t n = strnlen(ca->sqlerrm, sizeof ca->sqlerrm);
  if (n > kMsgMsgLen) n = kMsgMsgLen;
  c.msglen = static_cast<int16_t>(n);
  memcpy(c.msg, ca->sqlerrm, n);
  memcpy(c.sqlerrp, ca->sqlerrp, sizeof c.sqlerrp);
  memcpy(c.sqlerrd, ca->sqlerrd, sizeof c.sqlerrd);
  memcpy(c.sqlwarn, &ca->sqlwarn, sizeof c.sqlwarn);
  // Built in a local and copied bytewise, because the caller's record need not be aligned.
  memcpy(out, &c, sizeof c);
}

}  // namespace qvr::eco

QVR_API void ECO_DSH(char* field, const int* len) { shift(field, len, rdownshift); }

QVR_API void ECO_USH(char* field, const int* len) { shift(field, len, rupshift); }

QVR_API void ECO_GST(void* cobca) {
  entry([&](sqlctx* ctx) {
    if (cobca != nullptr) cobsqlcafill(ctx->sqlca, cobca);
  });
}

QVR_API void ECO_SQC(void* cobca, int* sqlcode, int* warning, char* sqlstate) {
  entry([&](sqlctx* ctx) {
    const sqlca_t* ca = ctx->sqlca;
    if (cobca != nullptr) cobsqlcafill(ca, cobca);
    put(sqlcode, ca->sqlcode);
    put(warning, ca->sqlwarn.sqlwarn0 == 'W' ? 1 : 0);
    // Five characters with no NUL, as a fixed-length field expects.
    if (sqlstate != nullptr) memcpy(sqlstate, ctx->sqlstate, 5);
  });
}

// The text of a message number, with the record's parameter put in.
QVR_API void ECO_MSG(const void* msgrec, char* out, const int* outlen, int* result) {
  entry([&](sqlctx* ctx) {
    ecobufs* b = bufs(ctx);
    if (b == nullptr || msgrec == nullptr) {
      put(result, b == nullptr ? kNoContext : kFieldCut);
      return;
    }
    const char* rec = static_cast<const char*>(msgrec);
    int32_t number = ld4(rec);
    // The record holds a 4-byte number, a 2-byte parameter length, then the parameter text at
    // offset 6.
    int plen = ld2(rec + 4);
    if (plen < 0 || plen > kFieldMax) {
      put(result, kFieldTooLong);
      return;
    }
    int32_t full = 0;
    int rc = rgetlmsg(number, b->a, kFieldMax, &full);
    bool withparam = plen > 0 && rc == 0;
    const char* text = b->a;
    if (withparam) {
      // A conservative bound that ignores the two characters %s gives up: 200 + 57 is refused even
      // if the result would fit. The output field is then left unwritten.
      if (strlen(b->a) + static_cast<size_t>(plen) > kFieldMax) {
        put(result, kMsgTooLong);
        return;
      }
      ecoget(b->b, rec + 6, plen);
      msgsubst(b->a, b->b, b->c, kFieldMax);
      text = b->c;
    }
    int put_rc = ecoput(out, arg(outlen), text);
    if (put_rc != 0) {
      // A cut replaces the lookup's own code; without one, a failed lookup's code still reaches
      // the caller.
      rc = kMsgCut;
    } else if (withparam) {
      rc = 0;
    }
    put(result, rc);
  });
}

QVR_API void ECO_FIN(const void* value, const char* mask, const int* masklen, char* out, const int* outlen,
                     int* result) {
  int32_t v = arg(value);
  picture(mask, masklen, out, outlen, result, [v](const char* m, char* o) { return rfmtlong(v, m, o); });
}

QVR_API void ECO_FFL(const void* value, const char* mask, const int* masklen, char* out, const int* outlen,
                     int* result) {
  float f = 0;
  // Copied bytewise since the item may be unaligned; a null address formats as 0.
  if (value != nullptr) memcpy(&f, value, sizeof f);
  double d = f;
  picture(mask, masklen, out, outlen, result, [d](const char* m, char* o) { return rfmtdouble(d, m, o); });
}
