// The comparison, logic, matching and date operators inside the runtime:
// the entries without an export and the typing rules of a comparison.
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

// The type under which two values of types ta and tb are compared.
int cmprestype(int ta, int tb);
// The qualifier under which two DATETIME or INTERVAL values (words qa, qb of
// types ta, tb) are compared; qa for other types.
int cmpresqual(int qa, int qb, int ta, int tb);

}  // namespace qvr

// The prec of a when it is DATETIME or INTERVAL, else b's.
int exqualof(const value_rec* a, const value_rec* b);
// r = the local time of t as a DATETIME of qualifier q (which starts at
// YEAR): 0, or -1268 with r null.
int exdtfromtime(time_t t, int q, value_rec* r);
// The node n steps along a list linked through each node's third word
// (node[2]); null when the list ends first.
void* listnth(void* list, int n);
