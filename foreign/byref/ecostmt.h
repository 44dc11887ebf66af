// What the by-reference statement, descriptor and connection entries share:
// the name and text fields turned into NUL-terminated strings, and the
// argument words read from the caller's items.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "foreign/byref/eco.h"

struct sqlctx;

namespace qvr::eco {

constexpr int kNameMax = 18;           // longest cursor, statement or descriptor name
constexpr int kNameTooLong = -484;     // cursor or statement name over kNameMax
constexpr int kDescTooLong = -483;     // descriptor name over kNameMax

// A trimmed name: at most kNameMax characters and a NUL.
struct namebuf {
  char s[kNameMax + 2];
  // The name, or null for an empty one (an optional name not given).
  const char* opt() const { return s[0] != '\0' ? s : nullptr; }
};

// The int an argument address holds (0 for a null address).
inline int arg(const int* p) { return p != nullptr ? ld4(p) : 0; }

// Trims the field of length *len into out. Returns 0, or the error: toolong
// when the trimmed name has more than kNameMax characters, -22275 for a
// negative length. Nothing is reported.
int takename(const char* field, const int* len, namebuf* out, int toolong);

// takename that reports its error through the status core: true when the
// name may be used.
bool name(const char* field, const int* len, namebuf* out, int toolong);

// Copies the field into the thread's statement text buffer, trimmed of its
// trailing blanks when trim is set, and ends it with NUL. Returns the text,
// or null after reporting the failure (-22275 for a negative length, -406
// when the buffer cannot grow).
char* taketext(sqlctx* ctx, const char* field, const int* len, bool trim);

}  // namespace qvr::eco

// The entries. Every argument is an address; names and texts are fields
// with the address of their length. See the entry files for what each runs.
extern "C" {
void ECO_SQS();
void ECO_SQE(int* result);
void ECO_SQB();
void ECO_SIG(const int16_t* mode);
void ECO_SQBCB(const int* timeout, const char* cbname, const int* len, int* result);
void ECO_SQD(int* result);
void ECO_DSC(const char* stmt, const char* desc, const int* stmtlen, const int* desclen);
void ECO_ALC(const char* desc, const int* maxcount, const int* len);
void ECO_DLC(const char* desc, const int* len);
void ECO_CDS(const int* count);
void ECO_BDS(const int* item, const int* type, const int* qual, void* hostitem, const int* hostlen);
void ECO_GDS(const char* desc, const int* valnum, const int* flag, const int* len);
void ECO_SDS(const char* desc, const int* valnum, const int* flag, const int* len);
void ECO_DB(const char* dbname, const int* exclusive, const int* len);
void ECO_CDB();
void ECO_STM(const char* text, const int* nin, const int* len);
void ECO_SLC(const char* text, const int* nin, const int* nout, const int* flag, const int* len);
void ECO_PRE(const char* stmt, const char* text, const int* namelen, const int* textlen);
void ECO_IC(const int* count);
void ECO_OC(const int* count);
void ECO_DCL(const char* text, const char* cursor, const int* nin, const int* nout, const int* flag,
             const int* textlen, const int* curlen);
void ECO_DYN(const char* cursor, const char* stmt, const int* flag, const int* curlen, const int* stmtlen);
void ECO_XIM(const char* text, const int* len);
void ECO_XE(const char* stmt, const int* nin, const char* usingdesc, const int* nout, const char* intodesc,
            const int* namelen, const int* usinglen, const int* intolen, const int* flag);
void ECO_COPN(const char* cursor, const int* nin, const char* desc, const int* openkind, const int* curlen,
              const int* desclen, const int* openflag);
void ECO_NF(const char* cursor, const int* nout, const int* nin, const int* fetchkind, const int* position,
            const int* third, const char* desc, const int* curlen, const int* desclen);
void ECO_FRE(const char* cursor, const int* len);
void ECO_CLS(const char* cursor, const int* len);
void ECO_FLS(const char* cursor, const int* len);
void ECO_ISP(const char* cursor, const int* nin, const char* desc, const int* curlen, const int* desclen);
void ECO_BWK();
void ECO_CMT();
void ECO_RLB();
void ECO_CRP(const char* file, const int* len);
void ECO_EXP(const char* text, const int* nin, const int* nout, const int* flag, const int* len);
void ECO_STP();
void ECO_DIA(const int* number);
void ECO_CONN(const int* kind, const char* target, const char* cname, const char* user, const char* passwd,
              const int* flag, const int* targetlen, const int* cnamelen, const int* userlen,
              const int* passwdlen);
void ECO_DCON(const int* kind, const char* cname, const int* len);
void ECO_SCON(const int* kind, const char* cname, const int* len);
void ECO_BOC(const int* type, void* item, const int* len);
void ECO_OBC(const int* type, void* item, const int* len, const int* itype, void* iitem, const int* ilen);
void ECO_IBC(const int* type, void* item, const int* len, const int* itype, void* iitem, const int* ilen);
void ECO_BIC(const int* type, void* item, const int* len);
}
