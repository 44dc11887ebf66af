// The OS layer's file services: a small buffered text reader, the
// resolution of a database name to the directory that holds it (a database
// lives in a directory whose name ends in ".dbs"), the check of a connecting
// user against this host and the trusted-host file, and path, list and
// temporary-name routines. Paths are resolved without ever changing the
// process's current directory.
#pragma once

#include <stddef.h>
#include <stdio.h>

// A buffered text file. The buffer holds `filled` bytes; pos -1 means the
// buffer is empty and must be refilled before the next byte.
struct tfile {
  unsigned char buf[2048];
  int size;    // capacity of buf
  int filled;  // bytes read into buf
  int pos;     // read position, or -1
  int cur;     // the byte last read, or -1 at end of data
  int mode;
  int eof;     // nothing more can be read
  FILE* f;
};

// Opens path with the fopen mode text (close-on-exec is added): the reader,
// or null when memory runs out or the file does not open.
tfile* tf_open(const char* path, const char* fmode, int mode);
// Closes, wipes and frees the reader: fclose's result, 0 for null.
int tf_close(tfile* t);
// Reads the next block: 0, or -1 when nothing more can be read.
int tf_fill(tfile* t);
// Goes back to the start of the file: the seek's result (-1 for null).
int tf_rewind(tfile* t);
// The next line, after skipping white space (so blank lines vanish), into
// out, which holds capacity characters and a NUL. Returns the line's full
// length (characters beyond capacity are counted but not stored), or -1 at
// end of data with out empty. The line feed is consumed; a carriage return
// before it stays in the text.
int tf_getline(tfile* t, char* out, int capacity);
// The next white-space separated word, the same way (out may be null).
int tf_getword(tfile* t, char* out, int capacity);
// The next word of a string at *cursor into out (capacity characters and a
// NUL): its full length with the cursor moved past it, or -1 with the cursor
// at the end when only white space remains.
int tf_token(const char** cursor, char* out, int capacity);

// Resolves a database name to its directory: dir receives the canonical
// path of NAME.dbs (without ".dbs"), or of the directory that would hold it
// followed by '/' and NAME, or the name as given when neither exists; host
// is always empty on this platform. A name ending in '/' is looked up as it
// is. Returns 0, -1 when a path does not fit its output, or -922 when the
// current directory is not available.
int osdbdir(const char* name, char* dir, int dircap, char* host, int hostcap);
// When path names an existing directory, replaces it with its canonical
// form (capacity bytes with the NUL) and sets *exists: 0, -1 when the form
// does not fit, -922 when the current directory is not available.
int osdbcanon(char* path, int capacity, int* exists);
// Splits path into its directory (up to and including the last '/', "."
// when there is none) and its last component: 0, or -1 when a part does not
// fit.
int ossplitpath(const char* path, char* dir, int dircap, char* last, int lastcap);
// Copies path into dir and leaves host empty: 0, or -1 when it does not fit.
int osdbhost(const char* path, char* host, int hostcap, char* dir, int dircap);

// Checks a connecting user. peerhost must come from the accepted socket's
// peer address (as the socket driver names it), never from what the client
// declares. Accepts (0) when the system's password check accepts the pair;
// without a password, when the user is an account of this system other than
// root and the peer is this host ("localhost" or this machine's name) or the
// trusted-host file allows it (bit 0 of secflags). Results: 0, -954 no peer
// host, -951 wrong password, -956 refused. uid and gid receive the account's
// ids on acceptance (1 otherwise); name (when not null, 33 bytes) the
// account's name.
int osverifyuser(const char* user, const char* password, const char* peerhost, int secflags,
                 int* uid, int* gid, char* name);
// The trusted-host check for a user of the given uid: 1 when bit 0 of
// secflags is set, uid is not 0 and the system's trusted-host file allows
// the peer and user; else 0.
int oshostsequiv(const char* user, int uid, char* name, const char* peerhost, int secflags);
// Applies the rules of the trusted-host file at path to peer and user: 1
// allowed, 0 refused (also when the file is missing, not a regular file, or
// may be written by anyone but root or this user). Host fields compare
// without regard to case, user fields exactly; an empty user field allows
// the user, "-user" refuses, a "+" user field decides nothing; a line whose
// host is "+" or the peer applies its user rule; "-peer" refuses. Lines
// longer than the limits (host 256, user 32 characters) are skipped.
int osequivfile(const char* path, const char* peerhost, const char* user);

// Words of a login file are kept up to this many characters.
inline constexpr int OS_NETRC_WORD = 40;
// The login of host from the user's login file $HOME/.netrc (the home
// directory of the process's user): user and password (each at least
// OS_NETRC_WORD + 1 bytes) receive the words after "login" and "password"
// of the first "machine host" entry (the host compared exactly; the first
// of each word wins; a word longer than OS_NETRC_WORD is not taken). An
// empty user becomes defuser (cut to OS_NETRC_WORD). A missing file, or one
// that is not a regular file of this user or that others may read or
// write, holds no entry.
void osnetrc(const char* host, const char* defuser, char* user, char* password);

// unlink: -1 with osstatus -7 for null and -6 for empty; else unlink's
// result with osstatus errno (0 on success).
int osunlink(const char* path);
// rename with the same checks on both names.
int osrename(const char* from, const char* to);
// New texts from the C-library table's allocator (8 bytes spare), or null
// with osstatus set (-2 no memory); each sets osstatus to 0 first.
// dir + '/' + name + ext (the '/' only with a directory); no directory and
// no name or extension text: null, osstatus -4.
char* ospathjoin3(const char* dir, const char* name, const char* ext);
// dir + '/' + name, the '/' always.
char* ospathjoin(const char* dir, const char* name);
// drive + ':' + path; null argument -7, empty -6.
char* osdrivepath(const char* drive, const char* path);
// The list element at *cursor up to the next ';' (the cursor moves past it);
// null cursor or list -7, empty list -6.
char* oslistnext(const char** cursor);
// The last component of path without ext when it ends in it; a component
// that is empty or equals ext: null, osstatus -3.
char* osfilebase(const char* path, const char* ext);
// path up to its last '/' (kept when it is the first character); no '/':
// null, osstatus -3.
char* osdirname(const char* path);
// Makes tmpl (holding "NNNXXXXX") the name of a file that does not exist:
// XXXXX becomes the last five digits of the process id, NNN three letters of
// a process-wide counter (aaa, aab, ... zzz, aaa). Returns tmpl, or null with
// osstatus -7 (null), -4 (no NNNXXXXX) or -3 (every name exists). Only a
// name is made: whoever creates the file must create it exclusively.
char* ostmpname(char* tmpl);
// Creates a new temporary file from tmpl with namer (ostmpname or
// rt_rmktemp): each name is created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW,
// mode 0600, close-on-exec), so a file or link that appears under the name
// after it was chosen is never opened; such a name is given up and the
// template named afresh, at most kTmpCreateTries times. Returns the open
// descriptor with the name left in tmpl, or -1: osstatus -3 when no free name
// could be had, the namer's status when it fails, or the C library's errno
// when the file cannot be created for another reason.
constexpr int kTmpCreateTries = 64;
int ostmpcreate(char* tmpl, char* (*namer)(char*));
// 1 when the file can be opened for reading, else 0.
int osreadable(const char* path);
// The C library's strtok through the C-library table.
char* osstrtok(char* text, const char* delim, int ignored);

namespace qvr {
// osnetrc over the login file at path.
void netrc_from(const char* path, const char* host, const char* defuser, char* user,
                char* password);
// The system's trusted-host file: the Windows directory stand-in and
// "/hosts.equiv".
const char* equiv_path();
}  // namespace qvr
