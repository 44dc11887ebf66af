/* Expression operators over tagged values (value_rec): each takes its
   operands and a result record, all owned by the caller, fixes the result's
   type and precision word or qualifier from the operand types, and leaves
   indicator, type, word and value in the result. Operands are expected
   without the flag bits 0x100-0x400 in their type words. */
#ifndef QVR_QVRRUN_EXPR_H
#define QVR_QVRRUN_EXPR_H

#include "qvrrun/values.h"

#ifdef __cplusplus
extern "C" {
#endif

/* a + b, a - b, a * b, a / b into r: 0 or an error code (a conversion
   error, -1202 division by zero, -1260 for a DATETIME operand of * or / and
   for an INTERVAL divisor, or a DATETIME and INTERVAL arithmetic error). A
   null operand gives a null result of the computed type and word. */
int exadd(const value_rec* a, const value_rec* b, value_rec* r);
int _exadd(const value_rec* a, const value_rec* b, value_rec* r);
int exsub(const value_rec* a, const value_rec* b, value_rec* r);
int _exsub(const value_rec* a, const value_rec* b, value_rec* r);
int exmul(const value_rec* a, const value_rec* b, value_rec* r);
int _exmul(const value_rec* a, const value_rec* b, value_rec* r);
int exdiv(const value_rec* a, const value_rec* b, value_rec* r);
int _exdiv(const value_rec* a, const value_rec* b, value_rec* r);
/* -a into r: 0, or the conversion error of a DECIMAL, MONEY or DATE
   operand. A DATE gives an INTEGER, a DATETIME no value. */
int exneg(const value_rec* a, value_rec* r);
int _exneg(const value_rec* a, value_rec* r);

#ifdef __cplusplus
}
#endif

#endif
