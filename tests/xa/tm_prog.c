/* A small transaction manager: it loads the runtime with dlopen, takes the
   resource manager's switch by name and drives it as a transaction manager
   does, over two connections held by two threads (resource managers 1 and 2,
   one database each). It runs a two-branch transaction committed in two
   phases and one rolled back, suspends and resumes a branch, leaves a
   prepared branch behind when its session ends and completes it from a new
   session through xa_recover, and reads the outcome back through an
   ordinary connection.

   Use: prog_tm LIBRARY DB_A DB_B
   The server directory's default server (QUORVANTSERVER) is the stand-in
   server, whose databases DB_A and DB_B hold a table t (k integer,
   v varchar(20)). Every step prints "step: result"; a result other than the
   expected one also prints a line starting "FAIL". The last line is
   "failures N"; the exit status is 0 only when N is 0. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvrrun/types.h"
#include "qvrrun/xa.h"
#include "sqlca.h"
#include "sqlda.h"

typedef struct xa_switch_t* (*switch_fn)(void);
typedef int (*eximm_fn)(const char*);
typedef void (*connect_fn)(int, char*, char*, char*, char*, int);
typedef void (*disconnect_fn)(int, char*, int, int);
typedef struct sqlcurs* (*locate_fn)(const char*, int);
typedef int (*slct_fn)(struct sqlcurs*, char**, int, sqlitem_t*, int, sqlitem_t*, void*);
typedef int (*dbase_fn)(const char*, int);
typedef sqlca_t* (*sqlca_fn)(void);

static struct {
  struct xa_switch_t* sw;
  eximm_fn eximm;
  connect_fn connect;
  disconnect_fn disconnect;
  locate_fn locate;
  slct_fn slct;
  dbase_fn dbase;
  sqlca_fn sqlca;
} rt;

static int failures = 0;
static int last_code = 0; /* SQLCODE of the worker thread after its last call */

/* Prints the step and its result; counts it as a failure when the result
   is not the expected one. Returns whether it was. */
static int check(const char* step, long got, long want) {
  printf("%s: %ld\n", step, got);
  if (got != want) {
    printf("FAIL %s: got %ld, expected %ld (SQLCODE %d)\n", step, got, want, last_code);
    ++failures;
    return 0;
  }
  return 1;
}

/* Looks up one entry of the runtime; a missing one ends the program. */
static void* entry(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (p == NULL) {
    printf("FAIL no entry %s: %s\n", name, dlerror());
    printf("failures %d\n", failures + 1);
    exit(1);
  }
  return p;
}

/* ------------------------------------------------------------- workers */

/* A thread that runs the calls given to it one at a time: the XA state and
   the connection of a thread are its own, so each resource manager's calls
   go to the thread that opened it. */
typedef struct worker {
  pthread_t thread;
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int (*job)(void*);
  void* arg;
  int result;
  int busy;
  int quit;
} worker;

static void* worker_main(void* p) {
  worker* w = (worker*)p;
  pthread_mutex_lock(&w->mu);
  for (;;) {
    while (!w->busy && !w->quit) pthread_cond_wait(&w->cv, &w->mu);
    if (w->busy) {
      int (*job)(void*) = w->job;
      void* arg = w->arg;
      pthread_mutex_unlock(&w->mu);
      int r = job(arg);
      pthread_mutex_lock(&w->mu);
      w->result = r;
      w->busy = 0;
      pthread_cond_broadcast(&w->cv);
    } else {
      break;
    }
  }
  pthread_mutex_unlock(&w->mu);
  return NULL;
}

static void worker_start(worker* w) {
  memset(w, 0, sizeof *w);
  pthread_mutex_init(&w->mu, NULL);
  pthread_cond_init(&w->cv, NULL);
  if (pthread_create(&w->thread, NULL, worker_main, w) != 0) {
    printf("FAIL cannot start a thread\nfailures %d\n", failures + 1);
    exit(1);
  }
}

static void worker_stop(worker* w) {
  pthread_mutex_lock(&w->mu);
  w->quit = 1;
  pthread_cond_broadcast(&w->cv);
  pthread_mutex_unlock(&w->mu);
  pthread_join(w->thread, NULL);
  pthread_cond_destroy(&w->cv);
  pthread_mutex_destroy(&w->mu);
}

/* Runs job(arg) on the worker's thread and returns its result. */
static int on(worker* w, int (*job)(void*), void* arg) {
  pthread_mutex_lock(&w->mu);
  w->job = job;
  w->arg = arg;
  w->busy = 1;
  pthread_cond_broadcast(&w->cv);
  while (w->busy) pthread_cond_wait(&w->cv, &w->mu);
  int r = w->result;
  pthread_mutex_unlock(&w->mu);
  return r;
}

/* ---------------------------------------------------------------- calls */

typedef struct call {
  int what;
  XID* xid;
  int rmid;
  long flags;
  const char* text;
  XID* xids;
  long count;
} call;

enum { OPEN, CLOSE, START, END, PREPARE, COMMIT, ROLLBACK, RECOVER, FORGET, EXEC, CONNECT,
       DISCONNECT, COUNT, DATABASE };

/* Counts the rows of `text` (a SELECT COUNT(*)) on the current connection;
   -1 when the statement fails. */
static int count_rows(const char* text) {
  int32_t n = -1;
  int16_t ind = 0;
  sqlitem_t out;
  memset(&out, 0, sizeof out);
  out.sqltype = CINTTYPE;
  out.sqllen = 4;
  out.sqldata = (char*)&n;
  out.sqlind = &ind;
  char sql[256];
  snprintf(sql, sizeof sql, "%s", text);
  char* pieces[2] = {sql, NULL};
  struct sqlcurs* rec = rt.locate("tmcount", 1);
  if (rec == NULL) return -1;
  if (rt.slct(rec, pieces, 0, NULL, 1, &out, NULL) != 0) return -1;
  return n;
}

static int dispatch(call* c) {
  char buf[128];
  switch (c->what) {
    case OPEN:
      snprintf(buf, sizeof buf, "%s", c->text);
      return rt.sw->xa_open_entry(buf, c->rmid, c->flags);
    case CLOSE:
      snprintf(buf, sizeof buf, "%s", c->text);
      return rt.sw->xa_close_entry(buf, c->rmid, c->flags);
    case START: return rt.sw->xa_start_entry(c->xid, c->rmid, c->flags);
    case END: return rt.sw->xa_end_entry(c->xid, c->rmid, c->flags);
    case PREPARE: return rt.sw->xa_prepare_entry(c->xid, c->rmid, c->flags);
    case COMMIT: return rt.sw->xa_commit_entry(c->xid, c->rmid, c->flags);
    case ROLLBACK: return rt.sw->xa_rollback_entry(c->xid, c->rmid, c->flags);
    case RECOVER: return rt.sw->xa_recover_entry(c->xids, c->count, c->rmid, c->flags);
    case FORGET: return rt.sw->xa_forget_entry(c->xid, c->rmid, c->flags);
    case EXEC: return rt.eximm(c->text);
    case CONNECT:
      snprintf(buf, sizeof buf, "%s", c->text);
      {
        char target[] = "@srv";
        rt.connect(0, target, buf, NULL, NULL, 0);
      }
      return rt.sqlca()->sqlcode;
    case DISCONNECT:
      rt.disconnect(3, NULL, 0, 0);
      return rt.sqlca()->sqlcode;
    case COUNT: return count_rows(c->text);
    case DATABASE: return rt.dbase(c->text, 0);
    default: return -9999;
  }
}

static int run_call(void* p) {
  int r = dispatch((call*)p);
  last_code = (int)rt.sqlca()->sqlcode;
  return r;
}

static int xa_call(worker* w, int what, XID* xid, int rmid, long flags) {
  call c = {what, xid, rmid, flags, NULL, NULL, 0};
  return on(w, run_call, &c);
}

static int text_call(worker* w, int what, const char* text, int rmid, long flags) {
  call c = {what, NULL, rmid, flags, text, NULL, 0};
  return on(w, run_call, &c);
}

static int recover(worker* w, XID* xids, long count, int rmid, long flags) {
  call c = {RECOVER, NULL, rmid, flags, NULL, xids, count};
  return on(w, run_call, &c);
}

/* An XID of this manager's format with the given gtrid and bqual. */
static XID make_xid(const char* gtrid, const char* bqual) {
  XID x;
  memset(&x, 0, sizeof x);
  x.formatID = 0x514d;
  x.gtrid_length = (long)strlen(gtrid);
  x.bqual_length = (long)strlen(bqual);
  memcpy(x.data, gtrid, strlen(gtrid));
  memcpy(x.data + strlen(gtrid), bqual, strlen(bqual));
  return x;
}

static int same_xid(const XID* a, const XID* b) {
  return a->formatID == b->formatID && a->gtrid_length == b->gtrid_length &&
         a->bqual_length == b->bqual_length &&
         a->gtrid_length >= 0 && a->bqual_length >= 0 &&
         a->gtrid_length + a->bqual_length <= XIDDATASIZE &&
         memcmp(a->data, b->data, (size_t)(a->gtrid_length + a->bqual_length)) == 0;
}

/* --------------------------------------------------------------- program */

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "use: %s LIBRARY DB_A DB_B\n", argv[0]);
    return 2;
  }
  const char* dba = argv[2];
  const char* dbb = argv[3];
  setvbuf(stdout, NULL, _IOLBF, 0);
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    printf("FAIL cannot load %s: %s\nfailures 1\n", argv[1], dlerror());
    return 1;
  }
  /* The switch by name, as a transaction manager configured with the
     resource manager's switch name finds it. */
  if (dlsym(lib, "fnqorv_xa_switch") == NULL) {
    printf("SKIP the library has no fnqorv_xa_switch\n");
    dlclose(lib);
    return 77;
  }
  rt.sw = ((switch_fn)entry(lib, "fnqorv_xa_switch"))();
  rt.eximm = (eximm_fn)entry(lib, "_iqeximm");
  rt.connect = (connect_fn)entry(lib, "_iqconnect");
  rt.disconnect = (disconnect_fn)entry(lib, "_iqdisconnect");
  rt.locate = (locate_fn)entry(lib, "_iqlocate_cursor");
  rt.slct = (slct_fn)entry(lib, "_iqslct");
  rt.dbase = (dbase_fn)entry(lib, "_iqdbase");
  rt.sqlca = (sqlca_fn)entry(lib, "fnsqlca");

  /* The switch record: name, flags, version and all ten entries. */
  if (!check("switch record", rt.sw != NULL, 1)) {
    printf("failures %d\n", failures);
    return 1;
  }
  printf("switch name: %.32s\n", rt.sw->name);
  check("switch name", strncmp(rt.sw->name, "QUORVANT-VELTREX", RMNAMESZ) == 0 &&
                           rt.sw->name[16] == '\0', 1);
  check("switch flags", rt.sw->flags, TMNOMIGRATE);
  check("switch version", rt.sw->version, 0);
  check("switch entries",
        rt.sw->xa_open_entry && rt.sw->xa_close_entry && rt.sw->xa_start_entry &&
            rt.sw->xa_end_entry && rt.sw->xa_rollback_entry && rt.sw->xa_prepare_entry &&
            rt.sw->xa_commit_entry && rt.sw->xa_recover_entry && rt.sw->xa_forget_entry &&
            rt.sw->xa_complete_entry, 1);
  {
    int handle = 0, retval = 0;
    check("xa_complete", rt.sw->xa_complete_entry(&handle, &retval, 1, TMNOFLAGS), XAER_PROTO);
  }

  worker a, b, c, chk;
  worker_start(&a);
  worker_start(&b);
  XID x1a = make_xid("tm-commit", "a"), x1b = make_xid("tm-commit", "b");
  XID x2a = make_xid("tm-rollback", "a"), x2b = make_xid("tm-rollback", "b");
  XID x3 = make_xid("tm-suspend", "a");
  XID x4 = make_xid("tm-recover", "b");

  /* Before xa_open: commit is out of place, close has nothing to do. */
  check("A commit before open", xa_call(&a, COMMIT, &x1a, 1, TMNOFLAGS), XAER_PROTO);
  check("A close before open", text_call(&a, CLOSE, "", 1, TMNOFLAGS), XA_OK);

  /* Resource manager 1 on thread A: xa_open makes the implicit connection.
     The process has one implicit connection, so resource manager 2 on
     thread B connects first and opens the resource on that connection. */
  check("A open", text_call(&a, OPEN, dba, 1, TMNOFLAGS), XA_OK);
  check("A open again", text_call(&a, OPEN, dba, 1, TMNOFLAGS), XA_OK);
  check("B open without a connection", text_call(&b, OPEN, dbb, 2, TMNOFLAGS), XAER_RMERR);
  check("B open refused for the implicit connection in use", last_code, -1802);
  check("B connect", text_call(&b, CONNECT, "rm2", 0, 0), 0);
  check("B open", text_call(&b, OPEN, dbb, 2, TMNOFLAGS), XA_OK);

  /* A global transaction with a branch on each resource manager,
     committed in two phases. */
  check("A start commit branch", xa_call(&a, START, &x1a, 1, TMNOFLAGS), XA_OK);
  check("B start commit branch", xa_call(&b, START, &x1b, 2, TMNOFLAGS), XA_OK);
  check("A insert", text_call(&a, EXEC, "insert into t values (1, 'committed')", 0, 0), 0);
  check("B insert", text_call(&b, EXEC, "insert into t values (1, 'committed')", 0, 0), 0);
  check("A start while active", xa_call(&a, START, &x2a, 1, TMNOFLAGS), XAER_PROTO);
  check("A end", xa_call(&a, END, &x1a, 1, TMSUCCESS), XA_OK);
  check("B end", xa_call(&b, END, &x1b, 2, TMSUCCESS), XA_OK);
  check("A prepare", xa_call(&a, PREPARE, &x1a, 1, TMNOFLAGS), XA_OK);
  check("B prepare", xa_call(&b, PREPARE, &x1b, 2, TMNOFLAGS), XA_OK);
  check("A commit", xa_call(&a, COMMIT, &x1a, 1, TMNOFLAGS), XA_OK);
  check("B commit", xa_call(&b, COMMIT, &x1b, 2, TMNOFLAGS), XA_OK);
  check("A commit again", xa_call(&a, COMMIT, &x1a, 1, TMNOFLAGS), XAER_NOTA);

  /* A second one: both branches prepared, then the decision is rollback. */
  check("A start rollback branch", xa_call(&a, START, &x2a, 1, TMNOFLAGS), XA_OK);
  check("B start rollback branch", xa_call(&b, START, &x2b, 2, TMNOFLAGS), XA_OK);
  check("A insert", text_call(&a, EXEC, "insert into t values (2, 'rolled back')", 0, 0), 0);
  check("B insert", text_call(&b, EXEC, "insert into t values (2, 'rolled back')", 0, 0), 0);
  check("A end", xa_call(&a, END, &x2a, 1, TMSUCCESS), XA_OK);
  check("B end", xa_call(&b, END, &x2b, 2, TMSUCCESS), XA_OK);
  check("A prepare", xa_call(&a, PREPARE, &x2a, 1, TMNOFLAGS), XA_OK);
  check("B prepare", xa_call(&b, PREPARE, &x2b, 2, TMNOFLAGS), XA_OK);
  check("A rollback", xa_call(&a, ROLLBACK, &x2a, 1, TMNOFLAGS), XA_OK);
  check("B rollback", xa_call(&b, ROLLBACK, &x2b, 2, TMNOFLAGS), XA_OK);

  /* A branch suspended and resumed on thread A, then committed in one phase. */
  check("A start suspend branch", xa_call(&a, START, &x3, 1, TMNOFLAGS), XA_OK);
  check("A insert", text_call(&a, EXEC, "insert into t values (3, 'before suspend')", 0, 0), 0);
  check("A suspend", xa_call(&a, END, &x3, 1, TMSUSPEND), XA_OK);
  check("A resume", xa_call(&a, START, &x3, 1, TMRESUME), XA_OK);
  check("A insert", text_call(&a, EXEC, "insert into t values (4, 'after resume')", 0, 0), 0);
  check("A end", xa_call(&a, END, &x3, 1, TMSUCCESS), XA_OK);
  check("A commit one phase", xa_call(&a, COMMIT, &x3, 1, TMONEPHASE), XA_OK);
  check("A resume unknown", xa_call(&a, START, &x3, 1, TMRESUME), XAER_NOTA);

  /* A branch prepared on B, whose session then ends. */
  check("B start recover branch", xa_call(&b, START, &x4, 2, TMNOFLAGS), XA_OK);
  check("B insert", text_call(&b, EXEC, "insert into t values (5, 'recovered')", 0, 0), 0);
  check("B end", xa_call(&b, END, &x4, 2, TMSUCCESS), XA_OK);
  check("B prepare", xa_call(&b, PREPARE, &x4, 2, TMNOFLAGS), XA_OK);
  check("B close", text_call(&b, CLOSE, "", 2, TMNOFLAGS), XA_OK);
  check("B disconnect", text_call(&b, DISCONNECT, NULL, 0, 0), 0);
  worker_stop(&b);

  /* A new session finds the prepared branch and commits it. */
  worker_start(&c);
  check("C connect", text_call(&c, CONNECT, "rm2again", 0, 0), 0);
  check("C open", text_call(&c, OPEN, dbb, 2, TMNOFLAGS), XA_OK);
  {
    XID found[8];
    memset(found, 0, sizeof found);
    int n = recover(&c, found, 8, 2, TMSTARTRSCAN | TMENDRSCAN);
    check("C recover finds one", n, 1);
    check("C recover lists the prepared branch", n >= 1 && same_xid(&found[0], &x4), 1);
    check("C commit recovered", xa_call(&c, COMMIT, &x4, 2, TMNOFLAGS), XA_OK);
    check("C forget", xa_call(&c, FORGET, &x4, 2, TMNOFLAGS), XAER_NOTA);
    check("C recover again", recover(&c, found, 8, 2, TMSTARTRSCAN | TMENDRSCAN), 0);
  }
  check("C close", text_call(&c, CLOSE, "", 2, TMNOFLAGS), XA_OK);
  check("C disconnect", text_call(&c, DISCONNECT, NULL, 0, 0), 0);
  worker_stop(&c);
  check("A close", text_call(&a, CLOSE, "", 1, TMNOFLAGS), XA_OK);

  /* An ordinary connection reads what was committed. */
  worker_start(&chk);
  check("check connect", text_call(&chk, CONNECT, "check", 0, 0), 0);
  check("check database A", text_call(&chk, DATABASE, dba, 0, 0), 0);
  check("A rows committed", text_call(&chk, COUNT, "select count(*) from t where k = 1", 0, 0),
        1);
  check("A rows rolled back", text_call(&chk, COUNT, "select count(*) from t where k = 2", 0, 0),
        0);
  check("A rows of the resumed branch",
        text_call(&chk, COUNT, "select count(*) from t where k in (3, 4)", 0, 0), 2);
  check("check database B", text_call(&chk, DATABASE, dbb, 0, 0), 0);
  check("B rows committed", text_call(&chk, COUNT, "select count(*) from t where k = 1", 0, 0),
        1);
  check("B rows rolled back", text_call(&chk, COUNT, "select count(*) from t where k = 2", 0, 0),
        0);
  check("B rows recovered", text_call(&chk, COUNT, "select count(*) from t where k = 5", 0, 0),
        1);
  check("check disconnect", text_call(&chk, DISCONNECT, NULL, 0, 0), 0);
  worker_stop(&chk);
  worker_stop(&a);
  printf("failures %d\n", failures);
  return failures == 0 ? 0 : 1;
}
