// The by-reference value entries: dates, DATETIME and INTERVAL, number
// formatting, messages, case conversion, qualifiers and the COBOL form of
// sqlca. Every argument is an address; fields are blank-padded and come with
// the address of their length; results travel through a result argument or
// the thread's status.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sqlca.h"

// The COBOL form of sqlca.
struct cobsqlca {
  int32_t sqlcode;
  int16_t msglen;       // min(length of sqlerrm, 70)
  char msg[70];         // the first bytes of sqlerrm, blank-padded
  char sqlerrp[8];
  int32_t sqlerrd[6];
  char sqlwarn[8];
};
static_assert(offsetof(cobsqlca, sqlcode) == 0);
static_assert(offsetof(cobsqlca, msglen) == 4);
static_assert(offsetof(cobsqlca, msg) == 6);
static_assert(offsetof(cobsqlca, sqlerrp) == 76);
static_assert(offsetof(cobsqlca, sqlerrd) == 84);
static_assert(offsetof(cobsqlca, sqlwarn) == 108);
static_assert(sizeof(cobsqlca) == 116);

namespace qvr::eco {

// Qualifier text ("day(5) to second") to a qualifier word for type 10
// (DATETIME) or 14 (INTERVAL): 0 with *qual, or -1261 (precision out of
// range), -1262 (precision not a number), -1263 (not a unit, or no "to"),
// -1264 (more than blanks after the qualifier), -1268 (a bad qualifier).
int qualparse(const char* text, int type, int* qual);

// The message text with param in place of its first "%s" and each "%%" as
// one '%'; everything else is copied as it stands (the text comes from a
// message file and is never used as a format). At most max bytes and a NUL
// are written to out.
void msgsubst(const char* text, const char* param, char* out, size_t max);

// Fills the 116-byte COBOL sqlca from the context's sqlca.
void cobsqlcafill(const sqlca_t* ca, void* out);

}  // namespace qvr::eco

extern "C" {
// DATE
void ECO_DAT(const void* date, char* field, const int* len);
void ECO_DAY(const void* date, int* weekday);
void ECO_DEF(void* date, const char* fmt, const int* fmtlen, const char* text, const int* textlen, int* result);
void ECO_FMT(const void* date, const char* fmt, const int* fmtlen, char* out, const int* outlen, int* result);
void ECO_JUL(const void* date, int* month, int* day, int* year, int* result);
void ECO_MDY(const int* month, const int* day, const int* year, void* date, int* result);
void ECO_STR(const char* text, const int* len, void* date, int* result);
void ECO_TDY(void* date);
void ECO_LYR(const int* year, int* result);
// text and status
void ECO_DSH(char* field, const int* len);
void ECO_USH(char* field, const int* len);
void ECO_GST(void* cobca);
void ECO_SQC(void* cobca, int* sqlcode, int* warning, char* sqlstate);
void ECO_MSG(const void* msgrec, char* out, const int* outlen, int* result);
void ECO_FIN(const void* value, const char* mask, const int* masklen, char* out, const int* outlen, int* result);
void ECO_FFL(const void* value, const char* mask, const int* masklen, char* out, const int* outlen, int* result);
// DATETIME and INTERVAL
void ECO_DTS(const char* t1, const int* l1, const int* q1, const char* t2, const int* l2, const int* q2, char* out,
             const int* outlen, const int* iq, int* result);
void ECO_DAI(const char* dt, const int* dl, const int* dq, const char* inv, const int* il, const int* iq, char* out,
             const int* outlen, int* result);
void ECO_DSI(const char* dt, const int* dl, const int* dq, const char* inv, const int* il, const int* iq, char* out,
             const int* outlen, int* result);
void ECO_DTC(char* out, const int* outlen, int* result);
void ECO_DTX(const char* t, const int* l, const int* q, char* out, const int* outlen, const int* rq, int* result);
void ECO_INX(const char* t, const int* l, const int* q, char* out, const int* outlen, const int* rq, int* result);
void ECO_IMN(const char* t, const int* l, const int* q, const void* num, char* out, const int* outlen, const int* rq,
             int* result);
void ECO_IDN(const char* t, const int* l, const int* q, const void* num, char* out, const int* outlen, const int* rq,
             int* result);
void ECO_IDI(const char* t1, const int* l1, const int* q1, const char* t2, const int* l2, const int* q2, void* num,
             int* result);
void ECO_DTCVASC(const char* t, const int* l, const char* fmt, const int* fl, char* out, const int* outlen,
                 const int* q, int* result);
void ECO_DTTOASC(const char* t, const int* l, const int* q, const char* fmt, const int* fl, char* out,
                 const int* outlen, int* result);
void ECO_INCVASC(const char* t, const int* l, const char* fmt, const int* fl, char* out, const int* outlen,
                 const int* q, int* result);
void ECO_INTOASC(const char* t, const int* l, const int* q, const char* fmt, const int* fl, char* out,
                 const int* outlen, int* result);
void ECO_SQU(const int* interval, const int* qual, char* out, const int* outlen, int* result);
void ECO_IQU(const int* interval, const char* text, const int* len, int* qual, int* result);
}
