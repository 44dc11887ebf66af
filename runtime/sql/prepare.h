// The statement layer: PREPARE, EXECUTE and DESCRIBE; the statements run
// once (immediate statements, singleton SELECT, EXECUTE PROCEDURE, CREATE
// PROCEDURE FROM a file); DATABASE and CLOSE DATABASE; BEGIN WORK, COMMIT
// WORK and ROLLBACK WORK; PUT into an insert cursor's buffer.
//
// Every statement routine works on the thread's current connection (after
// the implicit connection check), reports through the status core and
// returns SQLCODE unless it says otherwise. Records belong to the thread
// that holds their connection, so nothing here locks.
#pragma once

#include <stdint.h>

#include "runtime/sql/sqlcurs.h"
#include "sqlda.h"

struct sqlctx;
struct sqlstream;
struct value_rec;

// Error codes of the statement layer.
namespace qvr::stmterr {
constexpr int kNoRecord = -404;        // no record, or a record without statement text
constexpr int kNotPrepared = -410;     // EXECUTE, DESCRIBE or a run-once statement without a statement
constexpr int kPutNotOpen = -413;
constexpr int kPutNoCursor = -414;
constexpr int kBadValue = -415;        // a value its column cannot store (or a bad DECIMAL)
constexpr int kPutNoValues = -418;     // no values, a missing item, or more values than columns
constexpr int kPutNoData = -419;       // an item without data that is not null
constexpr int kBadName = -481;
constexpr int kDescTooSmall = -479;
constexpr int kPutNotInsert = -488;
constexpr int kProcNotFetched = -684;
constexpr int kProcTooFewCols = -685;
constexpr int kCursorDeclared = -765;  // EXECUTE of a statement a cursor is declared for
constexpr int kDecTooLarge = -1226;
constexpr int kAnsiTooLong = -1279;
constexpr int kDeferDescribe = -1826;
constexpr int kDeferExecute = -1827;
constexpr int kTransportA = -25587;    // transport failures: nothing more is done with the record
constexpr int kTransportB = -25582;
}  // namespace qvr::stmterr

// The statement cache that code running a statement once keeps per
// statement: type 0 before the first run, id -1 when no statement is held.
struct stmtcache {
  int16_t type;
  int16_t id;
};

// ---- PREPARE, EXECUTE, DESCRIBE ----

// PREPARE of a named statement: the statement's record, or null (the error
// is in sqlca; an invalid name gives -481).
sqlcurs* rt_iqnprep(const char* name, const char* text);
// PREPARE into a given record. A PREPARE that fails frees the record.
int rt_iqprepare(sqlcurs* rec, const char* text);
// EXECUTE with USING values (a named descriptor, an sqlda, or the input
// host-value list) and, for a SELECT or EXECUTE PROCEDURE, INTO values.
int rt_iqexecute(sqlcurs* rec, sqlda_t* usingda, const char* usingname, value_rec* inhv, sqlda_t* intoda,
                 const char* intoname, value_rec* outhv);
// EXECUTE with USING values given as count and items or a host-value list.
int rt_iqxecute(sqlcurs* rec, int count, sqlitem_t* items, sqlda_t* usingda, value_rec* hv);
// EXECUTE IMMEDIATE.
int rt_iqeximm(const char* text);
// DESCRIBE into a new sqlda (*out, freed by the application with
// SqlFreeMem kind 2) when out is given, else into the named descriptor. A
// statement other than a SELECT gives its type as a positive code.
int rt_iqdescribe(sqlcurs* rec, sqlda_t** out, const char* descname);

// The statement kind guessed from the first word of a text: "select" 2,
// "insert" 6, "execute" 56, else -1. Only a blank ends the first word.
int sqstmtkind(const char* text);
// Executes a prepared statement; mode 0 with the USING values, mode 1 after
// EXECUTE IMMEDIATE (no values, the statement is released).
int sqexecstmt(sqlcurs* rec, sqlda_t* usingda, const char* descname, value_rec* hv, int mode, sqlctx* ctx);
// What follows a successful statement of the database-level types 1, 12,
// 13, 31 and 38: the redirect, the connection's flags, its cursors freed.
// Returns 0, or the redirect's nonzero result.
int sqdbfollowup(int type, sqlctx* ctx);

// ---- statements run once ----

int rt_iqstmnt(stmtcache* cache, char** text, int nin, sqlitem_t* initems, value_rec* hv);
// The singleton SELECT: input items or host values, output items or host
// values; release 1 for the run-once entries, 0 for EXECUTE of a prepared
// SELECT; named when the output is a named descriptor.
int sqselect1(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, value_rec* inhv, int nout,
              sqlitem_t* outitems, value_rec* outhv, int release, int named, sqlctx* ctx);
int rt_iqslct(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
              value_rec* outhv);
int rt_fgislct(sqlcurs* rec, char** text, int nin, value_rec* inhv, int nout, sqlitem_t* outitems);
int rt_iqexproc(sqlcurs* rec, char** text, int nin, sqlitem_t* initems, int nout, sqlitem_t* outitems,
                value_rec* outhv, int release);
int rt_iqcrproc(const char* filename);
int rt_iqdbase(const char* name, int exclusive);
int rt_iqdbclose();
int rt_iqbeginwork();
int rt_iqcommit();
int rt_iqrollback();

// ---- PUT ----

// PUT one row: the named descriptor's items (descname), else the given
// sqlda's, else the cursor's input items.
int rt_iqcput(sqlcurs* cursor, sqlda_t* da, const char* descname);
int sqputrow(sqlcurs* cursor, sqlda_t* da, sqlctx* ctx);
// Stores one row of count items into the insert buffer and sends the buffer
// when it is full (or the row carries BYTE/TEXT values).
int sqpackrow(sqlcurs* cursor, int count, sqlitem_t* items, sqlctx* ctx);
// Stores one host value in the stored form of its column (type a, length
// n) at dest. 0, or -1 after the error was handled (with a cursor: the
// buffered rows sent first).
int sqpackval(sqlcurs* cursor, sqlitem_t* item, unsigned char* dest, int a, int n, sqlctx* ctx);
// Sends what the buffer holds and reports code with the number of rows sent.
void sqputfail(sqlcurs* cursor, int code, sqlctx* ctx);

// ---- writers and message groups ----

// Message 32: short count, the counted strings, short 0.
void sqwstrlist(const char* const* strings, int count, sqlctx* ctx);
// The statement text pieces joined by one blank each, as a short total and
// the bytes (a 0 byte when the total is odd); short 0 without pieces.
// Returns 0, or -460 when the total does not fit (nothing written).
int sqwjoined(const char* const* texts, sqlctx* ctx);

// Where a statement's group began in the send buffer, so that a group whose
// building fails can be taken back.
struct sqgroupmark {
  sqlstream* s;
  unsigned char* pos;
  uint32_t flushes;
};
sqgroupmark sqmarkgroup(sqlctx* ctx);
// Takes back a group whose building failed: when none of it has left the
// send buffer its bytes are dropped; otherwise it is ended with 40 and 12
// and its reply read, so that the server sees whole messages only. The
// failure stays the statement's result.
void sqabandongroup(const sqgroupmark& mark, sqlctx* ctx);
