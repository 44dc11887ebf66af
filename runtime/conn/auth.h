// The login data of a directory server: the login record filled from the
// registry's server directory and the current user's login entries, and the
// authentication hook that an external module answers before the transport
// connects.
#pragma once

#include "qvrauth.h"

// Asks the authentication module about a login: non-zero allows, 0 refuses.
// While the thread lists servers (its listing flag) every login is allowed
// without a module. Otherwise the module QUORVANTDIR/lib/libvuviride.so
// (QUORVANTDIR must be an absolute path) is loaded, its sqlauth entry called
// with rec and the module released again. A missing module, one that is
// group- or world-writable or owned by another user, or one without sqlauth
// refuses, as does a thread without an SQL context. The module may change
// the record; every field is NUL-terminated again afterwards.
int sqauthok(hostlogin* rec);

// Fills rec (whose server name the caller has set) from the registry: host,
// service and protocol from the server's directory entry on the machine named
// by QUORVANTSQLHOSTS (the local one when unset), user, password and
// ask-password flag from the current user's login entry of that host (empty
// when there is none), options empty. Returns 0, or the registry library's
// error of the directory read, with rec left as it was.
int sqhostsreg(int ignored, hostlogin* rec);

// Moves *cursor to the first '-' or decimal digit: 0, or -1213 when there is
// none (cursor unchanged).
int sqnumscan(char** cursor);
// Reads a 32-bit integer at *cursor after leading blanks: at the end of the
// text stores 0x80000000 (the null integer) and returns 0; otherwise an
// optional sign and digits, ended by the end of the text or white space. 0
// with *out set and the cursor behind the digits; -1213 for a malformed
// number, -1215 for one beyond 2147483647 in magnitude (cursor unchanged).
int sqnumparse(char** cursor, int* out);
// The server names of the directory on the machine named by QUORVANTSQLHOSTS:
// a new block {int32 count; int32 0; count records of 96 bytes whose first 19
// bytes hold a name}, in the directory's order, from the C-library table's
// allocator. Null when the directory is empty or on any failure.
void* sqhostslist();

namespace qvr {

// Why sqauthok answered as it did.
enum class authwhy : int {
  allowed = 0,     // the module allowed
  listing = 1,     // the thread is listing: no module consulted
  nocontext = 2,   // no SQL context
  nodir = 3,       // QUORVANTDIR is not an absolute path that fits
  missing = 4,     // the module file does not exist or does not load
  unsafe = 5,      // the module or its directory may be changed by others
  noentry = 6,     // the module has no sqlauth entry
  refused = 7,     // the module refused
  badarg = 8,      // no record
};

// sqauthok with its reason in *why (when why is not null).
int auth_check(hostlogin* rec, authwhy* why);
// Clears the whole record (explicit_bzero), password included.
void hostlogin_wipe(hostlogin* rec);

}  // namespace qvr
