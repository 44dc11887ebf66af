// The registry stand-in: result codes, names, enumeration order, the hive
// text and its failures, named machines, the user hive's permission rule and
// atomic replacement under a writer killed at random moments.
#include "platform/registry.h"

#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <string>
#include <vector>

#include "fixture.h"

using namespace qvr::plat;

namespace {

// These tests call the Reg functions directly and compare their results with Win32 error numbers,
// then look at the hive files in dir_. Two tests also fork writers, to check the files when
// processes die or compete.
class Registry : public RegistryDir {};

// Creates or opens path below root, which may be a predefined root or an open key, and returns a
// handle the caller must close. It checks with EXPECT because ASSERT cannot be used in a function
// that returns a value, so after a failure the test goes on with whatever k holds. The class text
// given here is what the enumeration test reads back.
HKEY create(HKEY root, const char* path) {
  HKEY k = nullptr;
  DWORD disp = 0;
  EXPECT_EQ(RegCreateKeyExA(root, path, 0, "Quorvant Registry Info", 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disp),
            0);
  return k;
}

// Stores text with its terminating NUL counted in the size, so "DMY4/" is written as 6 bytes. The
// result is returned unchecked because some callers expect a failure and the forked writers turn
// it into an exit status.
LONG set(HKEY k, const char* name, const char* text) {
  return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(strlen(text) + 1));
}

TEST_F(Registry, ValueReadsFollowTheWin32Contract) {
  HKEY k = create(HKEY_CURRENT_USER, "Software\\Quorvant\\ENVIRONMENT");
  ASSERT_EQ(set(k, "DBDATE", "DMY4/"), 0);
  char buf[16];
  // len is the buffer's capacity going in and the value's size coming out, so it is set again
  // before calls that depend on the capacity.
  DWORD len = sizeof buf, type = 0;
  EXPECT_EQ(RegQueryValueExA(k, "dbdate", nullptr, &type, reinterpret_cast<BYTE*>(buf), &len), 0);
  EXPECT_STREQ(buf, "DMY4/");
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(type, REG_SZ);
  // With no data pointer the call is a size query: it succeeds even with a length of 0 and reports
  // the 6 bytes needed.
  len = 0;
  EXPECT_EQ(RegQueryValueExA(k, "DBDATE", nullptr, nullptr, nullptr, &len), 0);
  EXPECT_EQ(len, 6u);
  // Five bytes would hold the characters of "DMY4/" but not the NUL, so the read must fail and
  // still report 6.
  len = 5;
  EXPECT_EQ(RegQueryValueExA(k, "DBDATE", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &len), 234);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(RegQueryValueExA(k, "NOPE", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &len), 2);
  EXPECT_EQ(RegDeleteValueA(k, "NOPE"), 2);
  EXPECT_EQ(RegDeleteValueA(k, "DbDate"), 0);
  EXPECT_EQ(RegQueryValueExA(k, "DBDATE", nullptr, nullptr, nullptr, &len), 2);
  // Type 4 is not REG_SZ and is refused, although the data and its size agree.
  EXPECT_EQ(RegSetValueExA(k, "X", 0, 4, reinterpret_cast<const BYTE*>("1234"), 4), 87);
  EXPECT_EQ(RegCloseKey(k), 0);
  // Closing twice must be noticed: the handle is no longer valid after the first close.
  EXPECT_EQ(RegCloseKey(k), 6);
}

TEST_F(Registry, HandlesAndAccess) {
  HKEY k = nullptr;
  // Opening does not create, so the key is missing until the create below.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvant", 0, KEY_READ, &k), 2);
  HKEY w = create(HKEY_LOCAL_MACHINE, "Software\\Quorvant");
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\quorvant", 0, KEY_READ, &k), 0);
  // Rights belong to the handle, not the key: w is open on the same key with full access, yet k
  // may not write.
  EXPECT_EQ(set(k, "A", "1"), 5) << "a read handle writes nothing";
  // "A" does not exist, so 5 instead of 2 shows that access is checked before the value is looked
  // up.
  EXPECT_EQ(RegDeleteValueA(k, "A"), 5);
  // No call handed out this handle. The library has to recognise its own handles and not follow
  // the number as a pointer.
  HKEY bogus = reinterpret_cast<HKEY>(uintptr_t{0x7777});
  DWORD len = 0;
  EXPECT_EQ(RegQueryValueExA(bogus, "A", nullptr, nullptr, nullptr, &len), 6);
  EXPECT_EQ(RegOpenKeyExA(nullptr, "x", 0, KEY_READ, &k), 6);
  // An empty component in the middle, at the front and at the end, then a control character. Open
  // and create must agree on what a valid path is.
  for (const char* bad : {"a\\\\b", "\\a", "a\\", "ctl\x01"}) {
    HKEY o = nullptr;
    EXPECT_EQ(RegOpenKeyExA(w, bad, 0, KEY_READ, &o), 87) << bad;
    EXPECT_EQ(RegCreateKeyExA(w, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &o, nullptr), 87) << bad;
  }
  // A key deleted under an open handle: reads 1010, writes 1018.
  HKEY sub = create(w, "Gone");
  // The delete goes through the parent by name while sub stays open, so sub now refers to a key
  // that is gone.
  ASSERT_EQ(RegDeleteKeyA(w, "gone"), 0);
  EXPECT_EQ(RegQueryValueExA(sub, "A", nullptr, nullptr, nullptr, &len), 1010);
  EXPECT_EQ(set(sub, "A", "1"), 1018);
  // A handle to a deleted key is still open and is closed like the others.
  RegCloseKey(sub);
  RegCloseKey(k);
  RegCloseKey(w);
}

TEST_F(Registry, NamesKeepCaseAndSubkeysEnumerateSorted) {
  HKEY k = create(HKEY_LOCAL_MACHINE, "Software\\Quorvant\\SqlHosts");
  // Order and case are mixed on purpose: sorting by bytes would put ALPHA2 before Alpha and Beta1
  // before beta, while the expected list ignores case.
  for (const char* n : {"zeta", "Alpha", "beta", "ALPHA2", "Beta1"}) RegCloseKey(create(k, n));
  RegCloseKey(create(k, "BETA"));  // the same key as beta: no new one, case kept
  std::vector<std::string> names;
  // The index runs until 259, the end of the enumeration. nl is set afresh in each round because
  // the call overwrites the capacity with the length of the name, which does not count the NUL.
  for (DWORD i = 0;; ++i) {
    char n[19];
    DWORD nl = sizeof n;
    LONG rc = RegEnumKeyExA(k, i, n, &nl, nullptr, nullptr, nullptr, nullptr);
    if (rc == 259) break;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(nl, strlen(n));
    names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "Beta1", "zeta"}));
  // Four bytes cannot hold "Alpha", the first name in sorted order, so the name is refused with
  // 234.
  char small[4];
  DWORD nl = sizeof small;
  EXPECT_EQ(RegEnumKeyExA(k, 0, small, &nl, nullptr, nullptr, nullptr, nullptr), 234);
  DWORD subkeys = 0, maxsub = 0;
  EXPECT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, &maxsub, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(subkeys, 5u);
  // The longest name is ALPHA2 with 6 characters; the NUL is not counted.
  EXPECT_EQ(maxsub, 6u);
  // The class is set on created keys.
  char cls[64];
  DWORD cl = sizeof cls;
  // nl was last used with the buffer that was too small, so it is set to the size of n, declared
  // next.
  nl = 19;
  char n[19];
  EXPECT_EQ(RegEnumKeyExA(k, 0, n, &nl, nullptr, cls, &cl, nullptr), 0);
  EXPECT_STREQ(cls, "Quorvant Registry Info");
  // Delete: a key with subkeys is refused, the tree form removes it.
  RegCloseKey(create(k, "zeta\\member"));
  EXPECT_EQ(RegDeleteKeyA(k, "zeta"), 5);
  // The tree form takes zeta and its member together, again matching the name without regard to
  // case. The plain delete that follows returns 2 because nothing is left.
  EXPECT_EQ(RegDeleteTreeA(k, "ZETA"), 0);
  EXPECT_EQ(RegDeleteKeyA(k, "zeta"), 2);
  RegCloseKey(k);
}

TEST_F(Registry, HiveTextRoundTripsAndIsReadableByHand) {
  HKEY k = create(HKEY_LOCAL_MACHINE, "Software\\Quorvant\\SqlHosts\\srv1");
  ASSERT_EQ(set(k, "HOST", "127.0.0.1"), 0);
  // A quote, a backslash and a tab are the characters that would break or blur a quoted one-line
  // value.
  ASSERT_EQ(set(k, "OPTIONS", "quote\" back\\ tab\t"), 0);
  RegCloseKey(k);
  std::string text = read_file("HKLM.reg");
  EXPECT_NE(text.find("[Software\\Quorvant\\SqlHosts\\srv1]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"HOST\"=\"127.0.0.1\"\n"), std::string::npos) << text;
  // In the file the quote and the backslash each get a backslash in front, and the tab becomes
  // \x09, so the value stays readable on one line.
  EXPECT_NE(text.find("\"OPTIONS\"=\"quote\\\" back\\\\ tab\\x09\"\n"), std::string::npos) << text;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvant\\SqlHosts\\SRV1", 0, KEY_READ, &k), 0);
  char buf[64];
  DWORD len = sizeof buf;
  // Reading through a new handle must undo the escapes and give back exactly what was set.
  ASSERT_EQ(RegQueryValueExA(k, "options", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &len), 0);
  EXPECT_STREQ(buf, "quote\" back\\ tab\t");
  RegCloseKey(k);
}

TEST_F(Registry, MalformedHivesAreErrorsNamingFileAndLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"", 1},
      {"; only a comment\n", 1},
      {"Windows thing\n", 1},
      {"Quorvant Registry 1\n\"A\"=\"1\"\n", 2},
      {"Quorvant Registry 1\n[Software\n", 2},
      {"Quorvant Registry 1\n[a\\\\b]\n", 2},
      {"Quorvant Registry 1\n[a]\n\"A\"=\"unterminated\n", 3},
      {"Quorvant Registry 1\n[a]\n\"A\"=\"x\" trailing\n", 3},
      {"Quorvant Registry 1\n[a]\n\"A\"=\"\\q\"\n", 3},
      {"Quorvant Registry 1\n[a]\n\"A\"=\"\\x0\"\n", 3},
      {"Quorvant Registry 1\n[a]\n\"A\"=\"\\x00\"\n", 3},
      {"Quorvant Registry 1\n[a]\n\n\"A\" \"x\"\n", 4},
      {"Quorvant Registry 1\n[a]\nA=\"x\"\n", 3},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(RegParseCheck(c.text, "f.reg", &err), 1009) << c.text;
    // rfind from position 0 can match at the start alone, so this tests the prefix "f.reg:<line>:
    // " and leaves the wording after it free.
    EXPECT_EQ(err.rfind("f.reg:" + std::to_string(c.line) + ": ", 0), 0u) << c.text << " -> " << err;
  }
  // A hive on disk that does not parse is an error, never an empty hive.
  std::ofstream(dir_ + "/HKLM.reg") << "Quorvant Registry 1\n[Software]\n\"A\"=oops\n";
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), 1009);
  EXPECT_NE(RegLastError().find(dir_ + "/HKLM.reg:3: "), std::string::npos) << RegLastError();
  DWORD disp;
  // Create must fail just as open does. If it took the unreadable hive for an empty one, saving
  // the new key would wipe out what the file holds.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, &disp),
            1009);
  EXPECT_EQ(read_file("HKLM.reg"), "Quorvant Registry 1\n[Software]\n\"A\"=oops\n") << "left as it was";
}

TEST_F(Registry, UserHiveOpenToOthersIsRefused) {
  // 0620 lets the group write and 0602 below lets others write; either bit is enough to refuse the
  // hive.
  write_hive("HKCU.reg", "[Software\\Quorvant\\netrc]\n", 0620);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), 5);
  EXPECT_NE(RegLastError().find("writable by group or others"), std::string::npos);
  chmod((dir_ + "/HKCU.reg").c_str(), 0602);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), 5);
  // Being readable by others is allowed. A change of mode alone brings the hive back, so the check
  // must be made again after an earlier refusal.
  chmod((dir_ + "/HKCU.reg").c_str(), 0644);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), 0);
  RegCloseKey(k);
  // The machine hive is held to the same rule: readable by all, writable
  // only by its owner.
  write_hive("HKLM.reg", "[Software]\n", 0664);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), 5);
  chmod((dir_ + "/HKLM.reg").c_str(), 0644);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k), 0);
  RegCloseKey(k);
  // A user hive the library creates is private.
  unlink((dir_ + "/HKCU.reg").c_str());
  RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Quorvant"));
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/HKCU.reg").c_str(), &st), 0);
  // The mask drops the file type bits. The mode is stricter than the rule for opening, which
  // accepts 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, NamedMachines) {
  // The two hives hold differently named entries, so a lookup tells which machine answered.
  write_hive("HKLM.reg", "[Software\\Quorvant\\SqlHosts\\local]\n");
  write_hive("machines/dbhost/HKLM.reg", "[Software\\Quorvant\\SqlHosts\\remote]\n");
  // downhost gets a directory but no hive, which is the unavailable machine (1722). nosuchhost has
  // no directory at all, which is the unknown one (53).
  ASSERT_EQ(system(("mkdir -p '" + dir_ + "/machines/downhost'").c_str()), 0);
  HKEY r = nullptr;
  EXPECT_EQ(RegConnectRegistryA("nosuchhost", HKEY_LOCAL_MACHINE, &r), 53);
  EXPECT_EQ(RegConnectRegistryA("downhost", HKEY_LOCAL_MACHINE, &r), 1722);
  // The name picks a directory under machines, so a separator or a dot name could lead elsewhere
  // and is refused as a name before it is looked for.
  for (const char* bad : {"..", ".", "a/b", "../etc", "x y"})
    EXPECT_EQ(RegConnectRegistryA(bad, HKEY_LOCAL_MACHINE, &r), 123) << bad;
  EXPECT_EQ(RegConnectRegistryA("dbhost", HKEY_CURRENT_USER, &r), 87);
  // The literal is two backslashes and DBHOST: the leading pair is accepted, and the case need not
  // match the directory.
  ASSERT_EQ(RegConnectRegistryA("\\\\DBHOST", HKEY_LOCAL_MACHINE, &r), 0);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(r, "Software\\Quorvant\\SqlHosts\\remote", 0, KEY_READ, &k), 0);
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyExA(r, "Software\\Quorvant\\SqlHosts\\local", 0, KEY_READ, &k), 2);
  EXPECT_EQ(RegCloseKey(r), 0);
  ASSERT_EQ(RegConnectRegistryA("", HKEY_LOCAL_MACHINE, &r), 0);
  // An empty name means this machine and gives back the predefined root itself, not a new handle.
  EXPECT_EQ(r, HKEY_LOCAL_MACHINE);
}

// A writer killed with SIGKILL at random moments never leaves a hive that
// fails to parse, and never loses what was written before.
TEST_F(Registry, KilledWritersNeverLeaveABrokenHive) {
  {
    // KEEP is stored before the first fork, so its loss in any round would show that a killed
    // writer damaged older data.
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Quorvant\\ENVIRONMENT");
    ASSERT_EQ(set(k, "KEEP", "me"), 0);
    RegCloseKey(k);
  }
  // The fixed seed makes the delays the same in each run, though where a kill lands in the writer
  // still depends on scheduling.
  unsigned seed = 12345;
  int mid_write = 0;  // rounds whose writer died between temp file and rename
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child writes until it is killed. It leaves through _exit alone, so it does not run the
    // parent's test code or clean up the shared directory, and its status 1 or 2 tells whether the
    // create or a set failed.
    if (pid == 0) {
      HKEY k = nullptr;
      DWORD disp;
      if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorvant\\ENVIRONMENT", 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &k, &disp) != 0)
        _exit(1);
      // Fifty values of about 4000 bytes bring the hive to roughly 200 KB, which makes a write
      // long enough to be caught halfway.
      std::string big(4000, 'x');
      for (int i = 0;; ++i) {
        // Reusing V0 to V49 keeps the hive from growing without end while the writes go on.
        std::string name = "V" + std::to_string(i % 50);
        if (set(k, name.c_str(), (big + std::to_string(i)).c_str()) != 0) _exit(2);
      }
    }
    seed = seed * 1103515245u + 12345u;
    // The wait is 1 ms plus the seed's upper bits in nanoseconds. With a 32-bit unsigned those are
    // at most 16777215, so the wait stays under 17.8 ms.
    timespec ts{0, static_cast<long>(1000000 + (seed >> 8) % 20000000)};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    // The writer must be reaped before the directory is read, so that nothing changes while it is
    // checked.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << status;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (strstr(e->d_name, ".tmp.") != nullptr) ++mid_write;
      closedir(d);
    }
    std::string err;
    // The file is parsed as raw text first, so a broken hive fails with its line number before any
    // key is opened.
    ASSERT_EQ(RegParseCheck(read_file("HKCU.reg"), "HKCU.reg", &err), 0) << err;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorvant\\ENVIRONMENT", 0, KEY_READ, &k), 0);
    char buf[8];
    DWORD len = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k, "KEEP", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &len), 0);
    EXPECT_STREQ(buf, "me");
    RegCloseKey(k);
  }
  EXPECT_GT(mid_write, 0) << "no writer was caught mid-write; the test proves nothing";
  // The next writer clears the temporary files the killed ones left.
  HKEY k = create(HKEY_CURRENT_USER, "Software\\Quorvant\\ENVIRONMENT");
  ASSERT_EQ(set(k, "LAST", "1"), 0);
  RegCloseKey(k);
  // grep -c prints 0 but exits 1 when nothing matches, so the count is read from the pipe and the
  // exit status is ignored.
  std::string cmd = "ls '" + dir_ + "' | grep -c tmp";
  FILE* p = popen(cmd.c_str(), "r");
  int n = -1;
  ASSERT_EQ(fscanf(p, "%d", &n), 1);
  pclose(p);
  EXPECT_EQ(n, 0);
}

// Writers in several processes at once: every one of their values arrives.
TEST_F(Registry, ConcurrentProcessesLoseNoWrite) {
  constexpr int kProcs = 4, kEach = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k = nullptr;
      DWORD disp;
      // The children race to create the same key, so the call must succeed whether the child makes
      // the key or finds it there.
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvant\\ENVIRONMENT", 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &k, &disp) != 0)
        _exit(1);
      for (int i = 0; i < kEach; ++i) {
        // The process number in the name keeps the children from overwriting each other, so a lost
        // write lowers the final count.
        std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
        if (set(k, name.c_str(), "v") != 0) _exit(2);
      }
      // Without this exit the child would return to the loop and fork children of its own.
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvant\\ENVIRONMENT", 0, KEY_READ, &k), 0);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  // 4 processes with 25 values each make 100. A writer that saved an outdated copy of the hive
  // would drop the others' values and leave fewer.
  EXPECT_EQ(values, static_cast<DWORD>(kProcs * kEach));
  RegCloseKey(k);
}

TEST_F(Registry, ImportMergesAndExportHidesPasswords) {
  std::string err;
  std::string text =
      "Quorvant Registry 1\n[Software\\Quorvant\\netrc\\h1]\n\"USER\"=\"bob\"\n\"PASS\"=\"EP  1\"\n";
  ASSERT_EQ(RegImportText(HKEY_CURRENT_USER, text, "in.reg", &err), 0) << err;
  std::string out;
  ASSERT_EQ(RegExportText(HKEY_CURRENT_USER, false, &out), 0);
  EXPECT_NE(out.find("\"USER\"=\"bob\""), std::string::npos) << out;
  // The password line is left out whole, while USER under the same key is still exported.
  EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
  ASSERT_EQ(RegExportText(HKEY_CURRENT_USER, true, &out), 0);
  EXPECT_NE(out.find("\"PASS\"=\"EP  1\""), std::string::npos) << out;
  EXPECT_EQ(RegImportText(HKEY_CURRENT_USER, "Quorvant Registry 1\n[x]\nbad\n", "in.reg", &err), 1009);
  EXPECT_EQ(err, "in.reg:3: expected '\"'");
}

}  // namespace
