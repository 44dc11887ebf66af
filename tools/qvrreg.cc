// qvrreg: lists, reads, sets, deletes, imports and exports the keys and
// values of the registry stand-in's hives (the current user's, the local
// machine's, or a named machine's).  Stored passwords are never printed.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"

using namespace qvr::plat;

namespace {

// Carries out one registry command for each run of the program. main calls run, which sorts the
// command line into options and plain words, picks a root key from the options, and acts on the
// first plain word. Paths given as KEY go through key_path, and most commands then open the key
// with open_key into a Key that closes itself. Failures travel as a thrown Fail, built by fail for
// registry codes, and main prints it and returns 1. Mistakes in the command line's form return 2
// through usage_error instead.
const char kHelp[] =
    "usage: qvrreg [--hive HKLM|HKCU | --machine NAME] COMMAND [ARGS]\n"
    "\n"
    "Maintains the client configuration kept in the registry hives: the\n"
    "server directory (HKLM Software\\Quorvant\\SqlHosts), the environment\n"
    "(HKCU or HKLM Software\\Quorvant\\ENVIRONMENT) and login entries (HKCU\n"
    "Software\\Quorvant\\netrc).  KEY is a path below the hive, with '\\' or '/'\n"
    "between names; names compare without regard to case.\n"
    "\n"
    "commands:\n"
    "  list [KEY]           the subkeys and values of KEY (default: the hive's top)\n"
    "  get KEY NAME         the text of one value\n"
    "  set KEY NAME TEXT    sets a value, creating KEY when it is missing\n"
    "  delete KEY [NAME]    deletes the value NAME, or KEY with all below it\n"
    "  import FILE          merges a hive text file into the hive ('-': stdin)\n"
    "  export [KEY]         prints KEY and all below it as hive text\n"
    "\n"
    "options:\n"
    "  --hive HKLM          the local machine's hive (the default)\n"
    "  --hive HKCU          the current user's hive\n"
    "  --machine NAME       the machine hive of NAME (machines/NAME/HKLM.reg)\n"
    "  --with-passwords     export: keep PASS values (their stored, scrambled\n"
    "                       form); without it they are left out\n"
    "  --help               this text\n"
    "\n"
    "Where the hives are: QVR_REGISTRY names a directory holding HKLM.reg and\n"
    "HKCU.reg; without it HKCU.reg is in $XDG_CONFIG_HOME/quorvant (or\n"
    "~/.config/quorvant) and HKLM.reg in /etc/quorvant.  Named machines are\n"
    "the directories machines/NAME beside HKLM.reg.  A hive and its directory\n"
    "must belong to root or to you and be writable by no one else, or they\n"
    "are refused; a set-id program ignores QVR_REGISTRY and XDG_CONFIG_HOME.\n"
    "\n"
    "Hive text: a first line \"Quorvant Registry 1\", then [KEY] lines, each\n"
    "followed by its values as \"NAME\"=\"TEXT\" (escapes \\\\ \\\" \\xHH).\n"
    "Values named PASS hold scrambled passwords; list and get never show them.\n";

// Thrown with the full text for the user; main adds only the program name in front, so the message
// must make sense alone.
struct Fail {
  std::string msg;
};

// Brings a typed path to the form the registry calls take: "/Software/Quorvant/" becomes
// "Software\Quorvant". Separators are stripped at the ends only, so doubled ones inside stay. A
// path of nothing but separators comes out empty, which means the hive's top; the delete command
// relies on this for its check.
std::string key_path(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  while (!s.empty() && s.front() == '\\') s.erase(0, 1);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

// Compares without regard to case because value names do; an exact comparison would let list and
// get print a value stored as "pass".
bool is_password(const std::string& name) { return strcasecmp(name.c_str(), "PASS") == 0; }

// The hive's file path for use in messages, with a placeholder so that a message never starts with
// an empty name.
std::string where(HKEY root) {
  std::string p = RegHivePath(root);
  return p.empty() ? std::string("(no hive)") : p;
}

// Turns a failure code into a message naming the hive file (and line).
[[noreturn]] void fail(HKEY root, LONG rc, const std::string& what) {
  // Fetched before where() makes another registry call, so that the text belongs to the call that
  // failed.
  std::string detail = RegLastError();
  // For these codes the detail text replaces the general message, with what added in brackets. If
  // there is no detail, control falls through to the table below, which is why access denied
  // appears in both places.
  if (rc == ERROR_BADDB || rc == ERROR_ACCESS_DENIED || rc == ERROR_BAD_NETPATH ||
      rc == RPC_S_SERVER_UNAVAILABLE || rc == 1016) {
    if (!detail.empty()) throw Fail{detail + (what.empty() ? "" : " (" + what + ")")};
  }
  const char* why = rc == ERROR_FILE_NOT_FOUND   ? "not found"
                    : rc == ERROR_ACCESS_DENIED   ? "access denied"
                    : rc == ERROR_INVALID_PARAMETER ? "bad name"
                    : rc == ERROR_INVALID_NAME    ? "bad machine name"
                                                  : "failed";
  // Reads as "HIVEFILE: value NAME of KEY: not found (CODE)"; the number stays in the text because
  // several codes share the word "failed".
  throw Fail{where(root) + ": " + what + ": " + why + " (" + std::to_string(rc) + ")"};
}

// Owns one open key and closes it on leaving the scope, also when fail throws between opening and
// use. Do not copy a Key: both copies would close the same handle.
struct Key {
  HKEY k = nullptr;
  ~Key() {
    if (k != nullptr) RegCloseKey(k);
  }
};

enum Open { kRead, kWrite, kCreate };

// Opens path below root into out, which must be empty, since a handle already in it would be
// overwritten without being closed. Either returns with the key open or throws, so callers need no
// check. kCreate makes a missing key; kRead and kWrite fail on one.
void open_key(HKEY root, const std::string& path, Open how, Key* out) {
  LONG rc;
  if (how == kCreate) {
    DWORD disp = 0;
    rc = RegCreateKeyExA(root, path.c_str(), 0, "Quorvant Registry Info", REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, &out->k, &disp);
  } else {
    rc = RegOpenKeyExA(root, path.c_str(), 0, how == kWrite ? KEY_ALL_ACCESS : KEY_READ, &out->k);
  }
  if (rc != 0) fail(root, rc, "key " + (path.empty() ? std::string("(top)") : path));
}

// Prints the subkeys first, each as [NAME], then the values as NAME = TEXT. Both loops count an
// index up from 0 until the registry reports that there are no more items; any other code ends the
// listing with an error.
void list(HKEY root, const std::string& path) {
  Key key;
  open_key(root, path, kRead, &key);
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Set anew on each turn, because the call replaces the buffer size with the length of the name
    // it returned.
    DWORD nl = sizeof name;
    LONG rc = RegEnumKeyExA(key.k, i, name, &nl, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != 0) fail(root, rc, "key " + path);
    printf("[%s]\n", name);
  }
  // The longest value's size is asked for once, so that one buffer serves the whole loop; the
  // extra byte leaves room for a terminator.
  DWORD maxvalue = 0;
  LONG rc = RegQueryInfoKeyA(key.k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &maxvalue, nullptr, nullptr);
  if (rc != 0) fail(root, rc, "key " + path);
  std::vector<char> data(maxvalue + 1);
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nl = sizeof name, dl = static_cast<DWORD>(data.size()), type = 0;
    rc = RegEnumValueA(key.k, i, name, &nl, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &dl);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != 0) fail(root, rc, "key " + path);
    if (is_password(name))
      printf("%s = (password, not shown)\n", name);
    else
      printf("%s = %s\n", *name ? name : "@", data.data());
  }
}

// Asks for the value twice: without a buffer to learn its size, then with one of that size.
void get(HKEY root, const std::string& path, const std::string& name) {
  Key key;
  open_key(root, path, kRead, &key);
  DWORD len = 0;
  LONG rc = RegQueryValueExA(key.k, name.c_str(), nullptr, nullptr, nullptr, &len);
  if (rc != 0) fail(root, rc, "value " + name + " of " + path);
  // Checked after the first query, so a missing password value is reported as not found, and
  // before the second, so the password's text is never read.
  if (is_password(name)) throw Fail{"value " + name + " of " + path + " holds a password; not shown"};
  // The vector starts zeroed and the second query is told only len bytes, so the last byte stays 0
  // and ends the text even if the stored value has no terminator.
  std::vector<char> data(len + 1);
  rc = RegQueryValueExA(key.k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &len);
  if (rc != 0) fail(root, rc, "value " + name + " of " + path);
  printf("%s\n", data.data());
}

// Returns the whole input, where "-" means standard input. An empty file gives an empty string:
// the stream insertion then sets a fail flag, but the text is still returned.
std::string read_input(const std::string& file) {
  std::stringstream ss;
  if (file == "-") {
    ss << std::cin.rdbuf();
    return ss.str();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Fail{file + ": cannot be read: " + strerror(errno)};
  ss << in.rdbuf();
  return ss.str();
}

// Used after no branch in run has matched, to tell a known command with the wrong number of words
// from an unknown one. A new command needs an entry here as well as its branch.
bool is_command(const std::string& c) {
  for (const char* k : {"list", "get", "set", "delete", "import", "export"})
    if (c == k) return true;
  return false;
}

// Says what was wrong with the command line, and where the help is.
int usage_error(const std::string& what) {
  fprintf(stderr, "qvrreg: %s\nTry 'qvrreg --help' for the commands and options.\n", what.c_str());
  return 2;
}

int run(int argc, char** argv) {
  HKEY root = HKEY_LOCAL_MACHINE;
  HKEY connected = nullptr;
  // Only export looks at this; the other commands accept the option without effect.
  bool secrets = false;
  std::vector<std::string> args;
  // Options may stand before, between or after the plain words. When several choose a hive, the
  // last one wins, since each overwrites root. An option lacking its argument, such as a final
  // "--hive", fails its own test and is reported as unknown.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kHelp, stdout);
      return 0;
    } else if (a == "--hive" && i + 1 < argc) {
      std::string h = argv[++i];
      if (strcasecmp(h.c_str(), "HKLM") == 0 || strcasecmp(h.c_str(), "HKEY_LOCAL_MACHINE") == 0)
        root = HKEY_LOCAL_MACHINE;
      else if (strcasecmp(h.c_str(), "HKCU") == 0 || strcasecmp(h.c_str(), "HKEY_CURRENT_USER") == 0)
        root = HKEY_CURRENT_USER;
      else
        throw Fail{"unknown hive " + h + " (HKLM or HKCU)"};
    } else if (a == "--machine" && i + 1 < argc) {
      LONG rc = RegConnectRegistryA(argv[++i], HKEY_LOCAL_MACHINE, &connected);
      if (rc != 0) fail(HKEY_LOCAL_MACHINE, rc, std::string("machine ") + argv[i]);
      root = connected;
    } else if (a == "--with-passwords") {
      // A lone "-" is not an option but a plain word, because import uses it for standard input.
      secrets = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage_error("unknown option " + a);
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return usage_error("no command given");
  const std::string& cmd = args[0];
  size_t n = args.size();
  if (cmd == "list" && n <= 2) {
    list(root, n == 2 ? key_path(args[1]) : std::string());
  } else if (cmd == "get" && n == 3) {
    get(root, key_path(args[1]), args[2]);
  } else if (cmd == "set" && n == 4) {
    Key key;
    open_key(root, key_path(args[1]), kCreate, &key);
    const std::string& text = args[3];
    // The size passed includes the terminating zero, as REG_SZ data requires: "abc" is stored with
    // size 4.
    LONG rc = RegSetValueExA(key.k, args[2].c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1));
    if (rc != 0) fail(root, rc, "value " + args[2]);
  } else if (cmd == "delete" && (n == 2 || n == 3)) {
    std::string path = key_path(args[1]);
    if (n == 3) {
      Key key;
      open_key(root, path, kWrite, &key);
      LONG rc = RegDeleteValueA(key.k, args[2].c_str());
      if (rc != 0) fail(root, rc, "value " + args[2] + " of " + path);
    } else {
      // Without this check "delete /" would ask for the whole hive to be removed, since key_path
      // turns "/" into an empty path.
      if (path.empty()) throw Fail{"delete needs a key below the hive's top"};
      LONG rc = RegDeleteTreeA(root, path.c_str());
      if (rc != 0) fail(root, rc, "key " + path);
    }
  } else if (cmd == "import" && n == 2) {
    std::string text = read_input(args[1]);
    std::string err;
    LONG rc = RegImportText(root, text, args[1] == "-" ? "(stdin)" : args[1], &err);
    // The importer's own message is preferred for bad hive text, as it was given the input's name
    // to report.
    if (rc == ERROR_BADDB && !err.empty()) throw Fail{err};
    if (rc != 0) fail(root, rc, "import");
  } else if (cmd == "export" && n <= 2) {
    Key key;
    std::string path = n == 2 ? key_path(args[1]) : std::string();
    open_key(root, path, kRead, &key);
    std::string out;
    LONG rc = RegExportText(key.k, secrets, &out);
    if (rc != 0) fail(root, rc, "export");
    fputs(out.c_str(), stdout);
  } else if (is_command(cmd)) {
    return usage_error("wrong arguments for " + cmd);
  } else {
    return usage_error("unknown command '" + cmd + "'");
  }
  if (connected != nullptr) RegCloseKey(connected);
  return 0;
}

}  // namespace

// Exit status: 0 when the command was done, 1 when it failed, 2 when the command line was wrong.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Fail& f) {
    fprintf(stderr, "qvrreg: %s\n", f.msg.c_str());
    return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "qvrreg: %s\n", e.what());
    return 1;
  }
}
