// File, path and database-directory services: the text reader (blank lines,
// long lines, carriage returns, 0xFF bytes, buffer boundaries), database
// directory resolution without a change of the current directory, the
// trusted-host rules and the connecting-user check, the path, list and
// temporary-name routines.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oslib/oslib.h"
#include "oslib/osfutil.h"
#include "oslib/osstatus.h"
#include "runtime/core/cxlib.h"

namespace {

// A single write call has to take the whole text; a short count is reported as failure, not
// continued.
bool write_all(int fd, const std::string& s) {
  return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

// Gives each test a fresh directory of its own and puts the process's current directory back
// afterwards, so tests may change directory and leave files behind.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvr-osfutil-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char real[4096];
    // The resolved path is kept because tests compare dir_ with paths the library and getcwd
    // return; if /tmp were a link, the unresolved form would not match.
    ASSERT_NE(realpath(tmpl, real), nullptr);
    dir_ = real;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
  }
  void TearDown() override {
    // Going back comes before the removal. Otherwise the process could be left in a deleted
    // directory, and the next SetUp's getcwd would fail.
    ASSERT_EQ(chdir(cwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) {
    std::string p = dir_ + "/" + rel;
    FILE* f = fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    // fopen's mode bits pass through the umask, so the wanted mode is set explicitly. The tests
    // with 0666, 0664 and 0600 files depend on these exact bits.
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }
  std::string dir_;
  char cwd_[4096];
};

// Every line of a file through tf_getline with the given capacity.
std::vector<std::pair<int, std::string>> lines_of(const std::string& path, int cap) {
  std::vector<std::pair<int, std::string>> out;
  tfile* t = tf_open(path.c_str(), "r", 1);
  EXPECT_NE(t, nullptr);
  if (t == nullptr) return out;
  // The capacity counts characters without the terminator, hence one byte more; capacity 0 still
  // has room for an empty text.
  std::vector<char> buf(static_cast<size_t>(cap) + 1);
  for (int n; (n = tf_getline(t, buf.data(), cap)) >= 0;) out.emplace_back(n, buf.data());
  EXPECT_STREQ(buf.data(), "") << "end of data leaves an empty text";
  EXPECT_EQ(tf_close(t), 0);
  return out;
}

TEST_F(Files, GetLine) {
  std::string long300(300, 'q');
  // The first line with its newline takes 2041 bytes, so seven bytes of the second, "bcdefgh", end
  // the first block and "ijk" must come from the next one.
  std::string across = std::string(2040, 'a') + "\nbcdefghijk\n";  // crosses the 2048-byte block
  struct {
    std::string bytes;
    int cap;
    // Lines that are empty or hold only white space yield no entry at all. Leading blanks are
    // dropped before counting, while trailing blanks and a carriage return stay: "  lead and trail
    // " counts 14 + 2 = 16.
    std::vector<std::pair<int, std::string>> want;
  } cases[] = {
      {"\n\nabc", 128, {{3, "abc"}}},
      {long300 + "\nnext\n", 128, {{300, long300.substr(0, 128)}, {4, "next"}}},
      {"crlf\r\nx\n", 128, {{5, "crlf\r"}, {1, "x"}}},
      {"  lead and trail  \n", 128, {{16, "lead and trail  "}}},
      {"a\xff" "b\nc\n", 128, {{3, "a\xff" "b"}, {1, "c"}}},  // 0xFF is data, not the end
      {"", 128, {}},
      {" \n\t\n", 128, {}},
      {across, 4096, {{2040, std::string(2040, 'a')}, {10, "bcdefghijk"}}},
      {"abcdef", 0, {{6, ""}}},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string p = write("f" + std::to_string(i++), c.bytes);
    EXPECT_EQ(lines_of(p, c.cap), c.want) << "case " << i - 1;
  }
  EXPECT_EQ(tf_open((dir_ + "/missing").c_str(), "r", 0), nullptr);
  EXPECT_EQ(tf_close(nullptr), 0);
  EXPECT_EQ(tf_getline(nullptr, nullptr, 10), -1);
}

TEST_F(Files, GetWordRewindAndToken) {
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
  // the 1 would become part of it.
  std::string p = write("w", "machine  h1\n\tlogin u\xff" "1 password\n");
  tfile* t = tf_open(p.c_str(), "r", 0);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> words;
  char buf[8];
  // Words run across line ends, and the return value is the full length even when the text is cut:
  // "password" gives 8 but only the seven characters "passwor" fit.
  for (int n; (n = tf_getword(t, buf, 7)) >= 0;) words.push_back(std::to_string(n) + ":" + buf);
  EXPECT_EQ(words, (std::vector<std::string>{"7:machine", "2:h1", "5:login", "3:u\xff" "1",
                                             "8:passwor"}));
  EXPECT_EQ(tf_rewind(t), 0);
  EXPECT_EQ(tf_getword(t, nullptr, 0), 7) << "a null text only counts";
  EXPECT_EQ(tf_close(t), 0);

  struct {
    const char* text;
    int cap;
    std::vector<std::string> want;
  } cases[] = {
      {"  one two\tthree\n", 10, {"3:one", "3:two", "5:three"}},
      {"abcdefgh", 3, {"8:abc"}},
      {"", 5, {}},
      {" \t ", 5, {}},
  };
  for (const auto& c : cases) {
    const char* cur = c.text;
    std::vector<std::string> got;
    std::vector<char> out(static_cast<size_t>(c.cap) + 1);
    // tf_token moves the caller's cursor past what it has read, so the same call repeated walks
    // the text. Like tf_getword it returns the uncut length and a negative number at the end.
    for (int n; (n = tf_token(&cur, out.data(), c.cap)) >= 0;)
      got.push_back(std::to_string(n) + ":" + out.data());
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(*cur, '\0') << "cursor at the end: " << c.text;
  }
}

int chdir_calls = 0;
// Counts and still changes the directory, so a library call through the slot would show up both in
// the counter and in the later getcwd comparison.
int counting_chdir(const char* p) {
  ++chdir_calls;
  return chdir(p);
}

TEST_F(Files, DatabaseDirectories) {
  ASSERT_EQ(mkdir((dir_ + "/stores.dbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  write("plain.dbs", "a file, not a directory");
  // The relative names in the table are resolved against this directory, so it must be entered
  // before the slot is replaced; this direct call is not counted.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The current directory is never changed: the chdir slot is never used
  // and the directory is the same before and after.
  qvr::cx_slot saved = cx_table[CX_CHDIR];
  cx_table[CX_CHDIR] = reinterpret_cast<qvr::cx_slot>(&counting_chdir);
  // The result is the resolved parent directory plus the name without ".dbs", whether or not the
  // database exists. If the parent cannot be resolved, as with "nodir/stores", the name comes back
  // unchanged with 0. A buffer too short gives -1, and so does a 130-character name although 256
  // bytes would hold it.
  struct {
    std::string name;
    int cap;
    int rc;
    std::string want;
  } cases[] = {
      {"stores", 256, 0, dir_ + "/stores"},
      {"newdb", 256, 0, dir_ + "/newdb"},
      {"sub/newdb", 256, 0, dir_ + "/sub/newdb"},
      {dir_ + "/stores", 256, 0, dir_ + "/stores"},
      {"nodir/stores", 256, 0, "nodir/stores"},
      {"sub/", 256, 0, dir_ + "/sub"},
      {"nodir/", 256, 0, "nodir/"},
      {"", 256, 0, dir_},
      {"plain", 256, 0, dir_ + "/plain"},  // a file named .dbs is no database directory
      {"stores", 5, -1, ""},
      {"nodir/stores", 5, -1, ""},
      {std::string(130, 'x'), 256, -1, ""},
  };
  for (const auto& c : cases) {
    char out[256], host[32];
    // Filled with a visible letter so that the empty host expected below can only come from
    // osdbdir itself, on its failing calls as well.
    memset(host, 'h', sizeof host);
    int rc = osdbdir(c.name.c_str(), out, c.cap, host, sizeof host);
    EXPECT_EQ(rc, c.rc) << c.name;
    if (rc == 0) {
      EXPECT_EQ(out, c.want) << c.name;
    }
    EXPECT_STREQ(host, "") << c.name;
  }
  char out[64] = "x";
  // A null name succeeds with an empty result, and a caller with no interest in the host may pass
  // null with size 0.
  EXPECT_EQ(osdbdir(nullptr, out, sizeof out, nullptr, 0), 0);
  EXPECT_STREQ(out, "");
  // The real slot goes back before the checks that follow, so that no later test runs with the
  // counting function.
  cx_table[CX_CHDIR] = saved;
  EXPECT_EQ(chdir_calls, 0);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), dir_);

  char dirpart[16], last[16];
  EXPECT_EQ(ossplitpath("a/b/c.dbs", dirpart, sizeof dirpart, last, sizeof last), 0);
  EXPECT_STREQ(dirpart, "a/b/");
  EXPECT_STREQ(last, "c.dbs");
  EXPECT_EQ(ossplitpath("c.dbs", dirpart, sizeof dirpart, last, sizeof last), 0);
  EXPECT_STREQ(dirpart, ".");
  // The directory part is 16 letters and the slash, 17 characters, which does not fit the 16-byte
  // buffer; the call fails instead of cutting it.
  EXPECT_EQ(ossplitpath("abcdefghijklmnop/x", dirpart, sizeof dirpart, last, sizeof last), -1);
  // Starts at a value that is neither answer, so the 1 and the 0 below prove that the call stored
  // them. A missing path is not an error: the call returns 0, leaves the text alone and reports
  // the absence only here.
  int exists = 7;
  char canon[8] = "/";
  EXPECT_EQ(osdbcanon(canon, sizeof canon, &exists), 0);
  EXPECT_EQ(exists, 1);
  char missing[] = "/no/such/dir";
  EXPECT_EQ(osdbcanon(missing, sizeof missing, &exists), 0);
  EXPECT_EQ(exists, 0);
  EXPECT_STREQ(missing, "/no/such/dir");
}

TEST_F(Files, TrustedHostRules) {
  // The order of the lines matters: they are tried from the top and the first that decides ends
  // the search. For host1 and Bob, neither "host1 -alice" nor "host1 bob" applies, so the search
  // reaches the final "+", which allows him.
  std::string rules = write("equiv",
                            "# a comment line\n"
                            "-badhost\n"
                            "host1 -alice\n"
                            "host1 bob\n"
                            "host2 +\n"
                            "Host3\n"
                            "+\n");
  struct {
    const char* peer;
    const char* user;
    int want;
  } cases[] = {
      {"badhost", "carol", 0},      // "-badhost" refuses and stops
      {"BADHOST", "carol", 0},      // host names ignore case
      {"otherhost", "carol", 1},    // "+" with an empty user field: the user itself
      {"host1", "alice", 0},        // "host1 -alice" refuses and stops
      {"host1", "bob", 1},
      {"host1", "Bob", 1},          // not bob: undecided, then "+" allows
      {"host2", "dave", 1},         // "+" as user decides nothing; the last line allows
      {"host3", "erin", 1},
      {"host1   ", "alice", 0},     // trailing white space of the peer is ignored
      {"#", "x", 1},                // a comment never matches
  };
  for (const auto& c : cases)
    EXPECT_EQ(osequivfile(rules.c_str(), c.peer, c.user), c.want) << c.peer << " " << c.user;

  // There is no closing "+" here, so whatever the lines leave undecided ends in a refusal. The
  // 300-letter host and the 40-letter user are longer than the fields the routine keeps.
  std::string strict = write("strict", "host1 bob\nhost2 +\n" + std::string(300, 'h') + "\n" +
                                           "host4 " + std::string(40, 'u') + "\n");
  struct {
    const char* peer;
    const char* user;
    int want;
  } strict_cases[] = {
      {"host1", "bob", 1}, {"host1", "BOB", 0},  // users compare exactly
      {"host2", "anyone", 0},                    // no "any user" trust
      {"host9", "bob", 0},                       // end of file: refused
  };
  for (const auto& c : strict_cases)
    EXPECT_EQ(osequivfile(strict.c_str(), c.peer, c.user), c.want) << c.peer << " " << c.user;
  // Over-long fields skip their line instead of matching a cut name.
  EXPECT_EQ(osequivfile(strict.c_str(), std::string(300, 'h').c_str(), "bob"), 0);
  // These 256 letters are the beginning of the 300-letter host in the rules, so a field cut to
  // that length would match. The 32-letter user for host4 tries the same with the 40-letter one.
  EXPECT_EQ(osequivfile(strict.c_str(), std::string(256, 'h').c_str(), "bob"), 0);
  EXPECT_EQ(osequivfile(strict.c_str(), "host4", std::string(32, 'u').c_str()), 0);

  // A file others may write, or no file at all, trusts nobody.
  std::string open_rules = write("open", "+\n", 0666);
  EXPECT_EQ(osequivfile(open_rules.c_str(), "h", "u"), 0);
  std::string group_rules = write("group", "+\n", 0664);
  EXPECT_EQ(osequivfile(group_rules.c_str(), "h", "u"), 0);
  // The same rule in a file only its owner can write is accepted, which shows that the two
  // refusals above come from the mode bits and not from the text.
  std::string ok_rules = write("ok", "+\n", 0644);
  EXPECT_EQ(osequivfile(ok_rules.c_str(), "h", "u"), 1);
  EXPECT_EQ(osequivfile((dir_ + "/none").c_str(), "h", "u"), 0);
  EXPECT_EQ(osequivfile(dir_.c_str(), "h", "u"), 0) << "a directory is no rules file";
  // An empty peer name is refused even though the file's only line is "+", which accepts other
  // hosts.
  EXPECT_EQ(osequivfile(ok_rules.c_str(), "", "u"), 0);
  // Only root may give a file away, so the ownership rule is tested only when the test runs as
  // root.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(ok_rules.c_str(), 65534, 65534), 0);
    EXPECT_EQ(osequivfile(ok_rules.c_str(), "h", "u"), 0) << "owned by another user";
  }
}

// Shows how the outcome depends on peer and password. Without a peer the result is -954; a
// non-empty password goes to the system check and gives -951 when refused; a null or empty one
// leaves the decision to host trust, which gives 0 or -956.
TEST_F(Files, ConnectingUserCheck) {
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  char own[256];
  // The machine's own name must be trusted in the same way as localhost, so it is looked up here
  // for one of the cases.
  ASSERT_EQ(gethostname(own, sizeof own), 0);
  struct {
    const char* user;
    const char* password;
    const char* peer;
    int flags;
    int rc;
  } cases[] = {
      {"nobody", nullptr, nullptr, 0, -954},
      {"nobody", nullptr, "", 0, -954},
      {"nobody", "guess", "localhost", 0, -951},  // the system check refuses the password
      {"nobody", nullptr, "localhost", 0, 0},
      {"nobody", "", "LOCALHOST", 0, 0},
      {"nobody", nullptr, own, 0, 0},
      {"root", nullptr, "localhost", 1, -956},    // never trusted by host
      {"no-such-user-qvr", nullptr, "localhost", 0, -956},
      {"NOBODY", nullptr, "localhost", 0, -956},  // the account's exact name only
      {"nobody", nullptr, "far.example", 0, -956},
      {"", nullptr, "localhost", 0, -956},
  };
  for (const auto& c : cases) {
    // Starting values that differ from both outcomes: success must store the account's ids and
    // name, and the refusals -951 and -956 must store 1, 1 and an empty name. For -954 the outputs
    // are not looked at.
    int uid = 5, gid = 5;
    char name[33] = "junk";
    int rc = osverifyuser(c.user, c.password, c.peer, c.flags, &uid, &gid, name);
    EXPECT_EQ(rc, c.rc) << c.user << "@" << (c.peer ? c.peer : "(null)");
    if (rc == 0) {
      EXPECT_EQ(uid, static_cast<int>(nobody->pw_uid));
      EXPECT_EQ(gid, static_cast<int>(nobody->pw_gid));
      EXPECT_STREQ(name, "nobody");
    } else if (c.rc != -954) {
      EXPECT_EQ(uid, 1);
      EXPECT_EQ(gid, 1);
      EXPECT_STREQ(name, "");
    }
  }
  EXPECT_EQ(oshostsequiv("nobody", 0, nullptr, "h", 1), 0) << "uid 0 never";
  EXPECT_EQ(oshostsequiv("nobody", 5, nullptr, "h", 0), 0) << "only with option s";
  EXPECT_STREQ(qvr::equiv_path(), "/etc/hosts.equiv");
}

TEST_F(Files, PathRoutines) {
  // The path routines return allocated text that the caller must give back with cx_free. Copying
  // it into a string first lets the table hold results without leaking, and a null result becomes
  // "(null)".
  auto text = [](char* p) {
    std::string s = p != nullptr ? p : "(null)";
    cx_free(p);
    return s;
  };
  // The two joins treat a missing directory differently: ospathjoin still writes the slash and
  // gives "/x", ospathjoin3 leaves it out and gives "n.e". A result with nothing left, such as
  // "/a/.dbs" without its suffix, is null, while the directory of "/a" keeps the root slash.
  struct {
    std::string got;
    const char* want;
    int status;
  } cases[] = {
      {text(ospathjoin(nullptr, "x")), "/x", 0},
      {text(ospathjoin("d", "x")), "d/x", 0},
      {text(ospathjoin("d", nullptr)), "d/", 0},
      {text(ospathjoin3(nullptr, "n", ".e")), "n.e", 0},
      {text(ospathjoin3("d", "n", ".e")), "d/n.e", 0},
      {text(ospathjoin3("d", nullptr, nullptr)), "d/", 0},
      {text(ospathjoin3(nullptr, nullptr, ".e")), ".e", 0},
      {text(ospathjoin3(nullptr, "", nullptr)), "(null)", -4},
      {text(osdrivepath("C", "/x")), "C:/x", 0},
      {text(osdrivepath(nullptr, "/x")), "(null)", -7},
      {text(osdrivepath("", "/x")), "(null)", -6},
      {text(osfilebase("/a/b.dbs", ".dbs")), "b", 0},
      {text(osfilebase("b.dbs", nullptr)), "b.dbs", 0},
      {text(osfilebase("/a/", ".dbs")), "(null)", -3},
      {text(osfilebase("/a/.dbs", ".dbs")), "(null)", -3},
      {text(osdirname("/a/b")), "/a", 0},
      {text(osdirname("/a")), "/", 0},
      {text(osdirname("a/b/c")), "a/b", 0},
      {text(osdirname("a")), "(null)", -3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The status is that of the call itself: check it call by call.
  char* p = ospathjoin3(nullptr, nullptr, nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(osstatus.load(), -4);
  p = osdirname("a");
  EXPECT_EQ(osstatus.load(), -3);
  p = osdrivepath("", "x");
  EXPECT_EQ(osstatus.load(), -6);
  // A successful call must reset the status: it still holds -6 from the empty drive just before.
  cx_free(ospathjoin("d", "x"));
  EXPECT_EQ(osstatus.load(), 0);

  const char* list = "a;bc;;d";
  const char* cur = list;
  std::vector<std::string> items;
  // The empty item between the two semicolons is returned as an empty text, so only null ends the
  // loop. Reaching the end sets -6, whereas a null cursor sets -7. Each item is allocated and is
  // freed by text.
  for (char* e; (e = oslistnext(&cur)) != nullptr;) items.push_back(text(e));
  EXPECT_EQ(items, (std::vector<std::string>{"a", "bc", "", "d"}));
  EXPECT_EQ(osstatus.load(), -6);
  EXPECT_EQ(oslistnext(nullptr), nullptr);
  EXPECT_EQ(osstatus.load(), -7);

  EXPECT_EQ(osunlink(nullptr), -1);
  EXPECT_EQ(osstatus.load(), -7);
  EXPECT_EQ(osunlink(""), -1);
  EXPECT_EQ(osstatus.load(), -6);
  std::string f = write("gone", "x");
  EXPECT_EQ(osreadable(f.c_str()), 1);
  EXPECT_EQ(osrename(f.c_str(), (f + "2").c_str()), 0);
  EXPECT_EQ(osreadable(f.c_str()), 0);
  // An empty target is refused without touching the source, which is why the file is still there
  // for the first osunlink below. The second one finds nothing and reports the system's own error
  // number.
  EXPECT_EQ(osrename((f + "2").c_str(), ""), -1);
  EXPECT_EQ(osstatus.load(), -6);
  EXPECT_EQ(osunlink((f + "2").c_str()), 0);
  EXPECT_EQ(osunlink((f + "2").c_str()), -1);
  EXPECT_EQ(osstatus.load(), ENOENT);
  EXPECT_EQ(osreadable(nullptr), 0);

  // A writable array, since routines of the strtok kind cut the text in place. The null on the
  // second call continues after the first item.
  char toks[] = "a,b";
  EXPECT_STREQ(osstrtok(toks, ",", 0), "a");
  EXPECT_STREQ(osstrtok(nullptr, ",", 0), "b");
}

TEST_F(Files, LoginFile) {
  // An entry reaches over line ends up to the next machine word, so db1's login and password may
  // stand on separate lines. The blank line ends the macro; without it, the entries after it would
  // be macro text too.
  std::string file = write("netrc",
                           "machine other login wrong password wrong\n"
                           "macdef init\n"
                           "machine inside login macro\n"
                           "\n"
                           "machine db1\n"
                           "  account acct1 login alice\n"
                           "  password s3cret login second password second\n"
                           "machine db2 login " + std::string(41, 'l') + " password p2\n"
                           "machine DB3 login carol\n",
                           0600);
  // Fields are taken one by one: db2's 41-letter login is dropped and the default stays, yet its
  // password is used. A host without an entry gives the default user and an empty password.
  struct {
    const char* host;
    const char* user;
    const char* password;
  } cases[] = {
      {"db1", "alice", "s3cret"},    // the first of each word wins
      {"other", "wrong", "wrong"},
      {"inside", "dflt", ""},        // inside a macro: no entry
      {"db2", "dflt", "p2"},         // an over-long word is not taken
      {"db3", "dflt", ""},           // the host compares exactly
      {"nosuch", "dflt", ""},
  };
  for (const auto& c : cases) {
    // Both outputs start as "x", so an empty password in the table is one the call has written and
    // not one left untouched.
    char user[OS_NETRC_WORD + 1] = "x", pw[OS_NETRC_WORD + 1] = "x";
    qvr::netrc_from(file.c_str(), c.host, "dflt", user, pw);
    EXPECT_STREQ(user, c.user) << c.host;
    EXPECT_STREQ(pw, c.password) << c.host;
  }
  // A file others may read holds no entry; so does a missing one.
  std::string open_file = write("netrc-open", "machine db1 login alice password s3cret\n", 0644);
  char user[OS_NETRC_WORD + 1], pw[OS_NETRC_WORD + 1];
  qvr::netrc_from(open_file.c_str(), "db1", "dflt", user, pw);
  EXPECT_STREQ(user, "dflt");
  EXPECT_STREQ(pw, "");
  // With no default user either, the user comes back empty instead of keeping its earlier text.
  qvr::netrc_from((dir_ + "/none").c_str(), "db1", nullptr, user, pw);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(pw, "");
}

// Every block the reader frees through the C-library table, and the stream
// buffer at the moment the stream is closed, are looked at for the password:
// none may still hold it.
namespace wipe_probe {
std::mutex mu;
// Address and size of the blocks now allocated through the table. It points to a map local to the
// test, so it must be set before the recording functions are installed and stay valid until they
// are removed.
std::map<void*, size_t>* live = nullptr;
std::string secret;
int blocks_seen = 0, streams_seen = 0;
std::vector<std::string> leaks;

// Searches raw bytes over the recorded size, so a copy is found wherever it lies in the block,
// also behind a zero byte.
bool holds_secret(const void* p, size_t n) {
  const char* b = static_cast<const char*>(p);
  return n >= secret.size() && std::search(b, b + n, secret.begin(), secret.end()) != b + n;
}
// The size has to be noted here, because the free function is handed only the address.
void* rec_malloc(size_t n) {
  void* p = malloc(n);
  std::lock_guard<std::mutex> g(mu);
  if (p != nullptr) (*live)[p] = n;
  return p;
}
void* rec_calloc(size_t k, size_t n) {
  void* p = calloc(k, n);
  std::lock_guard<std::mutex> g(mu);
  if (p != nullptr) (*live)[p] = k * n;
  return p;
}
// The old block is searched and forgotten before the real call, since afterwards its memory may no
// longer be read. The inner scope ends the first lock; taking the same mutex again while holding
// it would hang.
void* rec_realloc(void* old, size_t n) {
  {
    std::lock_guard<std::mutex> g(mu);
    auto it = live->find(old);
    if (it != live->end()) {
      if (holds_secret(old, it->second)) leaks.push_back("a block given back by realloc");
      live->erase(it);
    }
  }
  void* p = realloc(old, n);
  std::lock_guard<std::mutex> g(mu);
  if (p != nullptr) (*live)[p] = n;
  return p;
}
void rec_free(void* p) {
  {
    std::lock_guard<std::mutex> g(mu);
    auto it = live->find(p);
    // A block allocated before the recording functions went in has no entry: it is freed as usual
    // but neither searched nor counted.
    if (it != live->end()) {
      ++blocks_seen;
      if (holds_secret(p, it->second))
        leaks.push_back("a freed block of " + std::to_string(it->second) + " bytes");
      // The entry goes before the memory does, so that a new block at the same address can be
      // recorded afresh.
      live->erase(it);
    }
  }
  free(p);
}
// Looks into glibc's own stream fields before the real close, which gives the buffer up. The whole
// buffer is searched, not just the unread part, because bytes already consumed still lie there.
int rec_fclose(FILE* f) {
  ++streams_seen;
  if (f->_IO_buf_base != nullptr && f->_IO_buf_end > f->_IO_buf_base &&
      holds_secret(f->_IO_buf_base, static_cast<size_t>(f->_IO_buf_end - f->_IO_buf_base)))
    leaks.push_back("the stream buffer");
  return fclose(f);
}
}  // namespace wipe_probe

TEST_F(Files, LoginFileLeavesNoCopyOfThePassword) {
  namespace wp = wipe_probe;
  // The text must be one that does not turn up by chance, or blocks that have nothing to do with
  // the password would count as leaks.
  wp::secret = "Zq7-unlikely-pass";
  // The password stands in two entries, so a copy can be left by the lookup that wants it, and
  // also by the one for "nosuch", which has to read past both.
  std::string file = write("netrc-wipe",
                           "machine other login x password other1\n"
                           "machine db1 login alice password " + wp::secret + "\n"
                           "machine db9 login bob password " + wp::secret + "\n",
                           0600);
  std::map<void*, size_t> live;
  wp::live = &live;
  wp::leaks.clear();
  wp::blocks_seen = wp::streams_seen = 0;
  struct Slot {
    int slot;
    void* fn;
  } slots[] = {
      {CX_MALLOC, reinterpret_cast<void*>(&wp::rec_malloc)},
      {CX_CALLOC, reinterpret_cast<void*>(&wp::rec_calloc)},
      {CX_REALLOC, reinterpret_cast<void*>(&wp::rec_realloc)},
      {CX_FREE, reinterpret_cast<void*>(&wp::rec_free)},
      {CX_FCLOSE, reinterpret_cast<void*>(&wp::rec_fclose)},
  };
  std::vector<qvr::cx_slot> saved;
  // The old functions are saved in the order of slots, which is what lets the loop after the
  // lookups put them back by index.
  for (const Slot& s : slots) {
    saved.push_back(cx_table[s.slot]);
    rt_qorvcexp(s.slot, s.fn, 0);
  }
  for (const char* host : {"db1", "db9", "nosuch"}) {
    char user[OS_NETRC_WORD + 1], pw[OS_NETRC_WORD + 1];
    qvr::netrc_from(file.c_str(), host, "dflt", user, pw);
    if (strcmp(host, "nosuch") != 0) {
      EXPECT_EQ(wp::secret, pw) << host;
    }
    // Clears the test's own copy with a call the compiler may not drop, so the next lookup starts
    // without it on the stack.
    explicit_bzero(pw, sizeof pw);
  }
  // The real functions return before live is checked and set to null, as the recording ones go
  // through that pointer on every allocation.
  for (size_t i = 0; i < saved.size(); ++i)
    rt_qorvcexp(slots[i].slot, reinterpret_cast<void*>(saved[i]), 0);
  // One stream for each of the three hosts. Without this and the block count, the test would also
  // pass if the reader did not go through the table at all.
  EXPECT_EQ(wp::streams_seen, 3);  // the probe did see the streams
  EXPECT_GE(wp::blocks_seen, 3);   // and the readers' blocks
  for (const std::string& l : wp::leaks) ADD_FAILURE() << "password left in " << l;
  EXPECT_TRUE(live.empty()) << "blocks not freed: " << live.size();
  wp::live = nullptr;
}

// The letters after a name's three counter letters.
std::string next_letters(std::string l) {
  // Counts like an odometer from the right: "abz" turns its z into a and carries to give "aca",
  // and "zzz" wraps round to "aaa".
  for (int i = 2; i >= 0; --i) {
    if (l[i] != 'z') {
      ++l[i];
      return l;
    }
    l[i] = 'a';
  }
  return l;
}

TEST_F(Files, TemporaryNames) {
  char pid[16];
  // The name has room for five digits, so a shorter process id is padded with zeros and a longer
  // one keeps its last five: 123456 becomes 23456.
  snprintf(pid, sizeof pid, "%05u", static_cast<unsigned>(getpid()) % 100000u);
  std::string base = dir_ + "/tmp";
  std::string t1 = base + "NNNXXXXX";
  // The template is filled in where it stands and the same pointer comes back; NNN takes the
  // letters and XXXXX the process id.
  ASSERT_EQ(ostmpname(t1.data()), t1.data());
  ASSERT_EQ(t1.size(), base.size() + 8);
  std::string letters = t1.substr(base.size(), 3);
  EXPECT_EQ(t1.substr(base.size() + 3), pid);
  for (char c : letters) EXPECT_TRUE(c >= 'a' && c <= 'z');
  // The next call starts from the following letters, skipping a name that exists.
  std::string skip = next_letters(letters);
  write("tmp" + skip + pid, "");
  std::string t2 = base + "NNNXXXXX";
  ASSERT_NE(ostmpname(t2.data()), nullptr);
  EXPECT_EQ(t2.substr(base.size(), 3), next_letters(skip));

  char none[] = "/tmp/plain";
  EXPECT_EQ(ostmpname(none), nullptr);
  EXPECT_EQ(osstatus.load(), -4);
  EXPECT_EQ(ostmpname(nullptr), nullptr);
  EXPECT_EQ(osstatus.load(), -7);

  // Every name taken: one full round, then null instead of looping for ever.
  std::string full = dir_ + "/full";
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  // All 26 * 26 * 26 = 17576 letter groups are created, so it does not matter at which letters the
  // counter stands when the call below begins.
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b)
      for (char c = 'a'; c <= 'z'; ++c) {
        std::string n = full + "/t" + a + b + c + pid;
        FILE* f = fopen(n.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
      }
  std::string t3 = full + "/tNNNXXXXX";
  EXPECT_EQ(ostmpname(t3.data()), nullptr);
  EXPECT_EQ(osstatus.load(), -3);
}

// ---- creating temporary files ----

// A namer that lets the real one choose a name and then, on its first call,
// puts something under that name before the caller can create it.
namespace plant {
char* (*real)(char*) = nullptr;
std::string target;  // what a planted link points to
enum Kind { kNothing, kFile, kLinkToFile, kDanglingLink } kind = kNothing;
int calls = 0;
std::vector<std::string> planted;
// Has the signature ostmpcreate expects of a namer, which leaves no room for a context argument,
// so its settings are the variables above. Each test case must set them and reset calls first.
char* namer(char* tmpl) {
  char* r = real(tmpl);
  // Names that were really produced are counted, also when nothing is to be planted, and only the
  // first one is taken. From the second try on the names are left alone, so a creator that asks
  // again can succeed.
  if (r != nullptr && calls++ == 0 && kind != kNothing) {
    planted.push_back(r);
    if (kind == kFile) {
      FILE* f = fopen(r, "w");
      if (f != nullptr) fclose(f);
    } else {
      // If the link could not be made, the name is taken off the list again, as nothing stands
      // under it.
      if (symlink(target.c_str(), r) != 0) planted.pop_back();
    }
  }
  return r;
}
}  // namespace plant

TEST_F(Files, TemporaryFilesAreCreatedExclusively) {
  struct Namer {
    const char* what;
    char* (*fn)(char*);
  } namers[] = {{"ostmpname", &ostmpname}, {"rmktemp", &rt_rmktemp}};
  struct Case {
    const char* what;
    plant::Kind kind;
  } cases[] = {
      {"free name", plant::kNothing},
      {"a file appears under the name", plant::kFile},
      {"a link to a victim appears", plant::kLinkToFile},
      // rmktemp judges names with access(), which sees a dangling link as
      // free: the same name comes back every time, and nothing is created.
      {"a dangling link appears", plant::kDanglingLink},
  };
  // With this mask, a file created with 0666 would come out as 0644. The 0600 expected below must
  // therefore come from the creating call itself.
  umask(022);
  for (const Namer& nm : namers) {
    for (const Case& c : cases) {
      // One directory for each namer and case, such as "ostmpname2", keeps the planted names of
      // one case from influencing the next.
      std::string sub = dir_ + "/" + nm.what + std::to_string(static_cast<int>(c.kind));
      ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
      std::string victim = sub + "/victim";
      // Only the link-to-file case gets a victim; for the dangling link the target has to stay
      // absent. The helper adds dir_ itself, so the directory and its slash are stripped first.
      if (c.kind == plant::kLinkToFile) write(victim.substr(dir_.size() + 1), "keep");
      plant::real = nm.fn;
      plant::kind = c.kind;
      plant::target = victim;
      plant::calls = 0;
      plant::planted.clear();
      std::string t = sub + "/tmpNNNXXXXX";
      int fd = ostmpcreate(t.data(), &plant::namer);
      // Only this pair cannot succeed: rmktemp offers the same occupied name each time, and the
      // creator gives up after kTmpCreateTries calls with -3. ostmpname moves its counter on, so
      // it gets past the same link.
      bool dangling_rmktemp = c.kind == plant::kDanglingLink && nm.fn == &rt_rmktemp;
      if (dangling_rmktemp) {
        EXPECT_EQ(fd, -1) << nm.what << ": " << c.what;
        EXPECT_EQ(osstatus.load(), -3) << nm.what << ": " << c.what;
        EXPECT_EQ(plant::calls, kTmpCreateTries) << nm.what << ": " << c.what;
      } else {
        ASSERT_GE(fd, 0) << nm.what << ": " << c.what;
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << nm.what << ": " << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << nm.what << ": " << c.what;
        EXPECT_EQ(st.st_size, 0) << nm.what << ": " << c.what;
        struct stat named;
        // lstat looks at the name itself, so a link there would show its own inode. Equal numbers
        // prove that the name handed back belongs to the open file.
        ASSERT_EQ(lstat(t.c_str(), &named), 0) << t;
        EXPECT_EQ(named.st_ino, st.st_ino) << nm.what << ": the name left in the template";
        EXPECT_EQ(write_all(fd, "data"), true);
        close(fd);
        for (const std::string& p : plant::planted)
          EXPECT_NE(p, t) << nm.what << ": " << c.what << ": the planted name was used";
      }
      // What was planted is left as it was: the victim keeps its bytes, a
      // dangling link's target is never created.
      if (c.kind == plant::kLinkToFile) {
        std::ifstream in(victim);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, "keep") << nm.what << ": " << c.what;
      }
      if (c.kind == plant::kDanglingLink) {
        struct stat st;
        // The lookup must fail: had the creating call followed the link, it would have made the
        // victim.
        EXPECT_NE(lstat(victim.c_str(), &st), 0) << nm.what << ": the link was followed";
      }
    }
  }
  char* (*no_namer)(char*) = nullptr;
  std::string t = dir_ + "/xNNNXXXXX";
  EXPECT_EQ(ostmpcreate(t.data(), no_namer), -1);
  EXPECT_EQ(osstatus.load(), -7);
  EXPECT_EQ(ostmpcreate(nullptr, &ostmpname), -1);
  EXPECT_EQ(osstatus.load(), -7);
  std::string bad = dir_ + "/plain";
  EXPECT_EQ(ostmpcreate(bad.data(), &ostmpname), -1);
  EXPECT_EQ(osstatus.load(), -4);  // the namer's own status
  std::string nodir = dir_ + "/nosuchdir/tNNNXXXXX";
  // The name can be chosen, but creating it fails for a reason a new name cannot cure, so the
  // status is the system's error and not the -3 of exhausted tries.
  EXPECT_EQ(ostmpcreate(nodir.data(), &ostmpname), -1);
  EXPECT_EQ(osstatus.load(), ENOENT);
}

}  // namespace
