// The server directory on the runtime's side: entries and groups read from
// the registry through qvrcfg, the protocol split, the usability check, the
// options parser and the group expansion with its optional random start.
#include "transport/srvdir.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/export.h"
#include "oslib/osfutil.h"
#include "oslib/oslib.h"
#include "qvrcfg.h"
#include "runtime/env/env.h"

namespace qvr::asf {
namespace {

// Every allocation and release in this file names this pool, so a node made by sh_listof or
// sh_group can be given back through sh_freelist.
constexpr int kPool = 0;
// Buffers for a name are 19 bytes: these 18 characters and the NUL. Longer names are refused with
// a length test before put, which would otherwise cut them and look up a different server.
constexpr size_t kNameMax = 18;
constexpr size_t kMachineBuf = 256;

// Copies at most size-1 bytes of text into field and zeroes the rest.
void put(char* field, size_t size, const char* text) {
  // Because strnlen stops at size-1, text needs no NUL of its own and at least one zero byte ends
  // the field. With size 19 and a 25-character text, 18 bytes are copied and one is zeroed; a null
  // text zeroes the whole field. size must be at least 1, or size-1 wraps.
  size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
  if (n > 0) memcpy(field, text, n);
  memset(field + n, 0, size - n);
}

// The directory's machine: QUORVANTSQLHOSTS of the local machine's
// environment key; empty (the local machine) when it is absent or does not
// fit. Both the look-up and the group expansion read it the same way, so an
// entry and its group's members always come from one machine.
void directory_machine(char* out) {
  // len tells the call how much room out has.
  uint32_t len = kMachineBuf;
  if (QorvRegGetEnv(QVR_HKEY_LOCAL_MACHINE, "QUORVANTSQLHOSTS", out, &len) != 0) out[0] = '\0';
  // Ends the string even if the value fills the buffer to its last byte.
  out[kMachineBuf - 1] = '\0';
}

// The default server's name from QUORVANTSERVER into name (19 bytes):
// 0, -25560 unset, -25554 longer than 18 characters.
int default_server(char* name) {
  const char* v = envget("QUORVANTSERVER");
  // Unset and empty count as the same case. On either error name is left unwritten, so callers
  // must return before using it.
  if (v == nullptr || v[0] == '\0') return SH_NOSERVER;
  if (strlen(v) > kNameMax) return SH_SRVLONG;
  put(name, 19, v);
  return 0;
}

// Fills ent from a 96-byte directory record, with the protocol split. A
// PROTOCOL of 17 or 18 characters (the record allows them) has no room in
// the entry: false, and the entry must not be used.
bool from_record(sqlhent* ent, const QorvSqlHostsRecord& r) {
  put(ent->name, sizeof ent->name, r.server);
  put(ent->protocol, sizeof ent->protocol, r.protocol);
  put(ent->host, sizeof ent->host, r.host);
  put(ent->service, sizeof ent->service, r.service);
  put(ent->options, sizeof ent->options, r.options);
  sh_split(ent);
  // The length is taken from the record because the entry's copy has already been cut and would
  // look as if it fitted.
  return strnlen(r.protocol, sizeof r.protocol) < sizeof ent->protocol;
}

// An options value as a number: every character a digit, at most 10 of
// them, and not above 2147483647; otherwise -1.
int32_t opt_number(const char* v) {
  size_t n = strlen(v);
  // An empty text is no number. A sign is not a digit, so "-1" is refused too and the result -1
  // stands for failure alone.
  if (n == 0 || n > 10) return -1;
  for (size_t i = 0; i < n; ++i)
    if (v[i] < '0' || v[i] > '9') return -1;
  // Two digit strings of equal length compare as text in the same order as their numbers, so
  // "2147483648" is caught here before the sum is narrowed to 32 bits.
  if (n == 10 && strcmp(v, "2147483647") > 0) return -1;
  int64_t x = 0;
  for (size_t i = 0; i < n; ++i) x = x * 10 + (v[i] - '0');
  return static_cast<int32_t>(x);
}

// Closes a registry key on every way out.
struct KeyClose {
  // A caller whose open fails sets this back to null, so the destructor does not close a key that
  // was not opened. Where root and dir are declared together, dir is destroyed first, so the
  // subkey closes before its parent.
  QvrHKEY k = nullptr;
  ~KeyClose() {
    if (k != nullptr) QvrRegCloseKey(k);
  }
};

// Frees a block from the pool on every way out.
struct PoolBlock {
  void* p = nullptr;
  ~PoolBlock() {
    if (p != nullptr) osfree(kPool, p);
  }
};

// Clears the entry, settles on a server name, reads that server's record and checks the result. A
// null or empty name means the default server, which also changes the code for a missing entry.
// The caller must test the result before using ent: on SH_UNUSABLE it already holds the record's
// text.
int lookup(const char* name, sqlhent* ent) {
  if (ent == nullptr) return -1;
  sh_clear(ent);
  char server[19];
  bool isdefault = false;
  if (name != nullptr && name[0] != '\0') {
    // A name too long for the directory is not in it.
    if (strlen(name) > kNameMax) return SH_NOTFOUND;
    put(server, sizeof server, name);
  } else {
    if (int rc = default_server(server); rc != 0) return rc;
    isdefault = true;
  }
  char machine[kMachineBuf];
  directory_machine(machine);
  QorvSqlHostsRecord rec;
  memset(&rec, 0, sizeof rec);
  // The server name is the one field filled on the way in; it selects the record to read.
  put(rec.server, sizeof rec.server, server);
  if (QorvRegSqlHosts(machine, QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &rec) != 0)
    return isdefault ? SH_NODEFAULT : SH_NOTFOUND;
  // This has to come before sh_check, which reads the kind and transport that from_record splits
  // off.
  bool fits = from_record(ent, rec);
  if (!fits || sh_check(ent) != 0) return SH_UNUSABLE;
  return 0;
}

}  // namespace

int sh_opendir() { return 1; }
int sh_closedir(int) { return 0; }

// options is left out, so a caller that needs it empty must clear it separately, as sh_parseline
// does.
void sh_clear(sqlhent* ent) {
  if (ent == nullptr) return;
  memset(ent->name, 0, sizeof ent->name);
  memset(ent->protocol, 0, sizeof ent->protocol);
  memset(ent->kind, 0, sizeof ent->kind);
  memset(ent->transport, 0, sizeof ent->transport);
  memset(ent->host, 0, sizeof ent->host);
  memset(ent->service, 0, sizeof ent->service);
}

// The last six characters are the transport, and up to eight before them the kind. "vqsoctcp" has
// n = 8 and gives transport "soctcp" and kind "vq".
void sh_split(sqlhent* ent) {
  memset(ent->kind, 0, sizeof ent->kind);
  memset(ent->transport, 0, sizeof ent->transport);
  size_t n = strnlen(ent->protocol, sizeof ent->protocol - 1);
  // With six characters or fewer there is nothing left for a kind, so both parts stay empty.
  // "group" ends up here, which is why sh_check accepts it before looking at the parts.
  if (n <= 6) return;
  memcpy(ent->transport, ent->protocol + n - 6, 6);
  size_t k = n - 6;
  // Keeps the eight characters nearest the transport: a 16-character protocol has k = 10, so from
  // is 2 and the first two characters are dropped.
  size_t from = k > 8 ? k - 8 : 0;
  memcpy(ent->kind, ent->protocol + from, k - from);
}

int sh_check(const sqlhent* ent) {
  if (ent == nullptr || ent->name[0] == '\0') return -1;
  // A group has no address of its own; its members are used one by one.
  if (strcmp(ent->protocol, "group") == 0) return 0;
  // One "-" in any of these fields accepts the entry at once, so the tests for empty fields below
  // do not apply to it.
  if (strcmp(ent->protocol, "-") == 0 || strcmp(ent->host, "-") == 0 || strcmp(ent->service, "-") == 0)
    return 0;
  if (ent->protocol[0] == '\0' || ent->kind[0] == '\0' || ent->transport[0] == '\0' ||
      ent->host[0] == '\0' || ent->service[0] == '\0')
    return -1;
  // These kinds pass with whatever transport they have. The three kinds tested after them are
  // refused with "applu6": "rdapplu6" gives 0, "vqapplu6" gives -1.
  static const char* const kOther[] = {"raw", "rd", "rt", "dr", "d2", "sr"};
  for (const char* k : kOther)
    if (strcmp(ent->kind, k) == 0) return 0;
  if (strcmp(ent->kind, "vq") != 0 && strcmp(ent->kind, "vt") != 0 && strcmp(ent->kind, "kd") != 0)
    return -1;
  return strcmp(ent->transport, "applu6") == 0 ? -1 : 0;
}

// Works in two passes: the first cuts the text into items and checks their shape, the second
// applies them from left to right. A badly shaped item therefore fails while the record still
// holds just the defaults, but a bad value is found after earlier items were applied.
int sh_optstext(const char* text, const char* transport, sqlhopt* opt) {
  if (opt == nullptr) return SH_BADOPTS;
  memset(opt, 0, sizeof *opt);
  // The defaults are set before the text is looked at, so a null or empty text still yields a
  // complete record.
  opt->secflags = 0x3;
  opt->flags = 0x1;
  opt->connflags = 0x1;
  if (text == nullptr || text[0] == '\0') return 0;

  // The items: one letter, '=', a value of at least one character.
  constexpr int kMaxItems = 8;
  constexpr size_t kItemMax = 256;
  char items[kMaxItems][kItemMax];
  int count = 0;
  for (const char* p = text;;) {
    const char* end = strchr(p, ',');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (count == kMaxItems) return SH_BADOPTS;
    // The limit leaves a byte for the NUL. Spaces are not skipped, and a trailing comma is an
    // error: "r=1," has a last item of length 0.
    if (len < 3 || len >= kItemMax || p[1] != '=') return SH_BADOPTS;
    memcpy(items[count], p, len);
    items[count][len] = '\0';
    ++count;
    if (end == nullptr) break;
    p = end + 1;
  }

  // The length test comes first so that transport + 3 is not read for a shorter name. "soctcp"
  // passes.
  bool tcp = transport != nullptr && strnlen(transport, 3) == 3 && strcmp(transport + 3, "tcp") == 0;
  for (int i = 0; i < count; ++i) {
    const char* v = items[i] + 2;
    switch (items[i][0]) {
      case 'b': {
        // Tested before the value is read, so on other transports even b=x is accepted and
        // ignored.
        if (!tcp) break;
        int32_t n = opt_number(v);
        if (n < 1 || n > 32768) return SH_BADOPTS;
        // Values from 1 to 139 are raised: b=100 stores 140. b=0 was refused above, and 0 in the
        // record keeps meaning that no size was given.
        opt->bufsize = n < 140 ? 140 : n;
        break;
      }
      case 'c': {
        int32_t n = opt_number(v);
        if (n == 1)
          opt->grpflags |= 0x1;
        else if (n != 0)
          return SH_BADOPTS;
        break;
      }
      case 'e':
        // A longer name is cut to 18 characters without an error; g does the same.
        put(opt->endgroup, sizeof opt->endgroup, v);
        break;
      case 'g':
        put(opt->group, sizeof opt->group, v);
        break;
      case 'i': {
        int32_t n = opt_number(v);
        if (n < 0) return SH_BADOPTS;
        opt->ival = n;
        break;
      }
      case 'k': {
        int32_t n = opt_number(v);
        // The bit is on by default, so k=1 merely passes the test and does not set it again:
        // "k=0,k=1" leaves it off. r works the same way.
        if (n == 0)
          opt->connflags &= ~0x1;
        else if (n != 1)
          return SH_BADOPTS;
        break;
      }
      case 'r': {
        int32_t n = opt_number(v);
        if (n == 0)
          opt->flags &= static_cast<uint8_t>(~0x1);
        else if (n != 1)
          return SH_BADOPTS;
        break;
      }
      case 's': {
        int32_t n = opt_number(v);
        // Starting from 0x3, a single s item leaves its own value in the two bits: s=1 clears 0x2
        // and keeps 0x1, s=2 does the reverse, s=3 changes nothing. opt_number's -1 falls to the
        // last test and is refused.
        if (n == 0)
          opt->secflags &= static_cast<uint8_t>(~0x3);
        else if (n == 1)
          opt->secflags &= static_cast<uint8_t>(~0x2);
        else if (n == 2)
          opt->secflags &= static_cast<uint8_t>(~0x1);
        else if (n != 3)
          return SH_BADOPTS;
        break;
      }
      default:
        break;  // other letters are not ours
    }
  }
  return 0;
}

int sh_options(const sqlhent* ent, sqlhopt* opt) {
  if (ent == nullptr) return SH_BADOPTS;
  char text[sizeof ent->options];
  // The bounded copy guarantees a NUL for strchr and strlen even if the field is full.
  put(text, sizeof text, ent->options);
  return sh_optstext(text, ent->transport, opt);
}

int32_t sh_random() {
  uint32_t r = static_cast<uint32_t>(rand());
  uint32_t t = static_cast<uint32_t>(time(nullptr));
  int32_t product = static_cast<int32_t>(r * t);  // 32-bit wrap-around
  int64_t pid = getpid();
  // Keeps the divisor positive, so the division below can neither fail nor flip the sign.
  if (pid <= 0) pid = 1;
  int64_t q = static_cast<int64_t>(product) / pid;
  // The 64-bit type matters here: with a product of -2147483648 and pid 1 the negation gives
  // 2147483648, which 32 bits cannot hold. The mask below then turns it into 0.
  if (q < 0) q = -q;
  return static_cast<int32_t>(q & 0x7fffffff);
}

void sh_freelist(sqlhlist* list) {
  if (list == nullptr) return;
  sqlhnode* n = list->first;
  while (n != nullptr) {
    // The link is read before the node is released, since the node's memory may not be touched
    // afterwards.
    sqlhnode* next = n->next;
    osfree(kPool, n);
    n = next;
  }
  // Leaves the list valid and empty, so a second call does nothing. The sqlhlist itself belongs to
  // the caller.
  list->first = nullptr;
  list->count = 0;
}

int sh_listof(const sqlhent* ent, sqlhlist* out) {
  if (ent == nullptr || out == nullptr) return -1;
  // Emptied before the allocation, so after SH_NOMEM the caller can still pass out to sh_freelist.
  out->count = 0;
  out->first = nullptr;
  auto* n = static_cast<sqlhnode*>(osalloc(kPool, sizeof(sqlhnode)));
  if (n == nullptr) return SH_NOMEM;
  n->ent = *ent;
  n->next = nullptr;
  out->first = n;
  out->count = 1;
  return 0;
}

int sh_group(int, const char* group, const sqlhent* grp, sqlhlist* out) {
  if (out == nullptr) return -1;
  // out stays empty until the very end: the members are gathered in a local list and handed over
  // on success alone.
  out->count = 0;
  out->first = nullptr;
  char name[19];
  bool isdefault = false;
  if (group != nullptr && group[0] != '\0') {
    if (strlen(group) > kNameMax) return SH_NOTFOUND;
    put(name, sizeof name, group);
  } else {
    if (int rc = default_server(name); rc != 0) return rc;
    isdefault = true;
  }
  if (grp == nullptr) return -1;
  sqlhopt opt;
  // Parsed before the directory is opened, so bad options are reported ahead of any registry
  // error.
  if (int rc = sh_options(grp, &opt); rc != 0) return rc;

  char machine[kMachineBuf];
  directory_machine(machine);
  KeyClose root, dir;
  if (OpenSqlHosts(machine, &root.k) != 0) {
    root.k = nullptr;
    return 1;
  }
  if (int rc = QorvOpenRegSubHive(root.k, QVR_KEY_SQLHOSTS, QVR_REG_READ, &dir.k); rc != 0) {
    dir.k = nullptr;
    return rc;
  }
  int n = QorvRegGetNoGroupMembers(dir.k, name);
  int result = 0;
  sqlhlist list{0, nullptr};
  if (n > 0) {
    PoolBlock recs;
    recs.p = osalloc(kPool, static_cast<size_t>(n) * sizeof(QorvSqlHostsRecord));
    if (recs.p == nullptr) return SH_NOMEM;
    auto* r = static_cast<QorvSqlHostsRecord*>(recs.p);
    // Goes in as the room in the buffer and comes back as the number of records read. The loop is
    // held to both numbers because the count and the members come from two separate calls.
    uint32_t got = static_cast<uint32_t>(n);
    if (QorvRegGetGroupMembers(dir.k, name, r, &got) == 0) {
      sqlhnode** link = &list.first;
      for (uint32_t i = 0; i < got && i < static_cast<uint32_t>(n); ++i) {
        auto* node = static_cast<sqlhnode*>(osalloc(kPool, sizeof(sqlhnode)));
        if (node == nullptr) {
          result = SH_NOMEM;
          break;
        }
        *link = node;
        link = &node->next;
        ++list.count;
        if (!from_record(&node->ent, r[i])) {
          result = SH_UNUSABLE;
          break;
        }
      }
    }
  }
  // A group with no members and one whose members could not be read end in the same code.
  if (result == 0 && list.count == 0) result = isdefault ? SH_NODEFAULT : SH_NOTFOUND;
  if (result != 0) {
    sh_freelist(&list);
    return result;
  }
  if ((opt.grpflags & 0x1) != 0 && list.count > 1) {
    // sh_random is not negative, so start lies between 1 and count; 1 leaves the directory order
    // as it is.
    int start = sh_random() % list.count + 1;
    if (start > 1) {
      // member start becomes the first, the ones before it follow the last
      sqlhnode* before = list.first;
      // Stops at member start-1. With four members and start 3 the loop runs once, and the new
      // order is 3, 4, 1, 2.
      for (int i = 1; i < start - 1; ++i) before = before->next;
      sqlhnode* last = before;
      while (last->next != nullptr) last = last->next;
      // The order of these three steps matters: the old first is linked behind the last before
      // first changes, and before->next is read before it is cut.
      last->next = list.first;
      list.first = before->next;
      before->next = nullptr;
    }
  }
  *out = list;
  return 0;
}

int sh_service(int, const char* name, sqlhent* ent) { return lookup(name, ent); }

int sh_parseline(tfile* file, sqlhent* ent) {
  if (file == nullptr || ent == nullptr) return -1;
  char line[451];
  for (;;) {
    int n = tf_getline(file, line, static_cast<int>(sizeof line - 1));
    if (n < 0) return -1;
    // A '#' counts only as the very first character of the line.
    if (line[0] != '#') break;
  }
  sh_clear(ent);
  memset(ent->options, 0, sizeof ent->options);
  struct {
    char* field;
    int cap;
  } words[] = {
      {ent->name, static_cast<int>(sizeof ent->name - 1)},
      {ent->protocol, static_cast<int>(sizeof ent->protocol - 1)},
      {ent->host, static_cast<int>(sizeof ent->host - 1)},
      {ent->service, static_cast<int>(sizeof ent->service - 1)},
      {ent->options, static_cast<int>(sizeof ent->options - 1)},
  };
  const char* cursor = line;
  // A line with fewer words ends the loop early and is still accepted. The remaining fields keep
  // the zeros set above, and judging the entry is left to sh_check.
  for (auto& w : words)
    if (tf_token(&cursor, w.field, w.cap) < 0) break;
  sh_split(ent);
  return 0;
}

int sh_findmember(const char* name, sqlhent* ent) {
  if (name == nullptr || ent == nullptr) return -1;
  char machine[kMachineBuf];
  directory_machine(machine);
  uint32_t ngroups = 0;
  if (int rc = QorvRegNoGroups(machine, &ngroups); rc != 0) return rc;
  if (ngroups == 0) return SH_NOTFOUND;
  uint32_t len = 0, count = 0;
  // With a null buffer this call asks for the size; the second call fetches the names into a block
  // of that size.
  if (int rc = QorvRegGroupsEnum(machine, nullptr, &len, &count); rc != 0) return rc;
  if (len == 0) return SH_NOTFOUND;
  PoolBlock names;
  names.p = osalloc(kPool, len);
  if (names.p == nullptr) return SH_NOMEM;
  char* list = static_cast<char*>(names.p);
  uint32_t got = len;
  if (int rc = QorvRegGroupsEnum(machine, list, &got, &count); rc != 0) return rc;
  KeyClose root, dir;
  if (int rc = OpenSqlHosts(machine, &root.k); rc != 0) {
    root.k = nullptr;
    return rc;
  }
  if (int rc = QorvOpenRegSubHive(root.k, QVR_KEY_SQLHOSTS, QVR_REG_READ, &dir.k); rc != 0) {
    dir.k = nullptr;
    return rc;
  }
  // The names lie one after another, each with its NUL, up to an empty name or the end of the
  // bytes read. For "g1", "g2" and a closing NUL (7 bytes) off goes 0, 3, 6 and stops there.
  for (uint32_t off = 0; off < got && list[off] != '\0';) {
    size_t l = strnlen(list + off, got - off);
    // A last name without its NUL inside the bytes read is not used.
    if (off + l >= got) break;
    const char* group = list + off;
    // Moved on before the tests below, whose continue would otherwise look at the same group
    // again.
    off += static_cast<uint32_t>(l) + 1;
    int n = QorvRegGetNoGroupMembers(dir.k, group);
    if (n <= 0) continue;
    // Declared inside the loop so that each group's records are released before the next group is
    // read.
    PoolBlock recs;
    recs.p = osalloc(kPool, static_cast<size_t>(n) * sizeof(QorvSqlHostsRecord));
    if (recs.p == nullptr) return SH_NOMEM;
    auto* r = static_cast<QorvSqlHostsRecord*>(recs.p);
    uint32_t m = static_cast<uint32_t>(n);
    // A group that cannot be read is passed over, so one bad group does not hide a member of
    // another.
    if (QorvRegGetGroupMembers(dir.k, group, r, &m) != 0) continue;
    for (uint32_t i = 0; i < m && i < static_cast<uint32_t>(n); ++i) {
      if (strcmp(r[i].server, name) == 0) {
        sh_clear(ent);
        // The first match decides: when it does not fit, later groups are not searched.
        if (!from_record(ent, r[i])) return SH_UNUSABLE;
        return 0;
      }
    }
  }
  return SH_NOTFOUND;
}

int sh_count(int32_t* count) {
  if (count == nullptr) return -1;
  *count = 10;
  return 0;
}

int sh_answer1() { return 1; }
int sh_answer0() { return 0; }

}  // namespace qvr::asf

// The function-level try keeps C++ exceptions from crossing the exported interface. The caller
// sees -1, the same code as for a null ent.
QVR_API int service1(int dir, const char* name, sqlhent* ent) try {
  return qvr::asf::sh_service(dir, name, ent);
} catch (...) {
  return -1;
}
