// The transport debug dump: QUORVANTASFDBG chooses trace categories and
// record options and may name a dump file; the trace writer formats control
// blocks, buffer records with their bytes in hexadecimal, error pairs and
// comments. A named dump file is always created new, with mode 0600, and
// never through a symbolic link.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "runtime/env/env.h"
#include "transport/asfint.h"

namespace qvr::asf {
namespace {

// Trace output is steered by three fields of the global block: the category mask, the option bits
// and the dump file. asfdbg_init clears them, parses the environment setting and stores the result
// only if all of it was valid. asfdbg_trace then drops records whose categories are off, writes a
// heading and hands buffer records and control blocks to their own formatters. Without a dump
// file, or after asfdbg_close, the output goes to standard error.
FILE* out_stream() {
  asfglobal* g = asf_globals();
  return g != nullptr && g->dbgfile != nullptr ? g->dbgfile : stderr;
}

// ctime_r needs room for 26 bytes, and its text already ends in a newline, so callers add none.
void ctime_line(FILE* f) {
  time_t now = time(nullptr);
  char buf[32];
  if (ctime_r(&now, buf) != nullptr) fputs(buf, f);
}

FILE* create_dump(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  // fdopen takes over the descriptor only when it succeeds; on failure it has to be closed here.
  if (f == nullptr) close(fd);
  return f;
}

void hex_bytes(FILE* f, const unsigned char* p, long n) {
  if (p == nullptr) {
    fputs("(null)\n", f);
    return;
  }
  for (long i = 0; i < n; ++i) {
    // Bytes are padded with a blank, not a zero, so the value 10 prints as " a". After each 16
    // bytes a line ends, and the closing newline then leaves a blank line if the count is a
    // multiple of 16.
    fprintf(f, "  %2x", p[i]);
    if ((i + 1) % 16 == 0) fputs("\n", f);
  }
  fputs("\n", f);
  fflush(f);
}

}  // namespace

int asfdbg_init() {
  asfglobal* g = asf_globals();
  if (g == nullptr) return -1;
  g->dbgcats = 0;
  g->dbgopts = 0;
  g->dbgfile = nullptr;
  const char* set = envget("QUORVANTASFDBG");
  // An unset variable is no error: tracing stays off and the result is 0.
  if (set == nullptr) return 0;
  int cats = 0, opts = 0;
  bool wrong = false;
  FILE* file = nullptr;
  for (const char* p = set; *p != '\0' && !wrong; ++p) {
    switch (*p) {
      // 0x17 is all four categories together: 0x01, 0x02, 0x04 and 0x10.
      case 'A': cats |= 0x17; break;
      case 'C': cats |= DBG_C; break;
      case 'E': cats |= DBG_E; break;
      case 'O': cats |= DBG_O; break;
      case 'S': cats |= DBG_S; break;
      case 'l': opts |= 0x02; break;
      case 't': opts |= 0x04; break;
      // Everything after the colon is the file name, so scanning stops here and its letters are
      // not read as options. "Et:dump" gives category 0x01, option 0x04 and the file "dump"; a
      // colon at the very end names no file.
      case ':':
        if (p[1] != '\0') {
          file = create_dump(p + 1);
          if (file == nullptr) {
            fprintf(stderr, "Error: can't open file - %s\n", p + 1);
            fflush(stderr);
            wrong = true;
          } else {
            fprintf(file, "%s  %s\n", "ASF Debug Dump", "version 6.0");
            fputs("Dump created on: ", file);
            ctime_line(file);
            fprintf(file, "QUORVANTASFDBG = %s\n\n", set);
            fflush(file);
          }
        }
        goto scanned;
      default:
        fprintf(stderr, "Error: invalid option or category - %c \n", *p);
        fflush(stderr);
        wrong = true;
        break;
    }
  }
scanned:
  // After an invalid letter or a file that cannot be created, nothing parsed so far is stored and
  // the fields keep their cleared values.
  if (wrong) {
    if (file != nullptr) fclose(file);
    return -1;
  }
  g->dbgcats = cats;
  g->dbgopts = opts;
  g->dbgfile = file;
  return 0;
}

void asfdbg_close() {
  asfglobal* g = asf_globals();
  if (g != nullptr && g->dbgfile != nullptr) {
    fclose(g->dbgfile);
    g->dbgfile = nullptr;
  }
}

// One matching category is enough; the bits in cats need not all be on.
int asfdbg_enabled(int cats) {
  asfglobal* g = asf_globals();
  return g != nullptr && (g->dbgcats & cats) != 0;
}

void asfdbg_bufctl(FILE* f, const rscbufctl* b) {
  if (b == nullptr) {
    fputs("(null)\n", f);
    return;
  }
  fprintf(f, "rscbufctl: 0x%-8lx   p: 0x%-8lx    size: %-6d    type: %-4d    next: 0x%-8lx\n",
          reinterpret_cast<unsigned long>(b), reinterpret_cast<unsigned long>(b->p), b->size, b->type,
          reinterpret_cast<unsigned long>(b->next));
  fprintf(f, "                      buff: 0x%-8lx    lbuff: %-6d    p_offset: %-4d\n",
          reinterpret_cast<unsigned long>(b->buff), b->lbuff, b->p_offset);
  fflush(f);
  if (b->p == b->buff) {
    fputs("Entire rscbufctl buffer is data.\n", f);
  } else {
    fputs("rscbufctl buffer header:\n", f);
    // The header is whatever lies between buff and p, so p six bytes in gives 6 bytes. A null
    // pointer or a p before buff gives 0 rather than a negative length.
    long hl = b->p != nullptr && b->buff != nullptr && b->p > b->buff ? static_cast<long>(b->p - b->buff) : 0;
    hex_bytes(f, b->buff, hl);
  }
  fputs("rscbufctl buffer data:\n", f);
  hex_bytes(f, b->p, b->size > 0 ? b->size : 0);
  fflush(f);
}

void asfdbg_ctl(FILE* f, const asfctl* c) {
  if (c == nullptr) {
    fputs("(null)\n", f);
    return;
  }
  // The text is printed from a copy with a forced terminator, since errstr may fill its whole
  // array.
  char text[sizeof c->errstr];
  memcpy(text, c->errstr, sizeof text);
  text[sizeof text - 1] = '\0';
  fprintf(f, "  asfcode: %-10d    oserr: %-10d      errstr: %s\n", c->asfcode, c->oserr,
          text[0] != '\0' ? text : "null");
  fprintf(f, "  ascid: 0x%-8lx      flags: %-10d      timeout: %-10d\n", reinterpret_cast<unsigned long>(c->ascid),
          c->flags, c->timeout);
  // Going through uint32_t keeps a negative asyncid at 32 bits: -1 prints as ffffffff and is not
  // widened by sign.
  fprintf(f, "  asyncfunc: 0x%-8lx  asyncid: 0x%-8lx\n", reinterpret_cast<unsigned long>(c->asyncfunc),
          static_cast<unsigned long>(static_cast<uint32_t>(c->asyncid)));
  fflush(f);
}

int asfdbg_trace(int cats, const void* ascid, int dir, int type, const void* rec, const char* file, int line) {
  asfglobal* g = asf_globals();
  if (g == nullptr) return -1;
  // A filtered record returns 0, just like a written one; -1 means only that there is no global
  // block.
  if ((g->dbgcats & cats) == 0) return 0;
  FILE* f = out_stream();
  if (g->dbgopts & 0x04) ctime_line(f);
  if (g->dbgopts & 0x02) fprintf(f, "file: %-24s    line#: %-10d\n", file != nullptr ? file : "", line);
  const char* dirs = dir == 0 ? "I" : dir == 1 ? "O" : dir == 2 ? "N/A" : "?";
  // Four letters and the terminator fill the array exactly. The letters come from the caller's
  // mask, not the enabled one, so 0x17 gives "COSE".
  char catl[5];
  int k = 0;
  if (cats & DBG_C) catl[k++] = 'C';
  if (cats & DBG_O) catl[k++] = 'O';
  if (cats & DBG_S) catl[k++] = 'S';
  if (cats & DBG_E) catl[k++] = 'E';
  catl[k] = '\0';
  const char* tname = type == REC_COMMENT ? "comment" : type == REC_BUFFER ? "buffer" : type == REC_CTL ? "svcexec"
                    : type == REC_ERROR ? "error" : "?";
  long len = 0;
  if (rec != nullptr) {
    // A comment's length includes its terminator, so "abc" is shown as 4.
    if (type == REC_COMMENT) len = static_cast<long>(strlen(static_cast<const char*>(rec)) + 1);
    else if (type == REC_BUFFER) len = static_cast<const rscbufctl*>(rec)->size;
    else if (type == REC_CTL) len = 292;
    else if (type == REC_ERROR) len = 8;
  }
  fprintf(f, "ascid: 0x%-8lx    i/o: %-4s    cat: %-4s    type: %-8.8s    len: %-10ld\n",
          reinterpret_cast<unsigned long>(ascid), dirs, catl, tname, len);
  fflush(f);
  if (type == REC_COMMENT) {
    fprintf(f, "  %s\n", rec != nullptr ? static_cast<const char*>(rec) : "");
  } else if (type == REC_BUFFER) {
    asfdbg_bufctl(f, static_cast<const rscbufctl*>(rec));
  } else if (type == REC_CTL) {
    asfdbg_ctl(f, static_cast<const asfctl*>(rec));
  } else if (type == REC_ERROR && rec != nullptr) {
    int32_t pair[2];
    // The pair is copied out, so rec needs no particular alignment.
    memcpy(pair, rec, sizeof pair);
    fprintf(f, "  asfcode: %-10d    oserr: %-10d\n", pair[0], pair[1]);
  }
  fputs("\n", f);
  fflush(f);
  return 0;
}

}  // namespace qvr::asf
