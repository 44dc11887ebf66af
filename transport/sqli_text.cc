// Writer and reader of the text-form SQLI connection request, with the
// splitter and argument parser of the accepting side.
#include "transport/sqli_text.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "transport/sqli_codec.h"

namespace qvr::sqli {
namespace {

using codec::dupstr;
using codec::kMissingArg;
using codec::kNoMemory;
using codec::kProtocolError;

// Means that the words cannot carry the request. A request that is merely too long gets kNoMemory
// instead.
constexpr int32_t kNoTextForm = -25563;
constexpr size_t kKindArgsMax = 512;  // the kind-argument work area, NUL included
constexpr char kService[] = "qvrserv";
constexpr char kFltFormat[] = "IEEEI";

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }
// A null text has no prefix and, in has_any below, none of the characters, so an absent optional
// text passes inner_ok.
bool starts(const char* s, const char* prefix) { return s != nullptr && strncmp(s, prefix, strlen(prefix)) == 0; }
bool has_any(const char* s, const char* set) { return s != nullptr && strpbrk(s, set) != nullptr; }
bool is_gap(char c) { return c == ' ' || c == '\n'; }

// A text written inside a word of its own making (after "-c", "-l"...):
// it must not split the word.
bool inner_ok(const char* s) { return !has_any(s, " \n"); }
// A text that stands as a word of its own: one word that the reader cannot
// take for a flag, an environment entry or the options block.
bool word_ok(const char* s) { return !empty(s) && !has_any(s, " \n=") && s[0] != '-' && s[0] != ':'; }
// A text of the first words (client version, further text): blanks and
// newlines around it vanish in the split, inside it they would shift every
// later word.
bool lead_ok(const char* s) {
  if (s == nullptr) return false;
  // b and e enclose the text without its outer gaps: " 7.3 " passes as one word, "7 3" fails. A
  // text of blanks alone fails too, because it would vanish in the split and move each later word
  // down by one.
  size_t b = strspn(s, " \n");
  size_t e = strlen(s);
  while (e > b && is_gap(s[e - 1])) e--;
  if (e == b) return false;
  for (size_t i = b; i < e; i++)
    if (is_gap(s[i])) return false;
  return true;
}

// The kind and group arguments of db into *out; 0, kNoTextForm or kNoMemory.
int32_t kind_args(const dbopenrec* db, std::string* out) {
  std::string& s = *out;
  const char* name = db->database != nullptr ? db->database : "";
  const char* opt = db->options;
  const char* log = db->log;
  int32_t f = db->flags;
  // The log text goes directly behind the flag letter: "-a" with the log "/w/log" gives the single
  // word "-a/w/log", which the reader takes apart at its third character. When no flag was written
  // the log is left out.
  auto log_after = [&](bool written) {
    if (written && !empty(log)) s += log;
  };
  if (!inner_ok(name)) return kNoTextForm;
  // The first word built here becomes word 4 of the request once a password word is removed.
  // parseargs finds the following words by position, so their order and number matter.
  switch (db->kind) {
    case 1: {
      s = "-c";
      s += name;
      if (!empty(opt)) {
        // The reader takes a word with "/" for a database path.
        if (!word_ok(opt) || strchr(opt, '/') != nullptr) return kNoTextForm;
        s += ' ';
        s += opt;
      } else {
        // A lone "-" holds the place of the option text, so that the log flag stays word 6, as in
        // "-cstock - -l".
        s += " -";
      }
      // One flag word at most is written. When several bits are set, kDbBuffered goes before
      // kDbAnsi, and kDbAnsi before kDbLog.
      bool w = true;
      if (f & kDbBuffered)
        s += " -b";
      else if (f & kDbAnsi)
        s += " -a";
      else if (f & kDbLog)
        s += " -l";
      else
        w = false;
      if (w && !inner_ok(log)) return kNoTextForm;
      log_after(w);
      break;
    }
    case 2:
      s = "-d";
      s += name;
      if (f & kDbExclusive) s += " -e";
      break;
    case 3: {
      s = "-s";
      s += name;
      // Word 5 has to exist for this kind: parseargs refuses "-s" with fewer than six words and
      // looks for the log flag in word 6.
      s += " -";
      bool w = true;
      if (f & kDbAnsi)
        s += " -a";
      else if (f & kDbLog)
        s += " -l";
      else
        w = false;
      if (w && !inner_ok(log)) return kNoTextForm;
      log_after(w);
      break;
    }
    case 4:
      s = "-n";
      s += name;
      // The flag is word 5 here and carries no log text, since parseargs compares the whole word
      // for "-n".
      if (f & kDbAnsi)
        s += " -a";
      else if (f & kDbLog)
        s += " -l";
      else if (f & kDbNoLog)
        s += " -n";
      break;
    case 5:
      s = "-r";
      s += name;
      break;
    case 6:
      s = "-p";
      break;
    case 7:
      s = "-l";
      if (!empty(opt)) {
        if (!inner_ok(opt)) return kNoTextForm;
        s += opt;
      }
      break;
    case 10:
      s = "-x";
      break;
    case 11:
      // Kind 11 borrows the words of kind 2 or, without a database, of kind 6. The true kind
      // travels in the options block, and read_text restores it from there.
      if (!empty(name)) {
        s = "-d";
        s += name;
      } else {
        s = "-p";
      }
      break;
    default:
      return kNoTextForm;
  }
  // The member is written only behind a group name. Neither may begin with "-" or ":", because
  // group() takes such a word after the name as a sign that there is no member.
  if (!empty(db->grpname)) {
    if (!word_ok(db->grpname)) return kNoTextForm;
    s += (f & kDbGroupRotate) ? " -gr " : " -g ";
    s += db->grpname;
    if (!empty(db->grpmember)) {
      if (!word_ok(db->grpmember)) return kNoTextForm;
      s += ' ';
      s += db->grpmember;
    }
  }
  // The limit includes the NUL: 511 characters pass, 512 do not.
  if (s.size() >= kKindArgsMax) return kNoMemory;
  return 0;
}

// The login, the first words and the environment: 0 or kNoTextForm.
int32_t login_ok(const svcrec* svc, const loginenv* env) {
  // A request without a login has no text form, as the user is always word 1. The password may be
  // null, which leaves its word out.
  if (svc->login == 0 || empty(svc->user) || has_any(svc->user, " \n")) return kNoTextForm;
  if (svc->password != nullptr && has_any(svc->password, " \n")) return kNoTextForm;
  if (!lead_ok(svc->cliver) || !lead_ok(svc->further)) return kNoTextForm;
  // Without a password the client version is word 2, where "-p" starts one.
  if (starts(svc->cliver + strspn(svc->cliver, " \n"), "-p")) return kNoTextForm;
  if (env != nullptr && env->count > 0) {
    for (int32_t i = 0; i < env->count; i++) {
      const char* n = env->names != nullptr ? env->names[i] : nullptr;
      const char* v = env->values != nullptr ? env->values[i] : nullptr;
      // An entry has to remain one name=value word: the reader divides it at the first "=" and
      // passes over words that begin with "-". A null or empty value is accepted.
      if (empty(n) || n[0] == '-' || has_any(n, " \n=") || has_any(v, " \n=")) return kNoTextForm;
    }
  }
  return 0;
}

// Everything the text form needs of a request: its kind arguments into
// *args, then 0, kNoTextForm or kNoMemory. The whole request must stay
// within the words a reader splits.
int32_t text_check(const svcrec* svc, const dbopenrec* db, const loginenv* env, std::string* args) {
  int32_t code = kind_args(db, args);
  if (code == 0) code = login_ok(svc, env);
  if (code != 0) return code;
  // qvrserv, user, password, client version, further text, the format
  // word and the options word, with the kind arguments and the entries.
  int64_t words = 7 + 1 + static_cast<int64_t>(std::count(args->begin(), args->end(), ' '));
  if (env != nullptr && env->count > 0) words += env->count;
  // Example: the arguments "-dstock -e" contain one blank and so count as two words, which makes 7
  // + 2 = 9, or 8 without a password.
  if (svc->password == nullptr) words--;
  return words > kMaxWords ? kNoTextForm : 0;
}

int fail(asfctl* ctl, int32_t err) {
  codec::report(ctl, err);
  return -1;
}

// Builds the words in a string, copies them to buf->p and lets pfu_optblock append the options
// block directly behind the ":". The records are only read, and ownership of them stays with the
// caller.
int write_text(asfctl* ctl, rscbufctl* buf, int32_t* version, svcrec** svcp, connarg** argp, loginenv** envp,
               cliinfo* ci) {
  if (argp == nullptr || *argp == nullptr || (*argp)->kind != kArgDbopen || (*argp)->ptr == nullptr)
    return fail(ctl, kMissingArg);
  if (svcp == nullptr || *svcp == nullptr || version == nullptr) return fail(ctl, kMissingArg);
  if (buf == nullptr || buf->p == nullptr || buf->size <= 0) return fail(ctl, kProtocolError);
  const svcrec* svc = *svcp;
  const dbopenrec* db = static_cast<const dbopenrec*>((*argp)->ptr);
  const loginenv* env = envp != nullptr ? *envp : nullptr;
  std::string args;
  // All texts are checked before anything is written at buf->p. This also proves the env->names
  // entries non-null, so the loop below uses them untested.
  int32_t code = text_check(svc, db, env, &args);
  if (code != 0) {
    if (ctl != nullptr) ctl->asfcode = code;
    return -1;
  }
  int64_t cap = buf->size < kTextReqMax ? buf->size : kTextReqMax;
  std::string line = "qvrserv ";
  line += svc->user;
  line += ' ';
  // Without a password two blanks meet here, which split treats as one gap. A password that is set
  // but empty is written as a bare "-p", so the reader can tell it from none.
  if (svc->password != nullptr) {
    line += "-p";
    line += svc->password;
  }
  line += ' ';
  line += svc->cliver;
  line += ' ';
  line += svc->further;
  line += ' ';
  line += args;
  line += " -f";
  line += kFltFormat;
  if (env != nullptr && env->count > 0) {
    for (int32_t i = 0; i < env->count; i++) {
      const char* n = env->names[i];
      const char* v = env->values != nullptr && env->values[i] != nullptr ? env->values[i] : "";
      // The 2 stands for the blank and the "=". The line already holds the password, hence the
      // wipe before it is given up.
      if (static_cast<int64_t>(line.size() + strlen(n) + strlen(v) + 2) >= cap) {
        explicit_bzero(line.data(), line.size());
        return fail(ctl, kNoMemory);
      }
      line += ' ';
      line += n;
      line += '=';
      line += v;
    }
  }
  line += " :";
  // The block's text and the NUL follow the line.
  if (static_cast<int64_t>(line.size()) + 1 >= cap) {
    explicit_bzero(line.data(), line.size());
    return fail(ctl, kNoMemory);
  }
  memcpy(buf->p, line.data(), line.size());
  size_t used = line.size();
  explicit_bzero(line.data(), line.size());

  // The record borrows the pointers of svc, db and ci, so it must not be passed to free_connopts
  // here, unlike the one in read_text.
  connoptsrec o{};
  o.reqver = *version;
  memcpy(o.srvkind, svc->srvkind, sizeof o.srvkind);
  o.version = svc->version;
  memcpy(o.transport, svc->transport, sizeof o.transport);
  o.tail = svc->tail;
  memcpy(o.words, svc->words, sizeof o.words);
  memcpy(o.service, svc->service, sizeof o.service);
  o.service[sizeof o.service - 1] = '\0';
  o.protocol = svc->protocol;
  // The block repeats the kind and the full flags because the words lose some of them, for example
  // kind 11 or a second log flag. read_text lets these values replace the parsed ones.
  o.reqkind = db->kind;
  o.flags = db->flags;
  o.server = db->server;
  o.ci = ci;
  // One byte is kept for the NUL: with cap 2056 and 300 bytes used, the block may take 1755
  // characters. The length test above makes this at least 1.
  textarea area{reinterpret_cast<char*>(buf->p) + used, static_cast<int32_t>(cap - static_cast<int64_t>(used) - 1)};
  int32_t type = kBlockShort;
  if (pfu_optblock(ctl, kModeWrite, &area, &type, &o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
    // The line with the password is already in the caller's buffer, so it is wiped when the block
    // fails.
    explicit_bzero(buf->p, used);
    return -1;
  }
  used += static_cast<size_t>(area.len);
  buf->p[used] = '\0';
  buf->size = static_cast<int32_t>(used + 1);
  return 0;
}

// ---- reading ----

struct Parse {
  asfctl* ctl;
  // Stays set: after the first failed copy dup returns null without trying again, so a run of
  // copies needs a single test at its end.
  int32_t err = 0;
  char* dup(const char* s) { return err == 0 ? dupstr(s, &err) : nullptr; }
  // The text, or null when it is empty.
  char* dup_nonempty(const char* s) { return empty(s) ? nullptr : dup(s); }
  // Frees the old text and takes ownership of value, which may be null.
  void replace(char** field, char* value) {
    free(*field);
    *field = value;
  }
};

// The four ids become -1 rather than 0, because 0 is a valid user or group id.
void clear_cliinfo(cliinfo* ci) {
  *ci = cliinfo{};
  ci->pid = ci->spare = ci->uid = ci->gid = -1;
}

// Fills what the kinds with a database name share. The name is word 4 behind its two-character
// flag, the server is the caller's own. For "-c" and "-s" word 5 then decides: "-" gives kDbNamed,
// a word with "/" gives kDbPath, and another word, as in "-cstock dbs1", is stored as options with
// kDbNamed.
void common_part(Parse& ps, dbopenrec* db, char letter, int count, char** words, const char* ownserver) {
  ps.replace(&db->database, ps.dup_nonempty(words[4] + 2));
  ps.replace(&db->server, ps.dup(ownserver));
  ps.replace(&db->options, nullptr);
  // Other bits are kept, which lets parseargs set kDbExclusive before the call.
  db->flags &= ~(kDbNamed | kDbPath);
  if ((letter == 'c' || letter == 's') && count > 5) {
    const char* w = words[5];
    if (w[0] == '-') {
      db->flags |= kDbNamed;
    } else if (strchr(w, '/') != nullptr) {
      db->flags |= kDbPath;
    } else {
      ps.replace(&db->options, ps.dup(w));
      db->flags |= kDbNamed;
    }
  }
  // No word 5 decided between the two, as with "-dstock", so both bits are set.
  if ((db->flags & (kDbNamed | kDbPath)) == 0) db->flags |= kDbNamed | kDbPath;
}

// "-a" or "-l" with the log text behind it, after "-c".
void create_log(Parse& ps, dbopenrec* db, const char* w) {
  int32_t flag = w[1] == 'a' ? kDbAnsi : kDbLog;
  // Text behind the letter is the log: "-a/w/log" sets kDbAnsi, stores "/w/log" and switches from
  // kDbNamed to kDbPath.
  if ((w[1] == 'a' || w[1] == 'l') && w[2] != '\0') {
    db->flags = (db->flags & ~kDbNamed) | kDbPath | flag;
    ps.replace(&db->log, ps.dup(w + 2));
  } else if (strcmp(w, "-l") == 0 && (db->flags & kDbPath)) {
    // kDbPath can be set here only because word 5 held a "/". A bare "-l" then clears the log text
    // and leaves the flags as they are.
    ps.replace(&db->log, nullptr);
  } else if (strcmp(w, "-a") == 0 || strcmp(w, "-l") == 0) {
    db->flags = (db->flags & ~kDbPath) | kDbNamed | flag;
  } else if (w[1] == 'b') {
    // "-b" may carry the log text directly, as the writer puts it.
    db->flags = (db->flags & ~kDbPath) | kDbBuffered | kDbNamed;
    if (w[2] != '\0') ps.replace(&db->log, ps.dup(w + 2));
  }
}

// Drops the old group texts first, so that a reused record does not keep them, then takes the
// first "-g" word from word 5 on. In "-dstock -g grp1 node2 -fIEEEI" the flag is word 5, the name
// word 6 and the member word 7.
int group(Parse& ps, dbopenrec* db, int count, char** words) {
  db->flags &= ~kDbGroupRotate;
  ps.replace(&db->grpname, nullptr);
  ps.replace(&db->grpmember, nullptr);
  if (count < 5) return 0;
  for (int i = 5; i < count; i++) {
    if (!starts(words[i], "-g")) continue;
    if (strcmp(words[i], "-gr") == 0) db->flags |= kDbGroupRotate;
    if (i + 1 < count) ps.replace(&db->grpname, ps.dup(words[i + 1]));
    // A group written without its member is followed by the format word
    // or the options block, neither of which names a member.
    bool member = !(db->kind == 8 && !(db->flags & kDbGroupRotate));
    if (member && i + 2 < count && words[i + 2][0] != '-' && words[i + 2][0] != ':')
      ps.replace(&db->grpmember, ps.dup(words[i + 2]));
    break;
  }
  return ps.err == 0 ? 0 : -1;
}

// Turns the kind word and its followers into db. Each case sets kind and flags, and common_part
// adds the database, server and options where the kind has them; group() runs last because it
// looks at db->kind. The words must already be without a password, so that the kind is word 4.
int parseargs(Parse& ps, dbopenrec* db, int count, char** words, const char* ownserver) {
  // Without a kind word db is left untouched, group fields included, and the call succeeds.
  if (count < 5 || words[4][0] != '-') return 0;
  db->flags = 0;
  char letter = words[4][1];
  const char* rest = letter != '\0' ? words[4] + 2 : words[4] + 1;
  switch (letter) {
    case 'V':
      db->kind = 9;
      break;
    case 'X':
      db->kind = 11;
      ps.replace(&db->database, ps.dup_nonempty(rest));
      break;
    case 'c':
      db->kind = 1;
      common_part(ps, db, letter, count, words, ownserver);
      if (count > 6 && words[6][0] == '-') create_log(ps, db, words[6]);
      break;
    case 'd':
      db->kind = 2;
      if (count > 5 && starts(words[5], "-e")) db->flags |= kDbExclusive;
      common_part(ps, db, letter, count, words, ownserver);
      break;
    case 'l':
      db->kind = 7;
      ps.replace(&db->options, ps.dup_nonempty(rest));
      break;
    case 'n':
      db->kind = 4;
      common_part(ps, db, letter, count, words, ownserver);
      if (count > 5) {
        if (strcmp(words[5], "-a") == 0)
          db->flags |= kDbAnsi;
        else if (strcmp(words[5], "-l") == 0)
          db->flags |= kDbLog;
        else if (strcmp(words[5], "-n") == 0)
          db->flags |= kDbNoLog;
      }
      break;
    case 'p':
      db->kind = 6;
      break;
    case 'r':
      db->kind = 5;
      common_part(ps, db, letter, count, words, ownserver);
      break;
    case 's':
      // Set directly in ps.err, because the callers report that field when parseargs returns -1.
      if (count < 6) {
        ps.err = kProtocolError;
        return -1;
      }
      db->kind = 3;
      common_part(ps, db, letter, count, words, ownserver);
      // Has to follow common_part, which sets kDbNamed for the "-" that the writer puts in word 5.
      db->flags = (db->flags & ~kDbNamed) | kDbPath;
      if (count > 6 && (starts(words[6], "-a") || starts(words[6], "-l"))) {
        db->flags |= words[6][1] == 'a' ? kDbAnsi : kDbLog;
        ps.replace(&db->log, ps.dup_nonempty(words[6] + 2));
      }
      break;
    case 't':
      db->kind = 8;
      break;
    case 'x':
      // Written for kind 10.
      db->kind = 10;
      break;
    default:
      ps.err = kProtocolError;
      return -1;
  }
  // One test for all copies made in the switch; db may be partly filled by then and still belongs
  // to the caller.
  if (ps.err != 0) return -1;
  return group(ps, db, count, words);
}

// Looks for the first "-f" word from word 4 on: "-fIEEEI" gives 0, another format text gives 16,
// and no such word gives 1. The value goes into two fields of fmt.
void fltfmt(int count, char** words, datafmt* fmt) {
  int32_t v = 1;
  for (int i = 4; i < count; i++) {
    if (starts(words[i], "-f")) {
      v = strcmp(words[i] + 2, kFltFormat) == 0 ? 0 : 16;
      break;
    }
  }
  *fmt = datafmt{{16, 16, 16}, v, v, 0};
}

// Cuts the buffer into words by overwriting gaps with NULs; the pointers in words refer into
// buf->p and last as long as it does. The byte at index buf->size is read, so it must be
// accessible. An empty request gives 0, and a NUL inside the bytes ends the splitting early.
int split(rscbufctl* buf, char** words) {
  if (buf == nullptr || buf->p == nullptr || buf->size < 0 || buf->p[buf->size] != '\0') return -1;
  char* s = reinterpret_cast<char*>(buf->p);
  char* end = s + buf->size;
  int n = 0;
  words[0] = nullptr;
  if (*s == '\0') return 0;
  // The first word starts at the first byte, even at a gap: " a b" gives "", "a" and "b", a count
  // of 3, so the words behind it keep their places.
  words[n++] = s;
  char* q = s;
  while (q < end && *q != '\0') {
    if (!is_gap(*q)) {
      q++;
      continue;
    }
    while (q < end && is_gap(*q)) *q++ = '\0';
    // Gaps at the end close the last word without opening an empty one.
    if (q >= end || *q == '\0') break;
    // A 50th word begins here. The end mark still has its entry, as the table holds kMaxWords + 1.
    if (n == kMaxWords) {
      words[n] = nullptr;
      return -1;
    }
    words[n++] = q;
  }
  words[n] = nullptr;
  return n;
}

// Splits the line, decodes the options block, then builds the service record, the database-open
// record and the environment from the words, with the block's values taking precedence. Each
// record is attached to its output as soon as it exists, so after a failure the caller owns and
// releases what was built.
int read_text(asfctl* ctl, rscbufctl* buf, int32_t* version, svcrec** svcp, connarg** argp, loginenv** envp,
              cliinfo* ci, datafmt* fmt, const char* ownserver) {
  if (svcp != nullptr) *svcp = nullptr;
  if (argp != nullptr) *argp = nullptr;
  if (envp != nullptr) *envp = nullptr;
  if (version == nullptr || ci == nullptr || fmt == nullptr || svcp == nullptr || argp == nullptr ||
      envp == nullptr)
    return fail(ctl, kMissingArg);
  char* words[kMaxWords + 1];
  int count = split(buf, words);
  if (count <= 0) return fail(ctl, kProtocolError);
  *version = 0;
  connoptsrec o{};
  o.ci = ci;
  int32_t type = 0;
  // Releases on each return what the block left in o. A pointer handed on to svc or db must
  // therefore be set to null in o, or it would be freed twice.
  struct OptsGuard {
    connoptsrec* o;
    ~OptsGuard() { free_connopts(o); }
  } guard{&o};
  // Searches from the end, since the block is the last word of a request. Words before the fourth
  // are login texts and are not considered.
  for (int i = count - 1; i >= 4; i--) {
    if (words[i][0] != ':') continue;
    textarea area{words[i] + 1, static_cast<int32_t>(strlen(words[i] + 1))};
    if (pfu_optblock(ctl, kModeRead, &area, &type, &o, version, svcp, argp, envp, ci, fmt) != 0) return -1;
    // For a binary block pfu_optblock was given all the outputs, and nothing is taken from the
    // words.
    if (type == kBlockBinary) return 0;
    break;
  }
  bool block = type == kBlockShort;
  *version = block ? o.reqver : 0;
  fltfmt(count, words, fmt);

  Parse ps{ctl};
  svcrec* svc = new_svcrec();
  if (svc == nullptr) return fail(ctl, kNoMemory);
  *svcp = svc;
  svc->login = 1;
  svc->user = count > 1 ? ps.dup(words[1]) : nullptr;
  if (count > 2 && starts(words[2], "-p")) {
    svc->password = ps.dup(words[2] + 2);
    // The request buffer keeps no copy of it.
    explicit_bzero(words[2] + 2, strlen(words[2] + 2));
    // Closes the gap left by the password word and moves the null end mark along. In "qvrserv ann
    // -ppw 7.3 x -dstock" the kind word goes from 5 to 4, the same index as in a request without a
    // password.
    for (int i = 2; i < count; i++) words[i] = words[i + 1];
    count--;
  }
  if (block)
    memcpy(svc->service, o.service, sizeof svc->service);
  else
    memcpy(svc->service, kService, sizeof kService);
  svc->service[sizeof svc->service - 1] = '\0';
  svc->cliver = count > 2 ? ps.dup(words[2]) : nullptr;
  svc->further = count > 3 ? ps.dup(words[3]) : nullptr;
  if (block) {
    // Moved, not copied: clearing o.protocol keeps the guard from freeing it.
    svc->protocol = o.protocol;
    o.protocol = nullptr;
    memcpy(svc->words, o.words, sizeof svc->words);
    memcpy(svc->srvkind, o.srvkind, sizeof svc->srvkind);
    svc->version = o.version;
    memcpy(svc->transport, o.transport, sizeof svc->transport);
    svc->tail = o.tail;
  } else {
    // With no short block to supply them, these two fields get fixed values.
    svc->version = 50;
    svc->tail = 1;
  }
  // Covers all the copies above, as ps.err keeps the first failure.
  if (ps.err != 0) return fail(ctl, ps.err);

  if (*argp == nullptr || (*argp)->kind != kArgDbopen) {
    // Only a database-open argument belongs to a text request.
    free_connarg(*argp);
    *argp = nullptr;
    connarg* a = static_cast<connarg*>(calloc(1, sizeof(connarg)));
    if (a == nullptr) return fail(ctl, kNoMemory);
    *argp = a;
    a->kind = kArgDbopen;
    dbopenrec* db = static_cast<dbopenrec*>(calloc(1, sizeof(dbopenrec)));
    if (db == nullptr) return fail(ctl, kNoMemory);
    // Attached before parsing, so a failed parse leaves db reachable through *argp.
    a->ptr = db;
    if (parseargs(ps, db, count, words, ownserver) != 0) return fail(ctl, ps.err);
    if (block) {
      // Words such as "-d" for kind 11 gave an approximate kind and flags, so the block's values
      // replace them. Database, options, log and group still come from the words.
      db->kind = o.reqkind;
      db->flags = o.flags;
      // The name copied from ownserver gives way to the block's server, whose ownership moves to
      // db.
      free(db->server);
      db->server = o.server;
      o.server = nullptr;
    }
  }

  // An environment already delivered by the block's reader is kept. Otherwise a record is made
  // even when there are no entries, with count 0.
  if (*envp == nullptr) {
    loginenv* e = static_cast<loginenv*>(calloc(1, sizeof(loginenv)));
    if (e == nullptr) return fail(ctl, kNoMemory);
    *envp = e;
    int32_t n = 0;
    // First pass: counts the entries to size both arrays. The test matches the one in the filling
    // loop, so count cannot pass n. The options block adds nothing, as the radix-64 alphabet has
    // no "=".
    for (int i = 4; i < count; i++)
      if (words[i][0] != '-' && strchr(words[i], '=') != nullptr) n++;
    if (n > 0) {
      e->names = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
      e->values = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
      if (e->names == nullptr || e->values == nullptr) return fail(ctl, kNoMemory);
      for (int i = 4; i < count && ps.err == 0; i++) {
        char* eq = words[i][0] != '-' ? strchr(words[i], '=') : nullptr;
        if (eq == nullptr) continue;
        *eq = '\0';
        // The first "=" is a NUL while the name is copied and is put back afterwards, so the word
        // stays whole. "A=b=c" gives the name "A" and the value "b=c".
        e->names[e->count] = ps.dup(words[i]);
        e->values[e->count] = ps.dup(eq + 1);
        *eq = '=';
        e->count++;
      }
      if (ps.err != 0) return fail(ctl, ps.err);
    }
  }
  // Without a short block no client information arrived, so ci is reset to unknown ids.
  if (!block) clear_cliinfo(ci);
  return 0;
}

}  // namespace

// Runs the same text_check as write_text, so a request accepted here is not refused there for its
// words; it can still be too long for the buffer. Running out of memory also gives false.
bool sqli_textform(const svcrec* svc, const connarg* arg, const loginenv* env) {
  try {
    if (svc == nullptr || arg == nullptr || arg->kind != kArgDbopen || arg->ptr == nullptr) return false;
    char name[sizeof svc->service + 1] = {};
    // service may fill its whole array without a NUL, so the comparison uses a terminated copy.
    memcpy(name, svc->service, sizeof svc->service);
    name[sizeof svc->service - 1] = '\0';
    if (strcmp(name, "qvrserv") != 0 && strcmp(name, "vedarov") != 0) return false;
    std::string args;
    return text_check(svc, static_cast<const dbopenrec*>(arg->ptr), env, &args) == 0;
  } catch (...) {
    return false;
  }
}

// The string work of the writer can throw when memory runs out; the catch turns this into
// kNoMemory, so callers need to look at nothing but the return value and asfcode.
int pfsqi_txtreq(asfctl* ctl, int mode, rscbufctl* buf, int32_t* version, svcrec** svc, connarg** arg,
                 loginenv** env, cliinfo* ci, datafmt* fmt, const char* ownserver) {
  try {
    if (mode == kModeWrite) return write_text(ctl, buf, version, svc, arg, env, ci);
    if (mode == kModeRead) return read_text(ctl, buf, version, svc, arg, env, ci, fmt, ownserver);
    return fail(ctl, kProtocolError);
  } catch (...) {
    if (ctl != nullptr) ctl->asfcode = kNoMemory;
    return -1;
  }
}

// words needs kMaxWords + 1 entries, because the end mark is written behind the last word.
int pfu_splitargs(rscbufctl* buf, char** words) {
  if (words == nullptr) return -1;
  return split(buf, words);
}

int pfu_parseargs(asfctl* ctl, dbopenrec* db, int count, char** words, const char* ownserver) {
  try {
    // count is limited to what split can deliver. The words must have their password removed
    // beforehand, as read_text does, or the kind word is not at index 4.
    if (db == nullptr || words == nullptr || count < 0 || count > kMaxWords) return fail(ctl, kMissingArg);
    Parse ps{ctl};
    if (parseargs(ps, db, count, words, ownserver) != 0) return fail(ctl, ps.err);
    return 0;
  } catch (...) {
    if (ctl != nullptr) ctl->asfcode = kNoMemory;
    return -1;
  }
}

int pfu_group(asfctl* ctl, dbopenrec* db, int count, char** words) {
  try {
    if (db == nullptr || words == nullptr || count < 0 || count > kMaxWords) return fail(ctl, kMissingArg);
    // A fresh Parse starts with err 0, so a failure in an earlier call does not carry over.
    Parse ps{ctl};
    if (group(ps, db, count, words) != 0) return fail(ctl, ps.err);
    return 0;
  } catch (...) {
    if (ctl != nullptr) ctl->asfcode = kNoMemory;
    return -1;
  }
}

int pfu_fltfmt(asfctl* ctl, int count, char** words, datafmt* fmt) {
  if (fmt == nullptr) return 0;
  // A null table or a count above kMaxWords is treated as no words, which gives format 1 instead
  // of an error.
  fltfmt(words != nullptr && count <= kMaxWords ? count : 0, words, fmt);
  return 0;
}

}  // namespace qvr::sqli
