// Reading and writing whole multibyte characters, wide values and lines
// through the locale library's file hooks and through caller byte
// callbacks. Input is taken one byte at a time along the character-type
// table until the character is complete, so nothing is read ahead and
// nothing is kept between calls.
#include "locale/mbstream.h"

#include <string.h>

#include "locale/mbchar.h"
#include "locale/mbstrint.h"
#include "common/export.h"

namespace {

using qvr::set_error;

// How reading one character ended.
enum class Got { ok, none, cut, illegal };

// Reads the bytes of one character from next() into out (room for four
// bytes); *len receives the bytes stored and *v their packed value.
template <typename Next>
Got read_char(const xn_locrec* loc, Next next, unsigned char* out, int* len, xn_wcval* v) {
  *len = 0;
  *v = 0;
  const xn_trie* t = loc != nullptr ? loc->ctype_trie : nullptr;
  const xn_trienode* node = (t != nullptr) ? t->root : nullptr;
  for (int i = 0; i < 4; ++i) {
    int c = next();
    if (c < 0) return i == 0 ? Got::none : Got::cut;
    if (c > 255) return Got::illegal;
    out[i] = static_cast<unsigned char>(c);
    *len = i + 1;
    *v = (*v << 8) | static_cast<unsigned>(c);
    if (node == nullptr) return Got::illegal;
    unsigned char st = node->state[c];
    if (st == XN_ST_CHAR) return Got::ok;
    if (st != XN_ST_PREFIX || node->child == nullptr || node->child_index == nullptr) return Got::illegal;
    node = node->child[node->child_index[c]];
  }
  return Got::illegal;
}

int error_of(Got g) { return g == Got::none ? XN_EEOF : g == Got::cut ? XN_EINVAL : XN_EILSEQ; }

// The byte source of the file hooks.
struct FileSource {
  FILE* file;
  int operator()() const {
    int c = _xn_ext_fgetc(file);
    return c == EOF ? -1 : (c & 0xFF);
  }
};

// The error of a read that ended without a character: at end of file
// before any byte eof_none, inside a character eof_cut; with the error
// indicator set 13; else other.
int file_error(FILE* file, Got g, int other) {
  if (g == Got::illegal) return XN_EILSEQ;
  if (_xn_ext_ferror(file) != 0) return XN_EWRITE;
  if (_xn_ext_feof(file) != 0) return g == Got::none ? XN_EEOF : XN_EINVAL;
  return other;
}

// Writes len bytes of ch to the sink; 0, or -1 with error 13 and the bytes
// written before the failure in *outlen.
int to_sink(xn_locrec* loc, const unsigned char* ch, int len, xn_bytesink sink, void* user, int* outlen) {
  for (int i = 0; i < len; ++i) {
    if (sink(ch[i], user) == -1) {
      *outlen = i;
      set_error(loc, XN_EWRITE);
      return -1;
    }
  }
  *outlen = len;
  return 0;
}

int putmb(xn_locrec* loc, const unsigned char* ch, int n, xn_bytesink sink, void* user, int* outlen,
          bool counted) {
  if (outlen == nullptr || sink == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  *outlen = 0;
  if (n < 0) n = xn_mb_loc_max(loc);
  int len;
  if (qvr::single_byte(loc)) {
    if (ch == nullptr) {
      len = 0;
    } else if (n < 1) {
      set_error(loc, XN_EINVAL);
      len = -1;
    } else {
      len = (counted || ch[0] != 0) ? 1 : 0;
    }
  } else {
    len = counted ? _qvr_xn_full_mblen(loc, ch, n) : xn_full_mblen(loc, ch, n);
  }
  if (len < 0) return -1;
  return to_sink(loc, ch, len, sink, user, outlen);
}

// The sink of the fwrite hook: one byte at a time.
int file_sink(int byte, void* user) {
  unsigned char b = static_cast<unsigned char>(byte);
  return _xn_ext_fwrite(&b, 1, 1, static_cast<FILE*>(user)) == 1 ? 0 : -1;
}

// True when the len bytes at ch are the newline character: the value 10 in
// the code set's shortest length.
bool is_newline(xn_locrec* loc, const unsigned char* ch, int len) {
  int m = qvr::term_len(loc);
  if (len != m || ch[m - 1] != '\n') return false;
  for (int i = 0; i + 1 < m; ++i)
    if (ch[i] != 0) return false;
  return true;
}

// Reads one character of a line: its bytes and length, or -1 with the
// error stored. Single-byte code sets take one byte as it stands.
int line_char(xn_locrec* loc, unsigned char* out, FILE* file) {
  if (qvr::single_byte(loc)) {
    int c = _xn_ext_fgetc(file);
    if (c == EOF) {
      set_error(loc, file_error(file, Got::none, XN_EEOF));
      return -1;
    }
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  return xn_full_fgetmb(loc, out, file);
}

}  // namespace

// Reads one character from the source into out (room for four bytes):
// 0 with its length in *outlen; -1 with error 16 when the source ends
// before the first byte (length 0), 7 when it ends inside the character, 1
// for an illegal sequence (length: the bytes taken), 2 for a null argument.
QVR_API int xn_getmb(xn_locrec* loc, unsigned char* out, xn_bytesource source, void* user, int* outlen) {
  if (out == nullptr || source == nullptr || outlen == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  xn_wcval v;
  Got g = read_char(loc, [&] { return source(user); }, out, outlen, &v);
  if (g == Got::ok) return 0;
  set_error(loc, error_of(g));
  return -1;
}

// Writes the character at ch (n bytes available; negative: the code set's
// longest) to the sink; the NUL character writes nothing. 0 with the bytes
// written in *outlen; -1 with error 1 or 7 for a character that cannot be
// measured (length 0), 13 when the sink fails (length: bytes written).
QVR_API int xn_putmb(xn_locrec* loc, const unsigned char* ch, int n, xn_bytesink sink, void* user, int* outlen) {
  return putmb(loc, ch, n, sink, user, outlen, false);
}

// As xn_putmb, but the NUL character is written as its bytes.
QVR_API int _qvr_xn_putmb(xn_locrec* loc, const unsigned char* ch, int n, xn_bytesink sink, void* user,
                          int* outlen) {
  return putmb(loc, ch, n, sink, user, outlen, true);
}

// Reads one character of the file through the fgetc hook into out (room
// for four bytes) and returns its length; -1 with error 16 at end of file
// before the character, 7 when the file ends inside it, 13 when the file's
// error indicator is set, 1 for an illegal sequence, 2 for a null
// argument. The bytes read stay consumed.
QVR_API int xn_full_fgetmb(xn_locrec* loc, unsigned char* out, FILE* file) {
  if (out == nullptr || file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  int len = 0;
  xn_wcval v;
  Got g = read_char(loc, FileSource{file}, out, &len, &v);
  if (g == Got::ok) return len;
  set_error(loc, file_error(file, g, error_of(g)));
  return -1;
}

// Reads one character of the file and returns its packed value;
// 0xFFFFFFFF with error 16 (end of file before it), 7 (end of file inside
// it), 13 (error indicator set), 17 (end of input while the file shows
// neither), 1 (illegal sequence) or 2 (null file).
QVR_API xn_wcval xn_full_fgetwc(xn_locrec* loc, FILE* file) {
  if (file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return static_cast<xn_wcval>(-1);
  }
  unsigned char b[4];
  int len = 0;
  xn_wcval v = 0;
  Got g = read_char(loc, FileSource{file}, b, &len, &v);
  if (g == Got::ok) return v;
  set_error(loc, file_error(file, g, XN_EREAD));
  return static_cast<xn_wcval>(-1);
}

// Reads one line, its newline included and then terminated, into buf of
// size bytes; returns buf. Null with the read's error (a last line without
// a newline ends with error 16; its characters stay in buf), 14 when a
// character, the newline or the terminator does not fit, 2 or 9 for bad
// arguments.
QVR_API unsigned char* xn_fgetmbs(xn_locrec* loc, unsigned char* buf, int size, FILE* file) {
  if (buf == nullptr || file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  if (size < 0) {
    set_error(loc, XN_EINDEX);
    return nullptr;
  }
  const int m = qvr::term_len(loc);
  long used = 0;
  for (;;) {
    unsigned char ch[4];
    int len = line_char(loc, ch, file);
    if (len < 0) return nullptr;
    if (used + len > size) {
      set_error(loc, XN_E2BIG);
      return nullptr;
    }
    memcpy(buf + used, ch, static_cast<size_t>(len));
    used += len;
    if (is_newline(loc, ch, len)) {
      if (used + m > size) {
        set_error(loc, XN_E2BIG);
        return nullptr;
      }
      memset(buf + used, 0, static_cast<size_t>(m));
      return buf;
    }
  }
}

// Reads one line of values up to and including the value 10 into buf of n
// values and ends it with 0; returns buf. Null with the read's error, 14
// when a value, the 10 or the 0 finds no place, 2 or 9 for bad arguments.
QVR_API xn_wcval* xn_fgetwcs(xn_locrec* loc, xn_wcval* buf, int n, FILE* file) {
  if (buf == nullptr || file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  if (n < 0) {
    set_error(loc, XN_EINDEX);
    return nullptr;
  }
  for (long i = 0;;) {
    xn_wcval v;
    if (qvr::single_byte(loc)) {
      int c = _xn_ext_fgetc(file);
      if (c == EOF) {
        set_error(loc, file_error(file, Got::none, XN_EEOF));
        return nullptr;
      }
      v = static_cast<unsigned char>(c);
    } else {
      v = xn_full_fgetwc(loc, file);
      if (v == static_cast<xn_wcval>(-1)) return nullptr;
    }
    if (i >= n || (v == '\n' && i + 1 >= n)) {
      set_error(loc, XN_E2BIG);
      return nullptr;
    }
    buf[i++] = v;
    if (v == '\n') {
      buf[i] = 0;
      return buf;
    }
  }
}

// Writes the character at ch (the NUL character: nothing) through the
// fwrite hook; returns ch, or null with error 1 or 7 (bad character), 13
// (a write failed), 2 (null argument).
QVR_API const unsigned char* xn_fputmb(xn_locrec* loc, const unsigned char* ch, FILE* file) {
  if (ch == nullptr || file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  int len = 0;
  return xn_putmb(loc, ch, 4, &file_sink, file, &len) == 0 ? ch : nullptr;
}

// Writes the character of value v (0: nothing) through the fwrite hook;
// returns v, or 0xFFFFFFFF with error 1 when v is not a character of the
// code set (in a single-byte code set: above 255), 13 or 2.
QVR_API xn_wcval xn_fputwc(xn_locrec* loc, xn_wcval v, FILE* file) {
  const xn_wcval fail = static_cast<xn_wcval>(-1);
  if (file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return fail;
  }
  if (v == 0) return 0;
  unsigned char b[4] = {0, 0, 0, 0};
  if (qvr::single_byte(loc)) {
    if (v > 255) {
      set_error(loc, XN_EILSEQ);
      return fail;
    }
    b[0] = static_cast<unsigned char>(v);
  } else if (xn_full_wctomb(loc, b, v) < 0) {
    set_error(loc, XN_EILSEQ);
    return fail;
  }
  return xn_fputmb(loc, b, file) != nullptr ? v : fail;
}

// Writes the bytes of the terminated string s (without the terminator)
// with one call of the fwrite hook; 0, or -1 with error 1 (illegal
// character: nothing written), 13 (fewer bytes written) or 2.
QVR_API int xn_fputmbs(xn_locrec* loc, const unsigned char* s, FILE* file) {
  if (s == nullptr || file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  long n = qvr::term_bytes(loc, s);
  if (n < 0) return -1;
  if (n == 0) return 0;
  if (_xn_ext_fwrite(s, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) {
    set_error(loc, XN_EWRITE);
    return -1;
  }
  return 0;
}

// Writes every value of ws up to its 0 with xn_fputwc; 0, or -1 at the
// first failure (the values before it written).
QVR_API int xn_fputwcs(xn_locrec* loc, const xn_wcval* ws, FILE* file) {
  if (ws == nullptr || file == nullptr) {
    set_error(loc, XN_ENULLSTR);
    return -1;
  }
  for (; *ws != 0; ++ws)
    if (xn_fputwc(loc, *ws, file) == static_cast<xn_wcval>(-1)) return -1;
  return 0;
}
