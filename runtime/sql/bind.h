// Bind values and host-variable moves: the value encoding of message 5 (and
// the body of 33) from host variables described by an sqlda or from value
// records, and the small conversions between host variables, indicators and
// value records that the fetch, put and descriptor code share.
//
// Values move for every host type but the large-object ones (BYTE and TEXT
// travel through locators): DECIMAL and MONEY go with their natural
// precision word and stored form, DATETIME and INTERVAL with their
// qualifier and the stored form of their digits, floats as DECIMAL on a
// connection that asks for it. A DECIMAL-like record whose digit count lies
// outside 0..16 is refused with -1213 and left as it is. COBOL items get
// -486 outside the by-reference entries; inside them they are sent as the
// value record their conversion makes.
#pragma once

#include "runtime/sql/hostmove.h"

#include <stdint.h>

#include "runtime/wire/stream.h"
#include "values/number/valrec.h"
#include "sqlda.h"

struct sqlctx;


// Writes message code (5; for 33 only the count and values) with the values
// of the descriptor's items, or, when it has none, of values[0..count-1].
// Every value is checked first: a value that cannot be sent (a type whose
// conversion is not available, a text of 65536 bytes or more) sets its code
// and nothing is written. Returns sqlcode.
int sqwbind(int code, const sqlda_t* descriptor, const value_rec* values, sqlctx* ctx);
// Encodes one host variable (type and indicator as sqwbind takes them).
// Returns 0, or the code set when the value cannot be sent (nothing written).
int sqputhost(const void* data, int type, int length, int indicator, sqlctx* ctx);
// Encodes one value record. Returns 0, or the code set (nothing written).
int sqputvalue(const value_rec* value, int floatsasdec, sqlctx* ctx);

// A host variable described by an item into a value record: 0 or a code.
int rt_sqhostval(const sqlitem_t* item, value_rec* value);
// A value record into the host variable of an item; a positive *out reports
// truncation. The result (0 or a code) is also kept as the thread's value
// error number.
int rt_sqvalhost(const value_rec* value, sqlitem_t* item, int16_t* out);
// Stores an indicator value into a typed indicator variable: 0, a
// conversion code, or -456 when the variable can hold it only truncated.
int rt_sqindhost(int16_t v, int type, char* dest, int length);
// The value of a typed indicator variable as a 16-bit indicator (*out).
// Returns 0 or a conversion code.
int sqindvalue(int type, const void* data, int length, int16_t* out);
// The size of one element of a host variable.
int sqelemsize(int type, int length);

// The moves between host variables and value records: runtime/sql/hostmove.h.
