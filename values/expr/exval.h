// What every expression operator over tagged values shares: the operator
// codes, the type classes of the operand types, the two typing rules that
// fix a result's type and its precision word or qualifier, and small helpers
// on the result record.
#pragma once

#include <stdint.h>

#include "values/number/valrec.h"  // first: it chooses the runtime's own value_rec
#include "qvrrun/dates.h"

namespace qvr {

// Operator codes, as the typing rules take them.
namespace exop {
constexpr int kNeg = 20;      // negation (typing only)
constexpr int kIsNull = 21;
constexpr int kNotNull = 22;
constexpr int kEq = 34;       // also the typing code of every comparison
constexpr int kNe = 35;
constexpr int kLe = 36;
constexpr int kLt = 37;
constexpr int kGe = 38;
constexpr int kGt = 39;
constexpr int kMatches = 40;
constexpr int kNotMatches = 41;
constexpr int kLike = 44;
constexpr int kNotLike = 45;
constexpr int kAdd = 46;
constexpr int kSub = 47;
constexpr int kMul = 48;
constexpr int kDiv = 49;
constexpr int kDay = 57;
constexpr int kMonth = 58;
constexpr int kYear = 59;
}  // namespace exop

// Type classes: bits, so that the classes of two operands can be or-ed.
enum extypeclass_bits : int {
  EXC_CHAR = 0x001,      // CHAR, VARCHAR
  EXC_SMINT = 0x002,
  EXC_INT = 0x004,       // INTEGER, SERIAL
  EXC_FLOAT = 0x008,
  EXC_SMFLOAT = 0x208,   // has the FLOAT bit too
  EXC_MONEY = 0x010,
  EXC_DATE = 0x020,
  EXC_DECIMAL = 0x040,
  EXC_DTIME = 0x080,
  EXC_INTERVAL = 0x100,
  EXC_NCHAR = 0x400,     // NCHAR, NVARCHAR
};

// The class of a type word (flag bits 0x700 masked off); 0 for BYTE, TEXT,
// the null type and every code outside 0..16.
int extypeclass(int type);

// True when the value record is null (a negative indicator).
inline bool exisnullval(const value_rec* v) { return v->ind < 0; }

// Makes r a null result of type t and word q.
inline void exsetnull(value_rec* r, int t, int q) {
  r->ind = -1;
  r->type = static_cast<int16_t>(t);
  r->prec = static_cast<uint16_t>(q);
}

// Wraps a 64-bit integer result to 32 bits, as two's complement arithmetic
// would: DATE and INTEGER operator results never trap.
inline int32_t exwrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace qvr

// The SQL type of the result of operator code on operands of types ta and
// tb (SQLCHAR .. SQLNVCHAR).
int exrestype(int ta, int tb, int code);
// The result's precision word (numbers) or qualifier (DATETIME, INTERVAL)
// for operator code on operands of words qa, qb and types ta, tb.
int exresqual(int qa, int qb, int code, int ta, int tb);
