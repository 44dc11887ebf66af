// COBOL items against GnuCOBOL: programs compiled here write records of
// items holding known values, which the runtime reads back and writes again
// byte for byte; a third program reads a record the runtime wrote and checks
// every value. A fourth runs SQL through the by-reference entries against
// the stand-in server and DISPLAYs what it fetched. Skipped when cobc is not
// installed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/cobol/cobfixture.h"
#include "tests/conn/connfixture.h"

namespace {

using cobtest::Bytes;
using cobtest::sz;

struct Field {
  const char* name;
  int code;
  int size;
  int bytes;
  const char* value;  // held by the item, with places decimals
  int places;
};

std::string progdir() { return std::string(QVR_TEST_SRC) + "/tests/cobol/progs/"; }

bool havecobc() { return system("command -v cobc >/dev/null 2>&1") == 0; }

// cobc options that build a program with the sanitizers this test was built
// with, so that it can load a sanitized runtime.
std::string cobc_sanitize() {
#if defined(__SANITIZE_ADDRESS__)
  return " -A -fsanitize=address,undefined -Q -fsanitize=address,undefined ";
#elif defined(__SANITIZE_THREAD__)
  return " -A -fsanitize=thread -Q -fsanitize=thread ";
#else
  return " ";
#endif
}

class CobolOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!havecobc()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed; the COBOL oracle is skipped";
    char tmpl[] = "/tmp/qvr-cobol-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }
  // Compiles tests/cobol/progs/<name>.cob with the flags and runs it in the
  // scratch folder (with the environment assignments env, when given);
  // returns its exit status.
  int run(const std::string& name, const std::string& flags, const std::string& env = "") {
    std::string cmd = "cd '" + dir_ + "' && cobc -x" + cobc_sanitize() + flags + " -o " + name + " '" + progdir() +
                      name + ".cob' && " + env + " ./" + name;
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  Bytes readfile(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void writefile(const std::string& name, const Bytes& b) {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Reads every field of the record and writes its value again.
  void readback(const Bytes& rec, const Field* fields, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
      const Field& f = fields[i];
      SCOPED_TRACE(f.name);
      ASSERT_LE(at + static_cast<size_t>(f.bytes), rec.size());
      value_rec v;
      ASSERT_EQ(cobtoval(rec.data() + at, f.code, &v, f.size, nullptr), 0);
      EXPECT_EQ(cobtest::text(v, f.places), f.value);
      Bytes mine(static_cast<size_t>(f.bytes));
      value_rec w = cobtest::decval(f.value);
      short ind = 0;
      ASSERT_EQ(valtocob(&w, mine.data(), f.code, f.size, &ind), 0);
      EXPECT_EQ(mine, Bytes(rec.begin() + static_cast<long>(at), rec.begin() + static_cast<long>(at) + f.bytes));
      at += static_cast<size_t>(f.bytes);
    }
    EXPECT_EQ(at, rec.size());
  }
  std::string dir_;
};

// The record of cobwrite.cob and cobcheck.cob, built with
// -fbinary-size=1--8 (COMP items take the fewest bytes for their digits).
const char* const kBinaryFlags = "-fbinary-size=1--8";

TEST_F(CobolOracle, ReadsWhatCobolWrote) {
  const Field fields[] = {
      {"P-NEG", 207, sz(2), 2, "-123", 0},
      {"P-POS", 207, sz(4, 2), 4, "12345.67", 2},
      {"P-UNS", 206, sz(2), 2, "123", 0},
      {"P-NOSIGN", 208, sz(2), 2, "1234", 0},
      {"D-TRAIL", 215, sz(3), 3, "-105", 0},
      {"D-LEAD", 214, sz(3), 3, "-105", 0},
      {"D-TSEP", 225, sz(5, 1), 5, "-12.5", 1},
      {"D-LSEP", 224, sz(5), 5, "42", 0},
      {"D-UNS", 221, sz(5), 5, "9876", 0},
      {"B-U7", 217, sz(7), 3, "1234567", 0},
      {"B-S7", 218, sz(7), 4, "-1234567", 0},
      {"B-SCALE", 218, sz(4, 2), 2, "1.50", 2},
      {"B-S18", 218, sz(18), 8, "-123456789012345678", 0},
      {"B-N4", 220, sz(4), 2, "-1234", 0},
      {"B-N9", 220, sz(9), 4, "123456789", 0},
  };
  ASSERT_EQ(run("cobwrite", kBinaryFlags), 0);
  readback(readfile("items.bin"), fields, sizeof fields / sizeof fields[0]);
}

TEST_F(CobolOracle, ReadsOverpunchedSigns) {
  const Field fields[] = {
      {"T-NEG", 213, sz(3), 3, "-105", 0},
      {"T-POS", 213, sz(3), 3, "105", 0},
      {"L-NEG", 212, sz(3), 3, "-105", 0},
      {"L-POS", 212, sz(3), 3, "105", 0},
      {"T-ZERO", 213, sz(2), 2, "0", 0},
      {"T-NEGZ", 213, sz(3, 1), 3, "-1.0", 1},
  };
  ASSERT_EQ(run("cobpunch", "-fsign=EBCDIC"), 0);
  readback(readfile("punch.bin"), fields, sizeof fields / sizeof fields[0]);
}

TEST_F(CobolOracle, CobolReadsWhatWeWrote) {
  const Field fields[] = {
      {"P-NEG", 207, sz(2), 2, "-456", 0},
      {"P-POS", 207, sz(4, 2), 4, "-54321.09", 2},
      {"P-UNS", 206, sz(2), 2, "7", 0},
      {"P-NOSIGN", 208, sz(2), 2, "9081", 0},
      {"D-TRAIL", 215, sz(3), 3, "-987", 0},
      {"D-LEAD", 214, sz(3), 3, "-6", 0},
      {"D-TSEP", 225, sz(5, 1), 5, "99.9", 1},
      {"D-LSEP", 224, sz(5), 5, "-3210", 0},
      {"D-UNS", 221, sz(5), 5, "5", 0},
      {"B-U7", 217, sz(7), 3, "9999999", 0},
      {"B-S7", 218, sz(7), 4, "-7654321", 0},
      {"B-SCALE", 218, sz(4, 2), 2, "-0.25", 2},
      {"B-S18", 218, sz(18), 8, "876543210987654321", 0},
      {"B-N4", 220, sz(4), 2, "4321", 0},
      {"B-N9", 220, sz(9), 4, "-987654321", 0},
  };
  Bytes rec;
  for (const Field& f : fields) {
    Bytes item(static_cast<size_t>(f.bytes));
    value_rec v = cobtest::decval(f.value);
    short ind = 0;
    ASSERT_EQ(valtocob(&v, item.data(), f.code, f.size, &ind), 0) << f.name;
    rec.insert(rec.end(), item.begin(), item.end());
  }
  writefile("check.bin", rec);
  EXPECT_EQ(run("cobcheck", kBinaryFlags), 0) << "the COBOL program found items it did not expect";
}

// The by-reference entries called from COBOL: CALL ... USING BY REFERENCE
// with PIC X fields and COMP-5 lengths, linked with the runtime the way an
// application links it.
TEST_F(CobolOracle, ByReferenceEntriesFromCobol) {
  // The runtime finds its installation tree beside the library and takes
  // its settings from there (DBDATE unset: month/day/four-digit year).
  const std::string dist = QVR_TEST_DIST;
  std::string flags = "-fstatic-call -L'" + dist + "/lib' -lqvrrun";
  // A sanitized runtime needs its sanitizer's run-time library in the program.
#if defined(__SANITIZE_ADDRESS__)
  flags += " -Q -fsanitize=address -Q -fsanitize=undefined";
#elif defined(__SANITIZE_THREAD__)
  flags += " -Q -fsanitize=thread";
#endif
  EXPECT_EQ(run("cobeco", flags, "LD_LIBRARY_PATH='" + dist + "/lib'"), 0)
      << "the COBOL program found fields it did not expect";
}

// A COBOL program linked with the runtime the way an application links it
// runs a statement through the by-reference entries against the stand-in
// server: CREATE and INSERT with a packed and a PIC X item bound, then
// PREPARE, DECLARE, OPEN, FETCH, CLOSE and FREE, each step checked through
// ECO_SQC. Its server directory and settings come from the registry this
// test writes.
class CobolSql : public qvr::test::ConnWorld {
 protected:
  void SetUp() override {
    if (!havecobc()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed; the COBOL program is skipped";
    ConnWorld::SetUp();
    make_db("cobdb");
    // What the program's runtime reads from the registry: the default
    // server and the installation tree (its authentication module).
    user_hive("[Software\\Quorvant\\ENVIRONMENT]\n\"QUORVANTSERVER\"=\"srv1\"\n\"QUORVANTDIR\"=\"" + inst() +
              "\"\n");
  }
  // Compiles and runs the program; its standard output, and its exit status
  // in *status.
  std::string runprog(const std::string& name, int* status) {
    std::string lib = std::string(QVR_TEST_DIST) + "/lib";
    std::string out = data_ + "/" + name + ".out";
    std::string cmd = "cd '" + data_ + "' && cobc -x -static" + cobc_sanitize() + "-o " + name + " '" + progdir() +
                      name + ".cob' -L'" + lib + "' -lqvrrun -Q -Wl,-rpath,'" + lib + "' && ./" + name + " > '" +
                      out + "' 2>&1";
    int st = system(cmd.c_str());
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(CobolSql, ProgramFetchesWhatItInserted) {
  int status = -1;
  std::string out = runprog("cobsql", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "ROW   -123.45 [bolt      ]  0\n"
            "ROW     42.50 [nut       ]  0\n"
            "ROW  99999.99 [washer    ]  0\n"
            "ROWS 0003\n"
            "STATE 00000\n");
  // The rows are in the server's data, as the runtime in this process sees them.
  ASSERT_EQ(connect("cobdb@srv1", "check"), 0) << ca()->sqlerrm;
  int rows = -1;
  EXPECT_EQ(exec("update items set name = name", &rows), 0) << ca()->sqlerrm;
  EXPECT_EQ(rows, 3);
}

}  // namespace
