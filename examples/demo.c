/* A sample application of the runtime: it connects to a database server,
   creates a database and a table, inserts rows (one by one with EXECUTE
   and in bulk through an insert cursor), reads them back through a cursor,
   converts and prints the values, commits, rolls a change back and shows
   that it is gone, and disconnects. It prints what it does and ends with
   status 1 at the first statement that fails.

   Use: qvrdemo [server]     (default "demo"; the server directory names it)
        qvrdemo -V           (prints the version) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvrrun.h"

/* This holds the default until main stores argv[1] here, which must happen before the connection
   target is built: "demo" becomes "@demo". */
static const char* server = "demo";

/* Ends the program when the last statement failed. */
static void checkrows(const char* what, int rows) {
  sqlca_t* ca = fnsqlca();
  /* Only a negative SQLCODE ends the program. The code 100, which FETCH gives when no row is left,
     passes as success, so a fetch loop has to test for it itself. */
  if (ca->sqlcode < 0) {
    char msg[256];
    /* An empty string first keeps the %s below valid even if rgetmsg stores no text. */
    msg[0] = '\0';
    rgetmsg((int16_t)ca->sqlcode, msg, (int16_t)sizeof msg);
    fprintf(stderr, "qvrdemo: %s failed: SQLCODE %d, SQLSTATE %s: %s (%s)\n", what, ca->sqlcode,
            fnsqlstate(), msg, ca->sqlerrm);
    exit(1);
  }
  printf("  %-44s ok", what);
  if (rows) printf(" (%d rows)", ca->sqlerrd[2]);
  printf("\n");
}

static void check(const char* what) { checkrows(what, 0); }

/* Ends the program when the last statement failed; prints nothing else. */
static void mustwork(const char* what) {
  /* A successful FETCH must not print an "ok" line between the rows, so check is called only on
     failure, where it prints the error and exits. */
  if (fnsqlca()->sqlcode < 0) check(what);
}

static void trim(char* s) {
  /* The test k > 0 stops an all-blank string at length 0, before s[-1] could be read. */
  size_t k = strlen(s);
  while (k > 0 && s[k - 1] == ' ') s[--k] = '\0';
}

static void immediate(const char* sql) {
  char what[80];
  _iqeximm(sql);
  /* Cutting the label at 43 characters keeps it inside the 44-column field of checkrows, so the
     "ok" column stays aligned for long statements. */
  snprintf(what, sizeof what, "%.43s", sql);
  checkrows(what, 1);
}

/* One row's host variables and the items that describe them. */
struct row {
  char code[9];
  char name[41];
  int32_t qty;
  dec_rec price;
  int32_t added;
  dtime_rec stamp;
  /* One indicator per item, in column order; a negative value marks NULL. Index 3 belongs to price
     and index 5 to stamp. */
  int16_t ind[6];
  /* These items point into the same struct, so a copy of a row would still describe the original's
     variables until bindrow is run on the copy. */
  sqlitem_t items[6];
};

/* The type, length and address arrays run in parallel, in the column order of the items table. A
   new column needs an entry at the same position in all three, and larger counts wherever 6 is
   used. */
static void bindrow(struct row* r) {
  static const int16_t types[6] = {CCHARTYPE, CCHARTYPE, CINTTYPE, CDECIMALTYPE, CDATETYPE, CDTIMETYPE};
  int16_t lens[6] = {sizeof r->code, sizeof r->name, 4, PRECMAKE(12, 2), 4,
                     TU_DTENCODE(14, TU_YEAR, TU_SECOND)};
  void* data[6] = {r->code, r->name, &r->qty, &r->price, &r->added, &r->stamp};
  int i;
  memset(r->items, 0, sizeof r->items);
  /* setrow and printrow pass this qualifier to the conversion routines, so bindrow has to run
     before either of them. */
  r->stamp.qual = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
  for (i = 0; i < 6; ++i) {
    /* Clearing the indicators also removes NULL marks left from an earlier use of the row. */
    r->ind[i] = 0;
    r->items[i].sqltype = types[i];
    r->items[i].sqllen = lens[i];
    r->items[i].sqldata = (char*)data[i];
    r->items[i].sqlind = &r->ind[i];
  }
}

/* Fills a row from its texts. */
static int setrow(struct row* r, const char* code, const char* name, int qty, const char* price,
                  int y, int m, int d, const char* stamp) {
  short mdy[3];
  /* setrow changes only the values, not the indicators or items, so one bindrow serves many rows.
     Texts too long for their buffers are cut. */
  snprintf(r->code, sizeof r->code, "%s", code);
  snprintf(r->name, sizeof r->name, "%s", name);
  r->qty = qty;
  if (deccvasc(price, (int)strlen(price), &r->price) != 0) return -1;
  /* rmdyjul expects month, day, year: 1 December 2026 is passed as {12, 1, 2026}. */
  mdy[0] = (short)m;
  mdy[1] = (short)d;
  mdy[2] = (short)y;
  if (rmdyjul(mdy, &r->added) != 0) return -1;
  if (rstrdtime(stamp, &r->stamp.value, r->stamp.qual) != 0) return -1;
  return 0;
}

static void printrow(const struct row* r) {
  char price[32], stamp[32];
  short mdy[3] = {0, 0, 0};
  /* The indicator is tested first, because a NULL column has no value worth converting. */
  if (r->ind[3] < 0) strcpy(price, "NULL");
  else if (dectoasc(&r->price, price, sizeof price - 1, 2) != 0) strcpy(price, "?");
  else {
    /* dectoasc pads with blanks and adds no terminator. It was given one byte less than the
       buffer, so the last byte is free for it; the blanks then go, or they would spoil the
       right-aligned column. */
    price[sizeof price - 1] = '\0';
    {
      size_t n = strlen(price);
      while (n > 0 && price[n - 1] == ' ') price[--n] = '\0';
    }
  }
  if (r->ind[5] < 0) strcpy(stamp, "NULL");
  else if (rdtimestr(&r->stamp.value, r->stamp.qual, stamp) != 0) strcpy(stamp, "?");
  rjulmdy(r->added, mdy);
  printf("    %-8s | %-22s | %5d | %10s | %04d-%02d-%02d | %s\n", r->code, r->name, (int)r->qty, price,
         mdy[2], mdy[0], mdy[1], stamp);
}

/* The rows of the table, in code order, through a cursor. */
static int listrows(const char* title) {
  struct row r;
  struct sqlcurs* stmt;
  struct sqlcurs* cur;
  int n = 0;
  printf("  %s:\n", title);
  /* The order is prepare, declare, open, fetch, close, free. Both records are freed at the end,
     and the second call from main prepares and declares the same names again. */
  stmt = _iqnprep("list_stmt", "select code, name, qty, price, added, stamp from items order by code");
  check("PREPARE list_stmt");
  cur = _iqlocate_cursor("list_cur", 0);
  check("cursor record list_cur");
  _iqcddcl(cur, "list_cur", stmt, 0);
  check("DECLARE list_cur CURSOR FOR list_stmt");
  _iqdcopen(cur, NULL, NULL, NULL, 1, 0);
  check("OPEN list_cur");
  /* One binding is enough, as each FETCH writes through the same items into r. */
  bindrow(&r);
  printf("    code     | name                   |   qty |      price | added      | stamp\n");
  for (;;) {
    _iqnftch(cur, 6, r.items, NULL, QVR_FETCH_NEXT, 0, 0, NULL, NULL, 0);
    /* This test must come before printing: mustwork lets 100 pass, so without it the loop would
       not end. */
    if (fnsqlca()->sqlcode == 100) break;
    mustwork("FETCH list_cur");
    /* Character host variables come back blank-padded. */
    trim(r.code);
    trim(r.name);
    printrow(&r);
    ++n;
  }
  _iqclose(cur);
  check("CLOSE list_cur");
  _iqfree(cur);
  check("FREE list_cur");
  _iqfree(stmt);
  check("FREE list_stmt");
  return n;
}

static int count(void) {
  struct sqlcurs* rec = _iqlocate_cursor("count_stmt", 1);
  char sql[] = "select count(*) from items";
  char* text[2];
  /* The value -1 cannot be a row count, so it stands out if nothing was stored. */
  int32_t n = -1;
  sqlitem_t out;
  text[0] = sql;
  /* The statement text is passed as an array of pieces, and the null pointer ends it. */
  text[1] = NULL;
  memset(&out, 0, sizeof out);
  out.sqltype = CINTTYPE;
  out.sqllen = 4;
  out.sqldata = (char*)&n;
  _iqslct(rec, text, 0, NULL, 1, &out, NULL);
  check("SELECT count(*) INTO :n FROM items");
  _iqfree(rec);
  return (int)n;
}

int main(int argc, char** argv) {
  char target[128];
  char database[] = "demodb";
  struct row r;
  struct sqlcurs* ins;
  struct sqlcurs* icur;
  sqlda_t da;
  int i, before, after;
  /* "qvrdemo -V" prints the version and ends here. */
  sqprvers(argc, argc > 1 ? argv[1] : NULL, "qvrdemo 1.0");
  if (argc > 1) server = argv[1];

  printf("Connecting to server %s\n", server);
  snprintf(target, sizeof target, "@%s", server);
  _iqconnect(0, target, "demo", NULL, NULL, 0);
  check("CONNECT TO @server AS demo");

  printf("Creating the database and a table\n");
  _iqeximm("create database demodb");
  check("CREATE DATABASE demodb");
  _iqdbase(database, 0);
  check("DATABASE demodb");
  immediate("create table items (code char(8), name varchar(40), qty integer, "
            "price decimal(12,2), added date, stamp datetime year to second)");

  printf("Inserting rows with a prepared INSERT and EXECUTE ... USING\n");
  bindrow(&r);
  ins = _iqnprep("ins_stmt", "insert into items values (?, ?, ?, ?, ?, ?)");
  check("PREPARE ins_stmt");
  if (setrow(&r, "A100", "anvil", 3, "149.90", 2026, 12, 1, "2026-12-01 09:15:00") != 0) return 1;
  _iqxecute(ins, 6, r.items, NULL, NULL);
  checkrows("EXECUTE ins_stmt USING row A100", 1);
  if (setrow(&r, "B200", "bellows, large", 12, "23.05", 2025, 2, 28, "2025-02-28 23:59:59") != 0) return 1;
  _iqxecute(ins, 6, r.items, NULL, NULL);
  checkrows("EXECUTE ins_stmt USING row B200", 1);
  /* A row with NULL price and time. */
  if (setrow(&r, "C300", "chisel", 40, "0", 2024, 2, 29, "2024-02-29 12:00:00") != 0) return 1;
  /* setrow still needs a price and time it can convert, so "0" and a real date are given; the
     indicators set afterwards make both columns NULL. */
  r.ind[3] = -1;
  r.ind[5] = -1;
  _iqxecute(ins, 6, r.items, NULL, NULL);
  checkrows("EXECUTE ins_stmt USING row C300 (NULLs)", 1);

  printf("Inserting rows in bulk through an insert cursor (PUT, FLUSH)\n");
  icur = _iqlocate_cursor("ins_cur", 0);
  check("cursor record ins_cur");
  /* The cursor is declared over the prepared INSERT, so ins is freed only at the end of main, long
     after ins_cur. */
  _iqcddcl(icur, "ins_cur", ins, 0);
  check("DECLARE ins_cur CURSOR FOR ins_stmt");
  _iqdcopen(icur, NULL, NULL, NULL, 0, 0);
  check("OPEN ins_cur");
  memset(&da, 0, sizeof da);
  da.sqld = 6;
  da.sqlvar = r.items;
  da.desc_occ = 6;
  /* This clears the NULL marks of row C300, which would otherwise apply to price and stamp of the
     bulk rows too. */
  bindrow(&r);
  for (i = 0; i < 5; ++i) {
    char code[9], name[41], price[16], stamp[24];
    /* For i = 2 the row is D402, "drill bit 6 mm", quantity 102, stamped 2026-06-03 08:20:00. */
    snprintf(code, sizeof code, "D%03d", 400 + i);
    snprintf(name, sizeof name, "drill bit %d mm", 2 + 2 * i);
    snprintf(price, sizeof price, "%d.%02d", 4 + i, 25 * i);
    snprintf(stamp, sizeof stamp, "2026-06-%02d 08:%02d:00", 1 + i, 10 * i);
    if (setrow(&r, code, name, 100 + i, price, 2026, 6, 1 + i, stamp) != 0) return 1;
    _iqcput(icur, &da, NULL);
    check("PUT ins_cur");
  }
  _iqflush(icur);
  checkrows("FLUSH ins_cur", 1);
  _iqclose(icur);
  check("CLOSE ins_cur");
  _iqfree(icur);

  printf("Reading the rows back\n");
  /* Three rows came from EXECUTE and five from PUT. */
  if (listrows("items") != 8) {
    fprintf(stderr, "qvrdemo: expected 8 rows\n");
    return 1;
  }

  printf("A committed change\n");
  _iqbeginwork();
  check("BEGIN WORK");
  immediate("update items set qty = qty + 1 where code = 'A100'");
  _iqcommit();
  check("COMMIT WORK");

  printf("A change rolled back\n");
  before = count();
  _iqbeginwork();
  check("BEGIN WORK");
  immediate("delete from items where code like 'D%'");
  /* The five D rows are gone inside the transaction, so this gives 3 against 8 before it. */
  after = count();
  printf("  rows inside the transaction: %d (before it: %d)\n", after, before);
  _iqrollback();
  check("ROLLBACK WORK");
  after = count();
  printf("  rows after ROLLBACK: %d\n", after);
  if (after != before) {
    fprintf(stderr, "qvrdemo: the rolled-back delete is still visible\n");
    return 1;
  }
  /* This checks the restored count a second way, by fetching the rows instead of using count(*). */
  if (listrows("items after the rollback") != before) return 1;

  _iqfree(ins);
  _iqdbclose();
  check("CLOSE DATABASE");
  _iqdisconnect(0, "demo", 0, 0);
  check("DISCONNECT 'demo'");
  printf("Done.\n");
  return 0;
}
