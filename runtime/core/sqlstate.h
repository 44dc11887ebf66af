// The SQLSTATE table: the file "qvrxmsg.pam" that maps each sqlcode to its
// SQLSTATE and message number, loaded once per process and searched by code.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvr {

// One table entry.
struct sqlstate_entry {
  int32_t sqlcode;
  char state[6];   // five characters and NUL
  int32_t msgno;   // 0 when the SQLSTATE has no message of its own
};

// A parsed table: entries sorted by sqlcode, descending, as the file has them.
struct sqlstate_table {
  sqlstate_entry* entries;  // from the C-library table's allocator
  int count;
};

// The largest record count a table may declare (its search uses 16-bit
// signed indices).
constexpr uint32_t kSqlstateMaxCount = 32767;

// Parses the bytes of a table file into out. Returns 0; -498 when the magic
// text is wrong, the header is cut short or the declared count exceeds
// kSqlstateMaxCount; -406 when the entries cannot be allocated. Reads only
// whole records inside the n bytes, and no more than the declared count, so
// out->count is the number of records actually present. Nothing is kept on
// failure.
int sqlstate_parse(const unsigned char* data, size_t n, sqlstate_table* out);

// Frees a parsed table's entries and empties it.
void sqlstate_tablefree(sqlstate_table* t);

// The index of code in the table by binary search over its descending order,
// or -1 when the table does not list it.
int sqlstate_search(const sqlstate_table& t, int32_t code);

// SQLSTATE and message number of code, as sqlstatefind gives them, with the
// outcome apart from the number (message numbers may be negative: a code's
// own text is kept under the code). Returns 0 with *msgno set, or -1 when the
// table cannot be loaded (out and *msgno untouched).
int sqlstate_lookup(char* out, int code, const char* state, int* msgno);

// Forgets the loaded table so that the next lookup loads the file again. For
// tests and the fuzz target only: no other thread may look up meanwhile.
void sqlstatereset();

}  // namespace qvr

// Loads the table once per process (through the message-file search). Returns
// 0; on failure reports -461 (file not found or not openable), -498 (not in
// the table format) or -406 (no memory) through sqerrnodiag and returns -1,
// and the next lookup tries again.
int sqlstateload();

// SQLSTATE and message number of code: out (6 bytes) receives the entry's
// SQLSTATE, or state itself when code is 0 and state is not empty (the result
// is then the warning's message number), or "IX000" when the table does not
// list code (result 0). Returns the message number, or -1 when the table
// cannot be loaded (out untouched). A table row may carry a negative message
// number, so callers that must tell a failure apart use sqlstate_lookup.
int sqlstatefind(char* out, int code, const char* state);
