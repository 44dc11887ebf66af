/* Drives the statement layer against the stand-in server: the server
   directory entry "srv" is set up by the caller. Each step prints one line
   "name: result"; the program ends with status 1 at the first step whose
   outcome is not the expected one.

   Use: prog_stmtsrv ROWS            (ROWS rows go through PUT)
        prog_stmtsrv ROWS implicit   (later: DATABASE connects implicitly
                                      and finds the ROWS rows) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvrrun.h"

static int failures = 0;

static int code(void) { return fnsqlca()->sqlcode; }

static void expect(const char* step, int want) {
  int got = code();
  printf("%s: %d\n", step, got);
  if (got != want) {
    fprintf(stderr, "%s: SQLCODE %d, expected %d (%s)\n", step, got, want, fnsqlca()->sqlerrm);
    ++failures;
  }
}

static void immediate(const char* sql, int want) {
  _iqeximm(sql);
  expect(sql, want);
}

static sqlitem_t item(int type, int len, void* data, int16_t* ind) {
  sqlitem_t it;
  memset(&it, 0, sizeof it);
  it.sqltype = (int16_t)type;
  it.sqllen = (int16_t)len;
  it.sqldata = (char*)data;
  it.sqlind = ind;
  return it;
}

int main(int argc, char** argv) {
  int rows = argc > 1 ? atoi(argv[1]) : 1000;
  int i;
  char db[] = "stmtdb";
  if (argc > 2 && strcmp(argv[2], "implicit") == 0) {
    /* A process that starts with DATABASE connects implicitly. */
    _iqdbase(db, 0);
    expect("database by implicit connection", 0);
    {
      struct sqlcurs* rec = _iqlocate_cursor("q3", 1);
      char sql[] = "select count(*) from t";
      char* text[2];
      int32_t n = 0;
      sqlitem_t out = item(CINTTYPE, 4, &n, NULL);
      text[0] = sql;
      text[1] = NULL;
      _iqslct(rec, text, 0, NULL, 1, &out, NULL);
      expect("count on the implicit connection", 0);
      if (n != rows) ++failures;
    }
    _iqdbclose();
    expect("close database on the implicit connection", 0);
    printf("failures %d\n", failures);
    return failures == 0 ? 0 : 1;
  }
  _iqconnect(0, "@srv", "c1", NULL, NULL, 0);
  expect("connect", 0);
  if (code() != 0) return 1;
  immediate("create database stmtdb", 0);
  _iqdbclose();
  expect("close database", 0);
  _iqdbase(db, 0);
  expect("database", 0);
  immediate("create table t (id integer, name char(20), amount decimal(12,2))", 0);

  /* PUT: rows go out in buffers of whole rows. */
  {
    struct sqlcurs* ins = _iqnprep("ins", "insert into t values (?, ?, ?)");
    struct sqlcurs* cur = _iqlocate_cursor("ins_cur", 0);
    int32_t id;
    char name[21];
    dec_rec amount;
    int16_t ind[3] = {0, 0, 0};
    sqlitem_t items[3];
    sqlda_t da;
    expect("prepare insert", 0);
    _iqcddcl(cur, "ins_cur", ins, 0);
    expect("declare insert cursor", 0);
    _iqbeginwork();
    expect("begin work", 0);
    _iqdcopen(cur, NULL, NULL, NULL, 0, 0);
    expect("open insert cursor", 0);
    items[0] = item(CINTTYPE, 4, &id, &ind[0]);
    items[1] = item(CCHARTYPE, sizeof name, name, &ind[1]);
    items[2] = item(CDECIMALTYPE, PRECMAKE(12, 2), &amount, &ind[2]);
    memset(&da, 0, sizeof da);
    da.sqld = 3;
    da.sqlvar = items;
    da.desc_occ = 3;
    for (i = 1; i <= rows; ++i) {
      char text[32];
      id = i;
      snprintf(name, sizeof name, "row %d", i);
      snprintf(text, sizeof text, "%d.%02d", i / 100, i % 100);
      deccvasc(text, (int)strlen(text), &amount);
      ind[1] = (i % 7 == 0) ? -1 : 0; /* every seventh name is NULL */
      if (_iqcput(cur, &da, NULL) != 0) break;
    }
    expect("put rows", 0);
    _iqflush(cur);
    expect("flush", 0);
    _iqclose(cur);
    expect("close insert cursor", 0);
    _iqcommit();
    expect("commit", 0);
    _iqfree(cur);
    _iqfree(ins);
  }

  /* The rows arrived: count, sum and NULLs through singleton SELECTs. */
  {
    struct sqlcurs* rec = _iqlocate_cursor("q", 1);
    char sql[] = "select count(*), sum(id), count(name) from t";
    char* text[2];
    int32_t n = 0, sum = 0, names = 0;
    sqlitem_t out[3];
    text[0] = sql;
    text[1] = NULL;
    out[0] = item(CINTTYPE, 4, &n, NULL);
    out[1] = item(CINTTYPE, 4, &sum, NULL);
    out[2] = item(CINTTYPE, 4, &names, NULL);
    _iqslct(rec, text, 0, NULL, 3, out, NULL);
    expect("select counts", 0);
    printf("rows %d sum %d names %d\n", (int)n, (int)sum, (int)names);
    if (n != rows || sum != (int32_t)((long long)rows * (rows + 1) / 2) || names != rows - rows / 7) {
      fprintf(stderr, "rows did not all arrive\n");
      ++failures;
    }
    /* No row: 100 and the variable untouched. */
    {
      char sql2[] = "select id from t where id < 0";
      char* text2[2];
      int32_t v = 77;
      sqlitem_t o = item(CINTTYPE, 4, &v, NULL);
      text2[0] = sql2;
      text2[1] = NULL;
      _iqslct(rec, text2, 0, NULL, 1, &o, NULL);
      expect("select no row", 100);
      if (v != 77) ++failures;
    }
    _iqfree(rec);
  }

  /* PREPARE, DESCRIBE and EXECUTE ... USING ... INTO. */
  {
    struct sqlcurs* s = _iqnprep("sel", "select name, amount from t where id = ?");
    sqlda_t* da = NULL;
    int32_t key = 43; /* 42 has a NULL name */
    char name[21];
    char amount[20];
    int16_t nind = 0, aind = 0;
    sqlitem_t in = item(CINTTYPE, 4, &key, NULL);
    sqlitem_t out[2];
    sqlda_t inda, outda;
    expect("prepare select", 0);
    _iqdscribe(s, &da);
    expect("describe into sqlda", 0);
    if (da == NULL || da->sqld != 2 || strcmp(da->sqlvar[0].sqlname, "name") != 0 ||
        (da->sqlvar[0].sqltype & 0xFF) != 0 || da->sqlvar[0].sqllen != 20 ||
        (da->sqlvar[1].sqltype & 0xFF) != 5 || da->sqlvar[1].sqllen != PRECMAKE(12, 2)) {
      fprintf(stderr, "describe: wrong description\n");
      ++failures;
    }
    SqlFreeMem(da, 2);
    memset(&inda, 0, sizeof inda);
    inda.sqld = 1;
    inda.sqlvar = &in;
    out[0] = item(CCHARTYPE, sizeof name, name, &nind);
    out[1] = item(CCHARTYPE, sizeof amount, amount, &aind);
    memset(&outda, 0, sizeof outda);
    outda.sqld = 2;
    outda.sqlvar = out;
    _iqexecute(s, &inda, NULL, NULL, &outda, NULL, 0, NULL);
    expect("execute into", 0);
    printf("row 43: name '%s' amount '%s'\n", name, amount);
    /* CHAR destinations come back blank-padded. */
    if (strncmp(name, "row 43 ", 7) != 0 || strncmp(amount, "0.43 ", 5) != 0) ++failures;
    /* id 49 has a NULL name. */
    key = 49;
    _iqexecute(s, &inda, NULL, NULL, &outda, NULL, 0, NULL);
    expect("execute into null", 0);
    if (nind != -1) ++failures;
    /* Into a named descriptor. */
    _iqalloc("d1", 4);
    _iqdescribe(s, NULL, "d1");
    expect("describe into descriptor", 0);
    _iqdealloc("d1");
    _iqfree(s);
  }

  /* Deferred prepare: PREPARE sends nothing; OPEN of a cursor for the
     statement prepares it; the rows come as usual. */
  {
    struct sqlcurs* s;
    struct sqlcurs* cur;
    int32_t id = 0, n = 0;
    sqlitem_t out = item(CINTTYPE, 4, &id, NULL);
    _iqsetdefprep(1);
    s = _iqnprep("dsel", "select id from t where id <= 5 order by id");
    expect("deferred prepare", 0);
    cur = _iqlocate_cursor("dcur", 0);
    _iqcddcl(cur, "dcur", s, 0);
    expect("declare for deferred", 0);
    _iqdcopen(cur, NULL, NULL, NULL, 1, 0);
    expect("open deferred", 0);
    for (;;) {
      _iqnftch(cur, 1, &out, NULL, QVR_FETCH_NEXT, 0, 0, NULL, NULL, 0);
      if (code() != 0) break;
      ++n;
      if (id != n) ++failures;
    }
    expect("fetch deferred to the end", 100);
    if (n != 5) ++failures;
    printf("deferred rows %d\n", n);
    _iqclose(cur);
    expect("close deferred", 0);
    _iqfree(cur);
    _iqfree(s);
    _iqsetdefprep(0);
  }

  /* A statement run once with a kept cache, UPDATE through EXECUTE. */
  {
    qvr_stmtcache cache = {0, 0};
    char sql[] = "update t set amount = amount + 1 where id <= ?";
    char* text[2];
    int32_t lim = 10;
    sqlitem_t in = item(CINTTYPE, 4, &lim, NULL);
    text[0] = sql;
    text[1] = NULL;
    _iqstmnt(&cache, text, 1, &in, NULL);
    expect("run once", 0);
    printf("updated %d\n", fnsqlca()->sqlerrd[2]);
    if (fnsqlca()->sqlerrd[2] != 10) ++failures;
  }

  /* Transactions: a rolled-back delete leaves the rows. */
  _iqbeginwork();
  expect("begin", 0);
  immediate("delete from t", 0);
  _iqrollback();
  expect("rollback", 0);
  {
    struct sqlcurs* rec = _iqlocate_cursor("q2", 1);
    char sql[] = "select count(*) from t";
    char* text[2];
    int32_t n = 0;
    sqlitem_t out = item(CINTTYPE, 4, &n, NULL);
    text[0] = sql;
    text[1] = NULL;
    _iqslct(rec, text, 0, NULL, 1, &out, NULL);
    expect("count after rollback", 0);
    if (n != rows) ++failures;
    _iqfree(rec);
  }

  /* Errors from the server and the statement layer. */
  immediate("select nosuchcolumn from t", -217);
  {
    /* A PREPARE the server refuses gives no record. */
    struct sqlcurs* s = _iqnprep("bad", "select nosuchcolumn from t");
    expect("prepare refused", -217);
    if (s != NULL) ++failures;
    if (_iqnprep("1bad", "select 1") != NULL) ++failures;
    expect("prepare invalid name", -481);
  }
  _iqexproc(_iqlocate_cursor("p", 1), NULL, 0, NULL, 0, NULL, NULL, 1);
  expect("execute procedure without text", -410);

  _iqdbclose();
  expect("close database at end", 0);
  _iqdisconnect(0, "c1", 0, 0);
  expect("disconnect", 0);
  printf("failures %d\n", failures);
  return failures == 0 ? 0 : 1;
}
