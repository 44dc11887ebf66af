// Fuzzes what the by-reference statement entries take from a COBOL program's
// fields before anything reaches a server: name fields of any length
// (negative, zero, past the 18-character limit, with NULs and blanks),
// statement texts copied into the thread's growing buffer, host-variable
// lists of arbitrary counts and appends, and the break-callback name. Fields
// are heap areas of exactly their length, so a read past one is caught.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "foreign/byref/ecoarea.h"
#include "foreign/byref/ecostmt.h"
#include "fuzz/support/fuzz_home.h"
#include "qvrrun/types.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"

namespace eco = qvr::eco;

namespace {

// Ends the run with the line of the property that failed.
void check_at(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "check failed at line %d\n", line);
    abort();
  }
}

class Input {
 public:
  Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  int32_t word() { return static_cast<int32_t>(static_cast<uint32_t>(byte()) << 24 | byte() << 16 | byte() << 8 | byte()); }
  // A field length: mostly small, sometimes negative or long.
  int length() {
    uint8_t b = byte();
    if (b >= 0xF8) return 300 + 97 * (b - 0xF8);
    if (b >= 0xF0) return -1 - (b - 0xF0);
    return b % 40;
  }
  // A field of exactly len bytes (at least one, so its address is valid):
  // the input's next bytes, then blanks.
  std::vector<char> field(int len) {
    std::vector<char> f(static_cast<size_t>(len > 0 ? len : 1), ' ');
    for (int i = 0; i < len && n_ > 0; ++i) f[static_cast<size_t>(i)] = static_cast<char>(byte());
    return f;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace

#define check(x) check_at((x), __LINE__)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    qvr::fuzz::use_build_objects();
    valstateget();
    rt_qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST);
    rt_qvr_putenv("CLIENT_LOCALE=en_US.8859-1");
    rt_qvr_putenv("DB_LOCALE=en_US.8859-1");
    xnv_envinit(XNV_CLIENT);
    ready = true;
  }
  sqlctx* ctx = sqgetctx();
  check(ctx != nullptr);
  Input in(data, size);
  switch (in.byte() % 4) {
    case 0: {  // a name field
      int len = in.length();
      std::vector<char> f = in.field(len);
      eco::namebuf nb;
      memset(nb.s, 0x5A, sizeof nb.s);
      int rc = eco::takename(f.data(), &len, &nb, eco::kNameTooLong);
      int n = eco::ecotrimlen(f.data(), len);
      if (len < 0) {
        check(rc == eco::kFieldTooLong);
      } else if (n > eco::kNameMax) {
        check(rc == eco::kNameTooLong);
      } else {
        check(rc == 0);
        check(memcmp(nb.s, f.data(), static_cast<size_t>(n)) == 0 && nb.s[n] == '\0');
        check((nb.opt() == nullptr) == (nb.s[0] == '\0'));
      }
      break;
    }
    case 1: {  // a statement text, trimmed or at its length
      bool trim = in.byte() & 1;
      int len = in.length();
      std::vector<char> f = in.field(len);
      char* t = eco::taketext(ctx, f.data(), &len, trim);
      if (len < 0) {
        check(t == nullptr);
        break;
      }
      check(t != nullptr);
      size_t n = static_cast<size_t>(trim ? eco::ecotrimlen(f.data(), len) : len);
      check(memcmp(t, f.data(), n) == 0 && t[n] == '\0');
      check(ctx->ecotextcap >= n + 1 && ctx->ecotextcap % eco::kTextStep == 0);
      break;
    }
    case 2: {  // a host-variable list and its appends
      int count = in.byte() & 0x80 ? in.word() : in.byte() % 12;
      ECO_CDS(&count);
      int appends = in.byte() % 16;
      int items[16];
      for (int k = 0; k < appends; ++k) {
        int item = in.byte() % 12, type = 100 + in.byte() % 20, qual = in.word(), len = in.word();
        ECO_BDS(&item, &type, &qual, &items[k], &len);
      }
      const eco::hostvar* l = eco::hvlist(ctx);
      if (count < 0 || count > eco::kListMax) {
        check(l == nullptr && *ctx->sqlcode == -406);
        break;
      }
      if (l == nullptr) break;  // no memory
      int filled = appends < count ? appends : count;
      for (int k = 0; k < filled; ++k) {
        check(l[k].hostvar == &items[k]);
        check(l[k].qual == 0 || l[k].ctype == CDTIMETYPE || l[k].ctype == CINVTYPE);
      }
      check(l[filled].hostvar == nullptr && l[filled].item == 0 && l[filled].ctype == 0);
      break;
    }
    default: {  // the break-callback name, on a thread without a connection
      int timeout = in.word();
      int len = in.length();
      std::vector<char> f = in.field(len);
      int result = 12345;
      ECO_SQBCB(&timeout, f.data(), &len, &result);
      if (len < 0 || len > eco::kNameMax)
        check(result == eco::kFieldTooLong);
      else
        check(result == -437);
      break;
    }
  }
  check(ctx->byref_mode == 0);
  return 0;
}
