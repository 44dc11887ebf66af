// The statement record: one cursor or statement, owned by the application's
// embedded-SQL code or kept in a connection's list of named cursors and
// statements. Records start zeroed; the first statement that uses one sets it
// up (rt_sqsetup).
#pragma once

#include <stdint.h>

#include "sqlda.h"

// One result column as the server described it.
struct sqlcoldesc {
  uint16_t nameoff;   // offset of the name in `colnames`
  int16_t dataoff;    // offset of the value in a row
  int16_t type;       // server type code without the bits 0x100, 0x200, 0x400
  int16_t length;
  int16_t nullable;   // 1 when the server's code lacked the not-null bit
};

// `flags` bits.
enum : uint16_t {
  CURS_DECLARED = 0x0001,
  CURS_OPEN = 0x0002,
  CURS_EOD = 0x0004,          // end of data
  CURS_PREPARED = 0x0008,     // has a prepared statement
  CURS_NAMESENT = 0x0010,     // the cursor name need not be sent again
  CURS_SCROLL = 0x0020,
  CURS_IDVALID = 0x0040,      // the statement id is valid on the server
  CURS_SCROLLFAIL = 0x0080,   // the last scroll fetch failed
  CURS_LINKED = 0x0100,       // the `link` pair is complete
  CURS_ONESHOT = 0x0200,      // one-shot statement without a cursor
  CURS_AUTOFREE = 0x0400,     // automatic free is active
  CURS_DEFERPREP = 0x0800,    // prepare deferred
  CURS_HOLD = 0x1000,         // WITH HOLD
  CURS_AUTOFREE_ASK = 0x2000, // automatic free requested for this cursor
  CURS_CLOSED = 0x4000,       // closed at least once
  CURS_BYPREPARE = 0x8000,    // a record made by PREPARE
};

struct sqlcurs {
  sqlcurs* link;        // the linked statement or cursor record, or null
  int16_t type;         // 0 fresh, -1 set up without a statement, else the statement type
  int16_t id;           // server statement id; -1 none
  uint16_t flags;       // CURS_* bits
  int16_t ncols;        // result columns
  int16_t nin;          // input items (USING)
  int16_t nout;         // output items (INTO)
  int16_t rowsleft;     // rows still in the buffer (insert cursor: rows that still fit)
  int16_t rowsize;      // size of one row in the buffer
  int16_t bufsize;      // size of the fetch or insert buffer
  sqlitem_t* initems;   // input items given at DECLARE
  sqlitem_t* outitems;  // output items given at DECLARE
  char** text;          // statement text: null-terminated array of owned pieces
  sqlcoldesc* coldesc;  // one per column
  char* colnames;       // column names, NUL-separated, as the server sent them
  unsigned char* fetchbuf;
  unsigned char* currow;
  char* name;           // cursor or statement name (the list node owns it)
  int32_t reserved;
  int32_t firstrow;     // row numbers of the first and last buffered row (scroll)
  int32_t lastrow;
  char* cnames;         // column names through the DBAPICODE map
  int16_t openstate;    // deferred open: 0 not opened, 1 recorded, 2 sent with FETCH, 3 opened
  char* savedname;      // descriptor name saved by a deferred OPEN
  sqlda_t* savedusing;  // USING values saved by a deferred OPEN
  int16_t flags2;       // 0x01 reoptimise on the deferred OPEN; 0x02 closed by the server
};
