// The server directory on the runtime's side: looks servers up in the
// registry's directory (through qvrcfg), splits an entry's protocol into
// server kind and transport, checks that an entry is usable, expands server
// groups into their members (optionally rotated to a random start) and
// parses an entry's options text into an option record.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qvrrun/sqlhosts.h"

struct tfile;

// Codes of the server directory.
inline constexpr int SH_BADOPTS = -27004;     // bad options text
inline constexpr int SH_SRVLONG = -25554;     // QUORVANTSERVER longer than 18 characters
inline constexpr int SH_NOTFOUND = -25555;    // server or group not in the directory
inline constexpr int SH_UNUSABLE = -25556;    // entry not usable
inline constexpr int SH_NOSERVER = -25560;    // QUORVANTSERVER not set
inline constexpr int SH_NODEFAULT = -25596;   // default server (or group) not in the directory
inline constexpr int SH_NOMEM = -406;

// The option record of an entry. sh_options zeroes it and sets the defaults
// (security bits 0 and 1, flags bit 0, connection flags bit 0).
struct sqlhopt {
  uint8_t secflags;    // s: bit 0 trusted-host check, bit 1
  uint8_t flags;       // r: bit 0 the stored login may be used for a remote host
  int32_t connflags;   // k: bit 0 keep-alive
  int32_t bufsize;     // b: 0 = the driver's own size, else 140..32768
  char group[19];      // g
  char endgroup[19];   // e
  uint8_t grpflags;    // c: bit 0 start a group at a random member
  int32_t ival;        // i
};

// One member of an entry list: an entry and the link to the next node.
struct sqlhnode {
  sqlhent ent;
  sqlhnode* next;
};

// A list of entries (a group's members): count nodes from first.
struct sqlhlist {
  int32_t count;
  sqlhnode* first;
};

namespace qvr::asf {

// The directory handle: opening always gives 1, closing does nothing.
int sh_opendir();
int sh_closedir(int dir);

// Empties name, protocol, kind, transport, host and service (options keep
// their bytes).
void sh_clear(sqlhent* ent);
// Splits ent->protocol into ent->kind and ent->transport.
void sh_split(sqlhent* ent);
// 0 when the entry is usable, -1 when not.
int sh_check(const sqlhent* ent);
// Parses ent->options into *opt (zeroed first, defaults set): 0 or -27004.
// The b option counts only for a transport ending in "tcp" from its fourth
// character. Items before a bad one have taken effect.
int sh_options(const sqlhent* ent, sqlhopt* opt);
// The same over an options text and a transport name.
int sh_optstext(const char* text, const char* transport, sqlhopt* opt);
// A non-negative pseudo-random number.
int32_t sh_random();
// Expands a group: group is its name (null or empty: QUORVANTSERVER), grp its
// own entry (for the options). 0 with out holding the members in directory
// order, rotated to a random start when the group's option c=1 is set;
// -25555 (-25596 for the default group) when it has no members; -25560,
// -25554, -27004, -406, -1 (null out or grp), -25556 for a member whose
// protocol does not fit, 1 when the directory's machine cannot be opened, or
// a registry error. On failure out is empty.
int sh_group(int dir, const char* group, const sqlhent* grp, sqlhlist* out);
// Releases every node of a list and empties it.
void sh_freelist(sqlhlist* list);
// A one-node list holding a copy of ent: 0, or -406.
int sh_listof(const sqlhent* ent, sqlhlist* out);

// The same look-up as service1 (kept as a second entry of the module).
int sh_service(int dir, const char* name, sqlhent* ent);
// Reads the next entry of a text server directory: lines of up to 450
// characters, '#' lines skipped, five blank-separated words name (18),
// protocol (16), host (256), service (128), options (20), longer words cut.
// 0, or -1 at end of file or for a null argument.
int sh_parseline(tfile* file, sqlhent* ent);
// The first member of any group whose name is name, with its group's
// members read from the local machine's directory: 0, -25555, -406 or a
// registry error.
int sh_findmember(const char* name, sqlhent* ent);
// Stores 10 in *count: 0, or -1 for null.
int sh_count(int32_t* count);
int sh_answer1();
int sh_answer0();

}  // namespace qvr::asf
