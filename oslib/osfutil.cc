// File, path and database-directory services of the OS layer: the buffered
// text reader, database-directory resolution (realpath, never a change of
// the current directory), and the path, list and temporary-name routines.
#include "oslib/osfutil.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "oslib/oshostnm.h"
#include "oslib/oslib.h"
#include "oslib/osstatus.h"
#include "runtime/text/bytes.h"
#include "runtime/core/cxlib.h"
#include "qvr/sqlerr.h"

namespace {

constexpr int kPathCap = 129;  // database paths: 128 characters and the NUL
// 26 * 26 * 26 is 17576, the number of three-letter groups. ostmpname uses it both to wrap the
// counter and to bound its tries.
constexpr int kLetters = 26 * 26 * 26;

// Atomic so that threads naming files at the same moment draw different values. It is never reset,
// so later calls go on from where the last one stopped.
std::atomic<unsigned> tmp_counter{0};

bool is_space(int c) { return (ctclass(c) & CT_SPACE) != 0; }

// The next byte of the reader, or -1 at the end of the data.
int next_byte(tfile* t) {
  // pos is -1 after tf_open, tf_rewind and the end of the data, and equals filled once a block is
  // used up. Either state asks for a new block.
  if (t->pos < 0 || t->pos >= t->filled) {
    if (tf_fill(t) != 0) {
      t->cur = -1;
      return -1;
    }
  }
  // buf holds unsigned bytes, so a byte of 0x80 or more comes back as 128 to 255 and cannot be
  // mistaken for the -1 that marks the end.
  t->cur = t->buf[t->pos++];
  return t->cur;
}


// Skips white space; the first other byte, or -1 at the end.
int skip_space(tfile* t) {
  int c;
  // The byte that ends the skipping is already consumed, so the caller must hand it on to read_run
  // or lose it.
  do c = next_byte(t);
  while (c >= 0 && is_space(c));
  return c;
}

// Copies bytes from c on until stop says so; counts all, keeps capacity.
template <typename Stop>
int read_run(tfile* t, int c, char* out, int capacity, Stop stop) {
  // The byte that stops the run is consumed too and stays in t->cur. out needs capacity + 1 bytes:
  // with capacity 4, "abcdef" is stored as "abcd" with the NUL in out[4], and the result is 6,
  // which tells the caller that the text was cut.
  int n = 0;
  while (c >= 0 && !stop(c)) {
    if (out != nullptr && n < capacity) out[n] = static_cast<char>(c);
    // The count stays at INT_MAX instead of overflowing, so an endless run still reads as too
    // long.
    if (n < INT_MAX) ++n;
    c = next_byte(t);
  }
  if (out != nullptr) out[n < capacity ? n : capacity] = '\0';
  return n;
}

// A new text of n bytes and 8 spare, osstatus -2 when memory runs out.
char* new_text(size_t n) {
  // Callers count the NUL in n; the spare bytes come on top of that.
  char* p = static_cast<char*>(cx_malloc(n + 8));
  if (p == nullptr) osstatus = -2;
  return p;
}

// The concatenation of up to four texts (null taken as empty).
char* concat(const char* a, const char* b, const char* c, const char* d) {
  const char* parts[4] = {a, b, c, d};
  size_t len[4], total = 0;
  for (int i = 0; i < 4; ++i) {
    len[i] = parts[i] == nullptr ? 0 : cx_strlen(parts[i]);
    total += len[i];
  }
  char* out = new_text(total + 1);
  if (out == nullptr) return nullptr;
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (len[i] > 0) cx_memcpy(out + at, parts[i], len[i]);
    at += len[i];
  }
  out[at] = '\0';
  return out;
}

// Copies text into out of cap bytes: 0, or -1 when it does not fit.
int copy_fit(char* out, int cap, const char* text) {
  // The length is checked before anything is written, so a text that does not fit leaves out as it
  // was.
  size_t n = cx_strlen(text);
  if (out == nullptr || cap <= 0 || n + 1 > static_cast<size_t>(cap)) return -1;
  cx_memcpy(out, text, n + 1);
  return 0;
}

bool ends_with(const char* s, size_t n, const char* tail) {
  size_t t = cx_strlen(tail);
  // The length test comes first, because with a tail longer than s the pointer s + n - t would lie
  // before the text.
  return n >= t && cx_strncmp(s + n - t, tail, t) == 0;
}

// Checks a name argument for osunlink and osrename: true when usable.
bool name_ok(const char* p) {
  if (p == nullptr) {
    osstatus = -7;
    return false;
  }
  if (p[0] == '\0') {
    osstatus = -6;
    return false;
  }
  return true;
}

}  // namespace

// ---- the text reader ----

tfile* tf_open(const char* path, const char* fmode, int mode) {
  if (path == nullptr || fmode == nullptr) return nullptr;
  char m[16];
  // At most 14 characters of the mode are kept, which leaves room in the 16 bytes for an added 'e'
  // and the NUL. "r" becomes "re".
  size_t n = strnlen(fmode, sizeof m - 2);
  cx_memcpy(m, fmode, n);
  m[n] = '\0';
  if (cx_strchr(m, 'e') == nullptr) {
    m[n] = 'e';
    m[n + 1] = '\0';
  }
  // The zeroed block gives filled and eof their starting value of 0; only the other fields are set
  // below.
  tfile* t = static_cast<tfile*>(cx_zalloc(sizeof(tfile)));
  if (t == nullptr) return nullptr;
  t->f = cx_fopen(path, m);
  if (t->f == nullptr) {
    cx_free(t);
    return nullptr;
  }
  // The reader keeps its own buffer, which it wipes: the stream keeps none,
  // so no copy of a login file's password stays behind in the library's
  // stream buffer.
  setvbuf(t->f, nullptr, _IONBF, 0);
  t->size = sizeof t->buf;
  t->pos = -1;
  t->cur = -1;
  t->mode = mode;
  return t;
}

int tf_close(tfile* t) {
  if (t == nullptr) return 0;
  int rc = t->f != nullptr ? cx_fclose(t->f) : 0;
  // The stream is closed first because its pointer lies in the block being wiped. explicit_bzero
  // is used since a plain memset just before a free may be dropped by the compiler.
  explicit_bzero(t, sizeof *t);
  cx_free(t);
  return rc;
}

int tf_fill(tfile* t) {
  if (t == nullptr || t->f == nullptr || t->eof) return -1;
  size_t got = cx_fread(t->buf, 1, static_cast<size_t>(t->size), t->f);
  // A short block is normal and is served as it is; only a count of 0 ends the data, and a read
  // error that yields no bytes ends it in the same way. eof then makes later calls return at once
  // until tf_rewind clears it.
  if (got == 0) {
    t->eof = 1;
    t->filled = 0;
    t->pos = -1;
    return -1;
  }
  t->filled = static_cast<int>(got);
  t->pos = 0;
  return 0;
}

int tf_rewind(tfile* t) {
  if (t == nullptr || t->f == nullptr) return -1;
  // The buffered bytes are dropped before the seek, so the next read refills from the stream
  // instead of serving old data.
  t->pos = -1;
  t->filled = 0;
  t->eof = 0;
  return cx_fseek(t->f, 0, SEEK_SET);
}

int tf_getline(tfile* t, char* out, int capacity) {
  // out is emptied before the arguments are judged, so end of data also leaves an empty text. A
  // capacity of 0 is allowed, since out has one byte more for the NUL.
  if (out != nullptr && capacity >= 0) out[0] = '\0';
  if (t == nullptr || capacity < 0) return -1;
  int c = skip_space(t);
  if (c < 0) return -1;
  // Indentation goes with the blank lines: "\n\n  ab\r\n" gives "ab\r" and the result 3.
  return read_run(t, c, out, capacity, [](int b) { return b == '\n'; });
}

int tf_getword(tfile* t, char* out, int capacity) {
  if (out != nullptr && capacity >= 0) out[0] = '\0';
  if (t == nullptr || capacity < 0) return -1;
  int c = skip_space(t);
  if (c < 0) return -1;
  return read_run(t, c, out, capacity, [](int b) { return is_space(b); });
}

int tf_token(const char** cursor, char* out, int capacity) {
  if (out != nullptr && capacity >= 0) out[0] = '\0';
  if (cursor == nullptr || *cursor == nullptr || capacity < 0) return -1;
  const char* p = *cursor;
  while (*p != '\0' && is_space(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') {
    *cursor = p;
    return -1;
  }
  int n = 0;
  // The cursor ends on the white space after the word, not beyond it; the next call skips it. The
  // cast keeps bytes above 127 from reaching is_space as negative numbers.
  for (; *p != '\0' && !is_space(static_cast<unsigned char>(*p)); ++p, ++n)
    if (out != nullptr && n < capacity) out[n] = *p;
  if (out != nullptr) out[n < capacity ? n : capacity] = '\0';
  *cursor = p;
  return n;
}

// ---- the login file ----

namespace qvr {
void netrc_from(const char* path, const char* host, const char* defuser, char* user,
                char* password) {
  if (user == nullptr || password == nullptr) return;
  user[0] = '\0';
  password[0] = '\0';
  // A null path or host is no error: the file part is skipped and only the default user below is
  // applied. osnetrc relies on this when it has no usable home directory.
  tfile* t = (path != nullptr && host != nullptr) ? tf_open(path, "r", 1) : nullptr;
  if (t != nullptr) {
    struct stat st;
    // The checks ask the open stream, not the path, so they describe the very file that is read
    // even if the name is replaced meanwhile. Mode 0600 passes; 0640 fails, as 0640 & 077 is 040.
    bool trusted = fstat(fileno(t->f), &st) == 0 && S_ISREG(st.st_mode) &&
                   st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    char word[OS_NETRC_WORD + 1];
    bool inside = false, got_user = false, got_pass = false;
    // Reads the next word; false at the end. *fits says whether it was kept whole.
    auto next = [&](bool* fits) {
      int n = tf_getword(t, word, OS_NETRC_WORD);
      if (fits != nullptr) *fits = n <= OS_NETRC_WORD;
      return n >= 0;
    };
    bool fits = true;
    while (trusted && next(&fits)) {
      if (cx_strcmp(word, "machine") == 0) {
        if (inside) break;  // the entry of host ends here
        if (!next(&fits)) break;
        // A word longer than OS_NETRC_WORD is cut to 40 characters and could then equal a
        // 40-character host, so a cut word never matches.
        inside = fits && cx_strcmp(word, host) == 0;
      } else if (cx_strcmp(word, "macdef") == 0) {
        // The macro's name is dropped. The byte that ended it is left in t->cur and starts prev,
        // so a name followed at once by an empty line ends the macro there.
        if (!next(nullptr)) break;
        // The macro text runs up to an empty line.
        int prev = t->cur, c;
        while ((c = next_byte(t)) >= 0 && !(c == '\n' && prev == '\n')) prev = c;
      } else if (!inside) {
        continue;
      } else if (cx_strcmp(word, "login") == 0) {
        if (!next(&fits)) break;
        // A word that fits takes at most 41 bytes with its NUL, the least size user must have.
        // got_user is set even for a word that was too long, so a second "login" in the entry does
        // not replace it.
        if (!got_user && fits) cx_memcpy(user, word, cx_strlen(word) + 1);
        got_user = true;
      } else if (cx_strcmp(word, "password") == 0) {
        if (!next(&fits)) break;
        if (!got_pass && fits) cx_memcpy(password, word, cx_strlen(word) + 1);
        got_pass = true;
      } else if (cx_strcmp(word, "account") == 0) {
        // The value is read and dropped so that it is not taken for a keyword on the next round.
        if (!next(nullptr)) break;
      }
    }
    // word may still hold the password.
    explicit_bzero(word, sizeof word);
    tf_close(t);  // wipes the reader's buffer
  }
  // This also covers a host entry without a login word or with one that was too long; the password
  // found there is kept.
  if (user[0] == '\0' && defuser != nullptr) {
    size_t n = strnlen(defuser, OS_NETRC_WORD);
    cx_memcpy(user, defuser, n);
    user[n] = '\0';
  }
}
}  // namespace qvr

void osnetrc(const char* host, const char* defuser, char* user, char* password) {
  // The record is rebuilt before ospwrecord is asked for it, so the home directory belongs to the
  // current user.
  rt_sqgetuser();
  const ospasswd* pw = ospwrecord();
  const char* home = pw != nullptr ? pw->pw_dir : nullptr;
  char path[PATH_MAX];
  // sizeof "/.netrc" is 8 with its NUL, so the sum is the full size of the path. A home that is
  // not absolute is refused, as it would depend on the current directory.
  if (home == nullptr || home[0] != '/' || cx_strlen(home) + sizeof "/.netrc" > sizeof path) {
    qvr::netrc_from(nullptr, host, defuser, user, password);
    return;
  }
  size_t n = cx_strlen(home);
  cx_memcpy(path, home, n);
  cx_memcpy(path + n, "/.netrc", sizeof "/.netrc");
  qvr::netrc_from(path, host, defuser, user, password);
}

// ---- database directories ----

int osdbcanon(char* path, int capacity, int* exists) {
  int dummy;
  if (exists == nullptr) exists = &dummy;
  *exists = 0;
  if (path == nullptr) return 0;
  struct stat st;
  // A path that is missing, is no directory or may not be searched gives 0 with *exists 0; that is
  // an answer, not a failure, and osdbdir goes on to try the parent.
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || access(path, X_OK) != 0) return 0;
  if (path[0] != '/') {
    char cwd[1026];
    // The text of cwd is not used; the call only shows whether a relative path can be resolved at
    // all, so that this case gets its own code.
    if (osgetcwd(cwd) != 0) return qvr::sqlerr::kNoCurrentDir;
  }
  char canon[PATH_MAX];
  if (realpath(path, canon) == nullptr) return 0;
  char conv[PATH_MAX];
  if (qvr::os_to_prog(canon, conv, sizeof conv) != 0) return -1;
  *exists = 1;
  // *exists is already 1 when the copy fails, so callers must test the result before they look at
  // it.
  return copy_fit(path, capacity, conv);
}

int ossplitpath(const char* path, char* dir, int dircap, char* last, int lastcap) {
  if (path == nullptr) return -1;
  const char* slash = cx_strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  // "/a/b.dbs" gives "/a/" and "b.dbs", "/b" gives "/" and "b", and "b" gives "." and "b". last is
  // written first, so it may be filled even when dir then does not fit.
  if (copy_fit(last, lastcap, base) != 0) return -1;
  if (slash == nullptr) return copy_fit(dir, dircap, ".");
  size_t n = static_cast<size_t>(slash - path) + 1;  // the '/' included
  if (dir == nullptr || dircap <= 0 || n + 1 > static_cast<size_t>(dircap)) return -1;
  cx_memcpy(dir, path, n);
  dir[n] = '\0';
  return 0;
}

int osdbhost(const char* path, char* host, int hostcap, char* dir, int dircap) {
  if (host != nullptr && hostcap > 0) host[0] = '\0';
  if (path == nullptr) return -1;
  return copy_fit(dir, dircap, path);
}

int osdbdir(const char* name, char* dir, int dircap, char* host, int hostcap) {
  if (dir != nullptr && dircap > 0) dir[0] = '\0';
  if (host != nullptr && hostcap > 0) host[0] = '\0';
  if (name == nullptr) return 0;

  // The path: "./" for an empty name; a name ending in '/' as it is (a '/'
  // byte never occurs inside a multibyte character of the code sets in
  // use); any other name with ".dbs" appended, marked as a database name.
  char path[kPathCap];
  size_t n = cx_strlen(name);
  bool marked = false;
  if (n == 0) {
    cx_memcpy(path, "./", 3);
  } else if (name[n - 1] == '/') {
    if (n + 1 > sizeof path) return -1;
    cx_memcpy(path, name, n + 1);
  } else {
    // The 5 bytes are ".dbs" and its NUL, so the longest name taken here has 124 characters.
    if (n + 5 > sizeof path) return -1;
    cx_memcpy(path, name, n);
    cx_memcpy(path + n, ".dbs", 5);
    marked = true;
  }

  int exists = 0;
  int rc = osdbcanon(path, sizeof path, &exists);
  if (rc != 0) return rc;
  // last stays empty unless the parent is tried, and so tells the code below whether a component
  // has to be put back.
  char last[kPathCap] = "";
  // The database directory may not exist yet, so its parent is resolved instead. With current
  // directory /data, "shop" becomes "shop.dbs", splits into "." and "shop.dbs", and path becomes
  // "/data"; below, dir grows to "/data/shop.dbs" and is cut to "/data/shop".
  if (!exists && marked) {
    char parent[kPathCap];
    if (ossplitpath(path, parent, sizeof parent, last, sizeof last) != 0) return -1;
    rc = osdbcanon(parent, sizeof parent, &exists);
    if (rc != 0) return rc;
    if (exists) cx_memcpy(path, parent, cx_strlen(parent) + 1);
  }
  if (!exists) return copy_fit(dir, dircap, name);

  if (osdbhost(path, host, hostcap, dir, dircap) != 0) return -1;
  size_t dl = cx_strlen(dir);
  if (last[0] != '\0') {
    size_t ll = cx_strlen(last);
    // A canonical path ends in '/' only for the root; the test avoids "//name" there.
    bool slash = dl > 0 && dir[dl - 1] == '/';
    size_t total = dl + (slash ? 0 : 1) + ll;
    // The size is tested with ".dbs" still attached: "/data/shop.dbs" needs 15 bytes although the
    // result takes 11. On failure dir is emptied, as it already holds the parent's path.
    if (total + 1 > static_cast<size_t>(dircap)) {
      dir[0] = '\0';
      return -1;
    }
    if (!slash) dir[dl++] = '/';
    cx_memcpy(dir + dl, last, ll + 1);
    dl += ll;
  }
  // Only a suffix added here is removed, so "shop.dbs/" keeps its ".dbs". The ending is tested
  // because a symbolic link may resolve to a directory with another ending.
  if (marked && ends_with(dir, dl, ".dbs")) dir[dl - 4] = '\0';
  return 0;
}

// ---- paths, lists and names ----

int osunlink(const char* path) {
  if (!name_ok(path)) return -1;
  int rc = cx_unlink(path);
  // errno is read straight after the call, before another library call can change it.
  osstatus = rc == 0 ? 0 : *cx_errno();
  return rc;
}

int osrename(const char* from, const char* to) {
  if (!name_ok(from) || !name_ok(to)) return -1;
  int rc = cx_rename(from, to);
  osstatus = rc == 0 ? 0 : *cx_errno();
  return rc;
}

char* ospathjoin3(const char* dir, const char* name, const char* ext) {
  osstatus = 0;
  bool text = (name != nullptr && name[0] != '\0') || (ext != nullptr && ext[0] != '\0');
  if (dir == nullptr && !text) {
    osstatus = -4;
    return nullptr;
  }
  // A null directory gives just name and ext, while an empty one still gets its '/'. A directory
  // without further text gives "dir/".
  return concat(dir, dir != nullptr ? "/" : nullptr, name, ext);
}

char* ospathjoin(const char* dir, const char* name) {
  osstatus = 0;
  return concat(dir, "/", name, nullptr);
}

char* osdrivepath(const char* drive, const char* path) {
  osstatus = 0;
  if (drive == nullptr || path == nullptr) {
    osstatus = -7;
    return nullptr;
  }
  if (drive[0] == '\0' || path[0] == '\0') {
    osstatus = -6;
    return nullptr;
  }
  return concat(drive, ":", path, nullptr);
}

char* oslistnext(const char** cursor) {
  osstatus = 0;
  if (cursor == nullptr || *cursor == nullptr) {
    osstatus = -7;
    return nullptr;
  }
  const char* p = *cursor;
  if (p[0] == '\0') {
    osstatus = -6;
    return nullptr;
  }
  // "a;b" gives "a", then "b", and then null with -6, which ends a walk over the list. ";b" first
  // gives an empty text, not null.
  const char* end = cx_strchr(p, ';');
  size_t n = end != nullptr ? static_cast<size_t>(end - p) : cx_strlen(p);
  char* out = new_text(n + 1);
  // The cursor has not moved yet, so after a shortage of memory the same element can be asked for
  // again.
  if (out == nullptr) return nullptr;
  cx_memcpy(out, p, n);
  out[n] = '\0';
  *cursor = end != nullptr ? end + 1 : p + n;
  return out;
}

char* osfilebase(const char* path, const char* ext) {
  osstatus = 0;
  if (path == nullptr) {
    osstatus = -7;
    return nullptr;
  }
  const char* slash = cx_strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  size_t n = cx_strlen(base);
  if (n == 0 || (ext != nullptr && cx_strcmp(base, ext) == 0)) {
    osstatus = -3;
    return nullptr;
  }
  // "/tmp/a.sql" with ".sql" gives "a". A component equal to ext was refused above, so the result
  // is never empty.
  if (ext != nullptr && ext[0] != '\0' && ends_with(base, n, ext)) n -= cx_strlen(ext);
  char* out = new_text(n + 1);
  if (out == nullptr) return nullptr;
  cx_memcpy(out, base, n);
  out[n] = '\0';
  return out;
}

char* osdirname(const char* path) {
  osstatus = 0;
  if (path == nullptr) {
    osstatus = -7;
    return nullptr;
  }
  const char* slash = cx_strrchr(path, '/');
  if (slash == nullptr) {
    osstatus = -3;
    return nullptr;
  }
  size_t n = static_cast<size_t>(slash - path);
  // "/etc" gives "/", "a/b" gives "a" and "/a/" gives "/a".
  if (n == 0) n = 1;  // the leading '/' stays
  char* out = new_text(n + 1);
  if (out == nullptr) return nullptr;
  cx_memcpy(out, path, n);
  out[n] = '\0';
  return out;
}

char* ostmpname(char* tmpl) {
  osstatus = 0;
  if (tmpl == nullptr) {
    osstatus = -7;
    return nullptr;
  }
  char* at = cx_strstr(tmpl, "NNNXXXXX");
  if (at == nullptr) {
    osstatus = -4;
    return nullptr;
  }
  unsigned pid = static_cast<unsigned>(cx_getpid());
  // The digits are filled in from the right: process 1234567 gives "34567" and process 42 gives
  // "00042".
  for (int i = 7; i >= 3; --i) {
    at[i] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  }
  for (int tries = 0; tries < kLetters; ++tries) {
    // The value is written as three base-26 digits: 28 gives 0, 1 and 2, hence "abc".
    int v = static_cast<int>(tmp_counter.fetch_add(1) % kLetters);
    at[0] = static_cast<char>('a' + v / (26 * 26));
    at[1] = static_cast<char>('a' + v / 26 % 26);
    at[2] = static_cast<char>('a' + v % 26);
    struct stat st;
    // lstat does not follow links, so a link that points nowhere still counts as a taken name. Any
    // error other than ENOENT leaves the question open, and the next letters are tried. On success
    // the marker has been overwritten, so the same text cannot be named again.
    if (lstat(tmpl, &st) != 0 && errno == ENOENT) return tmpl;
  }
  osstatus = -3;
  return nullptr;
}

int ostmpcreate(char* tmpl, char* (*namer)(char*)) {
  osstatus = 0;
  if (tmpl == nullptr || namer == nullptr) {
    osstatus = -7;
    return -1;
  }
  // The namer writes over its template: every try starts from the original.
  char original[PATH_MAX];
  size_t n = cx_strlen(tmpl);
  if (n + 1 > sizeof original) {
    osstatus = -4;
    return -1;
  }
  cx_memcpy(original, tmpl, n + 1);
  for (int tries = 0; tries < kTmpCreateTries; ++tries) {
    cx_memcpy(tmpl, original, n + 1);
    if (namer(tmpl) == nullptr) {
      // A namer may fail without setting a status; the caller still gets a nonzero one.
      if (osstatus == 0) osstatus = -3;
      return -1;
    }
    int fd = open(tmpl, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a name that already exists is worth another try; a missing directory or a lack of
    // permission would fail the same way each time.
    if (errno != EEXIST) {
      osstatus = errno;
      return -1;
    }
  }
  osstatus = -3;
  return -1;
}

int osreadable(const char* path) {
  if (path == nullptr) return 0;
  return cx_access(path, R_OK) == 0 ? 1 : 0;
}

// strtok writes NULs into text and remembers its place between calls: pass text first and null
// afterwards, and finish one scan before starting another.
char* osstrtok(char* text, const char* delim, int) { return cx_strtok(text, delim); }
