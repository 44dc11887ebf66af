// The file-backed registry: a key tree per hive file, parsed on demand and
// cached by the file's identity, changed only through whole-file
// transactions (lock file, temporary file, fsync, rename), and reached through
// a table of handles that name a hive and a key path, never a pointer.
#include "platform/registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/forklock.h"
#include "common/hexdigit.h"
#include "platform/names.h"

namespace qvr::plat {
namespace {

// Serves the Reg* calls from text files. A call resolves its handle to a hive location and key
// path, then either reads through KeyView, which loads a snapshot of the hive and walks to the
// key, or goes through transact, which edits a private copy under locks and writes the whole hive
// back. What serialize prints, parse_hive must be able to read again, since the next load depends
// on it. Threads share the snapshot cache and the handle table, each under its own lock, while
// error texts are kept per thread. As each call looks its key up afresh, a handle can outlive its
// key.
constexpr size_t kMaxName = 255;
// Limits one text to 1 MiB without its NUL; parse_quoted and RegSetValueExA both apply it, so a
// stored value can be read back.
constexpr size_t kMaxData = 1u << 20;
constexpr size_t kMaxHive = 16u << 20;
// Counted from the hive's root, not from the handle in use: split_path, RegCreateKeyExA and
// RegImportText all hold to it, because a deeper key line would make the hive fail to parse.
constexpr size_t kMaxDepth = 64;
constexpr const char* kHeader = "Quorvant Registry 1";
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;

// Set only through set_error. Results returned directly, such as ERROR_INVALID_HANDLE, leave the
// earlier text standing, so read it only after a call that reports one.
thread_local std::string last_error;

// Folds ASCII letters only, whatever the locale, so the order of stored keys cannot change with
// the environment. Bytes of 0x80 and up compare exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ci_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Orders key names so that two names are equivalent exactly when ci_equal says they are equal; the
// map in Key relies on this to hold one entry per name. Bytes compare unsigned, so those above
// 0x7f sort after ASCII, and a prefix sorts first: "AB" comes before "abc".
struct CiLess {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(fold(a[i]));
      unsigned char y = static_cast<unsigned char>(fold(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// An allocator that zeroes what it gives back, for everything that may hold
// value texts (stored passwords among them): the texts themselves, the value
// lists they sit in, and the hive text read or written.
template <class T>
struct WipeAlloc {
  using value_type = T;
  WipeAlloc() = default;
  // Containers rebind their allocator to other types, which needs this conversion; there is no
  // state to carry over.
  template <class U>
  WipeAlloc(const WipeAlloc<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    // Covers the full capacity n, not just the part in use, and must come before the block is
    // released. Growing a container also passes here with its old block.
    explicit_bzero(static_cast<void*>(p), n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipeAlloc<U>&) const noexcept {
    // Any instance can free what another allocated, so containers may hand over their buffers on a
    // move instead of copying the texts.
    return true;
  }
};

using Text = std::basic_string<char, std::char_traits<char>, WipeAlloc<char>>;

// One named text of a key. The name may be empty, which marks the key's default value, written as
// @ in the hive text.
struct Value {
  std::string name;
  Text text;  // REG_SZ text without its NUL
  Value() = default;
  Value(std::string n, Text t) : name(std::move(n)), text(std::move(t)) {}
  Value(const Value&) = default;
  // Declaring the destructor suppresses the implicit moves, so they are spelled out. They are
  // noexcept so that a growing vector moves its values rather than copying them.
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // A short text lives inside the object: clear it there as well.
  ~Value() { explicit_bzero(text.data(), text.size()); }
};

// A node of the hive tree, owning its subkeys. Values keep the order in which they were added,
// which is the order of RegEnumValueA, while subkeys are sorted by folded name.
struct Key {
  std::string name;
  std::string cls;
  std::vector<Value, WipeAlloc<Value>> values;
  std::map<std::string, std::unique_ptr<Key>, CiLess> subs;

  // Linear search ignoring ASCII case. The pointer is into the vector, so adding or erasing a
  // value invalidates it.
  Value* find_value(std::string_view n) {
    for (Value& v : values)
      if (ci_equal(v.name, n)) return &v;
    return nullptr;
  }
  // The returned key stays at its address while other subkeys come and go, as the map holds it by
  // unique_ptr. It dies with its own entry.
  Key* find_sub(const std::string& n) const {
    auto it = subs.find(n);
    return it == subs.end() ? nullptr : it->second.get();
  }
};

// Deep copy, recursing once per key level. transact needs it because the loaded tree may be shared
// with the cache and with readers, who must not see a half-made change.
std::unique_ptr<Key> clone(const Key& k) {
  auto c = std::make_unique<Key>();
  c->name = k.name;
  c->cls = k.cls;
  c->values = k.values;
  for (const auto& [n, s] : k.subs) c->subs.emplace(n, clone(*s));
  return c;
}

// Values named PASS hold stored passwords.
bool is_secret(std::string_view name) { return ci_equal(name, "PASS"); }

// Refuses control bytes, which could break a key line in the hive text, and the separator itself.
// Other bytes pass, including those above 0x7f, so UTF-8 names work.
bool valid_component(std::string_view s) {
  if (s.empty() || s.size() > kMaxName) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  return true;
}

// Splits a '\'-separated key path; false when a component is not a valid name.
bool split_path(const char* sub, std::vector<std::string>* out) {
  out->clear();
  // No path means the key itself: the empty list makes walk and make_path return their starting
  // key.
  if (sub == nullptr || *sub == '\0') return true;
  std::string_view s(sub);
  size_t start = 0;
  for (;;) {
    // For A\B the first pass finds the separator at 1, takes "A" and sets start to 2; the second
    // finds none and takes "B" to the end. A leading, trailing or doubled separator yields an
    // empty component, which is refused.
    size_t pos = s.find('\\', start);
    std::string_view c = s.substr(start, pos == std::string_view::npos ? s.npos : pos - start);
    if (!valid_component(c)) return false;
    out->emplace_back(c);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  // On a false return *out may already hold components, so callers must not use it.
  return out->size() <= kMaxDepth;
}

// ---- hive text ----

// Reads a quoted text at s[*pos]; false on a malformed text.  The text is
// never longer than the rest of the line, so *out is allocated once.
template <class S>
bool parse_quoted(std::string_view s, size_t* pos, S* out, const char** why) {
  size_t i = *pos;
  if (i >= s.size() || s[i] != '"') {
    *why = "expected '\"'";
    return false;
  }
  ++i;
  out->clear();
  // Escapes only shrink a text, so the rest of the line is room enough. The extra 1 is for the
  // byte that is pushed just before the length check below rejects the text; with no regrowth, no
  // partial copies of a value are left in old blocks.
  out->reserve(std::min(s.size() - i, kMaxData + 1));
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    unsigned char uc = static_cast<unsigned char>(c);
    if (uc < 0x20 || uc == 0x7f) {
      *why = "control character in a quoted text";
      return false;
    }
    if (c == '\\') {
      // A backslash as the line's last byte cannot start an escape; leaving the loop reports the
      // text as unterminated.
      if (i + 1 >= s.size()) break;
      char e = s[i + 1];
      if (e == '\\' || e == '"') {
        out->push_back(e);
        i += 2;
      } else if (e == 'x') {
        // Both digits must lie inside the line: with the backslash at i, they are at i+2 and i+3.
        if (i + 3 >= s.size() || qvr::hex_value(s[i + 2]) < 0 || qvr::hex_value(s[i + 3]) < 0) {
          *why = "bad \\x escape";
          return false;
        }
        // For \x1f this gives 1 * 16 + 15 = 31.
        char b = static_cast<char>(qvr::hex_value(s[i + 2]) * 16 + qvr::hex_value(s[i + 3]));
        // Values are handed out as NUL-terminated strings, so an embedded NUL would cut the text
        // short for the caller.
        if (b == '\0') {
          *why = "NUL in a text";
          return false;
        }
        out->push_back(b);
        i += 4;
      } else {
        *why = "unknown escape";
        return false;
      }
    } else {
      out->push_back(c);
      ++i;
    }
    if (out->size() > kMaxData) {
      *why = "text too long";
      return false;
    }
  }
  *why = "unterminated quoted text";
  return false;
}

// Counterpart of parse_quoted: each byte that it rejects in raw form is escaped here, so a tab
// (0x09) becomes \x09. A newline written raw would split the line. Bytes above 0x7f go out
// unchanged.
template <class S>
void put_quoted(S* out, std::string_view s) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      out->append("\\x");
      out->push_back(qvr::kHexDigits[c >> 4]);
      out->push_back(qvr::kHexDigits[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// Walks from root along comps, adding what is missing, and returns the last key. Each key added
// gets cls, including those in the middle of the path; existing keys keep their class. *created is
// set when something was added but not cleared otherwise, so the caller must start it at false.
Key* make_path(Key* root, const std::vector<std::string>& comps, const std::string& cls,
               bool* created) {
  Key* k = root;
  for (const std::string& c : comps) {
    Key* n = k->find_sub(c);
    if (n == nullptr) {
      auto nk = std::make_unique<Key>();
      nk->name = c;
      nk->cls = cls;
      n = nk.get();
      k->subs.emplace(c, std::move(nk));
      if (created) *created = true;
    }
    k = n;
  }
  return k;
}

// Parses hive text into root; on failure sets *err to "source:line: why".
// *secrets (may be NULL) tells whether a stored password was read.
bool parse_hive(std::string_view text, const std::string& source, Key* root, std::string* err,
                bool* secrets = nullptr) {
  // Checked here as well as in load_hive, because imported text arrives without passing through a
  // file.
  if (text.size() > kMaxHive) {
    *err = source + ": file too large";
    return false;
  }
  size_t pos = 0;
  size_t line_no = 0;
  bool have_header = false;
  Key* cur = nullptr;
  std::vector<std::string> comps;
  while (pos < text.size()) {
    // A last line without a newline counts as a full line: pos then moves to the end of the text
    // and stops the loop.
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    pos = nl == text.npos ? text.size() : nl + 1;
    ++line_no;
    // Accepts files with CRLF line ends; without this the carriage return would count as text
    // after the closing quote or bracket.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const char* why) {
      *err = source + ":" + std::to_string(line_no) + ": " + why;
      return false;
    };
    size_t b = line.find_first_not_of(" \t");
    // Blank lines and lines starting with ';' are skipped, even before the header. They are not
    // kept in the tree, so the next write of the hive drops them.
    if (b == line.npos || line[b] == ';') continue;
    line = line.substr(b);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!have_header) {
      if (line != kHeader) return fail("not a registry hive (expected the line \"Quorvant Registry 1\")");
      have_header = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return fail("key line without ']'");
      std::string path(line.substr(1, line.size() - 2));
      if (!split_path(path.c_str(), &comps)) return fail("bad key name");
      // A key line that names an existing key goes on filling it, and missing parents are created.
      // The path [] selects the root itself, the form put_key uses for values at the root.
      cur = make_path(root, comps, std::string(), nullptr);
      continue;
    }
    if (cur == nullptr) return fail("value before the first key line");
    std::string name;
    Text data;
    const char* why = "";
    size_t i = 0;
    bool is_class = false;
    // The bare @ forms are tested before quoted names. A quoted name starts with '"', so a value
    // that is really called @class is written "@class" and cannot be mistaken for the class line.
    if (line.substr(0, 7) == "@class=") {
      is_class = true;
      i = 7;
    } else if (line.substr(0, 2) == "@=") {
      i = 2;
    } else {
      if (!parse_quoted(line, &i, &name, &why)) return fail(why);
      // The default value has its own form, @=, so an empty quoted name is an error rather than a
      // second spelling of it.
      if (name.empty() || name.size() > kMaxName) return fail("bad value name");
      if (i >= line.size() || line[i] != '=') return fail("expected '=' after the value name");
      ++i;
    }
    if (!parse_quoted(line, &i, &data, &why)) return fail(why);
    if (i != line.size()) return fail("text after the value");
    if (is_class) {
      if (data.size() > kMaxName) return fail("class too long");
      cur->cls = data;
    } else {
      // Only reported here; it is load_hive that decides from it whether the tree may be cached.
      if (secrets != nullptr && is_secret(name)) *secrets = true;
      // A repeated name replaces the earlier text but keeps the first one's position and spelling,
      // so a key never holds two values whose names differ only in case.
      if (Value* v = cur->find_value(name)) {
        v->text = std::move(data);
      } else {
        cur->values.push_back(Value{std::move(name), std::move(data)});
      }
    }
  }
  if (!have_header) {
    *err = source + ":" + std::to_string(line_no > 0 ? line_no : 1) +
           ": not a registry hive (expected the line \"Quorvant Registry 1\")";
    return false;
  }
  return true;
}

// Prints k and then its subkeys, each under its full path, so no line depends on the one for its
// parent. The root gets a line only when it has values or a class, but other keys always do;
// otherwise a key without content would vanish on the next write.
void put_key(Text* out, const Key& k, const std::string& path, bool secrets, bool is_root) {
  if (!is_root || !k.values.empty() || !k.cls.empty()) {
    out->append("\n[").append(path).append("]\n");
    if (!k.cls.empty()) {
      out->append("@class=");
      put_quoted(out, k.cls);
      out->push_back('\n');
    }
    for (const Value& v : k.values) {
      // Drops the value without a trace in the output, while its key line stays.
      if (!secrets && is_secret(v.name)) continue;
      if (v.name.empty()) {
        out->push_back('@');
      } else {
        put_quoted(out, v.name);
      }
      out->push_back('=');
      put_quoted(out, v.text);
      out->push_back('\n');
    }
  }
  for (const auto& [n, s] : k.subs)
    put_key(out, *s, path.empty() ? s->name : path + "\\" + s->name, secrets, false);
}

// An empty path marks k as the hive's root. RegExportText passes the path of its key instead, so
// that the exported lines name their place in the hive.
Text serialize(const Key& root, const std::string& path, bool secrets) {
  Text out = Text(kHeader) + "\n";
  put_key(&out, root, path, secrets, path.empty());
  return out;
}

// ---- where the hives are ----

struct HiveLoc {
  // Empty when no home directory could be found: load_hive then gives an empty hive and transact
  // refuses to write.
  std::string path;
  // Chooses the modes transact uses: 0700 for directories and 0600 for the file of a user hive,
  // 0755 and 0644 otherwise.
  bool user = false;
};

// True in a set-user-id or set-group-id process (or one that gained
// capabilities at exec): the caller's environment may not choose its files.
bool setid_process() { return getauxval(AT_SECURE) != 0; }

// An absolute directory from the environment, or "".  A set-id process gets
// "" for every name.
std::string env_dir(const char* name) {
  const char* v = secure_getenv(name);
  // A relative path is ignored, since it would make the hive depend on the working directory.
  if (v == nullptr || *v != '/') return std::string();
  return v;
}

// The home directory of the real user from the password database, or "".
std::string real_user_home() {
  // sysconf gives -1 when there is no fixed limit, so 4096 is only a first guess and the loop
  // grows it.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> work(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &pw, work.data(), work.size(), &found);
    // Doubles while the buffer is below 1 MiB; past that, ERANGE falls through and counts as no
    // home.
    if (rc == ERANGE && work.size() < (1u << 20)) {
      work.resize(work.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
      return std::string();
    return found->pw_dir;
  }
}

// The current user's home: $HOME, or in a set-id process the real user's
// home from the password database.
std::string home_dir() { return setid_process() ? real_user_home() : env_dir("HOME"); }

// Tries QVR_REGISTRY, then XDG_CONFIG_HOME, then .config in the home directory. With only
// HOME=/home/u set, the result is /home/u/.config/quorvant/HKCU.reg. It is worked out on each use,
// so a change of the environment takes effect at the next call on the predefined handle.
HiveLoc user_hive() {
  std::string d = env_dir("QVR_REGISTRY");
  if (!d.empty()) return {d + "/HKCU.reg", true};
  d = env_dir("XDG_CONFIG_HOME");
  if (d.empty()) {
    d = home_dir();
    if (!d.empty()) d += "/.config";
  }
  if (d.empty()) return {std::string(), true};
  return {d + "/quorvant/HKCU.reg", true};
}

HiveLoc machine_hive() {
  std::string d = env_dir("QVR_REGISTRY");
  if (d.empty()) d = "/etc/quorvant";
  return {d + "/HKLM.reg", false};
}

// Directory part of a path: "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
std::string dir_of(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? std::string(".") : (s == 0 ? std::string("/") : path.substr(0, s));
}

// ---- loading, with a cache keyed by the file's identity ----

struct Snapshot {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  std::shared_ptr<const Key> root;
};

// Lock order of this file: write_mu, then cache_mu; table_mu on its own.
qvr::ProcessLock write_mu(kRankConfig + 1);
// load_hive takes this twice for short spells and holds it for neither the read nor the parse. Two
// threads may thus parse the same file at once, and the later one's snapshot stays.
qvr::ProcessLock cache_mu(kRankConfig + 2);
// Guards table() and next_id. resolve copies the entry out under it, so no file work is done while
// it is held.
qvr::ProcessLock table_mu(kRankConfig + 3);
std::map<std::string, Snapshot>& cache() {
  // Allocated once and not destroyed at exit, so calls made from static destructors still find it.
  static auto* c = new std::map<std::string, Snapshot>;
  return *c;
}

// transact puts a new file in place, which normally shows as another inode. The size and both
// times catch edits made in place, and ctime moves even when a program sets mtime back.
bool same_file(const Snapshot& s, const struct stat& st) {
  return s.dev == st.st_dev && s.ino == st.st_ino && s.size == st.st_size &&
         s.mtime.tv_sec == st.st_mtim.tv_sec && s.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         s.ctime.tv_sec == st.st_ctim.tv_sec && s.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Owns a descriptor and closes it on scope exit. To hand the descriptor on, copy fd out and set it
// to -1, as open_hive does.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Gives rc back so that a caller can record the message and return in one statement.
LONG set_error(LONG rc, const std::string& msg) {
  last_error = msg;
  return rc;
}

// Zeroes a buffer when it goes out of scope.
struct WipeOnExit {
  void* p;
  size_t n;
  ~WipeOnExit() { explicit_bzero(p, n); }
};

// True when a hive file or its directory may be trusted: owned by root or by
// the effective user and writable by nobody else.
bool trusted(const struct stat& st) {
  // Mode 0644 has neither bit of 022 set and passes; 0664 has 020 set and is refused.
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the hive file at path for reading, never following a link at its
// last name and never waiting on a device or FIFO.  Returns 0 with *fd and
// *st (*fd -1 when there is no hive), 5 for a hive or directory that is not
// to be trusted, 1016 for another failure.
LONG open_hive(const std::string& path, int* fd, struct stat* st) {
  *fd = -1;
  std::string dir = dir_of(path);
  // The directory is opened first and the file is then opened relative to this descriptor, so the
  // directory that was checked is the one the file comes from, even if the path is renamed in
  // between.
  Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) {
    // A missing directory means there is no hive yet, which is no error: *fd stays -1.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return set_error(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED,
                     dir + ": " + strerror(errno));
  }
  struct stat ds;
  if (fstat(d.fd, &ds) != 0) return set_error(ERROR_REGISTRY_IO_FAILED, dir + ": " + strerror(errno));
  if (!trusted(ds))
    return set_error(ERROR_ACCESS_DENIED,
                     dir + ": directory not owned by root or this user, or writable by group or "
                           "others; refused");
  std::string base = path.substr(path.rfind('/') + 1);
  Fd f(openat(d.fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (f.fd < 0) {
    if (errno == ENOENT) return 0;
    if (errno == ELOOP) return set_error(ERROR_ACCESS_DENIED, path + ": a symbolic link; refused");
    return set_error(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED,
                     path + ": " + strerror(errno));
  }
  // Asks about the open descriptor, not the path, so the checks and the identity kept in the cache
  // describe the very file that will be read.
  if (fstat(f.fd, st) != 0) return set_error(ERROR_REGISTRY_IO_FAILED, path + ": " + strerror(errno));
  if (!S_ISREG(st->st_mode))
    return set_error(ERROR_ACCESS_DENIED, path + ": not a regular file; refused");
  if (!trusted(*st))
    return set_error(ERROR_ACCESS_DENIED,
                     path + ": not owned by root or this user, or writable by group or others; "
                            "refused (chmod 600 it)");
  *fd = f.fd;
  // Ownership passes to the caller; without this the destructor would close the descriptor just
  // returned.
  f.fd = -1;
  return 0;
}

// Loads the hive at loc: 0 with *out set (an absent file is an empty hive),
// 5 for a hive that may not be read or is not to be trusted (see open_hive),
// 1009 for a file that does not parse.  A hive that holds stored passwords
// is never kept in the cache: its tree lives only as long as its callers
// hold it, and its texts are zeroed when it goes.
LONG load_hive(const HiveLoc& loc, std::shared_ptr<const Key>* out) {
  if (loc.path.empty()) {
    *out = std::make_shared<Key>();
    return 0;
  }
  int raw = -1;
  struct stat st;
  // Runs before the cache is consulted, so the ownership and mode checks apply to cached hives
  // too, and st is there to compare with the snapshot.
  if (LONG rc = open_hive(loc.path, &raw, &st); rc != 0) return rc;
  if (raw < 0) {
    *out = std::make_shared<Key>();
    return 0;
  }
  Fd f(raw);
  {
    std::lock_guard<qvr::ProcessLock> g(cache_mu);
    auto it = cache().find(loc.path);
    if (it != cache().end() && same_file(it->second, st)) {
      *out = it->second.root;
      return 0;
    }
  }
  // Turns away an oversized file before memory is reserved for it. The loop below checks again, as
  // the file may grow while it is read.
  if (static_cast<size_t>(st.st_size) > kMaxHive)
    return set_error(ERROR_BADDB, loc.path + ": file too large");
  Text text;
  text.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[65536];
  // Clears the stack buffer on each way out from here on, error returns included.
  WipeOnExit wipe_buf{buf, sizeof buf};
  for (;;) {
    ssize_t n = read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return set_error(ERROR_REGISTRY_IO_FAILED, loc.path + ": " + strerror(errno));
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxHive)
      return set_error(ERROR_BADDB, loc.path + ": file too large");
    text.append(buf, static_cast<size_t>(n));
  }
  auto root = std::make_shared<Key>();
  std::string err;
  bool secrets = false;
  if (!parse_hive(text, loc.path, root.get(), &err, &secrets)) return set_error(ERROR_BADDB, err);
  {
    std::lock_guard<qvr::ProcessLock> g(cache_mu);
    if (secrets) {
      // An older snapshot from before the password was stored may still be there. It no longer
      // matches the file, so it is dropped.
      cache().erase(loc.path);
    } else {
      cache()[loc.path] = Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, root};
    }
  }
  *out = root;
  return 0;
}

// Creates dir and its missing parents, from the top down. For /a/b/c with only /a present, the
// recursion stops at /a, then b and c are made with the same mode. EEXIST counts as success
// because another process may have made the directory since the stat.
bool make_dirs(const std::string& dir, mode_t mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (dir.size() > 1) {
    std::string parent = dir_of(dir);
    if (parent != dir && !make_dirs(parent, mode)) return false;
  }
  return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

// Call it directly after the failure: it saves errno first, before building the message can change
// it, and cleanup such as unlink has to come after it.
LONG io_error(const std::string& what) {
  int e = errno;
  LONG rc = (e == EACCES || e == EPERM || e == EROFS) ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
  return set_error(rc, what + ": " + strerror(e));
}

// With the process id this makes each temporary name unique among the writers of one process, as
// in HKCU.reg.tmp.1234.0.
std::atomic<unsigned> tmp_counter{0};

// Removes temporary files that writers killed mid-write left behind; runs
// under the hive's lock, so no live writer owns one.
void sweep_temps(const std::string& path) {
  std::string dir = dir_of(path);
  // The prefix ends in ".tmp.", so neither the hive nor its .lock file can match.
  std::string base = path.substr(path.rfind('/') + 1) + ".tmp.";
  DIR* d = opendir(dir.c_str());
  // Left-over files are harmless to the write that follows, so failing to list them is ignored.
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, base.c_str(), base.size()) == 0) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// Runs change(root, &changed) on the current contents of the hive under its
// lock and, when it returns 0 having changed something, replaces the file
// atomically.  Returns change's result or the failure of the write.
template <class F>
LONG transact(const HiveLoc& loc, F&& change) {
  if (loc.path.empty()) return set_error(ERROR_ACCESS_DENIED, "no home directory for the user hive");
  std::lock_guard<qvr::ProcessLock> g(write_mu);
  std::string dir = dir_of(loc.path);
  if (!make_dirs(dir, loc.user ? 0700 : 0755)) return io_error(dir);
  // The lock is a file of its own because rename replaces the hive's inode: a lock on the hive
  // would not hold back a writer that opens the new file. It is left in place afterwards for the
  // same reason. Closing the descriptor on return gives the lock up.
  Fd lock(open((loc.path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return io_error(loc.path + ".lock");
  while (flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return io_error(loc.path + ".lock");
  }
  std::shared_ptr<const Key> cur;
  // Loaded only once the lock is held, so change works on the last committed contents and no other
  // transaction's work is overwritten.
  LONG rc = load_hive(loc, &cur);
  if (rc != 0) return rc;
  std::unique_ptr<Key> root = clone(*cur);
  bool changed = false;
  rc = change(root.get(), &changed);
  // Nothing to save: the file keeps its identity and cached snapshots stay valid.
  if (rc != 0 || !changed) return rc;
  // Must print the passwords too, since the new file replaces the old one completely and whatever
  // is left out here is lost.
  Text text = serialize(*root, std::string(), true);
  // Has to come before this writer creates its own temporary file, which would match the same
  // prefix.
  sweep_temps(loc.path);
  std::string tmp = loc.path + ".tmp." + std::to_string(getpid()) + "." +
                    std::to_string(tmp_counter.fetch_add(1));
  mode_t mode = loc.user ? 0600 : 0644;
  {
    Fd t(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (t.fd < 0) return io_error(tmp);
    auto fail = [&](const std::string& what) {
      LONG r = io_error(what);
      unlink(tmp.c_str());
      return r;
    };
    // The umask may have taken bits from the mode given to open: 0644 under umask 077 becomes
    // 0600, and other users could not read the machine hive.
    if (fchmod(t.fd, mode) != 0) return fail(tmp);
    size_t off = 0;
    // write may take only part of the text, so off advances by what was accepted.
    while (off < text.size()) {
      ssize_t n = write(t.fd, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(tmp);
      off += static_cast<size_t>(n);
    }
    // The contents must be on disk before the rename; otherwise a crash could leave the hive's
    // name on an incomplete file.
    if (fsync(t.fd) != 0) return fail(tmp);
  }
  if (rename(tmp.c_str(), loc.path.c_str()) != 0) {
    LONG r = io_error(loc.path);
    unlink(tmp.c_str());
    return r;
  }
  Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself durable. The new hive is already in place, so a failure here does not
  // undo the transaction or get reported.
  if (d.fd >= 0) fsync(d.fd);
  return 0;
}

// ---- handles ----

struct Handle {
  HiveLoc hive;
  std::vector<std::string> comps;
  // Decided when the key is opened or created, and tested by the changing calls before they start
  // a transaction.
  bool writable = false;
};

// The two predefined keys are recognised by value and have no table entry. Table ids stay below
// 0x80000000, so they cannot collide with them.
constexpr uintptr_t kHkcu = 0x80000001u;
constexpr uintptr_t kHklm = 0x80000002u;
constexpr uintptr_t kFirstId = 0x1000;

std::unordered_map<uintptr_t, Handle>& table() {
  static auto* t = new std::unordered_map<uintptr_t, Handle>;
  return *t;
}
uintptr_t next_id = kFirstId;

// Copies the handle's state out, so the caller goes on unaffected if another thread closes the key
// meanwhile. The predefined keys are writable here; whether the file can be changed shows up in
// transact.
LONG resolve(HKEY key, Handle* out) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v == kHkcu) {
    *out = Handle{user_hive(), {}, true};
    return 0;
  }
  if (v == kHklm) {
    *out = Handle{machine_hive(), {}, true};
    return 0;
  }
  std::lock_guard<qvr::ProcessLock> g(table_mu);
  auto it = table().find(v);
  if (it == table().end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return 0;
}

HKEY add_handle(Handle h) {
  std::lock_guard<qvr::ProcessLock> g(table_mu);
  // Finds a free id from next_id on. Once 0x7fffffff has been given out, next_id is 0x80000000, so
  // the next call wraps to 0x1000 and steps over ids still open.
  while (table().count(next_id) != 0 || next_id >= 0x80000000u) {
    next_id = next_id >= 0x80000000u ? kFirstId : next_id + 1;
  }
  uintptr_t id = next_id++;
  table().emplace(id, std::move(h));
  return reinterpret_cast<HKEY>(id);
}

// Follows comps down from k and gives null as soon as one is missing; an empty list gives k
// itself. A null k is accepted.
const Key* walk(const Key* k, const std::vector<std::string>& comps) {
  for (const std::string& c : comps) {
    if (k == nullptr) return nullptr;
    k = k->find_sub(c);
  }
  return k;
}

Key* walk(Key* k, const std::vector<std::string>& comps) {
  // Dropping const is sound because the caller passed in a mutable tree.
  return const_cast<Key*>(walk(static_cast<const Key*>(k), comps));
}

// Loads the handle's hive and finds its key: 0 with *key (null when the key
// has been deleted) and *keep holding the tree alive.
LONG read_key(HKEY hk, std::shared_ptr<const Key>* keep, const Key** key, Handle* h) {
  LONG rc = resolve(hk, h);
  if (rc != 0) return rc;
  rc = load_hive(h->hive, keep);
  if (rc != 0) return rc;
  *key = walk(keep->get(), h->comps);
  return 0;
}

// A key held for reading: the handle's state, the hive snapshot that keeps
// the key alive, and the key itself.
struct KeyView {
  Handle h;
  // Must live as long as key is used: a hive with passwords is not cached, so this may be the only
  // thing keeping the tree alive.
  std::shared_ptr<const Key> keep;
  const Key* key = nullptr;
  // 0, read_key's error, or `missing` when the key no longer exists.
  LONG open(HKEY hk, LONG missing = ERROR_BADKEY) {
    LONG rc = read_key(hk, &keep, &key, &h);
    if (rc != 0) return rc;
    return key != nullptr ? 0 : missing;
  }
};

// *len goes in as the buffer size and comes out as the length without the NUL. "abc" needs 4: with
// *len 3 it returns false and touches nothing, with 4 it copies and sets *len to 3.
bool copy_name(const std::string& s, char* buf, DWORD* len) {
  if (s.size() + 1 > *len) return false;
  memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  *len = static_cast<DWORD>(s.size());
  return true;
}

// Runs the body of a public call and turns exceptions into result codes, so callers that only know
// LONG results never see a throw. Locks and descriptors are released by their destructors on the
// way.
template <class F>
LONG guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace

LONG RegOpenKeyExA(HKEY root, const char* sub, DWORD, REGSAM sam, HKEY* out) {
  return guarded([&]() -> LONG {
    if (out == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> comps;
    if (!split_path(sub, &comps)) return ERROR_INVALID_PARAMETER;
    KeyView view;
    if (LONG rc = view.open(root); rc != 0) return rc;
    const Key* k = view.key;
    for (const std::string& c : comps) {
      k = k->find_sub(c);
      if (k == nullptr) return ERROR_FILE_NOT_FOUND;
      // Records the stored spelling, not the caller's, so paths printed by RegExportText match the
      // hive.
      view.h.comps.push_back(k->name);
    }
    view.h.writable = (sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    *out = add_handle(std::move(view.h));
    return 0;
  });
}

LONG RegCreateKeyExA(HKEY root, const char* sub, DWORD, const char* cls, DWORD, REGSAM sam, void*,
                     HKEY* out, DWORD* disposition) {
  return guarded([&]() -> LONG {
    if (out == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> comps;
    if (!split_path(sub, &comps)) return ERROR_INVALID_PARAMETER;
    std::string klass = cls == nullptr ? std::string() : std::string(cls);
    if (klass.size() > kMaxName) return ERROR_INVALID_PARAMETER;
    KeyView view;
    // A parent that has gone is reported as deleted here, where RegOpenKeyExA gives ERROR_BADKEY.
    LONG rc = view.open(root, ERROR_KEY_DELETED);
    if (rc != 0) return rc;
    Handle& h = view.h;
    // The whole path counts, as it does when the hive is read back.
    if (h.comps.size() + comps.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
    const Key* k = view.key;
    // Looks without a lock first, so opening an existing key needs neither write access nor a
    // transaction.
    const Key* found = walk(k, comps);
    bool created = false;
    if (found == nullptr) {
      if (!h.writable) return ERROR_ACCESS_DENIED;
      rc = transact(h.hive, [&](Key* r, bool* changed) -> LONG {
        Key* base = walk(r, h.comps);
        if (base == nullptr) return ERROR_KEY_DELETED;
        // Another process may have created the path since the first look. Then created stays
        // false, nothing is written, and the caller is told that the key existed.
        make_path(base, comps, klass, &created);
        *changed = created;
        return 0;
      });
      if (rc != 0) return rc;
    }
    // Record the names with the case the stored keys have.
    rc = load_hive(h.hive, &view.keep);
    if (rc != 0) return rc;
    k = walk(view.keep.get(), h.comps);
    for (const std::string& c : comps) {
      k = k == nullptr ? nullptr : k->find_sub(c);
      if (k == nullptr) return ERROR_KEY_DELETED;
      h.comps.push_back(k->name);
    }
    h.writable = (sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *out = add_handle(std::move(h));
    return 0;
  });
}

LONG RegCloseKey(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  // Closing a predefined key succeeds and does nothing, as it has no table entry.
  if (v == kHkcu || v == kHklm) return 0;
  std::lock_guard<qvr::ProcessLock> g(table_mu);
  return table().erase(v) == 1 ? 0 : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* len) {
  return guarded([&]() -> LONG {
    KeyView view;
    if (LONG rc = view.open(key); rc != 0) return rc;
    const Key* k = view.key;
    const Value* v = const_cast<Key*>(k)->find_value(name == nullptr ? "" : name);
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    // Sizes include the NUL: the text "abc" needs 4 bytes. With data null only the size is
    // reported, and a short buffer gets ERROR_MORE_DATA with the size to retry with.
    DWORD need = static_cast<DWORD>(v->text.size() + 1);
    if (type) *type = REG_SZ;
    if (data == nullptr) {
      if (len) *len = need;
      return 0;
    }
    if (len == nullptr) return ERROR_INVALID_PARAMETER;
    if (*len < need) {
      *len = need;
      return ERROR_MORE_DATA;
    }
    memcpy(data, v->text.data(), v->text.size());
    data[v->text.size()] = '\0';
    *len = need;
    return 0;
  });
}

// Stores the text up to the first NUL or len bytes, whichever comes first, so "abc" gives the same
// value with or without its NUL counted. Null data stores an empty text, and a null name means the
// default value.
LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD len) {
  return guarded([&]() -> LONG {
    if (type != REG_SZ) return ERROR_INVALID_PARAMETER;
    std::string n = name == nullptr ? std::string() : std::string(name);
    if (n.size() > kMaxName || len > kMaxData) return ERROR_INVALID_PARAMETER;
    Text text;
    if (data != nullptr) {
      const char* p = reinterpret_cast<const char*>(data);
      text.assign(p, strnlen(p, len));
    }
    Handle h;
    LONG rc = resolve(key, &h);
    if (rc != 0) return rc;
    if (!h.writable) return ERROR_ACCESS_DENIED;
    return transact(h.hive, [&](Key* r, bool* changed) -> LONG {
      Key* k = walk(r, h.comps);
      if (k == nullptr) return ERROR_KEY_DELETED;
      if (Value* v = k->find_value(n)) {
        // Setting a value to the text it already has leaves the file alone. An existing value also
        // keeps the spelling of its name.
        if (v->text != text) {
          v->text = text;
          *changed = true;
        }
      } else {
        k->values.push_back(Value{n, text});
        *changed = true;
      }
      return 0;
    });
  });
}

LONG RegDeleteValueA(HKEY key, const char* name) {
  return guarded([&]() -> LONG {
    std::string n = name == nullptr ? std::string() : std::string(name);
    Handle h;
    LONG rc = resolve(key, &h);
    if (rc != 0) return rc;
    if (!h.writable) return ERROR_ACCESS_DENIED;
    return transact(h.hive, [&](Key* r, bool* changed) -> LONG {
      Key* k = walk(r, h.comps);
      if (k == nullptr) return ERROR_KEY_DELETED;
      for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (ci_equal(it->name, n)) {
          // Erasing invalidates the iterator, so the loop must not go on; names are unique within
          // a key, so there is nothing more to find.
          k->values.erase(it);
          *changed = true;
          return 0;
        }
      }
      return ERROR_FILE_NOT_FOUND;
    });
  });
}

static LONG delete_key(HKEY key, const char* sub, bool tree) {
  return guarded([&]() -> LONG {
    std::vector<std::string> comps;
    // An empty path would mean the key itself, which has no parent here to be removed from.
    // Refusing it also guarantees that comps.back() below exists.
    if (sub == nullptr || *sub == '\0' || !split_path(sub, &comps)) return ERROR_INVALID_PARAMETER;
    Handle h;
    LONG rc = resolve(key, &h);
    if (rc != 0) return rc;
    if (!h.writable) return ERROR_ACCESS_DENIED;
    return transact(h.hive, [&](Key* r, bool* changed) -> LONG {
      Key* k = walk(r, h.comps);
      if (k == nullptr) return ERROR_KEY_DELETED;
      std::string last = comps.back();
      // Shortens the captured list to the parent's path, which works because transact runs the
      // change at most once.
      comps.pop_back();
      Key* parent = walk(k, comps);
      Key* victim = parent == nullptr ? nullptr : parent->find_sub(last);
      if (victim == nullptr) return ERROR_FILE_NOT_FOUND;
      // Only subkeys block a plain delete; values go with the key.
      if (!tree && !victim->subs.empty()) return ERROR_ACCESS_DENIED;
      // Frees the whole subtree. Handles to keys inside it stay in the table and fail on their
      // next use.
      parent->subs.erase(last);
      *changed = true;
      return 0;
    });
  });
}

LONG RegDeleteKeyA(HKEY key, const char* sub) { return delete_key(key, sub, false); }
LONG RegDeleteTreeA(HKEY key, const char* sub) { return delete_key(key, sub, true); }

// Lists subkeys in folded name order. Each call loads the hive again, so adding or deleting a key
// between calls can shift the indexes.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* namelen, DWORD*, char* cls,
                   DWORD* clslen, void*) {
  return guarded([&]() -> LONG {
    if (name == nullptr || namelen == nullptr) return ERROR_INVALID_PARAMETER;
    KeyView view;
    if (LONG rc = view.open(key); rc != 0) return rc;
    const Key* k = view.key;
    if (index >= k->subs.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->subs.begin();
    std::advance(it, index);
    if (!copy_name(it->second->name, name, namelen)) return ERROR_MORE_DATA;
    if (cls != nullptr && clslen != nullptr && !copy_name(it->second->cls, cls, clslen))
      return ERROR_MORE_DATA;
    return 0;
  });
}

// Lists values in stored order. The name is copied before the data is looked at, so when the data
// buffer is too small *namelen already holds the name's length and must be reset before a retry.
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* namelen, DWORD*, DWORD* type,
                   BYTE* data, DWORD* datalen) {
  return guarded([&]() -> LONG {
    if (name == nullptr || namelen == nullptr) return ERROR_INVALID_PARAMETER;
    KeyView view;
    if (LONG rc = view.open(key); rc != 0) return rc;
    const Key* k = view.key;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k->values[index];
    if (!copy_name(v.name, name, namelen)) return ERROR_MORE_DATA;
    if (type) *type = REG_SZ;
    DWORD need = static_cast<DWORD>(v.text.size() + 1);
    if (data != nullptr) {
      if (datalen == nullptr) return ERROR_INVALID_PARAMETER;
      if (*datalen < need) {
        *datalen = need;
        return ERROR_MORE_DATA;
      }
      memcpy(data, v.text.data(), v.text.size());
      data[v.text.size()] = '\0';
    }
    if (datalen) *datalen = need;
    return 0;
  });
}

LONG RegQueryInfoKeyA(HKEY key, char* cls, DWORD* clslen, DWORD*, DWORD* subkeys,
                      DWORD* maxsubkeylen, DWORD* maxclasslen, DWORD* values,
                      DWORD* maxvaluenamelen, DWORD* maxvaluelen, DWORD*, void*) {
  return guarded([&]() -> LONG {
    KeyView view;
    if (LONG rc = view.open(key); rc != 0) return rc;
    const Key* k = view.key;
    if (cls != nullptr && clslen != nullptr && !copy_name(k->cls, cls, clslen)) return ERROR_MORE_DATA;
    DWORD msub = 0, mcls = 0, mvn = 0, mvl = 0;
    for (const auto& [n, s] : k->subs) {
      msub = std::max<DWORD>(msub, static_cast<DWORD>(s->name.size()));
      mcls = std::max<DWORD>(mcls, static_cast<DWORD>(s->cls.size()));
    }
    for (const Value& v : k->values) {
      mvn = std::max<DWORD>(mvn, static_cast<DWORD>(v.name.size()));
      // Only the data size counts the NUL. A value "ab" with the text "xyz" gives 2 for the name
      // and 4 for the data.
      mvl = std::max<DWORD>(mvl, static_cast<DWORD>(v.text.size() + 1));
    }
    if (subkeys) *subkeys = static_cast<DWORD>(k->subs.size());
    if (maxsubkeylen) *maxsubkeylen = msub;
    if (maxclasslen) *maxclasslen = mcls;
    if (values) *values = static_cast<DWORD>(k->values.size());
    if (maxvaluenamelen) *maxvaluenamelen = mvn;
    if (maxvaluelen) *maxvaluelen = mvl;
    return 0;
  });
}

LONG RegConnectRegistryA(const char* machine, HKEY root, HKEY* out) {
  return guarded([&]() -> LONG {
    if (out == nullptr || reinterpret_cast<uintptr_t>(root) != kHklm) return ERROR_INVALID_PARAMETER;
    std::string m = machine == nullptr ? std::string() : std::string(machine);
    if (m.size() >= 2 && m[0] == '\\' && m[1] == '\\') m.erase(0, 2);
    if (m.empty()) {
      *out = root;
      return 0;
    }
    if (m.size() > kMaxName || m == "." || m == "..")
      return set_error(ERROR_INVALID_NAME, "bad machine name");
    // With no slash allowed and "." and ".." refused above, the name can only mean an entry
    // directly inside the machines directory.
    for (char c : m) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
      if (!ok) return set_error(ERROR_INVALID_NAME, "bad machine name");
    }
    char self[256];
    if (host_name(self, sizeof self) > 0) {
      std::string_view s(self);
      // Without a dot, find gives npos and the whole name is kept; "box.lan" also answers to
      // "box".
      std::string_view shortname = s.substr(0, s.find('.'));
      if (ci_equal(m, s) || ci_equal(m, shortname)) {
        *out = root;
        return 0;
      }
    }
    std::string mdir = dir_of(machine_hive().path) + "/machines";
    std::string found;
    // Scans the directory rather than opening the name directly, since file names are
    // case-sensitive and machine names are not.
    if (DIR* d = opendir(mdir.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!ci_equal(e->d_name, m)) continue;
        struct stat st;
        std::string p = mdir + "/" + e->d_name;
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          found = p;
          break;
        }
      }
      closedir(d);
    }
    if (found.empty()) return set_error(ERROR_BAD_NETPATH, mdir + "/" + m + ": unknown machine");
    std::string hive = found + "/HKLM.reg";
    struct stat st;
    // Checks only that the file is there. Its owner, mode and contents are examined by load_hive
    // when the handle is first used.
    if (stat(hive.c_str(), &st) != 0)
      return set_error(RPC_S_SERVER_UNAVAILABLE, hive + ": machine's registry not available");
    *out = add_handle(Handle{{hive, false}, {}, true});
    return 0;
  });
}

std::string RegHivePath(HKEY key) {
  Handle h;
  if (resolve(key, &h) != 0) return std::string();
  return h.hive.path;
}

std::string RegLastError() { return last_error; }

static bool tree_holds(const Key& k, std::string_view needle) {
  for (const Value& v : k.values)
    if (std::string_view(v.text).find(needle) != std::string_view::npos) return true;
  for (const auto& [n, s] : k.subs)
    if (tree_holds(*s, needle)) return true;
  return false;
}

size_t RegOpenHandleCount() {
  std::lock_guard<qvr::ProcessLock> g(table_mu);
  return table().size();
}

bool RegCacheHoldsText(std::string_view needle) {
  // Held for the whole scan, so the entries cannot be replaced while they are searched.
  std::lock_guard<qvr::ProcessLock> g(cache_mu);
  for (const auto& [path, snap] : cache())
    if (snap.root != nullptr && tree_holds(*snap.root, needle)) return true;
  return false;
}

LONG RegExportText(HKEY key, bool secrets, std::string* out) {
  return guarded([&]() -> LONG {
    if (out == nullptr) return ERROR_INVALID_PARAMETER;
    KeyView view;
    if (LONG rc = view.open(key); rc != 0) return rc;
    const Key* k = view.key;
    std::string path;
    // Prints the path from the hive's root, so importing the text through the hive's predefined
    // key puts the keys back where they were.
    for (const std::string& c : view.h.comps) path += (path.empty() ? "" : "\\") + c;
    Text t = serialize(*k, path, secrets);
    out->assign(t.data(), t.size());
    return 0;
  });
}

// The number of key levels below k (0 for a key without subkeys).
static size_t depth_below(const Key& k) {
  size_t d = 0;
  // A key with one subkey that has none of its own gives 1 + 0 = 1.
  for (const auto& [n, s] : k.subs) d = std::max(d, 1 + depth_below(*s));
  return d;
}

// Adds and overwrites but removes nothing: values and subkeys missing from from stay, and an empty
// class does not clear an existing one. *changed is set only on a real difference, so importing
// the same text twice writes the file once.
static void merge(Key* into, const Key& from, bool* changed) {
  if (!from.cls.empty() && into->cls != from.cls) {
    into->cls = from.cls;
    *changed = true;
  }
  for (const Value& v : from.values) {
    Value* have = into->find_value(v.name);
    if (have == nullptr) {
      into->values.push_back(v);
      *changed = true;
    } else if (have->text != v.text) {
      have->text = v.text;
      *changed = true;
    }
  }
  for (const auto& [n, s] : from.subs) {
    Key* dst = into->find_sub(n);
    if (dst == nullptr) {
      auto nk = std::make_unique<Key>();
      nk->name = s->name;
      dst = nk.get();
      into->subs.emplace(s->name, std::move(nk));
      *changed = true;
    }
    // Also fills a subkey just created, which so far has only its name; its class, values and
    // subkeys come from this call.
    merge(dst, *s, changed);
  }
}

LONG RegImportText(HKEY root, std::string_view text, const std::string& source, std::string* err) {
  return guarded([&]() -> LONG {
    Key parsed;
    std::string e;
    // Parsing comes before the transaction, so malformed text leaves the hive untouched and holds
    // no lock.
    if (!parse_hive(text, source, &parsed, &e)) {
      if (err) *err = e;
      return set_error(ERROR_BADDB, e);
    }
    Handle h;
    LONG rc = resolve(root, &h);
    if (rc != 0) return rc;
    if (!h.writable) return ERROR_ACCESS_DENIED;
    // Under a handle 2 levels deep, text with 62 levels makes 64 and is accepted, while 63 is
    // refused.
    if (h.comps.size() + depth_below(parsed) > kMaxDepth) {
      if (err) *err = source + ": keys nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return set_error(ERROR_INVALID_PARAMETER, source + ": keys nested too deep");
    }
    rc = transact(h.hive, [&](Key* r, bool* changed) -> LONG {
      Key* k = walk(r, h.comps);
      if (k == nullptr) return ERROR_KEY_DELETED;
      merge(k, parsed, changed);
      return 0;
    });
    if (rc != 0 && err) *err = last_error;
    return rc;
  });
}

// Works on the text alone, without a handle or a file.
LONG RegParseCheck(std::string_view text, const std::string& source, std::string* err) {
  return guarded([&]() -> LONG {
    Key parsed;
    std::string e;
    if (!parse_hive(text, source, &parsed, &e)) {
      if (err) *err = e;
      return ERROR_BADDB;
    }
    // What parses must print back to text that parses to the same text.
    Text once = serialize(parsed, std::string(), true);
    Key again;
    // The second print is compared with the first, not with the input: comments, blank lines, key
    // order and repeated values are already normalised by then.
    if (!parse_hive(once, source, &again, &e) || serialize(again, std::string(), true) != once) {
      if (err) *err = source + ": does not round-trip";
      return ERROR_REGISTRY_IO_FAILED;
    }
    return 0;
  });
}

}  // namespace qvr::plat
