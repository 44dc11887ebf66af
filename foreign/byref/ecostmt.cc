// The by-reference entries that run statements: session start and end, the
// statements run once, PREPARE, DECLARE, EXECUTE, the cursor statements,
// transactions, DATABASE and the WHENEVER STOP report. Names and texts come
// as blank-padded fields with separate lengths; a name that is too long is
// reported through the status core and nothing reaches the server. The
// statements themselves are the by-name routines' and the statement layer's.
#include "foreign/byref/ecostmt.h"

#include <stdio.h>
#include <string.h>

#include "common/export.h"
#include "foreign/byname/byname.h"
#include "foreign/byref/ecoarea.h"
#include "qvrrun/conn.h"
#include "qvrrun/status.h"
#include "runtime/conn/connreg.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/sql/prepare.h"

namespace qvr::eco {

// Works in the caller's buffer alone, so the caller decides whether to report the error. With a
// length of 30 and a field holding CURS01 and blanks, n goes from 30 to 6 and out becomes CURS01
// with its NUL. An empty or all-blank field, or a null length address, is no error: it gives an
// empty name and 0.
int takename(const char* field, const int* len, namebuf* out, int toolong) {
  // Set first so that both error returns leave an empty string in out, not stack garbage.
  out->s[0] = '\0';
  int n = arg(len);
  if (n < 0) return kFieldTooLong;
  n = ecotrimlen(field, n);
  // The limit applies to the trimmed length: a 30-byte field with an 18-character name passes, and
  // 19 characters return toolong.
  if (n > kNameMax) return toolong;
  if (n > 0) memcpy(out->s, field, static_cast<size_t>(n));
  out->s[n] = '\0';
  return 0;
}

// An empty name still counts as usable here. Entries where the name is optional pass it on through
// opt(), which turns it into null; the others hand over the empty string.
bool name(const char* field, const int* len, namebuf* out, int toolong) {
  int rc = takename(field, len, out, toolong);
  if (rc == 0) return true;
  sqsetcode(rc);
  return false;
}

// The text lands in the one buffer the thread has for it, so an entry can hold only one such text
// at a time. That is why names go into a namebuf on the stack instead.
char* taketext(sqlctx* ctx, const char* field, const int* len, bool trim) {
  int n = arg(len);
  if (n < 0) {
    sqsetcode(kFieldTooLong);
    return nullptr;
  }
  // A null field counts as empty text whatever its length says, and this must come before the trim
  // and the copy, which would otherwise be given a null address with a positive count.
  if (field == nullptr) n = 0;
  if (trim) n = ecotrimlen(field, n);
  return textcopy(ctx, field, static_cast<size_t>(n));
}

}  // namespace qvr::eco

namespace eco = qvr::eco;
using eco::name;

// ---- session ----

QVR_API void ECO_SQS() {
  eco::entry([](sqlctx*) { sqlstart(); });
}

// The result address is optional; without it the return code of sqlexit is dropped.
QVR_API void ECO_SQE(int* result) {
  eco::entry([&](sqlctx*) {
    int rc = sqlexit();
    if (result != nullptr) eco::st4(result, rc);
  });
}

QVR_API void ECO_SQB() {
  eco::entry([](sqlctx*) { sqlbreak(); });
}

QVR_API void ECO_SIG(const int16_t* mode) {
  // The mode is a 2-byte item, so it is read with ld2 and not through arg, which reads 4 bytes. A
  // null address means mode 0.
  eco::entry([&](sqlctx*) { sqsigopt(mode != nullptr ? eco::ld2(mode) : 0); });
}

QVR_API void ECO_SQD(int* result) {
  eco::entry([&](sqlctx*) {
    int rc = sqldone();
    if (result != nullptr) eco::st4(result, rc);
  });
}

// ---- statements run once ----

QVR_API void ECO_STM(const char* text, const int* nin, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    char* t = eco::taketext(ctx, text, len, true);
    if (t == nullptr) return;
    // The by-name routine takes the statement as a list of strings ended by a null pointer; here
    // the list always has one piece.
    char* vec[] = {t, nullptr};
    bnstmt(vec, eco::arg(nin));
  });
}

// Unlike ECO_STM, this keeps the trailing blanks: the text is passed on at the full length given.
QVR_API void ECO_SLC(const char* text, const int* nin, const int* nout, const int* flag, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    char* t = eco::taketext(ctx, text, len, false);
    if (t == nullptr) return;
    char* vec[] = {t, nullptr};
    bnslct(vec, eco::arg(nin), eco::arg(nout), eco::arg(flag));
  });
}

QVR_API void ECO_XIM(const char* text, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    char* t = eco::taketext(ctx, text, len, false);
    if (t != nullptr) rt_iqeximm(t);
  });
}

QVR_API void ECO_EXP(const char* text, const int* nin, const int* nout, const int* flag, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    char* t = eco::taketext(ctx, text, len, true);
    if (t != nullptr) bnexproc(t, eco::arg(nin), eco::arg(nout), eco::arg(flag));
  });
}

QVR_API void ECO_CRP(const char* file, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    char* t = eco::taketext(ctx, file, len, true);
    if (t != nullptr) rt_iqcrproc(t);
  });
}

// ---- PREPARE, DECLARE, EXECUTE ----

QVR_API void ECO_PRE(const char* stmt, const char* text, const int* namelen, const int* textlen) {
  eco::entry([&](sqlctx* ctx) {
    eco::namebuf n;
    // The name is checked before the text is copied, so a bad name ends the call with the text
    // buffer untouched.
    if (!name(stmt, namelen, &n, eco::kNameTooLong)) return;
    char* t = eco::taketext(ctx, text, textlen, true);
    if (t != nullptr) bnprep(n.s, t);
  });
}

// The caller gives the text before the cursor name, but the name is still checked first; if both
// are bad, only the name's error is reported.
QVR_API void ECO_DCL(const char* text, const char* cursor, const int* nin, const int* nout, const int* flag,
                     const int* textlen, const int* curlen) {
  eco::entry([&](sqlctx* ctx) {
    eco::namebuf n;
    if (!name(cursor, curlen, &n, eco::kNameTooLong)) return;
    char* t = eco::taketext(ctx, text, textlen, true);
    if (t == nullptr) return;
    char* vec[] = {t, nullptr};
    qbn_dclcur(n.s, vec, eco::arg(nin), eco::arg(nout), eco::arg(flag));
  });
}

QVR_API void ECO_DYN(const char* cursor, const char* stmt, const int* flag, const int* curlen,
                     const int* stmtlen) {
  eco::entry([&](sqlctx*) {
    eco::namebuf c, s;
    // The || stops at the first bad name, so one call reports one error and bndclstmt runs only
    // when both names are usable.
    if (!name(cursor, curlen, &c, eco::kNameTooLong) || !name(stmt, stmtlen, &s, eco::kNameTooLong)) return;
    bndclstmt(c.s, s.s, eco::arg(flag));
  });
}

// Both descriptor names are optional: a blank field reaches bnexec as null through opt(). The
// statement name is passed as it is, even when empty.
QVR_API void ECO_XE(const char* stmt, const int* nin, const char* usingdesc, const int* nout,
                    const char* intodesc, const int* namelen, const int* usinglen, const int* intolen,
                    const int* flag) {
  eco::entry([&](sqlctx*) {
    eco::namebuf u, i, s;
    // The order of the checks decides the code reported: if the USING descriptor and the statement
    // name are both too long, the caller sees -483, not -484.
    if (!name(usingdesc, usinglen, &u, eco::kDescTooLong) || !name(intodesc, intolen, &i, eco::kDescTooLong) ||
        !name(stmt, namelen, &s, eco::kNameTooLong))
      return;
    bnexec(s.s, eco::arg(nin), u.opt(), eco::arg(nout), i.opt(), eco::arg(flag));
  });
}

// ---- cursors ----

QVR_API void ECO_COPN(const char* cursor, const int* nin, const char* desc, const int* openkind,
                      const int* curlen, const int* desclen, const int* openflag) {
  eco::entry([&](sqlctx*) {
    eco::namebuf d, c;
    // The descriptor is checked before the cursor, so two overlong names give -483. ECO_ISP checks
    // the cursor first and gives -484 for the same input.
    if (!name(desc, desclen, &d, eco::kDescTooLong) || !name(cursor, curlen, &c, eco::kNameTooLong)) return;
    bnopen(c.s, eco::arg(nin), nullptr, d.opt(), eco::arg(openkind), eco::arg(openflag));
  });
}

QVR_API void ECO_NF(const char* cursor, const int* nout, const int* nin, const int* fetchkind,
                    const int* position, const int* third, const char* desc, const int* curlen,
                    const int* desclen) {
  eco::entry([&](sqlctx*) {
    eco::namebuf d, c;
    if (!name(desc, desclen, &d, eco::kDescTooLong) || !name(cursor, curlen, &c, eco::kNameTooLong)) return;
    // The arguments are not in the caller's order: third moves behind the two null pointers, next
    // to the descriptor, which is null when its field is blank.
    bnfetch(c.s, eco::arg(nout), eco::arg(nin), eco::arg(fetchkind), eco::arg(position), nullptr, nullptr,
            eco::arg(third), d.opt());
  });
}

QVR_API void ECO_ISP(const char* cursor, const int* nin, const char* desc, const int* curlen,
                     const int* desclen) {
  eco::entry([&](sqlctx*) {
    eco::namebuf c, d;
    if (!name(cursor, curlen, &c, eco::kNameTooLong) || !name(desc, desclen, &d, eco::kDescTooLong)) return;
    bnput(c.s, eco::arg(nin), nullptr, d.opt());
  });
}

QVR_API void ECO_FRE(const char* cursor, const int* len) {
  eco::entry([&](sqlctx*) {
    eco::namebuf c;
    if (name(cursor, len, &c, eco::kNameTooLong)) qbn_free(c.s);
  });
}

QVR_API void ECO_CLS(const char* cursor, const int* len) {
  eco::entry([&](sqlctx*) {
    eco::namebuf c;
    if (name(cursor, len, &c, eco::kNameTooLong)) bnclose(c.s);
  });
}

QVR_API void ECO_FLS(const char* cursor, const int* len) {
  eco::entry([&](sqlctx*) {
    eco::namebuf c;
    if (name(cursor, len, &c, eco::kNameTooLong)) bnflush(c.s);
  });
}

// ---- bind areas ----

QVR_API void ECO_IC(const int* count) {
  // A null count address is passed on as 0.
  eco::entry([&](sqlctx*) { bnisize(eco::arg(count)); });
}

QVR_API void ECO_OC(const int* count) {
  eco::entry([&](sqlctx*) { bnosize(eco::arg(count)); });
}

// ---- DATABASE and transactions ----

QVR_API void ECO_DB(const char* dbname, const int* exclusive, const int* len) {
  eco::entry([&](sqlctx* ctx) {
    // The database name goes through the text buffer and not a namebuf, so the 18-character limit
    // on names does not apply to it.
    char* t = eco::taketext(ctx, dbname, len, true);
    if (t != nullptr) bndbase(t, eco::arg(exclusive));
  });
}

QVR_API void ECO_CDB() {
  eco::entry([](sqlctx*) { rt_iqdbclose(); });
}

QVR_API void ECO_BWK() {
  eco::entry([](sqlctx*) { rt_iqbeginwork(); });
}

QVR_API void ECO_CMT() {
  eco::entry([](sqlctx*) { rt_iqcommit(); });
}

QVR_API void ECO_RLB() {
  eco::entry([](sqlctx*) { rt_iqrollback(); });
}

// ---- WHENEVER STOP ----

// The report of the thread's sqlca on standard error; the program goes on.
// sqlerrp need not hold a NUL, so no more than its 8 bytes are printed.
QVR_API void ECO_STP() {
  eco::entry([](sqlctx*) {
    const sqlca_t* ca = fnsqlca();
    FILE* f = cx_iob(2);
    // Both pointers are tested before the first write, so the report is either attempted in full
    // or not begun.
    if (ca == nullptr || f == nullptr) return;
    cx_fprintf(f, "\n");
    cx_fprintf(f, "Program stopped by WHENEVER STOP\n");
    cx_fprintf(f, "sqlca:\n");
    cx_fprintf(f, " sqlcode:%d\n", ca->sqlcode);
    // The precision stops the read at the end of the array, so a message that fills sqlerrm
    // without a NUL is not read past its end.
    cx_fprintf(f, " sqlerrm: '%.*s'\n", static_cast<int>(sizeof ca->sqlerrm), ca->sqlerrm);
    cx_fprintf(f, " sqlerrp: '%.8s'\n", ca->sqlerrp);
    cx_fprintf(f, " sqlerrd:\n");
    cx_fprintf(f, " sqlerrd(1)=%d\n", ca->sqlerrd[0]);
    // The labels count from 1 while the array counts from 0: sqlerrd[1] is printed as (2) and
    // sqlerrd[5] as (6).
    for (int i = 1; i < 6; ++i) cx_fprintf(f, "        (%d)=%d\n", i + 1, ca->sqlerrd[i]);
    // The eight warning flags are read as an array starting at sqlwarn0. This holds only while
    // they are single chars declared one after another in sqlca; here the labels count from 0,
    // like the index.
    const char* w = &ca->sqlwarn.sqlwarn0;
    cx_fprintf(f, " sqlwarn.sqlwarn0:%c\n", w[0]);
    for (int i = 1; i < 8; ++i) cx_fprintf(f, "        .sqlwarn%d:%c\n", i, w[i]);
    cx_fprintf(f, "\n");
    // The program goes on after the report, so the text is flushed now and does not wait in the
    // stream's buffer.
    cx_fflush(f);
  });
}
