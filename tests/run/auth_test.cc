// The login record and the authentication hook: the module loaded from
// QUORVANTDIR/lib (missing, without sqlauth, unsafe to load, refusing,
// rewriting the user, allowing, released after every call), the listing
// bypass, the registry fill of the record from the server directory and the
// login entries, and the integer scanners.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "qvrcfg.h"
#include "runtime/conn/auth.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"

namespace {

using qvr::authwhy;

// Copies built module files into a private directory tree, runs the login hook against them and
// compares the answer, the reason code and the bytes of the login record. The Auth fixture makes
// the registry and module directories and points the process environment at them; install puts a
// module in place, login builds the record, and auth_check or sqauthok takes both from there. The
// registry tests write entries first and then read them back through sqhostsreg and sqhostslist.
// Environment, working directory and the thread's context outlive a single test, so a test that
// changes them relies on a later reset. The scanner tables need no fixture.
std::string mkscratch(const char* stem, const char* base = "/tmp") {
  std::string t = std::string(base) + "/" + stem + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  // On failure it returns null and the caller gets an empty string, which SetUp asserts against.
  char* d = mkdtemp(t.data());
  return d != nullptr ? std::string(d) : std::string();
}

// Skips an empty path, because TearDown also runs after a SetUp that failed to make its
// directories. The path goes to the shell in single quotes, so it must not hold one itself.
void rmtree(const std::string& d) {
  if (!d.empty()) {
    std::string cmd = "rm -rf '" + d + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
}

// The mode is set by a separate chmod because the umask can strip the group or world write bit
// from what cp creates, and the refusal cases depend on exactly those bits. A failed assertion
// leaves only this helper; the calling test goes on.
void copy_file(const std::string& from, const std::string& to, mode_t mode) {
  std::string cmd = "cp '" + from + "' '" + to + "'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

// Zero-fills the record and copies at most size - 1 characters, so each text keeps a NUL in its
// last byte: a 19-byte field takes 18 characters and cuts the rest. The fields not named here stay
// empty, and tests can compare whole records with memcmp.
hostlogin login(const char* server, const char* user, const char* password) {
  hostlogin r;
  memset(&r, 0, sizeof r);
  strncpy(r.server, server, sizeof r.server - 1);
  strncpy(r.user, user, sizeof r.user - 1);
  strncpy(r.password, password, sizeof r.password - 1);
  strncpy(r.host, "dbhost", sizeof r.host - 1);
  return r;
}

class Auth : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_ = mkscratch("qvr-auth-reg");
    // Module trees live in the build tree: every directory from the root
    // down to a module must be closed to others, which /tmp is not.
    dir_ = mkscratch("qvr-auth-dir", QVR_TEST_BIN);
    ASSERT_FALSE(reg_.empty());
    ASSERT_FALSE(dir_.empty());
    setenv("QVR_REGISTRY", reg_.c_str(), 1);
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
    // mkdtemp creates the directory with mode 0700. With 0755 others may read it but not write to
    // it, which is the accepted starting point that single tests then loosen.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    set_dir(dir_);
    ASSERT_EQ(rt_qvr_putenv("QUORVANTSQLHOSTS="), 0);  // the local machine
    ASSERT_NE(sqgetctx(), nullptr);
  }
  // Runs after a failed assertion too, so a mode set by a test that stopped halfway does not steer
  // the module in the next one. The directory settings are left as they are, since the next SetUp
  // overwrites them.
  void TearDown() override {
    unsetenv("QVR_AUTHTEST_MODE");
    rmtree(reg_);
    rmtree(dir_);
  }
  // The text is kept in setting_, so the pointer handed over stays valid after this call returns,
  // until the next set_dir or the end of the fixture.
  void set_dir(const std::string& d) {
    setting_ = "QUORVANTDIR=" + d;
    ASSERT_EQ(rt_qvr_putenv(setting_.c_str()), 0);
  }
  // Installs a built module as QUORVANTDIR/lib/libvuviride.so.
  void install(const std::string& built, mode_t mode = 0755) {
    // cp writes through an existing target, even when that is a link. A test that has turned the
    // module into a link must therefore unlink it before it installs again.
    copy_file(built, dir_ + "/lib/libvuviride.so", mode);
  }
  static std::string dist(const char* name) { return std::string(QVR_TEST_DIST) + "/lib/" + name; }
  static std::string noentry() {
    return std::string(QVR_TEST_BIN) + "/authmod-test/libqvrauthnoentry.so";
  }
  static std::string planted() {
    return std::string(QVR_TEST_BIN) + "/authmod-test/libqvrauthplanted.so";
  }
  std::string reg_, dir_, setting_;
};

// The distance between two offsets is the size of a field: 19 bytes for server, host, user,
// password, service and protocol, 2 for askpass (76 to 78), and 20 for options (116 to 136). The
// sizes add up to 136, so there is no padding.
TEST(HostLogin, LayoutIsFixed) {
  EXPECT_EQ(sizeof(hostlogin), 136u);
  EXPECT_EQ(offsetof(hostlogin, server), 0u);
  EXPECT_EQ(offsetof(hostlogin, host), 19u);
  EXPECT_EQ(offsetof(hostlogin, user), 38u);
  EXPECT_EQ(offsetof(hostlogin, password), 57u);
  EXPECT_EQ(offsetof(hostlogin, askpass), 76u);
  EXPECT_EQ(offsetof(hostlogin, service), 78u);
  EXPECT_EQ(offsetof(hostlogin, protocol), 97u);
  EXPECT_EQ(offsetof(hostlogin, options), 116u);
}

// SetUp creates lib but puts nothing in it, so the hook finds no module. sqauthok gives the same
// refusal as auth_check, only without a reason.
TEST_F(Auth, MissingModuleRefuses) {
  hostlogin r = login("srv1", "alice", "pw");
  authwhy why;
  EXPECT_EQ(qvr::auth_check(&r, &why), 0);
  EXPECT_EQ(why, authwhy::missing);
  EXPECT_EQ(sqauthok(&r), 0);
}

TEST_F(Auth, ModuleWithoutEntryRefuses) {
  install(noentry());
  hostlogin r = login("srv1", "alice", "pw");
  authwhy why;
  EXPECT_EQ(qvr::auth_check(&r, &why), 0);
  EXPECT_EQ(why, authwhy::noentry);
}

// The test module takes its orders from the user name: "refuse" makes it answer 0, "as=NAME" makes
// it put NAME in the user field and "pw-NAME" in the password, and another name such as "alice"
// passes unchanged.
TEST_F(Auth, TestModuleAnswers) {
  install(dist("libqvrauthtest.so"));
  // The long row fills the fields to the limit. "as=" plus the 15 characters of "a-name-of-18-ch"
  // is 18 going in, and "pw-" plus the same 15 is 18 coming back, which leaves just the NUL in a
  // 19-byte field.
  struct {
    const char* user;
    int answer;
    authwhy why;
    const char* user_after;
    const char* password_after;
  } cases[] = {
      {"refuse", 0, authwhy::refused, "refuse", "pw"},
      {"as=bob", 1, authwhy::allowed, "bob", "pw-bob"},
      {"as=a-name-of-18-ch", 1, authwhy::allowed, "a-name-of-18-ch", "pw-a-name-of-18-ch"},
      {"alice", 1, authwhy::allowed, "alice", "pw"},
  };
  for (const auto& c : cases) {
    hostlogin r = login("srv1", c.user, "pw");
    authwhy why;
    EXPECT_EQ(qvr::auth_check(&r, &why), c.answer) << c.user;
    EXPECT_EQ(why, c.why) << c.user;
    EXPECT_STREQ(r.user, c.user_after) << c.user;
    EXPECT_STREQ(r.password, c.password_after) << c.user;
    EXPECT_STREQ(r.server, "srv1");
    EXPECT_STREQ(r.host, "dbhost");
  }
}

// The variable overrules the user name, as "alice" alone would be allowed. It takes effect anew on
// each call: the same record is refused first and then comes back as carol. TearDown removes the
// variable.
TEST_F(Auth, SettingChoosesTheAnswer) {
  install(dist("libqvrauthtest.so"));
  setenv("QVR_AUTHTEST_MODE", "refuse", 1);
  hostlogin r = login("srv1", "alice", "pw");
  EXPECT_EQ(sqauthok(&r), 0);
  setenv("QVR_AUTHTEST_MODE", "as=carol", 1);
  EXPECT_EQ(sqauthok(&r), 1);
  EXPECT_STREQ(r.user, "carol");
}

// For the user "count" the module reports its call number in the password. A module that stayed
// loaded would carry its counter on and report 2 and 3 in the later rounds. The record is rebuilt
// each time, so the "1" cannot be left over from the round before.
TEST_F(Auth, ModuleIsReleasedAfterEveryCall) {
  install(dist("libqvrauthtest.so"));
  for (int i = 0; i < 3; ++i) {
    hostlogin r = login("srv1", "count", "");
    ASSERT_EQ(sqauthok(&r), 1);
    EXPECT_STREQ(r.password, "1") << "call " << i;  // a fresh copy each time
  }
}

// Points QUORVANTDIR at the distribution tree instead of the fixture's own, so that tree has to
// pass the same directory checks. Comparing all 136 bytes also catches a change in a field that
// has no check of its own.
TEST_F(Auth, DefaultModuleAllowsAndChangesNothing) {
  set_dir(QVR_TEST_DIST);
  hostlogin r = login("srv1", "alice", "secret");
  hostlogin before = r;
  authwhy why;
  EXPECT_EQ(qvr::auth_check(&r, &why), 1);
  EXPECT_EQ(why, authwhy::allowed);
  EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
}

TEST_F(Auth, ModuleOthersMayChangeIsRefused) {
  install(dist("libqvrauthtest.so"), 0775);
  hostlogin r = login("srv1", "alice", "pw");
  authwhy why;
  EXPECT_EQ(qvr::auth_check(&r, &why), 0);
  EXPECT_EQ(why, authwhy::unsafe);

  // Puts the module's mode right again, so that the open lib directory is the only reason left for
  // the refusal. The mode of lib is restored below for the same purpose before the link case.
  install(dist("libqvrauthtest.so"), 0755);
  ASSERT_EQ(chmod((dir_ + "/lib").c_str(), 0777), 0);
  EXPECT_EQ(qvr::auth_check(&r, &why), 0);
  EXPECT_EQ(why, authwhy::unsafe);
  ASSERT_EQ(chmod((dir_ + "/lib").c_str(), 0755), 0);

  // A link to a module in a directory anyone may write is judged by the target.
  std::string open_dir = dir_ + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  copy_file(dist("libqvrauthtest.so"), open_dir + "/mod.so", 0755);
  ASSERT_EQ(unlink((dir_ + "/lib/libvuviride.so").c_str()), 0);
  ASSERT_EQ(symlink((open_dir + "/mod.so").c_str(), (dir_ + "/lib/libvuviride.so").c_str()), 0);
  EXPECT_EQ(qvr::auth_check(&r, &why), 0);
  EXPECT_EQ(why, authwhy::unsafe);

  if (geteuid() == 0) {  // a module owned by another user
    // The module is still a link to open/mod.so here. Without the unlink, cp would follow it and
    // write into the open directory, and the refusal would come from that directory instead of
    // from the owner.
    ASSERT_EQ(unlink((dir_ + "/lib/libvuviride.so").c_str()), 0);
    install(dist("libqvrauthtest.so"), 0755);
    ASSERT_EQ(chown((dir_ + "/lib/libvuviride.so").c_str(), 65534, 65534), 0);
    EXPECT_EQ(qvr::auth_check(&r, &why), 0);
    EXPECT_EQ(why, authwhy::unsafe);
  }
}

TEST_F(Auth, DirectoryMustBeAbsolute) {
  install(dist("libqvrauthtest.so"));
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // From inside the tree both "." and "lib/.." do lead to the installed module. The refusal with
  // nodir thus comes from the form of the path and not from a module that can't be found. The old
  // working directory is put back at the end because it belongs to the whole process.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  set_dir(".");
  hostlogin r = login("srv1", "alice", "pw");
  authwhy why;
  EXPECT_EQ(qvr::auth_check(&r, &why), 0);
  EXPECT_EQ(why, authwhy::nodir);
  set_dir("lib/..");
  EXPECT_EQ(qvr::auth_check(&r, &why), 0);
  EXPECT_EQ(why, authwhy::nodir);
  ASSERT_EQ(chdir(old), 0);
}

// Every directory from the root down to the module is judged, not only the
// one that holds it; links are followed only out of judged directories, and
// the place they lead to is judged the same way.
TEST_F(Auth, EveryDirectoryOnTheWayIsJudged) {
  // Each row changes a freshly built good tree through arrange and names the reason expected. The
  // lambdas capture nothing, so they convert to plain function pointers; an assertion that fails
  // inside one returns from that lambda only.
  struct Case {
    const char* what;
    void (*arrange)(const std::string& dir);
    authwhy why;
  } cases[] = {
      {"plain tree", [](const std::string&) {}, authwhy::allowed},
      {"top directory writable by all",
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0777), 0); }, authwhy::unsafe},
      {"top directory writable by its group",
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0775), 0); }, authwhy::unsafe},
      {"top directory owned by another user",
       [](const std::string& d) {
         // Only root can give a directory away. Other users run the row with a world-writable
         // directory instead, which ends in the same reason.
         if (geteuid() == 0) {
           ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
         } else {
           ASSERT_EQ(chmod(d.c_str(), 0777), 0);
         }
       },
       authwhy::unsafe},
      {"lib is a link to a judged directory",
       [](const std::string& d) {
         // The link text "real" is relative, so it resolves from the directory that holds the
         // link. The target keeps its mode and contents, and the row expects the module to load
         // through it.
         ASSERT_EQ(rename((d + "/lib").c_str(), (d + "/real").c_str()), 0);
         ASSERT_EQ(symlink("real", (d + "/lib").c_str()), 0);
       },
       authwhy::allowed},
      {"lib is a link into a directory anyone may write",
       [](const std::string& d) {
         // The moved lib itself still has mode 0755. Only its new parent is open to all, so the
         // row fails if just the last directory behind a link is looked at.
         ASSERT_EQ(mkdir((d + "/open").c_str(), 0755), 0);
         ASSERT_EQ(chmod((d + "/open").c_str(), 0777), 0);
         ASSERT_EQ(rename((d + "/lib").c_str(), (d + "/open/lib").c_str()), 0);
         ASSERT_EQ(symlink((d + "/open/lib").c_str(), (d + "/lib").c_str()), 0);
       },
       authwhy::unsafe},
      {"module is a dangling link",
       [](const std::string& d) {
         ASSERT_EQ(unlink((d + "/lib/libvuviride.so").c_str()), 0);
         ASSERT_EQ(symlink("nowhere.so", (d + "/lib/libvuviride.so").c_str()), 0);
       },
       authwhy::missing},
      {"module is a directory",
       [](const std::string& d) {
         ASSERT_EQ(unlink((d + "/lib/libvuviride.so").c_str()), 0);
         ASSERT_EQ(mkdir((d + "/lib/libvuviride.so").c_str(), 0755), 0);
       },
       authwhy::missing},
      {"lib is a file",
       [](const std::string& d) {
         ASSERT_EQ(system(("rm -rf '" + d + "/lib' && touch '" + d + "/lib'").c_str()), 0);
       },
       authwhy::missing},
      {"links that loop",
       [](const std::string& d) {
         ASSERT_EQ(system(("rm -rf '" + d + "/lib'").c_str()), 0);
         // The link names itself, so following it never reaches a directory. The walk has to end,
         // and with missing, not unsafe.
         ASSERT_EQ(symlink("lib", (d + "/lib").c_str()), 0);
       },
       authwhy::missing},
  };
  for (const Case& c : cases) {
    // Removing and remaking the tree under the same name undoes the previous row, while the
    // QUORVANTDIR setting from SetUp stays valid.
    rmtree(dir_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
    install(dist("libqvrauthtest.so"));
    c.arrange(dir_);
    hostlogin r = login("srv1", "alice", "pw");
    authwhy why;
    EXPECT_EQ(qvr::auth_check(&r, &why), c.why == authwhy::allowed ? 1 : 0) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
    }
  }
}

// A root-owned sticky directory (as /tmp is) may lie on the way: others can
// add entries to it but never rename or remove ours, so what the walk takes
// from it is judged by that entry's owner, and the module's own directory is
// never such a one.
TEST_F(Auth, StickyRootDirectoryOnTheWay) {
  if (geteuid() != 0) GTEST_SKIP() << "a root-owned sticky directory needs root to make";
  struct Case {
    const char* what;
    void (*arrange)(const std::string& dir);
    authwhy why;
  } cases[] = {
      {"sticky top directory", [](const std::string&) {}, authwhy::allowed},
      {"lib owned by another user",
       [](const std::string& d) { ASSERT_EQ(chown((d + "/lib").c_str(), 65534, 65534), 0); },
       authwhy::unsafe},
      {"lib is another user's link to a judged directory",
       [](const std::string& d) {
         ASSERT_EQ(rename((d + "/lib").c_str(), (d + "/real").c_str()), 0);
         ASSERT_EQ(symlink("real", (d + "/lib").c_str()), 0);
         // lchown changes the link and not the directory behind it. The target stays root's, so
         // the link's owner is the only difference from the next row, which is allowed.
         ASSERT_EQ(lchown((d + "/lib").c_str(), 65534, 65534), 0);
       },
       authwhy::unsafe},
      {"lib is root's link to a judged directory",
       [](const std::string& d) {
         ASSERT_EQ(rename((d + "/lib").c_str(), (d + "/real").c_str()), 0);
         ASSERT_EQ(symlink("real", (d + "/lib").c_str()), 0);
       },
       authwhy::allowed},
      {"module's own directory is sticky",
       [](const std::string& d) { ASSERT_EQ(chmod((d + "/lib").c_str(), 01777), 0); },
       authwhy::unsafe},
      {"top directory sticky but another user's",
       [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0); }, authwhy::unsafe},
  };
  for (const Case& c : cases) {
    rmtree(dir_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
    install(dist("libqvrauthtest.so"));
    // The sticky bit is set after the module is installed and before arrange runs, so a row can
    // still change the owner of the sticky directory or the mode of lib.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    c.arrange(dir_);
    hostlogin r = login("srv1", "alice", "pw");
    authwhy why;
    EXPECT_EQ(qvr::auth_check(&r, &why), c.why == authwhy::allowed ? 1 : 0) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
}

// A thread keeps exchanging a tree that passes the checks with one whose
// module the checks refuse. Whatever moment the exchange hits, a login sees
// either the good module or a refusal, and the planted module never runs.
TEST_F(Auth, ExchangedDirectoriesNeverLoadThePlantedModule) {
  // Each row leaves one thing wrong in the bad tree: a 0775 module in a closed lib, or a 0755
  // module in a lib open to all. Both the check of the module and that of its directory are thus
  // run against the exchange.
  struct Plant {
    const char* what;
    mode_t lib_mode;
    mode_t module_mode;
  } plants[] = {
      {"module writable by its group", 0755, 0775},
      {"lib writable by all", 0777, 0755},
  };
  // The mark lies beside the two trees and not in one of them, so its path holds still while they
  // change places. Its absence at the end shows that the planted module did not run.
  const std::string mark = dir_ + "/planted-ran";
  setenv("QVR_PLANTED_MARK", mark.c_str(), 1);
  for (const Plant& pl : plants) {
    const std::string good = dir_ + "/good", bad = dir_ + "/bad";
    ASSERT_EQ(system(("rm -rf '" + good + "' '" + bad + "'").c_str()), 0);
    for (const std::string& t : {good, bad}) {
      ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((t + "/lib").c_str(), 0755), 0);
    }
    copy_file(dist("libqvrauthtest.so"), good + "/lib/libvuviride.so", 0755);
    copy_file(planted(), bad + "/lib/libvuviride.so", pl.module_mode);
    ASSERT_EQ(chmod((bad + "/lib").c_str(), pl.lib_mode), 0);
    set_dir(good);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
      while (!stop.load()) {
        // RENAME_EXCHANGE swaps both names in one step, so the path in QUORVANTDIR exists at each
        // moment; two plain renames would leave a gap. If the call keeps failing, swaps stays 0
        // and the check after the loop reports that nothing was tested.
        if (renameat2(AT_FDCWD, good.c_str(), AT_FDCWD, bad.c_str(), RENAME_EXCHANGE) == 0)
          swaps.fetch_add(1);
      }
    });
    int allowed = 0, refused = 0;
    // The loop uses EXPECT and not ASSERT on purpose of control flow: a return from here would
    // destroy a thread that is still joinable, and that ends the whole process.
    for (int round = 0; round < 400; ++round) {
      hostlogin r = login("srv1", "alice", "pw");
      authwhy why;
      int answer = qvr::auth_check(&r, &why);
      EXPECT_STRNE(r.user, "planted") << pl.what << " round " << round;
      if (answer == 1) {
        EXPECT_EQ(why, authwhy::allowed) << pl.what;
        EXPECT_STREQ(r.user, "alice") << pl.what;
        ++allowed;
      } else {
        EXPECT_TRUE(why == authwhy::unsafe || why == authwhy::missing)
            << pl.what << " why " << static_cast<int>(why);
        ++refused;
      }
    }
    stop.store(true);
    swapper.join();
    EXPECT_GT(swaps.load(), 0) << pl.what;
    EXPECT_EQ(access(mark.c_str(), F_OK), -1) << pl.what << ": the planted module was loaded";
    EXPECT_EQ(allowed + refused, 400);
  }
  unsetenv("QVR_PLANTED_MARK");
}

TEST_F(Auth, ListingAllowsWithoutModule) {
  sqlctx* ctx = sqgetctx();
  ASSERT_NE(ctx, nullptr);
  hostlogin r = login("srv1", "refuse", "pw");
  // With the flag set even the user "refuse" gets in with no module in lib. The flag sits in the
  // thread's context, so it is cleared again; the last call then shows the ordinary refusal is
  // back.
  ctx->listing = 1;
  authwhy why;
  EXPECT_EQ(qvr::auth_check(&r, &why), 1);
  EXPECT_EQ(why, authwhy::listing);
  ctx->listing = 0;
  EXPECT_EQ(sqauthok(&r), 0);
}

TEST_F(Auth, NullRecordRefuses) { EXPECT_EQ(sqauthok(nullptr), 0); }

TEST_F(Auth, ModuleCannotLeaveFieldsUnterminated) {
  // The test module writes at most 18 characters; a record whose fields come
  // in full (no NUL) is terminated after the call.
  install(dist("libqvrauthtest.so"));
  hostlogin r;
  memset(&r, 'x', sizeof r);
  memcpy(r.user, "alice", 6);
  ASSERT_EQ(sqauthok(&r), 1);
  // Every byte was 'x' except the start of user, so these lengths come from a NUL put in each
  // field's last byte: 18 characters in a field of 19 bytes, 19 in the 20 bytes of options.
  EXPECT_EQ(strlen(r.server), 18u);
  EXPECT_EQ(strlen(r.password), 18u);
  EXPECT_EQ(strlen(r.options), 19u);
}

// ---- the registry fill ----

QorvSqlHostsRecord entry(const char* server, const char* host, const char* service,
                         const char* protocol) {
  QorvSqlHostsRecord e;
  memset(&e, 0, sizeof e);
  strncpy(e.server, server, 18);
  strncpy(e.host, host, 18);
  strncpy(e.service, service, 18);
  strncpy(e.protocol, protocol, 18);
  return e;
}

TEST_F(Auth, RegistryFillsTheRecord) {
  QorvSqlHostsRecord e1 = entry("srv1", "dbhost", "svc1", "onsoctcp");
  QorvSqlHostsRecord e2 = entry("srv2", "lonely", "svc2", "onipcpip");
  ASSERT_EQ(QorvRegSqlHosts("", QVR_REG_WRITE, QVR_KEY_SQLHOSTS, 1, &e1), 0);
  ASSERT_EQ(QorvRegSqlHosts("", QVR_REG_WRITE, QVR_KEY_SQLHOSTS, 1, &e2), 0);
  QorvNetrcRecord n;
  memset(&n, 0, sizeof n);
  strcpy(n.host, "dbhost");
  strcpy(n.user, "alice");
  strcpy(n.password, "secret12");
  ASSERT_EQ(QorvRegNetrc(QVR_REG_WRITE, &n), 0);

  hostlogin r;
  // The 0x55 fill makes a field that the call leaves alone visible as garbage. Only server is set,
  // as the key: srv1 leads to dbhost, and dbhost then leads to the login entry for alice.
  memset(&r, 0x55, sizeof r);
  strcpy(r.server, "srv1");
  ASSERT_EQ(sqhostsreg(0, &r), 0);
  EXPECT_STREQ(r.server, "srv1");
  EXPECT_STREQ(r.host, "dbhost");
  EXPECT_STREQ(r.service, "svc1");
  EXPECT_STREQ(r.protocol, "onsoctcp");
  EXPECT_STREQ(r.user, "alice");
  EXPECT_STREQ(r.password, "secret12");
  EXPECT_STREQ(r.askpass, "");
  EXPECT_STREQ(r.options, "");

  // A host without a login entry: empty user, password and flag.
  memset(&r, 0x55, sizeof r);
  strcpy(r.server, "srv2");
  ASSERT_EQ(sqhostsreg(0, &r), 0);
  EXPECT_STREQ(r.host, "lonely");
  EXPECT_STREQ(r.service, "svc2");
  EXPECT_STREQ(r.protocol, "onipcpip");
  EXPECT_STREQ(r.user, "");
  EXPECT_STREQ(r.password, "");
  EXPECT_STREQ(r.askpass, "");

  // A server not in the directory: the registry's error, record untouched.
  hostlogin miss = login("nosuch", "keep", "keep");
  hostlogin before = miss;
  EXPECT_NE(sqhostsreg(0, &miss), 0);
  EXPECT_EQ(memcmp(&miss, &before, sizeof miss), 0);
  EXPECT_EQ(sqhostsreg(0, nullptr), 87);
}

// srv1 does exist in the local directory, so the failure shows that a named machine is not quietly
// replaced by the local one. The record must come back unchanged.
TEST_F(Auth, NamedMachineThatIsUnknownFails) {
  QorvSqlHostsRecord e1 = entry("srv1", "dbhost", "svc1", "onsoctcp");
  ASSERT_EQ(QorvRegSqlHosts("", QVR_REG_WRITE, QVR_KEY_SQLHOSTS, 1, &e1), 0);
  ASSERT_EQ(rt_qvr_putenv("QUORVANTSQLHOSTS=nosuchmachine"), 0);
  hostlogin r = login("srv1", "", "");
  hostlogin before = r;
  EXPECT_NE(sqhostsreg(0, &r), 0);  // the directory read's error
  EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
}

TEST_F(Auth, HostsListInDirectoryOrder) {
  EXPECT_EQ(sqhostslist(), nullptr);  // empty directory
  for (const char* s : {"zeta", "alpha", "mid"}) {
    QorvSqlHostsRecord e = entry(s, "h", "s", "onsoctcp");
    ASSERT_EQ(QorvRegSqlHosts("", QVR_REG_WRITE, QVR_KEY_SQLHOSTS, 1, &e), 0);
  }
  uint32_t len = 0, cnt = 0;
  ASSERT_EQ(QorvRegSqlHostsEnum("", QVR_KEY_SQLHOSTS, nullptr, &len, &cnt), 0);
  // The length counts the names with their NULs and one closing NUL: alpha 6, mid 4, zeta 5, plus
  // 1, makes 16.
  EXPECT_EQ(len, 16u);
  unsigned char* block = static_cast<unsigned char*>(sqhostslist());
  ASSERT_NE(block, nullptr);
  // The block starts with a 4-byte count and 4 zero bytes; records of 96 bytes follow from offset
  // 8, so the second begins at 104 and the third at 200. The caller owns the block and releases it
  // with free.
  int32_t count, zero;
  memcpy(&count, block, 4);
  memcpy(&zero, block + 4, 4);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(zero, 0);
  const char* want[] = {"alpha", "mid", "zeta"};
  for (int i = 0; i < 3; ++i)
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 8 + 96 * i), want[i]);
  free(block);
}

// ---- the integer scanners ----

TEST(NumParse, Table) {
  // Empty or blank text yields INT32_MIN, so the text "-2147483648" is refused as out of range and
  // can't be confused with it. A number must end at a blank, a tab or the end of the text: "  -42
  // x" stops at offset 5, while "12a" fails.
  struct {
    const char* text;
    int rc;
    int value;
    int rest;  // offset of the cursor afterwards
  } cases[] = {
      {"  -42 x", 0, -42, 5},
      {"12a", -1213, 0, 0},
      {"", 0, INT32_MIN, 0},
      {"   ", 0, INT32_MIN, 3},
      {"2147483648", -1215, 0, 0},
      {"-2147483648", -1215, 0, 0},
      {"2147483647", 0, 2147483647, 10},
      {"-2147483647", 0, -2147483647, 11},
      {"+7\t", 0, 7, 2},
      {"-", -1213, 0, 0},
      {"+ 5", -1213, 0, 0},
      {"99999999999999999999", -1215, 0, 0},
      {"\t5", -1213, 0, 0},  // only the space character is skipped
  };
  for (const auto& c : cases) {
    std::string buf = c.text;
    char* cur = buf.data();
    // No row expects 12345, so finding it after an error proves that the value was left alone. The
    // cursor stays at the start in those rows too.
    int v = 12345;
    EXPECT_EQ(sqnumparse(&cur, &v), c.rc) << c.text;
    EXPECT_EQ(cur - buf.data(), c.rest) << c.text;
    if (c.rc == 0) EXPECT_EQ(v, c.value) << c.text;
    else EXPECT_EQ(v, 12345) << c.text;
  }
}

TEST(NumScan, Table) {
  // The cursor moves to the first number and takes a sign with it: "x-3" stops at 1, on the minus.
  // If there is no number it stays where it was.
  struct {
    const char* text;
    int rc;
    int at;
  } cases[] = {{"abc 12", 0, 4}, {"x-3", 0, 1}, {"7", 0, 0}, {"none", -1213, 0}, {"", -1213, 0}};
  for (const auto& c : cases) {
    std::string buf = c.text;
    char* cur = buf.data();
    EXPECT_EQ(sqnumscan(&cur), c.rc) << c.text;
    EXPECT_EQ(cur - buf.data(), c.at) << c.text;
  }
}

}  // namespace

namespace {
TEST(HostLogin, WipeClearsEveryByte) {
  hostlogin r;
  memset(&r, 'p', sizeof r);
  qvr::hostlogin_wipe(&r);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = 0; i < sizeof r; ++i) ASSERT_EQ(b[i], 0) << i;
  qvr::hostlogin_wipe(nullptr);
}
}  // namespace
