// What the statement layer's modules share: the steps every statement takes
// and the record work they hand to the cursor layer.
#pragma once

#include "runtime/core/tls.h"
#include "runtime/sql/prepare.h"
#include "sqlca.h"

namespace qvr::stmt {

inline sqlca_t* ca(sqlctx* ctx) { return ctx->sqlca; }
inline int code(sqlctx* ctx) { return *ctx->sqlcode; }
// The process OPTMSG value.
int optmsg();
// The implicit connection check: a thread with a current connection uses
// it; one without makes the implicit connection where the process allows
// it, else -1803. Returns sqlcode.
int chkconn(sqlctx* ctx);
// Drops a record's description and buffers (the cursor layer's drop when
// present): id -1, no columns.
void recdrop(sqlcurs* rec);
// Frees a record's text and storage and its list node, if any.
void recfree(sqlcurs* rec, sqlctx* ctx);
// Releases a record's statement on the server and resets the record.
int recrelease(sqlcurs* rec, sqlctx* ctx);
// The cursor work before COMMIT (35) or ROLLBACK (36); SQLCODE.
int txcursors(int kind, sqlctx* ctx);
// Frees every cursor and statement node of the current connection.
void freeall(sqlctx* ctx);
// Closes every open cursor of the current connection.
void closeall(sqlctx* ctx);
// The ANSI character check of input values; 0 or -766.
int ansichk(const sqlitem_t* items, const value_rec* values, int count, sqlctx* ctx);
// Moves the row at the buffer into the output items or host values.
int moverow(sqlcurs* rec, int count, sqlitem_t* items, value_rec* hv, int named, sqlctx* ctx);
// Copies a text into a one-piece text array of the record (-406 set).
int settext(sqlcurs* rec, const char* text);
// Frees the record's text pieces.
void freetext(sqlcurs* rec);
// The record's description of a column count and the statement type.
inline bool dbleveltype(int t) { return t == 1 || t == 12 || t == 13 || t == 31 || t == 38; }

}  // namespace qvr::stmt
