// The exchanges after a login, over the scripted transport: the version
// exchange and the capability rule, the server environment list, the server
// information and the database names of the current server. Requests are
// compared with bytes written out by hand from the message layouts
// (big-endian 16-bit codes and lengths, texts padded to even); server
// answers are built the same way, and malformed ones must end as a protocol
// error that drops the connection.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qvrrun/srvinfo.h"
#include "run/scripted_transport.h"
#include "runtime/conn/login.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/wire/stream.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/stream_test_hooks.h"
#include "tests/support/wire.h"
#include "server_names.h"

using qvr::test::Bytes;
using qvr::test::ScriptedTransport;
using qvr::test::kServerNames;

namespace {

// A message built field by field.
struct Wire : qvr::test::WireFields<Wire> {};

// Sets a runtime setting ("" clears it); the store and the process
// environment may keep the text, so it never moves.
void setting(const std::string& name, const std::string& value) {
  static std::deque<std::string>* held = new std::deque<std::string>;
  held->push_back(name + "=" + value);
  rt_qvr_putenv(held->back().c_str());
}

void clear_server_names() {
  for (const char* n : kServerNames) {
    setting(n, "");  // a setting of the store; other names reach the process environment,
    unsetenv(n);     // where they are removed
  }
}

// Parameter: the receive chunk (whole answers, or one byte a buffer).
class PostLogin : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    setting("QUORVANTDIR", QVR_TEST_DIST);  // the SQLSTATE table of the installation tree
    clear_server_names();
    t = std::make_unique<ScriptedTransport>(4096);
    t->set_recv_chunk(GetParam());
    conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    ctx = sqgetctx();
    rt_sqclrca(ctx);
  }
  void TearDown() override {
    rt_sqclrca(ctx);
    clear_server_names();
    qvr::stream_test_unbind();
    t.reset();
  }
  bool dropped() const { return ctx->curconn == nullptr; }
  int sqlcode() const { return ctx->sqlca->sqlcode; }

  std::unique_ptr<ScriptedTransport> t;
  sqlconn* conn = nullptr;
  sqlctx* ctx = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Chunks, PostLogin, ::testing::Values(4096, 1));

TEST_P(PostLogin, VersionExchangeGivesTheServersCapabilities) {
  struct Case {
    std::string version;
    int caps;
  };
  // The byte-wise rule as it stands: 10.00 sorts below 6.00.
  const Case cases[] = {{"9.40", 0x43}, {"7.22", 0x03}, {"7.3", 0x43},  {"8.00", 0x01},
                        {"10.00", 0x00}, {"5.10", 0x00}, {"XY9.10", 0x43}, {"6.00", 0x01},
                        {"7.23", 0x43}, {"7.22.UC1", 0x03}, {"", 0x00}};
  for (const Case& c : cases) {
    t->clear_sent();
    conn->caps = 0xFF;
    t->recv_bytes(Wire().s(53).cnt(c.version).s(12).b);
    EXPECT_EQ(sqversion(), 0) << c.version;
    ASSERT_FALSE(dropped()) << c.version;
    EXPECT_EQ(conn->caps, c.caps) << c.version;
    EXPECT_EQ(t->sent(), (Bytes{0x00, 0x35, 0x00, 0x0C})) << c.version;
    EXPECT_TRUE(t->recv_done()) << c.version;
  }
}

TEST_P(PostLogin, VersionTextPastEightBytesIsSkipped) {
  t->recv_bytes(Wire().s(53).cnt("9.40.UC1.XYZ").s(12).b);
  ASSERT_EQ(sqversion(), 0);
  EXPECT_EQ(conn->caps, 0x43);
  EXPECT_TRUE(t->recv_done());
}

TEST_P(PostLogin, MalformedVersionAnswersDropTheConnection) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  const Case cases[] = {
      {"error instead of version", Wire().s(13).s(-201).s(0).s(0).s(0).s(12).b},
      {"no end code", Wire().s(53).cnt("9.40").s(15).b},
      {"length past the answer", Wire().s(53).s(0x7000).pad("9.40").b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.reset();
    t = std::make_unique<ScriptedTransport>(4096);
    t->set_recv_chunk(GetParam());
    conn = qvr::stream_test_bind(t->ascid());
    ASSERT_NE(conn, nullptr);
    rt_sqclrca(ctx);
    t->recv_bytes(c.answer);
    EXPECT_EQ(sqversion(), -1);
    EXPECT_LT(sqlcode(), 0);
    EXPECT_TRUE(dropped());
  }
}

TEST_P(PostLogin, VersionWithoutConnectionIsRefused) {
  qvr::stream_test_unbind();
  EXPECT_EQ(sqversion(), -1);
  EXPECT_EQ(sqlcode(), -1803);
  conn = qvr::stream_test_bind(t->ascid());
}

TEST_P(PostLogin, ServerEnvironmentListMatchesTheLayout) {
  conn->caps = CAP_V6;
  setting("DBTIME", "%H");
  t->recv_bytes(Wire().s(12).b);
  sqsendsrvenv(conn);
  EXPECT_EQ(sqlcode(), 0);
  // 81, subcode 6, total 6 + (6 + 2 + 4) = 18, longest name 6, longest
  // value 2, the pair, 0, 0, then the group's end.
  const Bytes want = {0x00, 0x51, 0x00, 0x06, 0x00, 0x12, 0x00, 0x06, 0x00, 0x02, 0x00, 0x06, 'D',  'B',
                      'T',  'I',  'M',  'E',  0x00, 0x02, '%',  'H',  0x00, 0x00, 0x00, 0x00, 0x00, 0x0C};
  EXPECT_EQ(t->sent(), want);
  EXPECT_FALSE(dropped());
}

TEST_P(PostLogin, ServerEnvironmentListPadsOddLengths) {
  conn->caps = CAP_V6;
  setting("DBTIME", "%H:%M");
  setenv("TZ", "UTC", 1);
  t->recv_bytes(Wire().s(12).b);
  sqsendsrvenv(conn);
  EXPECT_EQ(sqlcode(), 0);
  // DBTIME (6) = "%H:%M" (5, padded 6); TZ (2) = "UTC" (3, padded 4):
  // total 6 + (6 + 6 + 4) + (2 + 4 + 4) = 32, longest name 6, value 6.
  Wire w;
  w.s(81).s(6).s(32).s(6).s(6).cnt("DBTIME").cnt("%H:%M").cnt("TZ").cnt("UTC").s(0).s(0).s(12);
  EXPECT_EQ(t->sent(), w.b);
}

TEST_P(PostLogin, ServerEnvironmentListIsSkipped) {
  setting("DBTIME", "%H");
  // No capability 0x01: nothing is sent.
  conn->caps = 0;
  sqsendsrvenv(conn);
  EXPECT_EQ(sqlcode(), 0);
  // An error already reported: nothing is sent.
  conn->caps = CAP_V6;
  sqsetcode(-201);
  sqsendsrvenv(conn);
  EXPECT_EQ(sqlcode(), -201);
  rt_sqclrca(ctx);
  // No setting at all: nothing is sent.
  setting("DBTIME", "");
  sqsendsrvenv(conn);
  EXPECT_EQ(sqlcode(), 0);
  EXPECT_TRUE(t->sent().empty());
}

TEST_P(PostLogin, ServerEnvironmentErrorAnswerIsReported) {
  conn->caps = CAP_V6;
  setting("DBTIME", "%H");
  t->recv_bytes(Wire().s(13).s(-255).s(-3).s(0).s(0).s(12).b);
  sqsendsrvenv(conn);
  EXPECT_EQ(sqlcode(), -255);
  EXPECT_FALSE(dropped());
}

TEST_P(PostLogin, ServerEnvironmentListWithoutMemory) {
  conn->caps = CAP_V6;
  setting("DBTIME", "%H");
  setenv("TZ", "UTC", 1);
  long runs = qvr::test::sweep_alloc_failures(
      &qvr::test::AllocFail::runtime,
      [&] {
        rt_sqclrca(ctx);
        t->clear_sent();
        if (t->recv_done()) t->recv_bytes(Wire().s(12).b);
        sqsendsrvenv(conn);
        return sqlcode();
      },
      [&](long n, int rc) {
        EXPECT_EQ(rc, -406) << n;
        EXPECT_TRUE(t->sent().empty()) << n;
      });
  EXPECT_GT(runs, 0);
}

// The server information answer: kind 2 carries the version number and the
// text, kinds 3 and 4 flag words, other kinds are skipped; kind 0 ends.
TEST_P(PostLogin, ServerInformation) {
  std::string longtext(100, 't');
  struct Case {
    const char* name;
    Bytes items;
    int32_t version, flags, flags2;
    std::string text;
  };
  const Case cases[] = {
      {"version and text", Wire().s(2).s(4 + 5).l(940).pad("abcde").s(0).b, 940, 0, 0, "abcde"},
      {"flags ORed", Wire().s(3).s(8).l(1).l(4).s(4).s(4).l(0x10).s(3).s(4).l(2).s(0).b, 0, 7, 0x10, ""},
      {"flag body with a tail", Wire().s(3).s(6).l(1).s(0x7777).s(0).b, 0, 1, 0, ""},
      {"unknown kind skipped", Wire().s(9).s(3).pad("xyz").s(2).s(4).l(5).s(0).b, 5, 0, 0, ""},
      {"text cut to the field", Wire().s(2).s(4 + 100).l(7).pad(longtext).s(3).s(4).l(8).s(0).b, 7, 8, 0,
       std::string(83, 't')},
      {"odd text cut", Wire().s(2).s(4 + 99).l(7).pad(std::string(99, 'u')).s(0).b, 7, 0, 0,
       std::string(83, 'u')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->clear_sent();
    Wire w;
    w.s(53).cnt("9.40").s(12).s(81);
    w.b.insert(w.b.end(), c.items.begin(), c.items.end());
    t->recv_bytes(w.b);
    sqsrvinfo info;
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(_iqsrvinfo(&info), 0);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.flags2, c.flags2);
    EXPECT_EQ(std::string(info.text), c.text);
    EXPECT_EQ(info.zero[0] | info.zero[1] | info.zero[2], 0);
    EXPECT_TRUE(t->recv_done());
    EXPECT_EQ(t->sent(), (Bytes{0x00, 0x35, 0x00, 0x0C, 0x00, 0x51, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
  }
}

TEST_P(PostLogin, ServerInformationRefusals) {
  sqsrvinfo info;
  EXPECT_EQ(_iqsrvinfo(nullptr), -1);
  // A server older than version 6 is not asked.
  t->recv_bytes(Wire().s(53).cnt("5.10").s(12).b);
  EXPECT_EQ(_iqsrvinfo(&info), -1);
  EXPECT_FALSE(dropped());
  EXPECT_EQ(t->sent().size(), 4u);
  // A version item too short for its number: protocol error.
  t->recv_bytes(Wire().s(53).cnt("9.40").s(12).s(81).s(2).s(3).pad("abc").s(0).b);
  EXPECT_EQ(_iqsrvinfo(&info), -1);
  EXPECT_EQ(sqlcode(), -408);
  EXPECT_TRUE(dropped());
}

TEST_P(PostLogin, ServerInformationOfAnotherCodeIsAProtocolError) {
  sqsrvinfo info;
  t->recv_bytes(Wire().s(53).cnt("9.40").s(12).s(12).b);
  EXPECT_EQ(_iqsrvinfo(&info), -1);
  EXPECT_EQ(sqlcode(), -408);
  EXPECT_TRUE(dropped());
}

TEST_P(PostLogin, DatabaseNamesOfTheCurrentServer) {
  conn->server = strdup("srv1");
  t->recv_bytes(Wire().s(26).cnt("zdb").cnt("ab").cnt("ab").cnt("m").s(0).s(12).b);
  char* names[8] = {};
  char buf[128];
  int count = -1;
  EXPECT_EQ(sqgetdbs(&count, names, 8, buf, sizeof buf), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[0], "ab@srv1");
  EXPECT_STREQ(names[1], "m@srv1");
  EXPECT_STREQ(names[2], "zdb@srv1");
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x1A, 0x00, 0x0C}));
  free(conn->server);
  conn->server = nullptr;
}

TEST_P(PostLogin, DatabaseNamesThatDoNotFitAreLeftOut) {
  conn->server = strdup("s");
  t->recv_bytes(Wire().s(26).cnt("aaaa").cnt("bbbb").cnt("cccc").s(0).s(12).b);
  char* names[2] = {};
  char buf[64];
  int count = -1;
  EXPECT_EQ(sqgetdbs(&count, names, 2, buf, sizeof buf), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "aaaa@s");
  EXPECT_STREQ(names[1], "bbbb@s");
  t->recv_bytes(Wire().s(26).cnt("aaaa").cnt("bbbb").s(0).s(12).b);
  char small[10];
  EXPECT_EQ(sqgetdbs(&count, names, 2, small, sizeof small), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "aaaa@s");
  free(conn->server);
  conn->server = nullptr;
}

TEST_P(PostLogin, DatabaseNamesErrors) {
  int count = 5;
  char* names[2];
  char buf[16];
  EXPECT_LT(sqgetdbs(nullptr, names, 2, buf, sizeof buf), 0);
  EXPECT_LT(sqgetdbs(&count, nullptr, 2, buf, sizeof buf), 0);
  EXPECT_EQ(count, 0);
  t->recv_bytes(Wire().s(13).s(-329).s(-111).s(0).s(0).s(12).b);
  count = 5;
  EXPECT_EQ(sqgetdbs(&count, names, 2, buf, sizeof buf), -329);
  EXPECT_EQ(count, 0);
  t->recv_bytes(Wire().s(26).s(0xFFFF).b);
  EXPECT_EQ(sqgetdbs(&count, names, 2, buf, sizeof buf), -408);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(dropped());
}

TEST(LoginSettings, RetriesAndTimeOut) {
  struct Case {
    const char* value;
    int32_t retry, timeout;
  };
  const Case cases[] = {{nullptr, 1, -1}, {"0", 1, -1},    {"-3", 1, -1},      {"30", 30, 30000},
                        {"1", 1, 1000},   {"abc", 1, -1}, {"999", 999, 999000}};
  for (const Case& c : cases) {
    setting("QUORVANTCONRETRY", c.value != nullptr ? c.value : "");
    setting("QUORVANTCONTIME", c.value != nullptr ? c.value : "");
    EXPECT_EQ(qvr::conretry(), c.retry) << (c.value ? c.value : "unset");
    EXPECT_EQ(qvr::contimeout(), c.timeout) << (c.value ? c.value : "unset");
  }
  setting("QUORVANTCONRETRY", "");
  setting("QUORVANTCONTIME", "");
}

// The connect request's environment list: DBPATH first, then the settings
// that are set in the order of the list, DB_LOCALE last (client mode
// without DBNLS); unset names are left out.
TEST(LoginSettings, ConnectEnvironmentListOrder) {
  setting("QUORVANTDIR", QVR_TEST_DIST);
  ASSERT_NE(sqgetctx(), nullptr);
  const char* names[] = {"SKSHOW", "DBDATE", "DELIMIDENT", "DB_LOCALE", "DBMONEY", "COLLCHAR"};
  for (const char* n : names) {
    setting(n, "");
    unsetenv(n);
  }
  setting("SKSHOW", "1");
  setting("DBDATE", "Y4MD-");
  setting("DELIMIDENT", "y");
  setting("DB_LOCALE", "en_us.1252");
  qvr::envlist* e = qvr::loginenvbuild("//srv1");
  ASSERT_NE(e, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < e->count; ++i) {
    std::string n = e->names[i];
    if (n == "CLIENT_LOCALE" || n == "DBMONEY" || n == "COLLCHAR") continue;  // may come from the set-up
    got.push_back(n + "=" + e->values[i]);
  }
  qvr::loginenvfree(e);
  EXPECT_EQ(got, (std::vector<std::string>{"DBPATH=//srv1", "DBDATE=Y4MD-", "DELIMIDENT=y", "SKSHOW=1",
                                            "DB_LOCALE=en_us.1252"}));
  for (const char* n : names) {
    setting(n, "");
    unsetenv(n);
  }
}

TEST(LoginSettings, VersionCapsOfShortAndOddTexts) {
  EXPECT_EQ(qvr::versioncaps(nullptr, 0), 0);
  EXPECT_EQ(qvr::versioncaps("9", 1), 0x01);  // "9" sorts below "9.00"
  EXPECT_EQ(qvr::versioncaps("6", 1), 0x00);  // "6" sorts below "6.00"
  EXPECT_EQ(qvr::versioncaps("7.", 2), 0x01);
  EXPECT_EQ(qvr::versioncaps("AB7.22", 6), 0x03);
  EXPECT_EQ(qvr::versioncaps("7.z", 3), 0x01);
  EXPECT_EQ(qvr::versioncaps("9.40\0xx", 7), 0x43);  // the text ends at its NUL
}

}  // namespace
