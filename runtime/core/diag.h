// Diagnostics: the thread's vector of diagnostics records for the last
// statement, warning SQLSTATEs from the runtime and from server replies, the
// SQLSTATE derived from SQLCODE, and GET DIAGNOSTICS.
#pragma once

#include "qvrrun/status.h"
#include "runtime/core/tls.h"

// One diagnostics record.
struct diagrec {
  char sqlstate[6];     // set for warning records (sqlcode 0)
  int sqlcode;          // 0 for a warning record
  char server[256];
  char conn[256];
  char param[256];      // sqlerrm at the time of the error
};

// The thread's records: this header, followed in the same block by as many
// records as the context's diagnostics capacity says.
struct diagvec {
  int count;            // records 0..count-1 are valid
  diagrec* recs;
};

// Statement start: SQLSTATE "00000", no records, vendor and connection flags
// cleared; makes the vector when there is none (nothing when that fails).
void diagreset(sqlctx* ctx);
// Makes room for one more record. Returns 0, or -1 after reporting -406
// (without a record) when the vector cannot be made or grown.
int diaggrow(sqlctx* ctx);
// Records the current SQLCODE and sqlerrm. Returns 0, or -1 when there is no
// vector or no room could be made.
int diagappend(sqlctx* ctx);
// Derives the thread's SQLSTATE from SQLCODE and record 0. Returns 0, or -1
// when the SQLSTATE table cannot be loaded (its error is then reported).
int sqlstateset(sqlctx* ctx);
// The message number of a warning SQLSTATE, 0 for one without a message.
int warnmsgno(const char* state);
// Records a warning SQLSTATE (five characters). Returns 0, or -1 when no
// room could be made.
int diagaddwarn(const char* state, sqlctx* ctx);
// Records the warning SQLSTATEs of a server warning word, bit by bit.
void diagsrvwarn(int bits, sqlctx* ctx);
// Records a runtime warning on the calling thread: kind 1 "01004" (data
// truncated), 3 "01I09", 4 "01I07", 5 "01I08"; other kinds record nothing.
// Returns 0, or -1 without a thread context or when no room could be made.
int diagwarn(int kind);
// Marks the current statement for the vendor warning subclasses.
void diagvendor(sqlctx* ctx);
// Marks the current statement as a connection statement.
void diagconnflag(sqlctx* ctx);
// Sets the server and connection names given to new records (null gives an
// empty name; longer names are cut to 255 bytes).
void ctxsetnames(const char* server, const char* conn, sqlctx* ctx);
// GET DIAGNOSTICS. Returns SQLCODE, or -1: without a thread context, for a
// null item list or an unknown statement item (-489), for a record number
// out of range (-489), or when the SQLSTATE table cannot be loaded.
int rt_iqgetdiag(itemreq* items, int index);
// The message text of code into out (at least kSubstOut bytes) with param in
// place of its first "%" directive; later directives are dropped. Returns the
// length of out.
int msgsubst(int code, char* out, const char* param);

namespace qvr {
// Size a msgsubst output buffer needs: 360 bytes of text and a NUL.
constexpr int kSubstOut = 361;
// The substitution step of msgsubst over a given text (NUL-terminated):
// copies text into out character by character, never past 360 bytes, puts
// param at the first "%" and drops the "%" with its following character
// (a "%" at the very end is dropped alone). Returns the length of out.
int subst_param(const char* text, const char* param, char* out);
}  // namespace qvr
