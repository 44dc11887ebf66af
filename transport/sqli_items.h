// The tagged item list that ends every binary SQLI connection request,
// every binary reply and every options block: the connect argument (the
// database-open record, a reply record or raw bytes), the environment list,
// the client information and the uid and gid. The caller writes the end tag
// (00 7F); the reader stops in front of it.
//
// Integers travel big-endian; a counted string is a BE16 length that counts
// the NUL, then the text and its NUL (length 0: no text). Every length and
// count read from a peer is checked against the bytes left before use.
#pragma once

#include <stdint.h>

#include "runtime/wire/reply.h"

struct asfctl;

namespace qvr::sqli {

enum : int { kTagF = 102, kTagG = 103, kTagH = 104, kTagI = 105, kTagJ = 106, kTagK = 107, kTagT = 116, kTagEnd = 127 };

// Kinds of connect argument.
enum : int16_t { kArgDbopen = 1, kArgReply = 2, kArgRaw = -1 };
// Kinds of reply record.
enum : int32_t { kReplyList = 1, kReplyStatus = 2 };

struct rawbytes {
  unsigned char* bytes;
  int32_t len;
};

struct strlist {
  int32_t count;
  char** items;
};

struct replymsg {
  int32_t code;
  int32_t len;
  unsigned char* bytes;  // not NUL-terminated; null when len is 0
};

struct replyrec {
  int32_t kind;  // kReplyList or kReplyStatus
  strlist* list;  // kReplyList
  // kReplyStatus:
  unsigned char state[6];
  int32_t error;
  int32_t detail;
  int32_t done;
  int32_t nmsg;
  replymsg* msgs;
};

struct connarg {
  int16_t kind;  // kArgDbopen (dbopenrec), kArgReply (replyrec), kArgRaw (rawbytes)
  void* ptr;
};

struct loginenv {
  int32_t count;
  char** names;
  char** values;
};

struct cliinfo {
  int32_t reserved;
  int32_t pid;
  int32_t spare;
  char* host;
  char* computer;
  char* cwd;
  int32_t uid;
  int32_t gid;
};

// Items at most carried in a string list ('g').
constexpr int32_t kMaxListItems = 120;

enum : int { kItemsWrite = 1, kItemsRead = 2 };

// Write (mode 1): *pos is the next free byte, *count the bytes used in the
// buffer, *limit its capacity; *arg, *env and ci may be null. *count is
// advanced, *pos is not. Read (mode 2): *pos is the first tag, *count the
// bytes left; *arg and *env receive new records (or null) and ci, which
// must be given, is cleared and filled; on success *pos is the end tag and
// *count the bytes left including it. Result 0, or -1 with ctl->asfcode
// -408 (does not fit, cut short, duplicate or malformed item; kept when
// already set), -406 (no memory) or -27003 (read without ci). Records
// built before a failure stay attached to the outputs.
int pfu_items(asfctl* ctl, int mode, unsigned char** pos, int32_t* count, int32_t* limit, connarg** arg,
              loginenv** env, cliinfo* ci);

// Free what the reader built (null is allowed); free_cliinfo frees the texts
// and leaves the record's words.
void free_connarg(connarg* arg);
void free_loginenv(loginenv* env);
void free_cliinfo(cliinfo* ci);

}  // namespace qvr::sqli
