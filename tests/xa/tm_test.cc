// The transaction-manager program against the stand-in server over loopback
// TCP: it loads the runtime from the installation tree with dlopen and drives
// the XA switch over two connections. Its own steps check each XA result and
// read the outcome back through an ordinary connection; here the database
// files are read once more with Python's sqlite3, and the server's record
// shows the XA messages decoded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Output and exit status of a shell command.
struct Ran {
  std::string out;
  int status = -1;
};

Ran sh(const std::string& cmd) {
  Ran r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs a Python program (written to a file in dir) with the given arguments.
Ran python(const std::string& dir, const std::string& name, const std::string& program,
           const std::string& args) {
  std::string path = dir + "/" + name + ".py";
  std::ofstream(path) << program;
  return sh("python3 " + quote(path) + " " + args);
}

class TmProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvrtmXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = dir_ + "/data";
    reg_ = dir_ + "/registry";
    record_ = dir_ + "/record.jsonl";
    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(reg_.c_str(), 0700), 0);
    // Two databases with the table the program writes.
    Ran made = python(dir_, "make", std::string("import sqlite3, sys\n"
                                        "for db in sys.argv[1:]:\n"
                                        "    c = sqlite3.connect(db)\n"
                                        "    c.execute('create table t (k integer, v varchar(20))')\n"
                                        "    c.commit()\n"),
                      quote(data_ + "/tma.db") + " " + quote(data_ + "/tmb.db"));
    ASSERT_EQ(made.status, 0) << made.out;
    start_server();
    ASSERT_GT(port_, 0);
    std::string reg = std::string(QVR_TEST_DIST) + "/bin/qvrreg";
    std::string env = "QVR_REGISTRY=" + quote(reg_) + " ";
    const std::vector<std::string> settings = {
        "set Software/Quorvant/SqlHosts/srv HOST 127.0.0.1",
        "set Software/Quorvant/SqlHosts/srv SERVICE " + std::to_string(port_),
        "set Software/Quorvant/SqlHosts/srv PROTOCOL vtsoctcp",
        "--hive HKCU set Software/Quorvant/ENVIRONMENT QUORVANTSERVER srv",
        "--hive HKCU set Software/Quorvant/ENVIRONMENT QUORVANTDIR " + quote(QVR_TEST_DIST)};
    for (const std::string& args : settings) {
      Ran r = sh(env + quote(reg) + " " + args);
      ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
    }
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    Ran r = sh("rm -rf " + quote(dir_));
    EXPECT_EQ(r.status, 0) << r.out;
  }

  // The stand-in server on a loopback port, started without fork (the
  // runtime's fork handlers stay out of it); it dies with this process.
  void start_server() {
    std::vector<std::string> args = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--",
                                     std::string(QVR_TEST_DIST) + "/bin/qvrserv", "--listen",
                                     "127.0.0.1:0", "--data", data_, "--record", record_};
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    FILE* out = fdopen(p[0], "r");
    char line[64] = "";
    if (out != nullptr && fgets(line, sizeof line, out) != nullptr) port_ = atoi(line);
    if (out != nullptr) fclose(out);
  }

  // The rows of a database file as "k|v" lines in key order.
  std::string rows(const std::string& db) {
    Ran r = python(dir_, "rows", std::string("import sqlite3, sys\n"
                     "c = sqlite3.connect(sys.argv[1])\n"
                     "for k, v in c.execute('select k, v from t order by k'):\n"
                     "    print('%d|%s' % (k, v))\n"),
                   quote(data_ + "/" + db + ".db"));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  std::string dir_, data_, reg_, record_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(TmProgram, TwoResourceManagersCommitRollBackSuspendAndRecover) {
  std::string lib = std::string(QVR_TEST_DIST) + "/lib/libqvrrun.so";
  Ran run = sh("QVR_REGISTRY=" + quote(reg_) + " " + quote(QVR_TM_PROG) + " " + quote(lib) +
               " tma tmb");
  if (run.status == 77) GTEST_SKIP() << "the runtime has no XA switch yet: " << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("switch name: QUORVANT-VELTREX\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nfailures 0\n"), std::string::npos) << run.out;

  // What the branches left, read without the runtime.
  EXPECT_EQ(rows("tma"), "1|committed\n3|before suspend\n4|after resume\n");
  EXPECT_EQ(rows("tmb"), "1|committed\n5|recovered\n");

  // The server's record: the recover reply carried the branch the ended
  // session had prepared, and every prepare was answered with XA_OK.
  Ran rec = python(dir_, "record", std::string("import json, sys\n"
                     "ins, outs = [], []\n"
                     "for line in open(sys.argv[1]):\n"
                     "    g = json.loads(line)\n"
                     "    for m in g['messages']:\n"
                     "        (ins if g['dir'] == 'in' else outs).append(m)\n"
                     "names = [m.get('name') for m in ins if str(m.get('name')).startswith('xa-')]\n"
                     "print('prepares', names.count('xa-prepare'))\n"
                     "print('recovers', names.count('xa-recover'))\n"
                     "for m in outs:\n"
                     "    for x in m.get('xids') or []:\n"
                     "        print('recovered', bytes.fromhex(x['gtrid']['hex']).decode(),\n"
                     "              bytes.fromhex(x['bqual']['hex']).decode())\n"),
                   quote(record_));
  EXPECT_EQ(rec.status, 0) << rec.out;
  EXPECT_EQ(rec.out, "prepares 5\nrecovers 2\nrecovered tm-recover b\n");
}

}  // namespace
