// Message files. A message number picks its file by number range
// (msgfiletab) and its text by a sorted index inside the file; the file is
// found along a list of candidate directories below QUORVANTDIR chosen by
// language and locale. Each thread keeps its own open file and the block of
// index entries it read last, so that neighbouring numbers cost no index
// read. Texts are never used as printf formats: the two fallback texts take
// their one value through a plain substitution.
#include "runtime/wire/endian.h"
#include "runtime/env/msgfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "qvrloc.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/env/installdir.h"
#include "common/export.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"
#include "runtime/core/guard.h"

using qvr::load_be16;
using qvr::load_be32;

namespace {

constexpr int kBlockEntries = 8;   // index entries read at a time
constexpr int kBlockBytes = 80;    // room for 8 entries of up to 10 bytes
constexpr int kPathRoom = 128;     // path buffers, terminator included
constexpr int kTextRoom = 160;     // mmsgtext buffer

// Which file holds which numbers (absolute values). A number no row names
// is in "os.qrm".
struct msgfilerow {
  int tag;
  int low;
  int high;
  const char* file;
};
const msgfilerow msgfiletab[] = {
    {1, 100, 999, "sql.qrm"},          // statements, cursors, descriptors, logins
    {2, 1200, 1299, "values.qrm"},     // value types, message files
    {3, 1800, 1899, "conn.qrm"},       // connection statements
    {4, 7200, 7299, "nls.qrm"},        // operating-system locale categories
    {5, 22200, 22299, "foreign.qrm"},  // COBOL host items
    {6, 23100, 23199, "locale.qrm"},   // locale library
    {7, 25500, 25599, "net.qrm"},      // transport
    {8, 27000, 27099, "net.qrm"},      // transport, connection manager
    {0, 0, 0, nullptr},
};
const char kDefaultFile[] = "os.qrm";

// Texts used when the locale environment cannot be set up: the start-up
// result decides the text, whatever message was asked for.
struct builtin_text {
  int code;
  const char* text;
};
const builtin_text builtin_texts[] = {
    {qvr::sqlerr::kLocaleLoad, "Unable to load locale categories."},
    {qvr::sqlerr::kLocaleNoMemory, "Memory allocation failed during locale processing."},
    {qvr::sqlerr::kConverterFile, "Error opening required code-set conversion object file."},
    {qvr::sqlerr::kLocaleCreate, "An error occurred during locale structure creation."},
    {qvr::sqlerr::kLocaleEnv, "An error occurred during environment variable processing."},
    {qvr::sqlerr::kLocaleArgument, "Internal error.  Illegal argument for locale initialization."},
    {qvr::sqlerr::kCodeSetsDiffer, "Code sets of the locale categories are not the same."},
    {qvr::sqlerr::kDateFormat, "Date conversion format must contain a month, day, and year component."},
};
const char kFallbackOpen[] = "Cannot open file '%s'\n";                 // message 32765
const char kFallbackNumber[] = "Unknown error message number '%d'\n";   // message 32766
constexpr int kMsgCannotOpen = 32765;
constexpr int kMsgUnknownNumber = 32766;

// The language directory derived from DBLANG (or LANG), kept for the process
// once found. Threads read and set it without a lock, as the store's values.
std::atomic<const char*> lang_value{nullptr};

long long absolute(int n) { return n < 0 ? -static_cast<long long>(n) : n; }

// Copies at most room-1 bytes of text into buf and terminates it; nothing
// when room is below 1.
void put_cut(char* buf, int room, const char* text) {
  if (buf == nullptr || room < 1) return;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(room - 1)) n = static_cast<size_t>(room - 1);
  memcpy(buf, text, n);
  buf[n] = '\0';
}

// Writes fmt into buf (room bytes, cut to fit, always terminated when room
// is at least 1), putting value in place of the first "%s" or "%d"
// (whichever conv names) and one '%' for each "%%". Any other '%' is copied
// as it stands: a message text is data, never a format.
void put_substituted(char* buf, int room, const char* fmt, char conv, const char* value) {
  if (buf == nullptr || room < 1) return;
  size_t cap = static_cast<size_t>(room - 1), o = 0;
  bool used = false;
  auto put = [&](char c) {
    if (o < cap) buf[o++] = c;
  };
  for (const char* p = fmt; *p != '\0'; p++) {
    if (p[0] == '%' && p[1] == '%') {
      put('%');
      p++;
    } else if (p[0] == '%' && p[1] == conv && !used) {
      for (const char* v = value; *v != '\0'; v++) put(*v);
      used = true;
      p++;
    } else {
      put(*p);
    }
  }
  buf[o] = '\0';
}

// Appends the texts to out (room kPathRoom); false when the result would be
// longer than 127 characters.
bool join(char* out, std::initializer_list<const char*> parts) {
  size_t n = 0;
  for (const char* s : parts) {
    size_t l = strlen(s);
    if (n + l > static_cast<size_t>(kPathRoom - 1)) return false;
    memcpy(out + n, s, l);
    n += l;
  }
  out[n] = '\0';
  return true;
}

// The message directory name of a locale name (at most 10 characters, its
// '\\' separators as '/') into out; nonzero when the locale library cannot
// map it.
int message_dir_name(const char* locale_name, char out[11]) {
  out[0] = '\0';
  if (xn_lc_spec2msg_dname(nullptr, locale_name, out, nullptr, nullptr) != 0) return -1;
  out[10] = '\0';
  for (char* p = out; *p != '\0'; p++)
    if (*p == '\\') *p = '/';
  return out[0] != '\0' ? 0 : -1;
}

// A setting's value when it is present and shorter than 128 characters.
const char* usable(const char* v) {
  if (v == nullptr || *v == '\0') return nullptr;
  return strlen(v) < static_cast<size_t>(kPathRoom) ? v : nullptr;
}

FILE* open_file(valstate* vs) { return static_cast<FILE*>(vs->msgfile); }

void close_file(valstate* vs) {
  if (vs->msgfile != nullptr) {
    cx_fclose(open_file(vs));
    vs->msgfile = nullptr;
  }
}

// The number of index entry i of the cached block.
int32_t entry_number(const valstate* vs, int i) {
  const unsigned char* e = reinterpret_cast<const unsigned char*>(vs->msgbuf) + i * vs->msgentsize;
  if (vs->msgentsize == 8) return static_cast<int16_t>(load_be16(e));
  return static_cast<int32_t>(load_be32(e));
}

// Looks for number among the cached block's entries; on a match seeks the
// stream to the text and stores its length. 1 found, 0 not found,
// kMsgFileRead when the offset cannot be reached.
int msgscan(valstate* vs, int number, int* len) {
  for (int i = 0; i < vs->msgblockcount; i++) {
    if (entry_number(vs, i) != number) continue;
    const unsigned char* e = reinterpret_cast<const unsigned char*>(vs->msgbuf) + i * vs->msgentsize;
    int k = vs->msgentsize == 8 ? 2 : 4;
    uint16_t textlen = load_be16(e + k);
    int32_t offset = static_cast<int32_t>(load_be32(e + k + 2));
    if (offset < 0 || cx_fseek(open_file(vs), offset, SEEK_SET) != 0) return qvr::sqlerr::kMsgFileRead;
    *len = textlen;
    return 1;
  }
  return 0;
}

// Binary search over the file's index, reading up to 8 entries at a time
// into the block cache. 0 with the stream at the text, kMsgNotFound, or
// kMsgFileRead when the index cannot be read (the cache is then empty).
int msgsearch(valstate* vs, int number, int* len) {
  int lo = 0, hi = vs->msgcount - 1;
  while (hi >= lo) {
    int mid = lo + (hi - lo) / 2;
    int n = vs->msgcount - mid < kBlockEntries ? vs->msgcount - mid : kBlockEntries;
    vs->msgblockcount = 0;
    FILE* f = open_file(vs);
    if (cx_fseek(f, 4L + static_cast<long>(mid) * vs->msgentsize, SEEK_SET) != 0) return qvr::sqlerr::kMsgFileRead;
    if (cx_fread(vs->msgbuf, static_cast<size_t>(vs->msgentsize), static_cast<size_t>(n), f) !=
        static_cast<size_t>(n))
      return qvr::sqlerr::kMsgFileRead;
    vs->msgblockcount = n;
    if (number < entry_number(vs, 0)) {
      hi = mid - 1;
      continue;
    }
    int rc = msgscan(vs, number, len);
    if (rc != 0) return rc > 0 ? 0 : rc;
    lo = mid + n;
  }
  return qvr::sqlerr::kMsgNotFound;
}

// Opens the file for name (or the thread's _setmsgfile path) as the
// thread's message file and reads its header. 0, kMsgPathTooLong, kMsgFileOpen
// or kMsgFileFormat; on failure the thread has no open file.
int msgopen(valstate* vs, const char* name, const char* locale) {
  const char* path = vs->msgpath[0] != '\0' ? vs->msgpath : msgpath(vs, name, locale);
  if (path == nullptr) return qvr::sqlerr::kMsgPathTooLong;
  close_file(vs);
  FILE* f = cx_fopen(path, "rbe");
  if (f == nullptr) return qvr::sqlerr::kMsgFileOpen;
  unsigned char head[4];
  uint16_t magic = 0;
  if (cx_fread(head, 1, 4, f) == 4) magic = load_be16(head);
  if (magic != 0xFE68 && magic != 0xFE69) {
    cx_fclose(f);
    return qvr::sqlerr::kMsgFileFormat;
  }
  vs->msgfile = f;
  int16_t count = static_cast<int16_t>(load_be16(head + 2));
  vs->msgcount = count < 0 ? 0 : count;  // a negative count holds nothing
  vs->msgentsize = magic == 0xFE68 ? 8 : 10;
  return 0;
}

}  // namespace

const char* msgfilename(int number) {
  long long n = absolute(number);
  for (const msgfilerow* r = msgfiletab; r->tag != 0; r++)
    if (n >= r->low && n <= r->high) return r->file;
  return kDefaultFile;
}

const char* msgpath(valstate* vs, const char* name, const char* locale) {
  // Without a setting, the installation tree the runtime library sits in.
  if (vs->qvrdir == nullptr) vs->qvrdir = envget("QUORVANTDIR");
  const char* dir = vs->qvrdir != nullptr ? vs->qvrdir : qvr::installdir();
  size_t dlen = strlen(dir);
  if (static_cast<long long>(kPathRoom) - static_cast<long long>(dlen) - 6 -
          static_cast<long long>(strlen(name)) <= 20)
    return nullptr;
  char base[kPathRoom];
  memcpy(base, dir, dlen + 1);
  if (dlen > 0 && dir[dlen - 1] != '/') memcpy(base + dlen, "/", 2);

  const char* lang = nullptr;
  const char* loc = nullptr;
  if (locale != nullptr) {
    loc = usable(locale);
    lang_value.store(nullptr, std::memory_order_relaxed);  // looked up again next time
  } else {
    lang = usable(lang_value.load(std::memory_order_relaxed));
    if (lang == nullptr) {
      const char* v = envget("DBLANG");
      if (v == nullptr) {
        int mode = dbnlsmode();
        if (mode == 1 || mode == 2) v = envget("LANG");
      }
      if (v != nullptr) lang_value.store(v, std::memory_order_relaxed);
      lang = usable(v);
    }
    loc = usable(envget("CLIENT_LOCALE"));
  }
  char langdir[11], locdir[11];
  bool have_langdir = lang != nullptr && message_dir_name(lang, langdir) == 0;
  bool have_locdir = loc != nullptr && message_dir_name(loc, locdir) == 0;

  char cand[kPathRoom];
  auto found = [&](bool present, std::initializer_list<const char*> parts) {
    if (!present || !join(cand, parts) || cx_access(cand, R_OK) != 0) return false;
    memcpy(vs->msglast, cand, strlen(cand) + 1);
    return true;
  };
  const char* L = lang != nullptr ? lang : "";
  const char* C = loc != nullptr ? loc : "";
  if (found(lang != nullptr, {base, "msg/", L, "/", name}) ||
      found(lang != nullptr, {base, L, "/", name}) ||
      found(have_langdir, {base, "msg/", langdir, "/", name}) ||
      found(have_locdir, {base, "msg/", locdir, "/", name}) ||
      found(loc != nullptr, {base, "msg/", C, "/", name}) ||
      found(lang != nullptr, {base, "msg/", L, "/", name}) ||
      found(lang != nullptr, {base, L, "/", name}) ||
      found(true, {base, "msg/en_us/04E4/", name}) ||
      found(true, {base, "msg/en_US.1252/", name}) ||
      found(true, {base, "msg/", name}) ||
      found(true, {base, "msg/english/", name}))
    return vs->msglast;
  vs->msglast[0] = '\0';
  return vs->msglast;
}

int msgfind(int number, int* len, FILE** stream, const char* locale) {
  valstate* vs = valstateget();
  if (vs == nullptr) return qvr::sqlerr::kNoMemory;
  if (vs->msgbuf == nullptr) {
    vs->msgbuf = static_cast<char*>(cx_zalloc(kBlockBytes));
    if (vs->msgbuf == nullptr) return qvr::sqlerr::kNoMemory;
  }
  const char* name = vs->msgpath[0] != '\0' ? vs->msgpath : msgfilename(number);
  int rc;
  if (vs->msgfile == nullptr || strcmp(name, vs->msgname) != 0) {
    memset(vs->msgbuf, 0, kBlockBytes);
    vs->msgblockcount = 0;
    vs->msgname[0] = '\0';
    rc = msgopen(vs, name, locale);
    if (rc != 0) return rc;
    size_t n = strlen(name);
    if (n >= sizeof vs->msgname) n = sizeof vs->msgname - 1;
    memcpy(vs->msgname, name, n);
    vs->msgname[n] = '\0';
  } else {
    rc = msgscan(vs, number, len);
    if (rc < 0) return rc;
    if (rc > 0) {
      *stream = open_file(vs);
      return 0;
    }
  }
  rc = msgsearch(vs, number, len);
  if (rc == 0) *stream = open_file(vs);
  return rc;
}

int msgtext(int number, char* buf, int16_t size, int* len, const char* locale) {
  int rc = xnv_envinit(xnv_env.mode);
  if (rc < 0) {
    for (const builtin_text& b : builtin_texts) {
      if (b.code != rc) continue;
      // The errors of files that do not load name the file that failed.
      char text[400];
      const char* missing = xnv_missingfile();
      if ((rc == qvr::sqlerr::kLocaleLoad || rc == qvr::sqlerr::kConverterFile) && missing[0] != '\0')
        snprintf(text, sizeof text, "%s The file %s cannot be opened.", b.text, missing);
      else
        snprintf(text, sizeof text, "%s", b.text);
      put_cut(buf, size, text);
      if (len != nullptr) *len = static_cast<int>(strlen(text));
      return rc;
    }
    return rc;
  }
  int textlen = 0;
  FILE* f = nullptr;
  rc = msgfind(number, &textlen, &f, locale);
  if (rc == 0) {
    int n = size < 1 || buf == nullptr ? 0 : (textlen < size - 1 ? textlen : size - 1);
    if (n > 0 && cx_fread(buf, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      rc = qvr::sqlerr::kMsgFileRead;  // the text lies beyond the end of the file
    } else {
      if (buf != nullptr && size >= 1) buf[n] = '\0';
      if (len != nullptr) *len = textlen;
      return textlen < size ? 0 : qvr::sqlerr::kMsgTextCut;
    }
  }

  // The fallback texts; the one asked for itself has no fallback.
  char fmt[kTextRoom];
  if (rc == qvr::sqlerr::kMsgFileOpen) {
    if (number == kMsgCannotOpen) {
      put_cut(buf, size, "");
      return -1;
    }
    valstate* vs = valstateget();
    const char* file = vs != nullptr && vs->msgpath[0] != '\0' ? vs->msgpath : msgfilename(number);
    char name[kPathRoom];
    put_cut(name, sizeof name, file);
    if (msgtext(kMsgCannotOpen, fmt, sizeof fmt, nullptr, locale) != 0) put_cut(fmt, sizeof fmt, kFallbackOpen);
    put_substituted(buf, size, fmt, 's', name);
  } else {
    if (number == kMsgUnknownNumber) {
      put_cut(buf, size, "");
      return -1;
    }
    char num[16];
    cx_sprintf(num, "%d", number);
    if (msgtext(kMsgUnknownNumber, fmt, sizeof fmt, nullptr, locale) != 0)
      put_cut(fmt, sizeof fmt, kFallbackNumber);
    put_substituted(buf, size, fmt, 'd', num);
  }
  if (len != nullptr) *len = buf != nullptr && size >= 1 ? static_cast<int>(strlen(buf)) : 0;
  return rc;
}

int rt_rgetlmsg(int number, char* buf, int size, int* len) {
  return msgtext(number, buf, static_cast<int16_t>(size), len, nullptr);
}

int rt_rget_lmsg(int number, char* buf, int size, int* len) {
  return msgtext(number, buf, static_cast<int16_t>(size), len, nullptr);
}

int rt_rgetmsg(int number, char* buf, int size) {
  return msgtext(number, buf, static_cast<int16_t>(size), nullptr, nullptr);
}

int rt_rseekmsg(int number, FILE** stream) {
  int len;
  FILE* f = nullptr;
  int rc = msgfind(number, &len, &f, nullptr);
  if (rc == 0 && stream != nullptr) *stream = f;
  return rc;
}

const char* rt_rmsgfname(const char* name) {
  if (name == nullptr) return nullptr;
  valstate* vs = valstateget();
  if (vs == nullptr) return nullptr;
  return msgpath(vs, name, nullptr);
}

char* rt_mmsgtext(int number) {
  valstate* vs = valstateget();
  if (vs == nullptr) return nullptr;
  if (vs->msgtext == nullptr) {
    vs->msgtext = static_cast<char*>(cx_zalloc(kTextRoom));
    if (vs->msgtext == nullptr) return nullptr;
    msgtext(number, vs->msgtext, kTextRoom, nullptr, nullptr);
  } else if (number != vs->msgnum || number == 0) {
    msgtext(number, vs->msgtext, kTextRoom, nullptr, nullptr);
  }
  vs->msgnum = number;
  return vs->msgtext;
}

int rt_setmsgfile(const char* path) {
  valstate* vs = valstateget();
  if (vs == nullptr) return qvr::sqlerr::kNoMemory;
  if (path == nullptr || *path == '\0') {
    vs->msgpath[0] = '\0';
    return 0;
  }
  size_t n = strlen(path);
  if (n >= sizeof vs->msgpath) return -1;
  memcpy(vs->msgpath, path, n + 1);
  return 0;
}

void msgstatefree(valstate* vs) {
  if (vs == nullptr) return;
  close_file(vs);
  vs->msgname[0] = '\0';
  vs->msgblockcount = 0;
  cx_free(vs->msgbuf);
  vs->msgbuf = nullptr;
  cx_free(vs->msgtext);
  vs->msgtext = nullptr;
  vs->msgnum = 0;
}

// The exported message entries: each passes its arguments on to its body.
QVR_API int rgetmsg(int16_t number, char* buf, int16_t size) try { return rt_rgetmsg(number, buf, size); } catch (...) { return -1; }
QVR_API int rgetlmsg(int32_t number, char* buf, int16_t size, int32_t* len) try {
  return rt_rgetlmsg(number, buf, size, len);
} catch (...) { return -1; }
QVR_API int rget_lmsg(int32_t number, char* buf, int16_t size, int32_t* len) try {
  return rt_rget_lmsg(number, buf, size, len);
} catch (...) { return -1; }
QVR_API int rseekmsg(int32_t number, FILE** stream) try { return rt_rseekmsg(number, stream); } catch (...) { return -1; }
QVR_API char* mmsgtext(int32_t number) try { return rt_mmsgtext(number); } catch (...) { return nullptr; }
QVR_API const char* rmsgfname(const char* name) try { return rt_rmsgfname(name); } catch (...) { return nullptr; }
QVR_API int _setmsgfile(const char* path) try { return rt_setmsgfile(path); } catch (...) { return -1; }
