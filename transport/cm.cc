// The connection manager's operations: connect with its per-target time
// budget and retries, listen, accept with the user check, respond, release,
// attributes, the client information, and the target-list helpers. Times of
// the budget are whole seconds of the monotonic clock, so a change of the
// wall clock during a connect neither shortens nor stretches it.
#include "transport/cm.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "oslib/osfutil.h"
#include "oslib/oshostnm.h"
#include "oslib/oslib.h"
#include "runtime/core/cxlib.h"
#include "runtime/wire/reply.h"
#include "transport/driver.h"

namespace qvr::asf {
namespace {

constexpr int32_t E_BADPARAM = -25563;
constexpr int32_t E_NOASSOC = -25546;
constexpr int32_t E_INTERNAL = -25557;
constexpr int32_t E_NOPASSWD = -952;
// Serves in two places: as the status of an empty target list, and as the oserr by which
// cm_retryclass knows a refusal that lets the next target be tried.
constexpr int32_t E_NOTARGETS = -329;
constexpr int32_t E_CLOCK = -25566;
constexpr int32_t E_VERSION = -25549;
constexpr int32_t E_LOGINKIND = -25561;
constexpr int32_t E_NOMEM = -406;
constexpr int32_t E_CWD = -922;

// The built-in services: the name service and the SQLI protocol family.
int pf_connect(asfctl* c, const nstarget* t, asfp_connect* p, const sqli::cliinfo* own, sqli::cliinfo* peer) {
  return sqli::pfsqi_connect(c, t, p, own, peer);
}
int pf_listen(asfctl* c, const nstarget* t, asfp_listen* p) { return sqli::pfsqi_listen(c, t, p); }
int pf_respond(asfctl* c, const sqli::pfsqi_respparams* p, const sqli::cliinfo* ci) {
  return sqli::pfsqi_respond(c, p, ci);
}

// Filled by position, so the entries must stay in the order of the members of cm_services.
const cm_services kBuiltin = {ns_lookup,          ns_freelist,           pf_connect,
                              sqli::pfsqi_close,  pf_listen,             sqli::pfsqi_accept,
                              pf_respond,         sqli::pfsqi_interrupt, sqli::pfsqi_control,
                              sqli::pfsqi_export, sqli::pfsqi_import};

// The pointer is loaded anew at each svc() call, so an installed table must stay alive as long as
// an operation may still use it.
std::atomic<const cm_services*> g_services{&kBuiltin};

// The process client information: filled by an initialise with flag 0x10,
// freed at terminate.
cliinfo g_proc{};
// Set once g_proc is completely filled. It stops a second initialise from filling the record
// again, which would lose the strings it owns.
bool g_procset = false;

const cm_services& svc() { return *g_services.load(); }

// Leaving out oserr stores 0 there, so an earlier system error is not kept.
int fail(asfctl* ctl, int32_t code, int32_t oserr = 0) { return asf_fail(ctl, code, oserr); }
int notconfig(asfctl* ctl) { return fail(ctl, ASF_NOTCONFIG); }

char* dup(const char* t) { return asf_strdup(0, t); }

void wipefree(char* t) {
  if (t == nullptr) return;
  // explicit_bzero is used because a compiler may drop a plain memset on memory that is freed
  // right after.
  explicit_bzero(t, strlen(t));
  cx_free(t);
}

// The retry state is kept in the association as raw bytes, so cmretry must fit in that array
// whenever it grows.
static_assert(sizeof(cmretry) <= sizeof(alassoc::retry));
void put_retry(alassoc* b, const cmretry& r) { memcpy(b->retry, &r, sizeof r); }

void free_carg(sqli::connarg* a) { sqli::free_connarg(a); }

// Frees the association's connect information and clears the pointers.
void free_conninfo(alassoc* b) {
  sqli::free_svcrec(static_cast<sqli::svcrec*>(b->svc));
  free_carg(static_cast<sqli::connarg*>(b->carg));
  sqli::free_loginenv(static_cast<sqli::loginenv*>(b->env));
  b->svc = b->carg = b->env = nullptr;
}

// Frees the reply outputs of a connect and clears them.
void free_reply(asfp_connect* p) {
  sqli::free_svcrec(static_cast<sqli::svcrec*>(p->rsvc));
  sqli::free_connarg(static_cast<sqli::connarg*>(p->rcarg));
  sqli::free_loginenv(static_cast<sqli::loginenv*>(p->renv));
  p->rsvc = p->rcarg = p->renv = nullptr;
}

// The strings are freed before the memset, which would otherwise lose them; the record must
// therefore hold null or owned pointers on entry. Ids are set to -1 for unknown, as 0 is a real
// user and group.
void reset_cli(cliinfo* ci) {
  cm_freecli(ci);
  memset(ci, 0, sizeof *ci);
  ci->wire.pid = -1;
  ci->wire.spare = -1;
  ci->wire.uid = ci->wire.gid = -1;
  ci->peeruid = ci->peergid = -1;
}

// The connect state of an association back to its start: retry state,
// expected login kind and version cleared, client information unknown.
int cm_reset(ascrec* rec) {
  alassoc* b = rec->body;
  memset(b->retry, 0, sizeof b->retry);
  b->loginkind = 0;
  b->version = 0;
  cliinfo* ci = cm_assoccli(rec);
  if (ci == nullptr) return -1;
  reset_cli(ci);
  return 0;
}

void sleep_seconds(int64_t s) {
  if (s <= 0) return;
  timespec ts{static_cast<time_t>(s), 0};
  // After a signal nanosleep leaves the remaining time in ts, so the loop sleeps only the rest and
  // not the whole pause again.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Aborts the attempt on the association of ctl (protocol-family close with
// type 10 and flags 0).
int abort_attempt(asfctl* ctl) {
  // Without a close service there is nothing to call, and the abort counts as done.
  if (svc().close == nullptr) return 0;
  asfp_word w{0};
  // The close runs on a copy of ctl, so a successful abort leaves the attempt's own codes and text
  // in place. Only a failing close replaces them, and cm_connsync then reports that failure.
  asfctl c = *ctl;
  c.asfcode = 0;
  c.oserr = 0;
  c.errstr[0] = '\0';
  int rc = svc().close(&c, ASF_ABORT, &w);
  if (rc != 0) *ctl = c;
  return rc;
}

void name_server(asfctl* ctl, const nstarget* t) {
  if (t == nullptr || t->server == nullptr) return;
  snprintf(ctl->errstr, sizeof ctl->errstr, "%s", t->server);
}

// A service of this name is exempt from the password test in cm_connect, and its connects skip the
// refresh of the process id.
bool names_vedarov(const sqli::svcrec* s) { return strncmp(s->service, "vedarov", sizeof s->service) == 0; }

// The synchronous loop over the targets of list.
int cm_connsync(asfctl* ctl, ascrec* rec, asfp_connect* p, nslist* list, int64_t start, int64_t budget) {
  // Targets are tried in list order. Each keeps getting attempts until one succeeds, its share of
  // the time is spent or a final status comes. result holds a code that must replace asfcode at
  // the end, while 0 leaves the last attempt's status standing.
  alassoc* b = rec->body;
  // Records of an earlier connect go now, because the reply pointers are written over them further
  // down.
  free_conninfo(b);
  cmretry r{};
  r.list = list;
  r.start = start;
  r.budget = budget;
  r.retries = p->retries;
  int32_t n = list->count;
  int32_t result = 0;
  const nstarget* last = nullptr;
  // Divides the budget for the first target. With 15 seconds, 3 targets and 2 retries, per is 5
  // and pause is (5 + 1) / 2 = 3.
  if (cm_trytimeout(ctl, start, budget, r.retries, n, &r.wstart, &r.per, &r.pause) != 0) return -1;
  cliinfo* mine = cm_assoccli(rec);
  if (mine == nullptr) return fail(ctl, E_NOMEM, ENOMEM);
  bool done = false;
  for (int32_t i = 0; i < n && !done; ++i) {
    const nstarget* t = &list->t[i];
    r.pos = i;
    put_retry(b, r);
    last = t;
    // A target with a preset code is never attempted. Its code counts only when it is the last of
    // the list, where it also replaces the status of an earlier target that failed.
    if (t->preset != 0) {
      if (i == n - 1) result = t->preset;
      continue;
    }
    for (;;) {
      // Cleared before each attempt, so that codes and text of the previous one cannot pass for
      // this one's.
      ctl->asfcode = 0;
      ctl->oserr = 0;
      ctl->errstr[0] = '\0';
      result = 0;
      if (svc().connect(ctl, t, p, &g_proc.wire, &mine->wire) == 0 && ctl->asfcode == 0) {
        done = true;
        break;
      }
      // A failure that brought no code gets one here; with asfcode 0 it would be classed as
      // success and the call would return 0.
      if (ctl->asfcode == 0) ctl->asfcode = ASF_CLOSED;
      int cls = 1;
      // This fails only when the clock does, and asfcode then holds the clock error, which ends
      // the whole connect.
      if (cm_retryclass(ctl, r.wstart, r.per, r.pause, &cls) != 0) {
        result = ctl->asfcode;
        done = true;
        break;
      }
      if (cls == 2) {
        // Same target again: wait, drop the reply of the failed attempt so the next one does not
        // overwrite owned pointers, then abort the attempt. An abort that fails ends the connect.
        sleep_seconds(r.pause);
        free_reply(p);
        if (abort_attempt(ctl) != 0) {
          result = ctl->asfcode;
          done = true;
          break;
        }
        continue;
      }
      if (cls == 3) {
        if (i == n - 1) {
          done = true;  // the last target's failure stands
          break;
        }
        // Of the statuses that lead to the next target, only a refusal is aborted first; the
        // others move on directly.
        if (ctl->asfcode == ASF_REFUSED && abort_attempt(ctl) != 0) {
          result = ctl->asfcode;
          done = true;
          break;
        }
        free_reply(p);  // the next target's attempt brings its own
        // Shares out what is left of the budget, so time a quick failure did not use goes to later
        // targets. With 15 seconds and 3 targets, a first failure after 1 second leaves 14 for
        // two, 7 each.
        if (cm_trytimeout(ctl, start, budget, r.retries, n - i - 1, &r.wstart, &r.per, &r.pause) != 0) {
          result = ctl->asfcode;
          done = true;
        }
        break;
      }
      done = true;  // class 0 or 1: the attempt's status stands
      break;
    }
  }
  if (result != 0) ctl->asfcode = result;
  int32_t code = ctl->asfcode;
  if (code == 0 || code == ASF_REFUSED) {
    // The association keeps the reply (a refused one until it is aborted).
    b->svc = p->rsvc;
    auto* ra = static_cast<sqli::connarg*>(p->rcarg);
    // Only an argument of the reply kind is kept. Any other is freed and cleared in p too, so that
    // the caller does not hold a dead pointer. What is kept belongs to the association, and p
    // merely points to it.
    if (ra != nullptr && ra->kind == sqli::kArgReply) {
      b->carg = ra;
    } else {
      sqli::free_connarg(ra);
      p->rcarg = nullptr;
    }
    sqli::free_loginenv(static_cast<sqli::loginenv*>(p->renv));
    p->renv = nullptr;
    if (code == 0) {
      // The target is copied because cm_connect frees the list on return; r.pos is still the index
      // of the target that answered.
      b->target = asf_copytarget(0, &list->t[r.pos]);
      if (b->target == nullptr) {
        // The abort comes before fail, so the memory error is the final status even when the abort
        // itself fails.
        abort_attempt(ctl);
        fail(ctl, E_NOMEM, ENOMEM);
      }
    }
  } else {
    free_reply(p);
    // For these statuses errstr is replaced by the server name of the last target looked at, if it
    // has one.
    if (code == -25588 || code == ASFERR_CONNECT || code == -25559 || code == -25558) name_server(ctl, last);
  }
  // The saved state holds a pointer to the list, which the caller is about to free, so it must not
  // stay in the association.
  memset(&r, 0, sizeof r);
  put_retry(b, r);
  return ctl->asfcode == 0 ? 0 : -1;
}

}  // namespace

// Returns the table that was in place, so a caller can put it back later; null selects the
// built-in one.
const cm_services* cm_set_services(const cm_services* s) { return g_services.exchange(s != nullptr ? s : &kBuiltin); }

const cm_services* cm_get_services() { return g_services.load(); }

int cm_clock(int64_t* now) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
  *now = static_cast<int64_t>(ts.tv_sec);
  return 0;
}

// Both divisions round up. With a budget of 10, 3 seconds gone, 2 targets and 3 retries, left is
// 7, per is (7 + 1) / 2 = 4 and pause is (4 + 2) / 3 = 2. A zero budget or no retries leaves both
// at 0, which cm_retryclass turns into a single attempt per target.
int cm_trytimeout(asfctl* ctl, int64_t start, int64_t budget, int32_t retries, int32_t targets, int64_t* now,
                  int64_t* per, int64_t* pause) {
  if (now == nullptr || per == nullptr || pause == nullptr) return fail(ctl, E_INTERNAL);
  *per = *pause = 0;
  if (cm_clock(now) != 0 || *now < start) return fail(ctl, E_CLOCK, errno);
  if (retries > 0 && targets > 0 && budget > 0) {
    int64_t left = budget - (*now - start);
    // An overspent budget counts as empty: per and pause come out as 0, and the remaining targets
    // still get one attempt each.
    if (left < 0) left = 0;
    *per = (left + targets - 1) / targets;
    *pause = (*per + retries - 1) / retries;
  }
  return 0;
}

// The class steers cm_connsync: 0 is success, 1 ends the connect, 2 tries the same target again
// after the pause, 3 goes on to the next target. The return value is nonzero only when the clock
// fails.
int cm_retryclass(asfctl* ctl, int64_t wstart, int64_t per, int64_t pause, int* cls) {
  int32_t code = ctl->asfcode;
  switch (code) {
    case 0:
      *cls = 0;
      return 0;
    case ASF_REFUSED:
      *cls = ctl->oserr == E_NOTARGETS ? 3 : 1;
      return 0;
    // These codes are retried within the target's share. With per 5 and pause 3, attempts that
    // fail at once start at about 0, 3 and 6 seconds; the third is past 5 and gives class 3. A
    // failure at exactly 5 seconds is still retried.
    case -27001:
    case -25582:
    case -25580:
    case ASFERR_CONNECT: {
      int64_t now;
      if (cm_clock(&now) != 0 || now < wstart) {
        *cls = 1;
        return fail(ctl, E_CLOCK, errno);
      }
      // Without a pause a retry would hammer the target until the clock
      // ticks over; the attempt then counts as this target's last.
      *cls = now - wstart <= per && pause > 0 ? 2 : 3;
      return 0;
    }
    // These go to the next target at once, however much of the share is left.
    case -27000:
    case -25599:
    case -25588:
      *cls = 3;
      return 0;
    // A code not listed ends the connect even when targets remain, so a new retryable status has
    // to be added above.
    default:
      *cls = 1;
      return 0;
  }
}

// The record is made on first use and belongs to the association until cm_release frees it. Null
// means no memory.
cliinfo* cm_assoccli(ascrec* rec) {
  alassoc* b = rec->body;
  if (b->cli == nullptr) {
    auto* ci = static_cast<cliinfo*>(cx_calloc(1, sizeof(cliinfo)));
    if (ci == nullptr) return nullptr;
    reset_cli(ci);
    b->cli = ci;
  }
  return static_cast<cliinfo*>(b->cli);
}

// Frees the strings but not the record itself, so it also serves the static g_proc. The pointers
// are cleared, which lets the record be reset or freed again.
void cm_freecli(cliinfo* ci) {
  if (ci == nullptr) return;
  cx_free(ci->wire.host);
  cx_free(ci->wire.computer);
  cx_free(ci->wire.cwd);
  cx_free(ci->peeruser);
  ci->wire.host = ci->wire.computer = ci->wire.cwd = ci->peeruser = nullptr;
}

const cliinfo* cm_procinfo() { return g_procset ? &g_proc : nullptr; }

int cm_clientinfo(cliinfo* ci, int32_t* code) {
  int32_t dummy;
  if (code == nullptr) code = &dummy;
  if (ci == nullptr) {
    *code = E_INTERNAL;
    return -1;
  }
  // The old contents are overwritten without being freed, so ci must own no strings on entry.
  memset(ci, 0, sizeof *ci);
  ci->wire.pid = static_cast<int32_t>(getpid());
  ci->wire.uid = osgetuid();
  ci->wire.gid = osgetgid();
  ci->peeruid = ci->peergid = -1;
  const char* node = nt_nodename();
  char host[257];
  if (osgethostname(host, sizeof host) != 0) {
    *code = E_NOMEM;
    return -1;
  }
  char cwd[1100];
  if (osgetcwd(cwd) != 0) {
    *code = E_CWD;
    return -1;
  }
  // The copies are made after both queries, so the early returns above have nothing to free. A
  // missing node name becomes an empty string, which leaves null to mean only a failed allocation.
  ci->wire.computer = dup(node != nullptr ? node : "");
  ci->wire.host = dup(host);
  ci->wire.cwd = dup(cwd);
  if (ci->wire.computer == nullptr || ci->wire.host == nullptr || ci->wire.cwd == nullptr) {
    cm_freecli(ci);
    *code = E_NOMEM;
    return -1;
  }
  *code = 0;
  return 0;
}

int cm_init(asfctl* ctl, asfp_init* p) {
  // Without the global flag there is nothing to do and the call succeeds.
  if (p == nullptr || !(p->flags & ASF_INIT_GLOBAL)) return 0;
  if (asf_globals() == nullptr) return fail(ctl, E_INTERNAL);
  if (!g_procset) {
    int32_t code;
    if (cm_clientinfo(&g_proc, &code) != 0) return fail(ctl, code, errno);
    g_procset = true;
  }
  return ns_init(ctl, p->flags);
}

int cm_term(asfctl* ctl) {
  if (asf_globals() == nullptr) return fail(ctl, E_INTERNAL);
  cm_freecli(&g_proc);
  memset(&g_proc, 0, sizeof g_proc);
  // Lets a later initialise fill the record again.
  g_procset = false;
  return ns_term(ctl, nullptr);
}

int cm_connect(asfctl* ctl, ascrec* rec, asfp_connect* p) {
  ctl->asfcode = 0;
  ctl->oserr = 0;
  ctl->errstr[0] = '\0';
  auto* s = p != nullptr ? static_cast<sqli::svcrec*>(p->svc) : nullptr;
  auto* a = p != nullptr ? static_cast<sqli::connarg*>(p->carg) : nullptr;
  // a->ptr is tested here because it is read below to choose the lookup mode.
  if (s == nullptr || a == nullptr || a->ptr == nullptr) return fail(ctl, E_BADPARAM);
  if (!asf_valid(rec)) return fail(ctl, E_NOASSOC);
  if (svc().lookup == nullptr || svc().connect == nullptr) return notconfig(ctl);
  if (cm_reset(rec) != 0) return fail(ctl, E_NOMEM, ENOMEM);
  // Cleared before any attempt, since free_reply would otherwise free whatever the caller had left
  // in these fields.
  p->rsvc = p->renv = p->rcarg = nullptr;
  bool vedarov = names_vedarov(s);
  if (s->login == 1 && s->user != nullptr && s->password == nullptr && !vedarov) return fail(ctl, E_NOPASSWD);
  if (ctl->timeout < 0) ctl->timeout = 15000;
  // Milliseconds round up to whole seconds: 1500 gives 2, 1 gives 1, and 0 stays 0, which means
  // one attempt per target. The sum is taken in 64 bits so that a large timeout cannot overflow.
  int64_t budget = (static_cast<int64_t>(ctl->timeout) + 999) / 1000;
  int mode = 0;
  if (a->kind == sqli::kArgDbopen && static_cast<dbopenrec*>(a->ptr)->kind == 1) mode = 1;
  nslogin login{s->login, s->user, s->password};
  nsspec spec{p->nskind, p->nstext};
  nslist* list = nullptr;
  if (svc().lookup(ctl, mode, &login, &spec, &list) != 0) {
    // A failing lookup may still have handed out a list, and a failure without a code gets one, so
    // that the caller never sees -1 with asfcode 0.
    if (list != nullptr) svc().freelist(list);
    if (ctl->asfcode == 0) ctl->asfcode = E_INTERNAL;
    return -1;
  }
  if (list == nullptr) return fail(ctl, E_INTERNAL);
  if (list->count <= 0) {
    svc().freelist(list);
    return fail(ctl, E_NOTARGETS);
  }
  int64_t start;
  // The budget starts after the lookup, so time spent finding the targets is not charged to it.
  if (cm_clock(&start) != 0) {
    svc().freelist(list);
    return fail(ctl, E_CLOCK, errno);
  }
  if (!vedarov && g_procset) {
    // Written only when it changed (in a child after fork): connects of
    // other threads read the record meanwhile.
    int32_t pid = static_cast<int32_t>(getpid());
    if (g_proc.wire.pid != pid) g_proc.wire.pid = pid;
  }
  int rc;
  if (ctl->flags == ASF_SYNC) {
    rc = cm_connsync(ctl, rec, p, list, start, budget);
  } else {
    // Asynchronous completions are not offered by the entry layer.
    rc = fail(ctl, E_BADPARAM);
  }
  // Freed whether the connect worked or not; the association holds its own copy of the target.
  svc().freelist(list);
  return rc;
}

int cm_listen(asfctl* ctl, ascrec* rec, asfp_listen* p) {
  if (p == nullptr || (p->loginkind != 0 && p->loginkind != 1) || p->nstext == nullptr || p->nstext[0] == '\0')
    return fail(ctl, E_BADPARAM);
  if (!asf_valid(rec)) return fail(ctl, E_NOASSOC);
  if (svc().lookup == nullptr || svc().listen == nullptr) return notconfig(ctl);
  nslogin login{0, nullptr, nullptr};
  nsspec spec{p->nskind, p->nstext};
  nslist* list = nullptr;
  if (svc().lookup(ctl, 1, &login, &spec, &list) != 0) {
    if (list != nullptr) svc().freelist(list);
    if (ctl->asfcode == 0) ctl->asfcode = E_INTERNAL;
    return -1;
  }
  if (list == nullptr) return fail(ctl, E_INTERNAL);
  if (list->count <= 0) {
    svc().freelist(list);
    return fail(ctl, E_NOTARGETS);
  }
  int rc;
  // Only the first target is listened on. If it carries a preset code, the listen fails with it
  // and the rest of the list is not tried.
  if (list->t[0].preset != 0) {
    rc = fail(ctl, list->t[0].preset);
  } else if (cm_reset(rec) != 0) {
    rc = fail(ctl, E_NOMEM, ENOMEM);
  } else {
    rc = svc().listen(ctl, &list->t[0], p);
    if (rc == 0 && ctl->asfcode == 0) {
      alassoc* b = rec->body;
      // Set after the listen because cm_reset zeroes version and login kind. The version, 60 when
      // the caller gave -1, becomes the upper limit for accepted connections, and the login kind
      // decides whether cm_authpeer has the user checked.
      b->version = p->version == -1 ? 60 : p->version;
      b->loginkind = p->loginkind;
      b->target = asf_copytarget(0, &list->t[0]);
      if (b->target == nullptr) rc = fail(ctl, E_NOMEM, ENOMEM);
    } else {
      rc = -1;
    }
  }
  svc().freelist(list);
  return rc;
}

// Returns 0 or an error code and leaves ctl alone. An expected kind of 0 accepts without looking
// at the login and leaves uid, gid and user untouched.
int cm_checkuser(const sqli::svcrec* login, const char* peerhost, int32_t expected, const sqlhopt* opts,
                 int32_t* uid, int32_t* gid, char** user, const char* service) {
  (void)service;
  if (expected == 0) return 0;
  if (login == nullptr) return E_INTERNAL;
  if (login->login != expected || (login->login != 0 && login->login != 1)) return E_LOGINKIND;
  if (login->login == 0) return 0;
  const char* name = login->user != nullptr ? login->user : "";
  // SYSTEM in any letter case is checked under this fixed account name, which is also the name
  // reported when the check finds no other.
  if (strcasecmp(name, "SYSTEM") == 0) name = "quorvant";
  // Whether the peer is this host is decided by the user check from the
  // socket's peer; ids or names the client declares are not used.
  int u = -1, g = -1;
  char found[33] = {0};
  int r = osverifyuser(name, login->password, peerhost, opts != nullptr ? opts->secflags : 0, &u, &g, found);
  if (r != 0) return r;
  if (uid != nullptr) *uid = u;
  if (gid != nullptr) *gid = g;
  if (user != nullptr) {
    *user = dup(found[0] != '\0' ? found : name);
    if (*user == nullptr) return E_NOMEM;
  }
  return 0;
}

namespace {

int cm_authpeer(asfctl* ctl, ascrec* lrec, ascrec* srv, asfp_accept* p, sqli::pfsqi_acceptparams* ap) {
  if (srv == nullptr || p == nullptr) return fail(ctl, E_INTERNAL);
  if (!asf_valid(lrec) || !asf_valid(srv)) return fail(ctl, E_NOASSOC);
  alassoc* lb = lrec->body;
  alassoc* sb = srv->body;
  int32_t v = lb->version;
  // The lower version wins: a listener at 60 and a peer at 55 agree on 55. A negative peer version
  // leaves the listener's.
  if (ap->ident.version >= 0 && ap->ident.version < v) v = ap->ident.version;
  p->version = v;
  sb->version = v;
  sb->svc = ap->svc;
  sb->env = ap->env;
  if (ap->carg != nullptr && ap->carg->kind == sqli::kArgDbopen) {
    sb->carg = ap->carg;
  } else {
    sqli::free_connarg(ap->carg);
  }
  // The records now belong to srv, and p only points to them. They stay there when the user check
  // below fails, until cm_release frees them.
  ap->svc = nullptr;
  ap->env = nullptr;
  ap->carg = nullptr;
  p->svc = sb->svc;
  p->env = sb->env;
  p->carg = sb->carg;
  sb->target = nullptr;
  auto* login = static_cast<sqli::svcrec*>(sb->svc);
  if (login == nullptr) return fail(ctl, E_INTERNAL);
  cliinfo* ci = cm_assoccli(srv);
  if (ci == nullptr) return fail(ctl, E_NOMEM, ENOMEM);
  const nstarget* lt = static_cast<const nstarget*>(lb->target);
  int32_t uid = -1, gid = -1;
  char* user = nullptr;
  int r = cm_checkuser(login, ci->wire.host, lb->loginkind, lt != nullptr ? &lt->options : nullptr, &uid, &gid,
                       &user, login->service);
  if (r != 0) {
    cx_free(user);
    // The outcome of the check goes into oserr behind the general status. For -951 errstr names
    // the user, for -956 it reads "(user@host)" with the host from the client information.
    asf_fail(ctl, ASF_USERFAIL, r);
    if (r == -951) {
      snprintf(ctl->errstr, sizeof ctl->errstr, "%s", login->user != nullptr ? login->user : "");
    } else if (r == -956) {
      snprintf(ctl->errstr, sizeof ctl->errstr, "(%s@%s)", login->user != nullptr ? login->user : "",
               ci->wire.host != nullptr ? ci->wire.host : "");
    }
    return -1;
  }
  // Stored only after the check passed, apart from the ids in wire, which came with the accept.
  // With an expected login kind of 0 they stay -1 and the user name null.
  ci->peeruid = uid;
  ci->peergid = gid;
  cx_free(ci->peeruser);
  ci->peeruser = user;
  return 0;
}

}  // namespace

int cm_accept(asfctl* ctl, ascrec* listener, ascrec* srv, asfp_accept* p) {
  if (!asf_valid(srv)) return fail(ctl, E_NOASSOC);
  if (svc().accept == nullptr) return notconfig(ctl);
  if (cm_reset(srv) != 0) return fail(ctl, E_NOMEM, ENOMEM);
  if (ctl->flags != ASF_SYNC) return fail(ctl, E_BADPARAM);
  sqli::pfsqi_acceptparams ap{};
  // Cannot be null: the successful cm_reset above has already made the record.
  cliinfo* ci = cm_assoccli(srv);
  if (svc().accept(ctl, srv, &ap, &ci->wire) != 0 || ctl->asfcode != 0) {
    // A failed accept may have delivered part of the records; they have no other owner yet, so
    // they are freed here.
    sqli::free_svcrec(ap.svc);
    sqli::free_loginenv(ap.env);
    sqli::free_connarg(ap.carg);
    if (ctl->asfcode == 0) ctl->asfcode = ASF_CLOSED;
    return -1;
  }
  return cm_authpeer(ctl, listener, srv, p, &ap);
}

int cm_respond(asfctl* ctl, ascrec* rec, asfp_respond* p) {
  if (p == nullptr) return fail(ctl, E_BADPARAM);
  if (!asf_valid(rec)) return fail(ctl, E_NOASSOC);
  if (asf_globals() == nullptr) return fail(ctl, E_INTERNAL);
  if (svc().respond == nullptr) return notconfig(ctl);
  alassoc* b = rec->body;
  // The answer may lower the version agreed in cm_accept but not raise it: with 55 agreed, 50 is
  // taken and 60 fails. A negative value leaves the association's version unchanged.
  if (p->version > b->version) return fail(ctl, E_VERSION);
  if (p->version >= 0 && p->version < b->version) b->version = p->version;
  sqli::pfsqi_respparams rp{};
  rp.code = p->code;
  memcpy(rp.ident.kind, &p->w2, sizeof rp.ident.kind);
  rp.ident.version = p->version;
  memcpy(rp.ident.transport, &p->rest[0], sizeof rp.ident.transport);
  rp.ident.tail = p->rest[2] == 0 ? -1 : p->rest[2];
  // The reply carries a service record of its own (never the request's,
  // which holds the client's password) and a status: accepted, or refused
  // with the caller's code.
  rp.svc = nullptr;
  // The reply record and its argument live on the stack, so they are valid only until the respond
  // call returns.
  sqli::replyrec rr{};
  rr.kind = sqli::kReplyStatus;
  // Six bytes cover the five characters and the terminator.
  memcpy(rr.state, p->code == 0 ? "00000" : "28000", 6);
  rr.error = p->code;
  sqli::connarg ra{sqli::kArgReply, &rr};
  rp.carg = &ra;
  return svc().respond(ctl, &rp, g_procset ? &g_proc.wire : nullptr);
}

int cm_release(asfctl* ctl, ascrec* rec, int type, void* params) {
  if (!asf_valid(rec)) return fail(ctl, E_NOASSOC);
  alassoc* b = rec->body;
  int rc = 0;
  // Without an attached driver there is no connection to close, and only the records are freed.
  if (rec->drv != nullptr) {
    if (svc().close != nullptr) {
      rc = svc().close(ctl, type, params);
    } else {
      int flags = params != nullptr ? static_cast<asfp_word*>(params)->flags : 0;
      // The plain driver close is told just whether to be abortive; other flags are masked out.
      rc = drv_close(ctl, flags & ASF_ABORTIVE);
    }
    // When the close fails the records are kept, so the association stays whole and the release
    // can be repeated.
    if (rc != 0) return -1;
  }
  free_conninfo(b);
  if (b->cli != nullptr) {
    cm_freecli(static_cast<cliinfo*>(b->cli));
    cx_free(b->cli);
    b->cli = nullptr;
  }
  asf_freetarget(static_cast<nstarget*>(b->target));
  b->target = nullptr;
  return 0;
}

int cm_getattr(asfctl* ctl, ascrec* rec, int32_t code, void* value) {
  if (value == nullptr) return fail(ctl, E_BADPARAM);
  if (!asf_valid(rec)) return fail(ctl, E_NOASSOC);
  // value is read as a pointer slot. For codes passed on to the control service it is input as
  // well as output, so the caller must set it beforehand.
  auto** out = static_cast<void**>(value);
  alassoc* b = rec->body;
  switch (code) {
    case 3:
      *out = cm_assoccli(rec);
      return *out != nullptr ? 0 : fail(ctl, E_NOMEM, ENOMEM);
    // The caller gets a pointer into the association and reaches the other two through it, so the
    // three members must stay next to each other. It is valid only as long as the association.
    case 5:
      *out = &b->svc;  // service record, connect argument, environment list in that order
      return 0;
    // A server association reports null instead of a target.
    case 7:
      *out = b->kind == KIND_SERVER ? nullptr : b->target;
      return 0;
    // Accepted, but value is left as it was.
    case 259:
    case 261:
    case 263:
      return 0;
    default: {
      if (svc().control == nullptr) return notconfig(ctl);
      // The option starts with the caller's value, and whatever it holds afterwards is written
      // back even when the call fails.
      asfp_option o{code, *out};
      int rc = svc().control(ctl, &o);
      *out = o.value;
      return rc;
    }
  }
}

void asf_freetarget(nstarget* t) {
  if (t == nullptr) return;
  cx_free(t->server);
  cx_free(t->dbpath);
  cx_free(t->address);
  cx_free(t->user);
  wipefree(t->password);
  cx_free(t);
}

nstarget* asf_copytarget(int pool, const nstarget* t) {
  (void)pool;
  if (t == nullptr) return nullptr;
  auto* c = static_cast<nstarget*>(cx_calloc(1, sizeof(nstarget)));
  if (c == nullptr) return nullptr;
  *c = *t;
  // The struct copy above also took the source's pointers. They are cleared before the first
  // string is copied, so that a failure frees only what this function allocated.
  c->server = c->dbpath = c->address = c->user = c->password = nullptr;
  bool ok = true;
  auto copy = [&ok](const char* s) {
    // A null string stays null and is no error; ok records just the failed allocations, since both
    // give a null result.
    if (s == nullptr) return static_cast<char*>(nullptr);
    char* d = dup(s);
    if (d == nullptr) ok = false;
    return d;
  };
  c->server = copy(t->server);
  c->dbpath = copy(t->dbpath);
  c->address = copy(t->address);
  c->user = copy(t->user);
  c->password = copy(t->password);
  if (!ok) {
    asf_freetarget(c);
    return nullptr;
  }
  return c;
}

void asf_freetargets(int pool, nslist* list) {
  (void)pool;
  // The list goes back to the service table now in place, just as cm_connect returns it after use.
  if (list != nullptr && svc().freelist != nullptr) svc().freelist(list);
}
void asf_freetargets2(int pool, nslist* list) { asf_freetargets(pool, list); }

int cm_zero(int32_t* p) {
  if (p != nullptr) *p = 0;
  return 0;
}

namespace {

int proto_init(asfctl* c, asfp_init* p) { return cm_init(c, p); }
int proto_nsquery(asfctl* c, asfp_nsquery* p) {
  if (svc().lookup == nullptr) return notconfig(c);
  nslogin login{0, nullptr, nullptr};
  nsspec spec{p->nskind, p->nstext};
  nslist* list = nullptr;
  if (svc().lookup(c, 0, &login, &spec, &list) != 0) return -1;
  // The list passes to the caller, who gives it back through asf_freetargets.
  p->list = list;
  return 0;
}
int proto_interrupt(asfctl* c, ascrec*, int32_t) {
  return svc().interrupt != nullptr ? svc().interrupt(c) : notconfig(c);
}
int proto_term(asfctl* c) { return cm_term(c); }

// Filled by position, so the order must match the members of asf_protocol.
const asf_protocol kProtocol = {proto_init, proto_nsquery, cm_connect, cm_listen,       cm_accept,
                                cm_respond, cm_release,    proto_interrupt, cm_getattr, proto_term};

}  // namespace

const asf_protocol* cm_protocol() { return &kProtocol; }

}  // namespace qvr::asf
