// The comparison, logic, matching and date operators inside the runtime:
// the entries without an export and the truth-value helpers.
#pragma once

#include <stdint.h>
#include <time.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/excmp.h"

namespace qvr {

// Precision word of a truth value made by the conversion to a truth value.
constexpr uint16_t kTruthPrec = 0x500;

// Writes the null truth value (ind -1, ival 0) into r.
inline void settruthnull(value_rec* r) {
  r->type = SQLSMINT;
  r->ind = -1;
  r->v.ival = 0;
}

// Writes the truth value t (ind 0) into r.
inline void settruth(value_rec* r, int32_t t) {
  r->type = SQLSMINT;
  r->ind = 0;
  r->v.ival = t;
}

}  // namespace qvr

// MATCHES, NOT MATCHES, LIKE or NOT LIKE (code 40, 41, 44, 45) with the
// escape backslash, the thread's error number and matcher flags cleared first:
// exescmatch's result, or -406 without thread state.
int exmatchdflt(int code, const value_rec* text, const value_rec* pattern, value_rec* r);
// The same with the escape given; *flag = 1 when the match met an escaped
// character that needed no escaping, else 0.
int exmatchflag(int code, const value_rec* text, const value_rec* pattern, value_rec* r, int escape, short* flag);

// The prec of a when it is DATETIME or INTERVAL, else b's.
int exqualof(const value_rec* a, const value_rec* b);
// r = the local time of t as a DATETIME of qualifier q (which starts at
// YEAR): 0, or -1268 with r null.
int exdtfromtime(time_t t, int q, value_rec* r);
// The node n steps along a list linked through each node's third word
// (node[2]); null when the list ends first.
void* listnth(void* list, int n);
