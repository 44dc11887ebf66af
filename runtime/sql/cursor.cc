// Cursor and statement records and the cursor statements: the connection's
// list of named records, DECLARE, OPEN (with deferred open and deferred
// prepare), CLOSE, FLUSH, FREE and automatic free, and the helpers the
// statement and transaction code share (release, drop, transaction end).
//
// Storage of a linked pair (a cursor declared for a prepared statement):
// after the link both records point at the same column descriptors, names
// and buffer. Exactly one record owns them: the one that is left when its
// partner unlinks, drops or frees itself (a linked record only forgets its
// pointers), so no block is freed twice and none is left behind.
#include "runtime/sql/cursor.h"

#include <string.h>

#include "qvr/sqlerr.h"
#include "runtime/conn/connreg.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/sql/bind.h"
#include "runtime/sql/desc.h"
#include "runtime/text/bytes.h"
#include "runtime/wire/reply.h"
#include "runtime/wire/sqreq.h"
#include "values/number/rtypes.h"
#include "values/number/valrec.h"

// Drives a cursor from its named record through declaring, opening, flushing, closing and freeing,
// writing message groups to the connection and reading their answers. The rt_iq entry points fetch
// the context, clear the last status and report through sqlcode. Underneath, rt_sqs_id names the
// statement, sqwcode adds messages and sqcursreply runs the reply loop. That loop may lose the
// connection together with its records, so a record must not be touched after a helper reports it
// freed. The flags, openstate and id (-1 for no statement) carry a cursor's state from one call to
// the next.
extern "C" int16_t* fnOptMsg();

// PREPARE of a statement record (the statement layer); absent from builds
// without it, when a deferred statement cannot be prepared at OPEN.
extern "C" int _iqprepare(sqlcurs* stmt, char* text) __attribute__((weak));

namespace {

using namespace qvr::sqlerr;

constexpr int kNameMax = 18;

// Read again at each call and handed to the reply loop as its defer argument. rt_iqdcopen,
// rt_iqflush and cursclose pass 0 instead after sending buffered rows.
int optmsg() { return *fnOptMsg(); }

sqlca_t* ca(sqlctx* ctx) { return ctx->sqlca; }
int code(sqlctx* ctx) { return *ctx->sqlcode; }

// The DELIMIDENT value of the current connection, else of the environment.
const char* delimident(sqlctx* ctx) {
  // Only null falls through to the environment. Callers test just for null, so a value that is set
  // but empty still turns delimited names on.
  if (ctx->curconn != nullptr && ctx->curconn->delimident != nullptr) return ctx->curconn->delimident;
  return envget("DELIMIDENT");
}

// Bytes from 0x80 up count as letters, so names in 8-bit and multibyte code sets pass. The fixed
// ranges keep the answer independent of the C locale.
bool isletter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool isdigitc(unsigned char c) { return c >= '0' && c <= '9'; }

// Checks a cursor or statement name of len bytes and copies it into out (at
// least kNameMax + 1 bytes): 1 to 18 characters; with DELIMIDENT letters,
// digits, punctuation and blanks, otherwise a letter or '_' first and then
// letters, digits or '_'. 0 valid, -1 invalid.
int checkident(const char* name, int len, bool delim, char* out) {
  // The length test comes before the copy and bounds it to 18 bytes and a NUL. Without DELIMIDENT
  // c_1 passes and 1c fails at its first character; with it both pass. A refused name leaves out
  // unwritten.
  if (len < 1 || len > kNameMax) return -1;
  for (int i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    bool ok;
    if (delim)
      ok = c >= 0x20 && c != 0x7F;
    else if (i == 0)
      ok = isletter(c) || c == '_';
    else
      ok = isletter(c) || isdigitc(c) || c == '_';
    if (!ok) return -1;
  }
  memcpy(out, name, static_cast<size_t>(len));
  out[len] = '\0';
  return 0;
}

// A text of blanks gives 0, which the name checks refuse as too short.
int trimmedlen(const char* s) {
  size_t n = strlen(s);
  while (n > 0 && s[n - 1] == ' ') --n;
  return n > 0x7FFF ? 0x7FFF : static_cast<int>(n);
}

// Takes n bytes and adds the NUL itself, so a piece can be cut short of its own end, as copytext
// does. The caller owns the block and frees it with cx_free.
char* dupstr(const char* s, size_t n) {
  char* p = static_cast<char*>(cx_malloc(n + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

void freetext(sqlcurs* c) {
  if (c->text == nullptr) return;
  for (char** p = c->text; *p != nullptr; ++p) cx_free(*p);
  cx_free(c->text);
  c->text = nullptr;
}

// Copies a null-terminated array of pieces, the last one without its
// trailing blanks. Null when memory runs out (nothing is kept).
char** copytext(char* const* text) {
  int n = 0;
  while (text[n] != nullptr) ++n;
  auto** out = static_cast<char**>(cx_malloc(sizeof(char*) * static_cast<size_t>(n + 1)));
  if (out == nullptr) return nullptr;
  // Clears n + 1 slots, one more than there are pieces. The last stays null and is the end mark at
  // which freetext and sametext stop.
  for (int i = 0; i <= n; ++i) out[i] = nullptr;
  for (int i = 0; i < n; ++i) {
    size_t len = strlen(text[i]);
    if (i == n - 1)
      while (len > 0 && text[i][len - 1] == ' ') --len;
    out[i] = dupstr(text[i], len);
    if (out[i] == nullptr) {
      // Slot i is the one that failed, so just the pieces before it exist and need freeing.
      for (int k = 0; k < i; ++k) cx_free(out[k]);
      cx_free(out);
      return nullptr;
    }
  }
  return out;
}

// Whether the record's text equals the pieces (the last compared without
// its trailing blanks, as DECLARE stores it).
bool sametext(char* const* have, char* const* text) {
  // Two null arrays are equal; a null one differs from an array that exists, even an empty one.
  if (have == nullptr || text == nullptr) return have == text;
  int i = 0;
  for (; have[i] != nullptr && text[i] != nullptr; ++i) {
    bool last = text[i + 1] == nullptr;
    size_t len = strlen(text[i]);
    if (last)
      while (len > 0 && text[i][len - 1] == ' ') --len;
    if (strlen(have[i]) != len || memcmp(have[i], text[i], len) != 0) return false;
  }
  // Both arrays must end at the same piece. The pieces "a", "b" differ from the single piece "ab",
  // although the joined text is the same.
  return have[i] == nullptr && text[i] == nullptr;
}

bool hastext(const sqlcurs* c) { return c->text != nullptr && c->text[0] != nullptr; }

// saveusing also calls this for a half-filled copy. Its items come zeroed from cx_calloc, so the
// pointers not reached yet are null and cx_free has to accept them.
void freesaved(sqlda_t* da) {
  if (da == nullptr) return;
  for (int i = 0; da->sqlvar != nullptr && i < da->sqld; ++i) {
    sqlitem_t* it = &da->sqlvar[i];
    cx_free(it->sqldata);
    cx_free(it->sqlind);
    cx_free(it->sqlname);
    cx_free(it->sqlidata);
  }
  cx_free(da->sqlvar);
  cx_free(da);
}

// Clears both pointers after freeing, so dropping twice frees nothing twice. A deferred OPEN fills
// one of the two: the name of a descriptor or a copy of the values.
void dropsaved(sqlcurs* c) {
  freesaved(c->savedusing);
  c->savedusing = nullptr;
  cx_free(c->savedname);
  c->savedname = nullptr;
}

// The types whose size saveusing takes from the declared length, or from the text's NUL when none
// is declared, instead of asking sqelemsize.
bool istexttype(int t) {
  switch (t) {
    case 0: case 13: case 15: case 16: case 100: case 109: case 114: case 116: return true;
    default: return false;
  }
}

// A copy of the USING values for a deferred OPEN: count, items with their
// data, indicators, names and indicator data. Text data are copied within
// their declared length (NUL added). Returns 0, -406 (nothing kept) or -486
// for an item whose type gives no size (its value could not be kept).
int saveusing(const sqlda_t* from, sqlda_t** out) {
  *out = nullptr;
  auto* da = static_cast<sqlda_t*>(cx_calloc(1, sizeof(sqlda_t)));
  if (da == nullptr) return kNoMemory;
  // A missing descriptor or one without items gives a count of 0. The result is still a real,
  // empty descriptor, not a null pointer.
  int n = from != nullptr && from->sqlvar != nullptr && from->sqld > 0 ? from->sqld : 0;
  da->sqld = static_cast<int16_t>(n);
  da->desc_occ = static_cast<int16_t>(n);
  if (n > 0) {
    da->sqlvar = static_cast<sqlitem_t*>(cx_calloc(static_cast<size_t>(n), sizeof(sqlitem_t)));
    if (da->sqlvar == nullptr) {
      cx_free(da);
      return kNoMemory;
    }
  }
  // A failure inside the loop frees the whole copy, and *out is set after the last item, so the
  // caller sees a complete copy or null.
  for (int i = 0; i < n; ++i) {
    const sqlitem_t* s = &from->sqlvar[i];
    sqlitem_t* d = &da->sqlvar[i];
    d->sqltype = s->sqltype;
    d->sqllen = s->sqllen;
    d->sqlitype = s->sqlitype;
    d->sqlilen = s->sqlilen;
    // The flag bits are masked off just to find the size; the saved item keeps its type word
    // unchanged.
    int t = s->sqltype & ~SQLTYPEFLAGS;
    if (s->sqldata != nullptr) {
      size_t size;
      bool text = istexttype(t);
      if (text) {
        // With a declared length of 20, 20 bytes are copied even when the text is "abc". Without
        // one the copy ends at the NUL or after 32767 bytes.
        size = s->sqllen > 0 ? static_cast<size_t>(s->sqllen) : strnlen(s->sqldata, 0x7FFF);
      } else {
        int m = sqelemsize(t, s->sqllen);
        if (m <= 0) {
          freesaved(da);
          return kNoStorageSize;
        }
        size = static_cast<size_t>(m);
      }
      d->sqldata = static_cast<char*>(cx_malloc(size + 1));
      if (d->sqldata == nullptr) {
        freesaved(da);
        return kNoMemory;
      }
      memcpy(d->sqldata, s->sqldata, size);
      d->sqldata[size] = '\0';
    }
    if (s->sqlind != nullptr) {
      d->sqlind = static_cast<int16_t*>(cx_malloc(sizeof(int16_t)));
      if (d->sqlind == nullptr) {
        freesaved(da);
        return kNoMemory;
      }
      *d->sqlind = *s->sqlind;
    }
    if (s->sqlname != nullptr) {
      d->sqlname = dupstr(s->sqlname, strlen(s->sqlname));
      if (d->sqlname == nullptr) {
        freesaved(da);
        return kNoMemory;
      }
    }
    if (s->sqlidata != nullptr) {
      int it = s->sqlitype & ~SQLTYPEFLAGS;
      size_t size = istexttype(it) ? (s->sqlilen > 0 ? static_cast<size_t>(s->sqlilen) : strnlen(s->sqlidata, 0x7FFF))
                                   : static_cast<size_t>(sqelemsize(it, s->sqlilen) > 0 ? sqelemsize(it, s->sqlilen) : 0);
      d->sqlidata = static_cast<char*>(cx_malloc(size + 1));
      if (d->sqlidata == nullptr) {
        freesaved(da);
        return kNoMemory;
      }
      memcpy(d->sqlidata, s->sqlidata, size);
      d->sqlidata[size] = '\0';
    }
  }
  *out = da;
  return 0;
}

// The node that embeds the record, with the link that points at it; null
// for a record the application owns.
cursnode** nodelink(sqlcurs* c, sqlctx* ctx) {
  cursnode** head = sqcurlist(ctx);
  if (head == nullptr) return nullptr;
  // Yields the address of the pointer that leads to the node, so sqcursfree can unlink the first
  // node and later ones alike. The argument is compared by address and not read, which lets
  // callers ask about a record that may already have been freed.
  for (cursnode** pp = head; *pp != nullptr; pp = &(*pp)->next)
    if (&(*pp)->curs == c) return pp;
  return nullptr;
}

// Whether the record is still one of the current connection's nodes.
bool innodes(sqlcurs* c, sqlctx* ctx) { return nodelink(c, ctx) != nullptr; }

void setclosed(sqlcurs* c) {
  c->flags |= CURS_CLOSED;
  if (c->link != nullptr) c->link->flags |= CURS_CLOSED;
}

// Automatic free wanted for the cursor (OPEN steps 3 and 11).
bool autofreewanted(const sqlcurs* c, sqlctx* ctx) {
  // Needs a connection with CAP_AUTOFREE and a cursor whose OPEN can be deferred. Then a request
  // on this cursor or the context-wide setting is enough.
  const sqlconn* conn = ctx->curconn;
  if (conn == nullptr || (conn->caps & CAP_AUTOFREE) == 0 || !sqdeferopen(c, ctx)) return false;
  return (c->flags & CURS_AUTOFREE_ASK) != 0 || (ctx->flags & CTX_AUTOFREE_ON) != 0;
}

// True when the server side is already closed, so that closing need not send SQ_CLOSE. Scroll
// cursors and INSERT cursors are excluded, whatever their CURS2_SRVCLOSED flag says.
bool srvclosed_seq(const sqlcurs* c, sqlctx* ctx) {
  return sqdeferopen(c, ctx) && (c->flags2 & CURS2_SRVCLOSED) != 0 && (c->flags & CURS_SCROLL) == 0;
}

// sqcursclose with a report of whether the record was freed on the way.
int cursclose(sqlcurs* c, int forfree, sqlctx* ctx, bool* freed) {
  *freed = false;
  // Without a statement id there is nothing to close on the server, so the record is left alone
  // and freed stays false. rt_iqclose relies on this and frees such an automatic-free cursor
  // itself.
  if (c->id == -1) return code(ctx);
  sqlstream* s = sqctxstream(ctx);
  bool sent = false;   // rows were just sent (and answered)
  bool wrote = false;  // the group holds messages
  // Rows still in the buffer of an INSERT cursor go out before the close, and their answer is read
  // at once. An error there ends the close with the cursor still marked open.
  if (c->type == STMT_INSERT) {
    ca(ctx)->sqlerrd[2] = 0;
    if (sqhasrows(c)) {
      sqflushrows(c, ctx);
      if (sqcursreply(c, 0, ctx)) {
        *freed = true;
        return code(ctx);
      }
      if (code(ctx) < 0) return code(ctx);
      sent = true;
    }
  }
  // A plain close of a cursor the server has already closed only changes flags. When the caller is
  // freeing the record, control goes on to send the release.
  if (srvclosed_seq(c, ctx)) {
    if (!forfree) c->flags &= static_cast<uint16_t>(~CURS_OPEN);
    if (c->flags & CURS_AUTOFREE) {
      rt_sqautofree(ctx, c);
      *freed = true;
      return code(ctx);
    }
    if (!forfree) return code(ctx);
  } else {
    if (!sent) {
      if (sqchkconn_curs(ctx) < 0) return code(ctx);
      rt_sqs_id(c->id, ctx);
    }
    sqwcode(SQ_CLOSE, ctx);
    wrote = true;
    if (c->flags & CURS_AUTOFREE) {
      // A true result means the record went with its connection, so rt_sqautofree must not touch
      // it again. Either way the record is gone afterwards and freed is reported.
      if (!sqcursreply(c, optmsg(), ctx)) rt_sqautofree(ctx, c);
      *freed = true;
      return code(ctx);
    }
  }
  s = sqctxstream(ctx);
  if (s == nullptr) return code(ctx);
  if (forfree) {
    // A linked record shares its statement with its partner, which may still need it, so no
    // release is sent.
    if (c->link == nullptr) {
      // Nothing was written when the server had already closed the cursor, so the statement has to
      // be named before the release.
      if (!wrote) {
        if (sqchkconn_curs(ctx) < 0) return code(ctx);
        rt_sqs_id(c->id, ctx);
      }
      sqwcode(SQ_RELEASE, ctx);
      wrote = true;
    }
  } else if (ctx->curconn->relstmt && (c->flags & CURS_PREPARED) == 0) {
    // On a connection with relstmt the release joins the close in one group. sqcursdrop then sets
    // the id to -1, which makes the next OPEN prepare the stored text again.
    sqwcode(SQ_RELEASE, ctx);
    wrote = true;
    sqcursdrop(c);
  }
  if (wrote && sqcursreply(c, optmsg(), ctx)) {
    *freed = true;
    return code(ctx);
  }
  c->flags &= static_cast<uint16_t>(~CURS_OPEN);
  return code(ctx);
}

// The open records of the current connection's list that match, collected
// before any of them is closed (a close may free records).
int collect(sqlctx* ctx, sqlcurs** out, int max, bool (*want)(const cursnode*)) {
  // Stops at max records. Callers pass 64 and repeat until none match, so 100 open cursors take a
  // round of 64 and one of 36.
  int n = 0;
  cursnode** head = sqcurlist(ctx);
  for (cursnode* p = head != nullptr ? *head : nullptr; p != nullptr && n < max; p = p->next)
    if (want(p)) out[n++] = &p->curs;
  return n;
}

}  // namespace

// ---- shared helpers ----

bool sqcursreply(sqlcurs* c, int defer, sqlctx* ctx) {
  // The connection and the record's place in its list are noted before the reply, since neither
  // can be found once the connection is gone. True means a listed record was lost with it. False
  // is no sign of success: callers still test sqlcode, and an application's own record gives false
  // even when the connection dropped.
  sqlconn* conn = ctx->curconn;
  bool node = c != nullptr && innodes(c, ctx);
  sqreplyloop(c, defer, ctx);
  return node && ctx->curconn != conn;
}

// An INSERT cursor is not deferred. Before the describe its type may still be unknown and the
// answer true, which is why rt_iqdcopen asks again afterwards.
bool sqdeferopen(const sqlcurs* cursor, const sqlctx* ctx) {
  const sqlconn* c = ctx != nullptr ? ctx->curconn : nullptr;
  return c != nullptr && c->optofc && (c->caps & CAP_V6) != 0 && cursor != nullptr && cursor->type != STMT_INSERT;
}

// An error already set is returned first, so a failed step is not followed by more messages.
// sqchkconn is called just when there is no current connection.
int sqchkconn_curs(sqlctx* ctx) {
  if (code(ctx) < 0) return code(ctx);
  if (ctx->curconn != nullptr) return code(ctx);
  return sqchkconn(ctx);
}

cursnode** sqcurlist(sqlctx* ctx) {
  if (ctx == nullptr || ctx->curconn == nullptr) return nullptr;
  return &ctx->curconn->cursors;
}

// With a row size the test is whether currow has moved past the buffer start: at a row size of 20,
// an offset of 60 means three rows waiting. With a row size of 0 there is no buffer position, and
// rowsleft above 0 means rows are waiting.
bool sqhasrows(const sqlcurs* c) {
  if (c->rowsize > 0) return c->currow != nullptr && c->fetchbuf != nullptr && c->currow > c->fetchbuf;
  return c->rowsize == 0 && c->rowsleft > 0;
}

// Writes the rows and rewinds the buffer but does not read the answer; the caller must do that
// before it trusts sqlcode.
int sqflushrows(sqlcurs* c, sqlctx* ctx) {
  if (sqchkconn_curs(ctx) < 0) return code(ctx);
  rt_sqs_id(c->id, ctx);
  sqwrows(c, ctx);
  c->currow = c->fetchbuf;
  // A buffer of 4096 bytes and rows of 100 bytes give room for 40. For a row size of 0 the result
  // is 0, which sqhasrows reads as no rows waiting.
  c->rowsleft = static_cast<int16_t>(c->rowsize > 0 ? c->bufsize / c->rowsize : 0);
  return code(ctx);
}

// Copies pointers, not the blocks behind them, so both records share the storage afterwards. The
// target must have dropped its own storage first, and the two must be linked for sqcursdrop to
// free the blocks once. Name, text, flags and link are not copied.
void sqcurscopy(sqlcurs* to, const sqlcurs* from) {
  to->type = from->type;
  to->id = from->id;
  to->rowsize = from->rowsize;
  to->ncols = from->ncols;
  to->coldesc = from->coldesc;
  to->bufsize = from->bufsize;
  to->rowsleft = from->rowsleft;
  to->fetchbuf = from->fetchbuf;
  to->currow = from->currow;
  to->colnames = from->colnames;
  to->cnames = from->cnames;
}

void sqcursdrop(sqlcurs* c) {
  if (c->link != nullptr) {
    // The partner keeps the shared storage.
    sqlcurs* p = c->link;
    // The partner's link is cleared when it points back here. From then on the partner counts as
    // unlinked, and its own drop will free the blocks.
    if (p->link == c) {
      p->link = nullptr;
      p->flags &= static_cast<uint16_t>(~CURS_LINKED);
    }
    c->link = nullptr;
    c->flags &= static_cast<uint16_t>(~CURS_LINKED);
  } else {
    cx_free(c->coldesc);
    cx_free(c->colnames);
    cx_free(c->cnames);
    cx_free(c->fetchbuf);
  }
  // Done for a linked record as well: it forgets the blocks it shared. Nothing is sent to the
  // server here; a caller that wants the statement released sends that before dropping.
  c->coldesc = nullptr;
  c->colnames = nullptr;
  c->cnames = nullptr;
  c->fetchbuf = nullptr;
  c->currow = nullptr;
  c->ncols = 0;
  c->rowsize = 0;
  c->bufsize = 0;
  c->rowsleft = 0;
  c->id = -1;
  c->flags &= static_cast<uint16_t>(~CURS_NAMESENT);
  dropsaved(c);
}

// Item arrays are freed only when CURS2_OWNITEMS marks them as the record's own; otherwise they
// belong to the caller of DECLARE. The counts go to 0 with them, because OPEN builds its default
// descriptor from counts and pointers together.
void sqcursitemsfree(sqlcurs* c) {
  if (c == nullptr || (c->flags2 & CURS2_OWNITEMS) == 0) return;
  cx_free(c->initems);
  cx_free(c->outitems);
  c->initems = nullptr;
  c->outitems = nullptr;
  c->nin = 0;
  c->nout = 0;
  c->flags2 = static_cast<int16_t>(c->flags2 & ~CURS2_OWNITEMS);
}

void sqcursfree(sqlcurs* c, sqlctx* ctx) {
  if (c == nullptr) return;
  sqcursitemsfree(c);
  freetext(c);
  sqcursdrop(c);
  c->flags = 0;
  // Decides between the two endings. A listed record is unlinked and its memory freed, so the
  // caller's pointer is dead; an application's record is cleared and stays usable.
  cursnode** pp = nodelink(c, ctx);
  if (pp != nullptr) {
    cursnode* node = *pp;
    *pp = node->next;
    cx_free(node->curs.name);
    cx_free(node);
    return;
  }
  // A record the application owns becomes fresh again (its name is the
  // application's).
  char* name = c->name;
  // Type becomes 0, and that is what marks the record as fresh to rt_iqcdcl, since the id is now 0
  // and not -1.
  memset(c, 0, sizeof *c);
  c->name = name;
}

// Gives up the server statement and the local text and storage but keeps the record, its name and
// its place in the list. A linked record sends nothing, as the partner keeps the statement.
int sqcursrelease(sqlcurs* c, sqlctx* ctx) {
  if (c->link == nullptr && c->id != -1) {
    if (sqchkconn_curs(ctx) < 0) return code(ctx);
    rt_sqs_id(c->id, ctx);
    sqwcode(SQ_RELEASE, ctx);
    // True means the record was freed with the connection, so the clean-up below must not run.
    if (sqcursreply(c, optmsg(), ctx)) return code(ctx);
  }
  c->flags = 0;
  freetext(c);
  sqcursdrop(c);
  return code(ctx);
}

void sqnodesfree(cursnode* head) {
  while (head != nullptr) {
    cursnode* node = head;
    // The next node is taken before this one is freed. When both records of a linked pair are in
    // the list, dropping the first just unlinks it and dropping the second frees the shared
    // blocks.
    head = node->next;
    sqcursitemsfree(&node->curs);
    freetext(&node->curs);
    sqcursdrop(&node->curs);
    cx_free(node->curs.name);
    cx_free(node);
  }
}

void sqconncursfree(sqlconn* conn) {
  if (conn == nullptr) return;
  cursnode* head = conn->cursors;
  // The list is detached before it is freed, so a lookup through the connection cannot meet a
  // record that is half gone.
  conn->cursors = nullptr;
  sqnodesfree(head);
}

void sqfreeall(sqlctx* ctx) {
  if (ctx != nullptr) sqconncursfree(ctx->curconn);
}

int sqcloseall(sqlctx* ctx) {
  for (;;) {
    // Closing may free records; walk a snapshot of the open cursors, in
    // rounds, checking each is still listed before it is touched.
    sqlcurs* batch[64];
    int n = collect(ctx, batch, 64, [](const cursnode* p) {
      return p->kind == CURSNODE_CURSOR && (p->curs.flags & CURS_OPEN) != 0;
    });
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      // An earlier close in this round can have freed this record too, for instance as the partner
      // of an automatic-free cursor.
      if (!innodes(batch[i], ctx)) continue;
      rt_iqclose(batch[i]);
      // The flag is cleared even when the close failed. Otherwise the next round would collect the
      // same record again and the loop would not end.
      if (innodes(batch[i], ctx)) batch[i]->flags &= static_cast<uint16_t>(~(CURS_OPEN | CURS_IDVALID));
    }
    if (ctx->curconn == nullptr) break;
  }
  return code(ctx);
}

int sqtxcursors(int kind, sqlctx* ctx) {
  if (sqcurlist(ctx) == nullptr) return sqchkconn_curs(ctx);
  // The first pass deals with open INSERT cursors, before anything is closed. A commit sends their
  // waiting rows; another kind of end rewinds the buffer, which discards them.
  for (cursnode* p = ctx->curconn->cursors; p != nullptr; p = p->next) {
    sqlcurs* c = &p->curs;
    if ((c->flags & CURS_OPEN) == 0 || c->type != STMT_INSERT) continue;
    if (kind == STMT_COMMIT) {
      if (sqhasrows(c)) {
        sqflushrows(c, ctx);
        sqreplyloop(c, optmsg(), ctx);
        // Once the connection is gone its list is gone too, so the walk cannot go on to p->next.
        if (code(ctx) < 0 || ctx->curconn == nullptr) return -1;
      }
    } else {
      c->rowsleft = static_cast<int16_t>(c->rowsize > 0 ? c->bufsize / c->rowsize : 0);
      c->currow = c->fetchbuf;
    }
    if (ctx->curconn == nullptr) return code(ctx);
  }
  for (;;) {
    sqlcurs* batch[64];
    // The second pass closes the open records of either kind that lack CURS_HOLD; cursors declared
    // with hold stay open across the transaction end.
    int n = collect(ctx, batch, 64, [](const cursnode* p) {
      return (p->curs.flags & CURS_OPEN) != 0 && (p->curs.flags & CURS_HOLD) == 0;
    });
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      if (!innodes(batch[i], ctx)) continue;
      // A failed close ends the pass, and the records after it in the batch stay open.
      if (rt_iqclose(batch[i]) < 0) return code(ctx);
      // A close that could not clear the flag would come round again.
      if (innodes(batch[i], ctx)) batch[i]->flags &= static_cast<uint16_t>(~CURS_OPEN);
    }
    if (ctx->curconn == nullptr) break;
  }
  return code(ctx);
}

// On a connection with warn2 set, refuses character values that have no NUL within their length.
// Other connections and an empty list pass unchecked.
int sqansichk(const sqlitem_t* items, const value_rec* values, int count, sqlctx* ctx) {
  const sqlconn* conn = ctx->curconn;
  if (conn == nullptr || !conn->warn2 || count <= 0) return 0;
  auto chartype = [](int t) {
    t &= ~SQLTYPEFLAGS;
    return t == CCHARTYPE || t == CSTRINGTYPE || t == CVCHARTYPE;
  };
  if (items != nullptr) {
    for (int i = 0; i < count; ++i) {
      const sqlitem_t* it = &items[i];
      if (!chartype(it->sqltype) || it->sqlidata == nullptr) continue;
      // An indicator of -1 starts with the byte 0xFF at any integer width and in either byte
      // order. Such a value is null, so its text does not matter.
      if (static_cast<unsigned char>(it->sqlidata[0]) == 0xFF) continue;
      // The text "hello" with a length of 5 is refused because its NUL lies outside; with a length
      // of 6 it passes.
      if (it->sqldata == nullptr || it->sqllen <= 0 ||
          memchr(it->sqldata, 0, static_cast<size_t>(it->sqllen)) == nullptr)
        return sqsetcode(kAnsiNoNul);
    }
  } else if (values != nullptr) {
    for (int i = 0; i < count; ++i) {
      const value_rec* v = &values[i];
      if (!chartype(v->type) || v->ind < 0) continue;
      int n = v->v.s.textlen;
      if (v->v.s.text == nullptr || n <= 0 || memchr(v->v.s.text, 0, static_cast<size_t>(n)) == nullptr)
        return sqsetcode(kAnsiNoNul);
    }
  }
  return 0;
}

// ---- the statements ----

sqlcurs* rt_iqlocate_cursor(const char* name, int kind) {
  // Finds the record of a name on the current connection, or adds a new one, so null means an
  // error and not an unknown name.
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return nullptr;
  if (rt_sqclrca(ctx) != 0) return nullptr;
  if (sqchkconn_curs(ctx) < 0) return nullptr;
  // Kinds from CURSNODE_CHECKED up say that the name's characters were checked before. The offset
  // is taken off so that the comparisons below see the plain kind.
  bool checked = kind >= CURSNODE_CHECKED;
  if (checked) kind -= CURSNODE_CHECKED;
  if (kind < CURSNODE_CURSOR || kind > CURSNODE_ANY) {
    sqsetcode(kNoCursor);
    return nullptr;
  }
  if (name == nullptr) {
    sqsetcode(kBadName);
    return nullptr;
  }
  int len = trimmedlen(name);
  const char* delim = delimident(ctx);
  char buf[kNameMax + 1];
  if (checked) {
    // The length is tested even for a checked name, because buf has room for 18 characters and the
    // NUL.
    if (len < 1 || len > kNameMax) {
      sqsetcode(kBadName);
      return nullptr;
    }
    memcpy(buf, name, static_cast<size_t>(len));
    buf[len] = '\0';
  } else if (checkident(name, len, delim != nullptr, buf) != 0) {
    sqsetcode(kBadName);
    return nullptr;
  }
  // Without DELIMIDENT names are compared in lower case, so C1 and c1 are one record; with it they
  // are two.
  if (delim == nullptr) rt_rdownshift(buf);
  for (cursnode* p = ctx->curconn->cursors; p != nullptr; p = p->next)
    if (p->curs.name != nullptr && strcmp(p->curs.name, buf) == 0 && (kind == CURSNODE_ANY || p->kind == kind))
      return &p->curs;
  auto* node = static_cast<cursnode*>(cx_calloc(1, sizeof(cursnode)));
  char* copy = node != nullptr ? dupstr(buf, strlen(buf)) : nullptr;
  // One test covers both allocations, since copy is null as well when the node could not be had.
  if (copy == nullptr) {
    cx_free(node);
    sqsetcode(kNoMemory);
    return nullptr;
  }
  node->kind = kind;
  node->curs.id = -1;
  node->curs.name = copy;
  node->next = ctx->curconn->cursors;
  ctx->curconn->cursors = node;
  return &node->curs;
}

// DECLARE keeps the text, items and flags in the record; the new text reaches the server at OPEN.
// Messages go out here just when the record still has an earlier statement to close or free. That
// can replace the record, so a caller with a listed cursor should find it again by name
// afterwards.
int rt_iqcdcl(sqlcurs* cursor, const char* name, char** text, int nin, sqlitem_t* initems, int nout,
              sqlitem_t* outitems, int flags) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (cursor == nullptr) return sqsetcode(kNoCursor);
  if (text == nullptr || text[0] == nullptr) return sqsetcode(kBadName);
  int want = flags & (CURS_SCROLL | CURS_HOLD);
  if (cursor->type != 0 && cursor->id != -1) {
    // The cursor was declared for a prepared statement. It is freed whole, which also unlinks the
    // statement, and its pointer may be dead, so the record is looked up again by name.
    if ((cursor->flags & (CURS_DECLARED | CURS_PREPARED)) == (CURS_DECLARED | CURS_PREPARED)) {
      rt_iqfree(cursor);
      if (name == nullptr) return sqsetcode(kNoCursor);
      cursor = rt_iqlocate_cursor(name, CURSNODE_CURSOR);
      if (cursor == nullptr) return code(ctx) < 0 ? code(ctx) : sqsetcode(kNoCursor);
    } else if (!sametext(cursor->text, text) || (cursor->flags & (CURS_SCROLL | CURS_HOLD)) != want) {
      // Noted before the close: afterwards a record that was freed and one the application owns
      // would both be missing from the list.
      bool node = innodes(cursor, ctx);
      if (rt_iqclose(cursor) < 0) return code(ctx);
      if (node && !innodes(cursor, ctx)) {
        // Freed automatically by the close: DECLARE takes a new record.
        if (name == nullptr) return sqsetcode(kNoCursor);
        cursor = rt_iqlocate_cursor(name, CURSNODE_CURSOR);
        if (cursor == nullptr) return code(ctx) < 0 ? code(ctx) : sqsetcode(kNoCursor);
      }
    }
  }
  rt_sqsetup(cursor);
  // Items an earlier DECLARE copied for this record are replaced.
  if (cursor->initems != initems || cursor->outitems != outitems) sqcursitemsfree(cursor);
  // Count and pointer are stored as a pair: a null array forces the count to 0, and a count of 0
  // or less forces the pointer to null.
  cursor->nin = static_cast<int16_t>(initems != nullptr && nin > 0 ? nin : 0);
  cursor->initems = cursor->nin > 0 ? initems : nullptr;
  cursor->nout = static_cast<int16_t>(outitems != nullptr && nout > 0 ? nout : 0);
  cursor->outitems = cursor->nout > 0 ? outitems : nullptr;
  if (!sametext(cursor->text, text)) {
    // The new copy is made before the old text is freed, so running out of memory leaves the
    // record with its old text.
    char** copy = copytext(text);
    if (copy == nullptr) return sqsetcode(kNoMemory);
    freetext(cursor);
    cursor->text = copy;
  }
  cursor->flags = static_cast<uint16_t>((cursor->flags & ~(CURS_HOLD | CURS_SCROLL)) | want | CURS_DECLARED);
  if (!sqansiwarnunset() && name != nullptr) {
    // A name for which rt_a_kwcheck returns 0 raises a warning and no more; the DECLARE still
    // succeeds. Names of 64 bytes or longer skip the test.
    char word[64];
    int len = trimmedlen(name);
    if (len < static_cast<int>(sizeof word)) {
      memcpy(word, name, static_cast<size_t>(len));
      word[len] = '\0';
      if (rt_a_kwcheck(word) == 0) {
        ca(ctx)->sqlwarn.sqlwarn0 = 'W';
        ca(ctx)->sqlwarn.sqlwarn5 = 'W';
        diagwarn(5);
      }
    }
  }
  if (code(ctx) == 0) diagappend(ctx);
  return code(ctx);
}

int rt_iqcddcl(sqlcurs* cursor, const char* name, sqlcurs* stmt, int flags) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (stmt == nullptr || !hastext(stmt)) return sqsetcode(kBadName);
  if (cursor == nullptr) return sqsetcode(kNoCursor);
  // A record linked to itself would break the rule that one of two partners owns the storage.
  if (cursor == stmt) return sqsetcode(kBadName);
  rt_sqsetup(cursor);
  // Ends with the id at -1 and no link. rt_iqcdcl below then skips the branches that replace the
  // record, so this pointer remains the right one.
  if (cursor->id != -1 || cursor->link != nullptr) {
    sqcursrelease(cursor, ctx);
    if (code(ctx) < 0) return code(ctx);
  }
  // The text may be released by DECLARE's clean-up of the old record: copy
  // the pieces first.
  char** text = copytext(stmt->text);
  if (text == nullptr) return sqsetcode(kNoMemory);
  int rc = rt_iqcdcl(cursor, name, text, 0, nullptr, 0, nullptr, flags);
  for (char** p = text; *p != nullptr; ++p) cx_free(*p);
  cx_free(text);
  if (rc < 0) return rc;
  // A statement is linked to one cursor at a time. A further cursor for the same statement keeps
  // its own copy of the text, and OPEN prepares it separately.
  if ((stmt->flags & CURS_LINKED) == 0 && stmt->link == nullptr) {
    // The order matters: cursor->link must still be null at the sqcursdrop below, so that the
    // cursor's own blocks are freed and not merely forgotten. After that the two are linked and
    // the storage is shared.
    stmt->link = cursor;
    // The cursor takes the statement's storage in place of its own.
    sqcursdrop(cursor);
    cursor->link = stmt;
    sqcurscopy(cursor, stmt);
    stmt->flags |= CURS_LINKED;
    // The statement keeps each of these three flags only if the cursor has it too. An
    // automatic-free request on the statement alone is therefore cleared, while its other flags
    // stay as they are.
    uint16_t keep = cursor->flags | static_cast<uint16_t>(~(CURS_AUTOFREE_ASK | CURS_AUTOFREE | CURS_CLOSED));
    stmt->flags &= keep;
  }
  // Together with CURS_DECLARED this makes a later rt_iqcdcl free the record and start over.
  cursor->flags |= CURS_PREPARED;
  return code(ctx);
}

// Runs in two stages when the OPEN can be deferred. The first call stores the values, sets
// openstate to 1 and returns 0; a later call with OPEN_DEFERRED sends the OPEN. Otherwise one call
// does everything, preparing the text first if the cursor has no statement id.
int rt_iqdcopen(sqlcurs* cursor, sqlda_t* usingda, const char* descname, value_rec* hostvals, int openkind,
                int reopt) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (cursor == nullptr) {
    if (rt_sqclrca(ctx) != 0) return code(ctx);
    return sqsetcode(kNoCursor);
  }
  rt_sqsetup(cursor);
  sqlcurs* stmt = cursor->link;
  bool linkdefer = stmt != nullptr && (stmt->flags & CURS_LINKED) && (stmt->flags & CURS_DEFERPREP);
  bool defer = sqdeferopen(cursor, ctx);
  // The first call of a deferred open leaves even the deferred prepare for later.
  bool early = linkdefer && defer && cursor->openstate == 0;
  // 1. A statement whose prepare was deferred is prepared now.
  if (linkdefer && !early) {
    if (stmt->flags & CURS_PREPARED) {
      cursor->id = stmt->id;
      cursor->flags |= CURS_IDVALID;
    } else {
      // The weak symbol is null when the statement layer is not linked in, so it has to be tested
      // before the call.
      if (_iqprepare == nullptr || !hastext(cursor)) {
        if (rt_sqclrca(ctx) != 0) return code(ctx);
        return sqsetcode(kNoCursor);
      }
      if (_iqprepare(stmt, cursor->text[0]) < 0) return code(ctx);
      cursor->type = stmt->type;
      // The prepare itself was put off, so there is no real id yet. The 0 keeps step 6 from
      // preparing the text again, and with CURS_IDVALID unset step 9 does not send it.
      if (stmt->flags & CURS_DEFERPREP) cursor->id = stmt->id = 0;
    }
  }
  // 2.
  cursor->flags2 &= static_cast<int16_t>(~CURS2_SRVCLOSED);
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  // 3.
  bool afwanted = autofreewanted(cursor, ctx);
  if (afwanted && (cursor->flags & (CURS_OPEN | CURS_EOD)) == (CURS_OPEN | CURS_EOD)) {
    rt_sqautofree(ctx, cursor);
    return sqsetcode(kNoCursor);
  }
  // 4.
  if (!hastext(cursor)) return sqsetcode(kNoCursor);
  // 5. The values.
  sqlda_t local{};
  // A descriptor name wins over usingda, and the items given to DECLARE serve when neither is
  // passed.
  sqlda_t* vals = nullptr;
  if (descname != nullptr) {
    vals = descfind(descname, ctx);
    if (vals == nullptr) return sqsetcode(kNoDescriptor);
  } else if (usingda != nullptr) {
    vals = usingda;
  } else {
    local.sqld = cursor->nin;
    local.sqlvar = cursor->initems;
    vals = &local;
  }
  cursor->flags &= static_cast<uint16_t>(~CURS_SCROLLFAIL);
  // Value records count only when the chosen descriptor has no items of its own.
  const value_rec* listvals = vals->sqlvar == nullptr ? hostvals : nullptr;
  // 6. A cursor declared with a text has its statement prepared first.
  bool sent111 = false;
  if (!early && cursor->id == -1) {
    cursor->flags &= static_cast<uint16_t>(~CURS_NAMESENT);
    if (sqchkconn_curs(ctx) < 0) return code(ctx);
    if (sqansichk(vals->sqlvar, listvals, vals->sqld, ctx) < 0) return code(ctx);
    if (sqwcommand(cursor->text, sqcountphs(cursor->text), ctx) < 0) return code(ctx);
    const sqlconn* conn = ctx->curconn;
    if ((conn->caps & CAP_DEFPREP) && ((ctx->flags & CTX_DEFER_PREPARE) || linkdefer)) {
      sqwcode(SQ_DEFPREP, ctx);
      sent111 = true;
    } else {
      sqwcode(SQ_NDESCRIBE, ctx);
    }
    sqwcode(SQ_WANTDONE, ctx);
    // When the prepare is deferred but the open is not, no answer is read here: the OPEN joins the
    // same group and one reply serves both.
    if (!((ctx->flags & CTX_DEFER_PREPARE) && !defer)) {
      if (sqcursreply(cursor, 0, ctx)) return code(ctx);
      if (code(ctx) < 0) {
        cursor->flags &= static_cast<uint16_t>(~(CURS_OPEN | CURS_EOD));
        return code(ctx);
      }
    }
    defer = sqdeferopen(cursor, ctx);  // the describe gave the real type
  }
  // 7.
  if (cursor->type == STMT_INSERT && openkind == OPEN_USING && (ctx->flags & CTX_DEFER_PREPARE) == 0)
    return sqsetcode(kInsertOpenKind);
  // 8. Deferred open: only recorded.
  if (defer) {
    sqlconn* conn = ctx->curconn;
    if (cursor->openstate != 0 && openkind != OPEN_DEFERRED && conn->warn2) return sqsetcode(kDeferredReopen);
    // A call with OPEN_DEFERRED on a cursor already recorded skips this block and goes on to the
    // real OPEN.
    if (cursor->openstate == 0 || openkind != OPEN_DEFERRED) {
      if (listvals != nullptr && vals->sqld > 0) {
        // Value records cannot be kept for later: the OPEN goes out now.
        defer = false;
      } else {
        // Values kept by an earlier OPEN are replaced. The new ones must be copied, as local lives
        // on this call's stack and host variables may change; for a named descriptor just the name
        // is kept.
        dropsaved(cursor);
        if (descname != nullptr) {
          cursor->savedname = dupstr(descname, strlen(descname));
          if (cursor->savedname == nullptr) return sqsetcode(kNoMemory);
        } else {
          int rc = saveusing(vals, &cursor->savedusing);
          if (rc != 0) return sqsetcode(rc);
        }
        if (reopt)
          cursor->flags2 |= CURS2_REOPT;
        else
          cursor->flags2 &= static_cast<int16_t>(~CURS2_REOPT);
        cursor->openstate = 1;
        diagappend(ctx);
        return 0;
      }
    }
  }
  // 9. The real OPEN.
  if (sqchkconn_curs(ctx) < 0) return code(ctx);
  if (sqansichk(vals->sqlvar, listvals, vals->sqld, ctx) < 0) return code(ctx);
  sqlconn* conn = ctx->curconn;
  // No id goes out when the prepare is in this same group, nor for a deferred statement that has
  // no valid id yet.
  if (!sent111 && (!linkdefer || (cursor->flags & CURS_IDVALID))) rt_sqs_id(cursor->id, ctx);
  if (cursor->name != nullptr && (cursor->flags & CURS_NAMESENT) == 0) sqwcursname(cursor->name, ctx);
  if (cursor->flags & CURS_SCROLL) sqwcode(SQ_SCROLL, ctx);
  if (cursor->flags & CURS_HOLD) sqwcode(SQ_HOLD, ctx);
  // 10.
  if (cursor->type == STMT_INSERT) {
    if ((cursor->flags & CURS_OPEN) && sqhasrows(cursor)) {
      // An INSERT cursor opened again sends its waiting rows first. Their answer ends that group,
      // so the statement is named again for the OPEN.
      sqflushrows(cursor, ctx);
      if (sqcursreply(cursor, 0, ctx) || code(ctx) < 0) return code(ctx);
      rt_sqs_id(cursor->id, ctx);
    }
  } else {
    int rc = sqwbind(SQ_BIND, vals, listvals, ctx);
    if (rc < 0) {
      if (ctx->curconn == nullptr) return rc;
      if (conn->warn2) sqwcode(SQ_RELEASE, ctx);
      // Kept because the reply loop can change sqlcode. The group already holds messages, so it is
      // finished before the bind error is reported; an error from the reply takes its place.
      int err = rc;
      if (sqcursreply(cursor, optmsg(), ctx)) return code(ctx);
      if (code(ctx) == kAutoFreed && (cursor->flags & CURS_AUTOFREE)) rt_sqautofree(ctx, cursor);
      return code(ctx) < 0 ? code(ctx) : sqsetcode(err);
    }
    // Rows left from an earlier opening are forgotten, so the first fetch cannot return them.
    cursor->rowsleft = 0;
    cursor->currow = cursor->fetchbuf;
    cursor->firstrow = cursor->lastrow = 0;
  }
  // 11.
  if (cursor->type != STMT_INSERT && (conn->caps & CAP_AUTOFREE) && afwanted) {
    // Sent ahead of the OPEN it applies to. Both partners get the flag because rt_sqautofree frees
    // them together.
    sqwcode(SQ_AUTOFREE, ctx);
    cursor->flags |= CURS_AUTOFREE;
    if (cursor->link != nullptr) cursor->link->flags |= CURS_AUTOFREE;
  }
  // 12.
  sqwcode((conn->caps & CAP_V6) && reopt ? SQ_REOPT : SQ_OPEN, ctx);
  // 13.
  bool pending = conn->optofc && openkind == OPEN_DEFERRED;
  // For a deferred OPEN the answer is not read here, so the test below sees just errors met while
  // writing.
  if (!pending && sqcursreply(cursor, linkdefer ? 0 : optmsg(), ctx)) return code(ctx);
  // 14.
  if (code(ctx) < 0) {
    cursor->flags &= static_cast<uint16_t>(~(CURS_OPEN | CURS_EOD));
    if (code(ctx) == kAutoFreed && (cursor->flags & CURS_AUTOFREE)) rt_sqautofree(ctx, cursor);
    return code(ctx);
  }
  cursor->flags |= CURS_OPEN | CURS_IDVALID;
  cursor->flags &= static_cast<uint16_t>(~CURS_EOD);
  // Reached for instance with value records, whose OPEN could not be deferred. A state other than
  // 0 or 1 tells rt_iqclose that there is something open on the server.
  if (sqdeferopen(cursor, ctx) && openkind != OPEN_DEFERRED) cursor->openstate = 3;
  if (code(ctx) == 0) diagappend(ctx);
  return code(ctx);
}

int rt_iqclose(sqlcurs* cursor) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (cursor == nullptr || (!hastext(cursor) && (cursor->flags & CURS_PREPARED) == 0)) return sqsetcode(kNoCursor);
  if (ctx->curconn == nullptr && sqchkconn_curs(ctx) < 0) return code(ctx);
  sqlconn* conn = ctx->curconn;
  // With warn2 set, closing a cursor that is not open is an error; other connections let it pass
  // to the steps below.
  if (conn->warn2 && ((cursor->flags & CURS_OPEN) == 0 || (cursor->flags & CURS_IDVALID) == 0)) {
    sqsetcode(kNotOpenAnsi);
    setclosed(cursor);
    return code(ctx);
  }
  if (sqdeferopen(cursor, ctx)) {
    // Saved before the reset, because the old state decides below whether a CLOSE has to be sent.
    int16_t was = cursor->openstate;
    dropsaved(cursor);
    cursor->openstate = 0;
    if (srvclosed_seq(cursor, ctx)) {
      cursor->flags &= static_cast<uint16_t>(~CURS_OPEN);
      diagappend(ctx);
      if (cursor->flags & CURS_AUTOFREE)
        rt_sqautofree(ctx, cursor);
      else
        setclosed(cursor);
      return code(ctx);
    }
    if (was == 0 || was == 1) {
      // The OPEN was only recorded: nothing is open on the server.
      cursor->flags &= static_cast<uint16_t>(~CURS_OPEN);
      diagappend(ctx);
      setclosed(cursor);
      return code(ctx);
    }
  }
  // Both facts are read before cursclose, which may free the record; afterwards just these copies
  // can be consulted.
  bool autofree = (cursor->flags & CURS_AUTOFREE) != 0;
  bool hadid = cursor->id != -1;
  bool freed = false;
  cursclose(cursor, 0, ctx, &freed);
  if (freed && !autofree) return code(ctx);  // it went with a dropped connection
  if (autofree) {
    // cursclose returned at once for lack of an id, so the record and its partner are freed here.
    if (!freed && !hadid) rt_sqautofree(ctx, cursor);
    if (!freed && hadid) {
      // sqcursclose reads the answer and frees the record itself; only an
      // early failure leaves it.
      if (code(ctx) == 0) diagappend(ctx);
      setclosed(cursor);
      return code(ctx);
    }
    diagappend(ctx);
    return code(ctx);
  }
  if (code(ctx) == 0) diagappend(ctx);
  setclosed(cursor);
  return code(ctx);
}

int rt_iqflush(sqlcurs* cursor) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (cursor == nullptr || (!hastext(cursor) && (cursor->flags & CURS_PREPARED) == 0)) return sqsetcode(kNoCursor);
  if ((cursor->flags & CURS_OPEN) == 0) return sqsetcode(kFlushNotOpen);
  // With no statement there is nowhere to send rows, and the flush counts as done. An empty buffer
  // further down likewise succeeds without a message.
  if (cursor->id == -1) return code(ctx);
  if (cursor->type != STMT_INSERT) return sqsetcode(kFlushNotInsert);
  if (sqhasrows(cursor)) {
    sqflushrows(cursor, ctx);
    sqcursreply(cursor, 0, ctx);
  }
  return code(ctx);
}

int rt_iqfree(sqlcurs* cursor) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  ca(ctx)->sqlerrd[2] = 0;
  if (cursor == nullptr) return sqsetcode(kNoCursor);
  rt_sqsetup(cursor);
  bool open = (cursor->flags & CURS_OPEN) != 0;
  bool autofree = (cursor->flags & CURS_AUTOFREE) != 0;
  bool keep = false;  // the record was freed on the way, or stays
  // rt_iqcddcl sets this flag on the statement side of a pair. Freeing the statement first passes
  // the storage to the cursor, which goes on working.
  if (cursor->flags & CURS_LINKED) {
    // The partner holds the statement: nothing is sent.
  } else if (!open) {
    if (cursor->id != -1 && cursor->link == nullptr && cursor->type != 1 && cursor->type != 38 &&
        !((cursor->flags & CURS_AUTOFREE) && (cursor->flags & CURS_CLOSED)) && ctx->curconn != nullptr) {
      if (sqchkconn_curs(ctx) >= 0) {
        rt_sqs_id(cursor->id, ctx);
        sqwcode(SQ_RELEASE, ctx);
        // True means the record has already gone with the connection, so sqcursfree below must not
        // see it.
        if (sqcursreply(cursor, optmsg(), ctx)) return code(ctx);
      }
    }
  } else if (!hastext(cursor) && (cursor->flags & CURS_PREPARED) == 0) {
    // Nothing on the server to release.
  } else if (!autofree) {
    bool freed = false;
    // The 1 asks cursclose to add the release, so close and release share one answer. If the
    // record was lost on the way, keep stops the second free.
    cursclose(cursor, 1, ctx, &freed);
    keep = freed;
  } else {
    // cursclose frees an automatic-free record and its partner itself once the answer is read, so
    // sqcursfree must not follow.
    keep = true;
    if (!srvclosed_seq(cursor, ctx)) {
      bool freed = false;
      cursclose(cursor, 1, ctx, &freed);
    }
  }
  if (code(ctx) == 0) diagappend(ctx);
  if (!keep) sqcursfree(cursor, ctx);
  return code(ctx);
}

int rt_sqautofree(sqlctx* ctx, sqlcurs* cursor) {
  if (ctx == nullptr) ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (cursor == nullptr) return code(ctx);
  // The partner is read first, since freeing the cursor cuts the link and may release its memory.
  // It is freed too only if it points back. The first free leaves the shared blocks to the
  // partner, and the second releases them.
  sqlcurs* partner = cursor->link;
  if (partner != nullptr && partner->link != cursor) partner = nullptr;
  sqcursfree(cursor, ctx);
  if (partner != nullptr) sqcursfree(partner, ctx);
  return code(ctx);
}

int rt_iqsetautofree(sqlcurs* cursor, int mode) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  if (mode == 1) {
    // Modes 1 and 2 set the context-wide choice and keep the two flags from being set together.
    // Another mode applies to the given cursor alone.
    ctx->flags = static_cast<uint16_t>((ctx->flags | CTX_AUTOFREE_ON) & ~CTX_AUTOFREE_OFF);
  } else if (mode == 2) {
    ctx->flags = static_cast<uint16_t>((ctx->flags | CTX_AUTOFREE_OFF) & ~CTX_AUTOFREE_ON);
  } else {
    if (cursor == nullptr) return sqsetcode(kNoCursor);
    if (cursor->flags & CURS_BYPREPARE) return sqsetcode(kAutoFreed);
    if (!hastext(cursor) && (cursor->flags & CURS_PREPARED) == 0) return sqsetcode(kNoCursor);
    // Only a request: the next OPEN decides whether the connection and the cursor allow it, so a
    // cursor already open is not affected.
    cursor->flags |= CURS_AUTOFREE_ASK;
    if (cursor->link != nullptr) cursor->link->flags |= CURS_AUTOFREE_ASK;
  }
  if (code(ctx) == 0) diagappend(ctx);
  return code(ctx);
}

int rt_iqsetdefprep(int mode) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return kNoMemory;
  if (rt_sqclrca(ctx) != 0) return code(ctx);
  // A mode other than 0 or 1 leaves the setting as it was and still succeeds.
  if (mode == 1)
    ctx->flags |= CTX_DEFER_PREPARE;
  else if (mode == 0)
    ctx->flags &= static_cast<uint16_t>(~CTX_DEFER_PREPARE);
  diagappend(ctx);
  return code(ctx);
}
