// The by-reference statement entries' work area of the calling thread: the
// statement text buffer, which holds the NUL-terminated copy of a text or
// name field for the length of one entry, and the host-variable list that
// GET DESCRIPTOR, SET DESCRIPTOR and GET DIAGNOSTICS read. Both live in the
// thread's SQL context and are freed at thread exit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvrrun/status.h"  // itemreq

struct sqlctx;

namespace qvr::eco {

// A host-variable list entry: data address, item code, host type, host
// length and qualifier.
using hostvar = itemreq;

// Step in which the statement text buffer grows.
constexpr size_t kTextStep = 256;

// Makes the text buffer hold at least need bytes, growing it to the next
// multiple of kTextStep. Returns the buffer, or null when it cannot grow: the
// capacity is then 0 (the old buffer is released) and nothing is reported.
char* textreserve(sqlctx* ctx, size_t need);

// Copies n bytes of field into the text buffer and ends them with NUL.
// Returns the copy, or null (buffer could not grow) after reporting -406.
char* textcopy(sqlctx* ctx, const char* field, size_t n);

// Most entries a list may be prepared for: a descriptor holds at most this
// many items, and a list names each item's fields once.
constexpr int kListMax = 32767;

// Prepares the list for count entries: the fill index becomes 0 and the
// array (count + 1 entries, or more when an earlier list was bigger) is
// zeroed. A bigger array is kept, but the list still takes count entries
// only, so what a list holds never depends on an earlier one. Returns 0, or
// -406 when count is negative or over kListMax, or the array cannot be had
// (then no array is kept and the list takes nothing).
int hvprepare(sqlctx* ctx, int count);

// Appends one entry unless count entries are in (then nothing happens). The
// qualifier is kept only for DATETIME and INTERVAL host types.
void hvappend(sqlctx* ctx, void* data, int16_t item, int16_t type, int16_t qual, int16_t length);

// The list, ended by its zeroed entry, or null when none was prepared.
hostvar* hvlist(sqlctx* ctx);

}  // namespace qvr::eco
