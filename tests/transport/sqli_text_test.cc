// The text-form SQLI connection request: the line written byte for byte
// from the format, the kind and group arguments, the form choice and the
// texts that would not stay their words, the reader's splitter and
// argument parser, round trips, and the stand-in server reading our line.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/asf.h"
#include "runtime/wire/reply.h"
#include "sqli_codec_util.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_r64.h"
#include "transport/sqli_text.h"

namespace qvr::sqli {
namespace {

using test::Bytes;
using test::Client;
using test::hex;
using test::Out;
using test::str;
using test::Svc;
using test::operator+;

// A database-open record whose texts are owned here; null stands for "none".
struct Db {
  // rec holds bare pointers into these strings, so they have to live as long as the record. The
  // server is "srv1" in each Db, which lets tests tell it from the "own" that TextRead passes in.
  std::string server = "srv1", database, options, log, member, group;
  dbopenrec rec{};
  // The optional texts come in the order option, log, group, member, the same order as in
  // KindCase. Swapping two of them would still compile.
  Db(int32_t kind, int32_t flags, const char* db = "db1", const char* opt = nullptr, const char* lg = nullptr,
     const char* grp = nullptr, const char* mem = nullptr) {
    rec.kind = kind;
    rec.flags = flags;
    rec.server = server.data();
    set(&database, &rec.database, db);
    set(&options, &rec.options, opt);
    set(&log, &rec.log, lg);
    set(&group, &rec.grpname, grp);
    set(&member, &rec.grpmember, mem);
  }
  // A null leaves the field as it is, while "" makes it point at an empty text, so both cases can
  // be tested. Tests also call this later to replace a text. The pointer is taken anew each time
  // because the assignment may move the characters.
  static void set(std::string* keep, char** field, const char* v) {
    if (v == nullptr) return;
    *keep = v;
    *field = keep->data();
  }
  // A copy's rec would point into the strings of the original, so copying is ruled out.
  Db(const Db&) = delete;
};

struct Env {
  std::vector<std::string> n, v;
  std::vector<char*> np, vp;
  loginenv rec{};
  Env(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // The strings are all stored before the second loop takes their addresses, since a growing
    // vector would move them. A null name or value still gets an empty string here, so that index
    // i means the same pair in all four vectors.
    for (auto& p : pairs) {
      n.push_back(p.first != nullptr ? p.first : "");
      v.push_back(p.second != nullptr ? p.second : "");
    }
    size_t i = 0;
    for (auto& p : pairs) {
      np.push_back(p.first != nullptr ? n[i].data() : nullptr);
      vp.push_back(p.second != nullptr ? v[i].data() : nullptr);
      i++;
    }
    rec.count = static_cast<int32_t>(np.size());
    rec.names = np.data();
    rec.values = vp.data();
  }
};

// Writes the request; the text without its NUL in *text.
int write_text(Svc& s, const dbopenrec* d, loginenv* env, cliinfo* ci, std::string* text, int32_t cap = 2056,
               asfctl* ctlp = nullptr, int32_t argkind = kArgDbopen) {
  asfctl ctl{};
  // The 16 bytes behind the capacity keep the value 0xEE unless the writer runs over its limit.
  Bytes buf(static_cast<size_t>(cap) + 16, 0xEE);
  rscbufctl b{};
  b.p = buf.data();
  // The size goes in as the capacity and comes back as the length of the request with its NUL,
  // which is why one is taken off when the text is copied out.
  b.size = cap;
  int32_t version = 60;
  svcrec* sp = &s.rec;
  // argkind can differ from the record really passed, which lets a test offer a database-open
  // record under the wrong label.
  connarg arg{static_cast<int16_t>(argkind), const_cast<dbopenrec*>(d)};
  connarg* ap = &arg;
  int rc = pfsqi_txtreq(ctlp != nullptr ? ctlp : &ctl, kModeWrite, &b, &version, &sp, &ap, &env, ci, nullptr);
  for (size_t i = static_cast<size_t>(cap); i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE) << "past the capacity: " << i;
  // Cleared before the return code is looked at, so a refused request leaves an empty text and not
  // the one from an earlier call.
  text->clear();
  if (rc == 0) {
    EXPECT_GT(b.size, 0);
    EXPECT_EQ(buf[static_cast<size_t>(b.size) - 1], 0) << "the length counts the NUL";
    text->assign(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(b.size) - 1);
  }
  return rc;
}

struct TextRead : Out {
  int rc;
  // ownserver is the name the reader puts into the record when the request has no options block to
  // name the server.
  explicit TextRead(const std::string& text, const char* ownserver = "own") {
    // The length counts the NUL and one more NUL stands behind it, as the
    // packet layer hands the request over.
    Bytes buf(text.begin(), text.end());
    buf.push_back(0);
    buf.push_back(0);
    rscbufctl b{};
    b.p = buf.data();
    // One more than the text, for the NUL. The second NUL pushed above stands at index size, where
    // the splitter wants one. The buffer is gone after construction, so the texts that tests check
    // later must lie outside it.
    b.size = static_cast<int32_t>(text.size() + 1);
    rc = pfsqi_txtreq(&ctl, kModeRead, &b, &version, &svc, &arg, &env, &ci, &fmt, ownserver);
  }
};

TEST(SqliTextReq, ExampleLineIsByteExact) {
  Svc s;
  // Without a password its place stays empty between the blanks on both sides, which gives the two
  // blanks after "u1". The splitter takes them as one gap.
  s.rec.password = nullptr;
  Client c;
  Db d(2, 0x4);
  Env e{{"DBDATE", "Y4MD"}};
  std::string text;
  ASSERT_EQ(write_text(s, &d.rec, &e.rec, &c.ci, &text), 0);
  EXPECT_EQ(text, std::string("qvrserv u1  cv1 t1 -ddb1 -e -fIEEEI DBDATE=Y4MD :") + test::kShortBlockText);
  // With a password its word stands between the two blanks.
  Svc p;
  ASSERT_EQ(write_text(p, &d.rec, &e.rec, &c.ci, &text), 0);
  EXPECT_EQ(text, std::string("qvrserv u1 -ppw cv1 t1 -ddb1 -e -fIEEEI DBDATE=Y4MD :") + test::kShortBlockText);
  // No environment: nothing between the format word and " :".
  Env none{};
  ASSERT_EQ(write_text(p, &d.rec, &none.rec, &c.ci, &text), 0);
  EXPECT_EQ(text, std::string("qvrserv u1 -ppw cv1 t1 -ddb1 -e -fIEEEI :") + test::kShortBlockText);
}

struct KindCase {
  // Flags are the bits the writer turns into words, and the same value travels in the options
  // block. Null texts mean "none".
  int32_t kind, flags;
  const char *db, *opt, *log, *grp, *mem;
  const char* args;  // what stands between the further text and " -fIEEEI"
};
// Several bits may be set, but one log word is written. For kind 1, 0x800 gives "-b" even with
// 0x80 set, and 0x1000000 gives "-a" ahead of 0x80's "-l". Kind 4 prefers "-a" to "-l" and "-l" to
// "-n". A log text without its bit is dropped, as in the first row of kind 3. Kind 11 without a
// database is written "-p", just like kind 6. Bit 0x10 turns "-g" into "-gr", and an empty member
// is left out.
const KindCase kKinds[] = {
    {1, 0, "db1", nullptr, nullptr, nullptr, nullptr, "-cdb1 -"},
    {1, 0x800 | 0x80, "db1", nullptr, "/tmp/log", nullptr, nullptr, "-cdb1 - -b/tmp/log"},
    {1, 0x1000000 | 0x80, "db1", "sp1", "lg", nullptr, nullptr, "-cdb1 sp1 -alg"},
    {1, 0x80, "db1", nullptr, nullptr, nullptr, nullptr, "-cdb1 - -l"},
    {1, 0x80, "db1", "", "", nullptr, nullptr, "-cdb1 - -l"},
    {2, 0, "db1", nullptr, nullptr, nullptr, nullptr, "-ddb1"},
    {2, 0x4, "db1", nullptr, nullptr, nullptr, nullptr, "-ddb1 -e"},
    {3, 0, "db1", nullptr, "L", nullptr, nullptr, "-sdb1 -"},
    {3, 0x80, "db1", nullptr, "L", nullptr, nullptr, "-sdb1 - -lL"},
    {3, 0x1000000, "db1", nullptr, nullptr, nullptr, nullptr, "-sdb1 - -a"},
    {4, 0x40, "db1", nullptr, nullptr, nullptr, nullptr, "-ndb1 -n"},
    {4, 0x1000000 | 0x80 | 0x40, "db1", nullptr, nullptr, nullptr, nullptr, "-ndb1 -a"},
    {4, 0x80 | 0x40, "db1", nullptr, nullptr, nullptr, nullptr, "-ndb1 -l"},
    {5, 0, "db1", nullptr, nullptr, nullptr, nullptr, "-rdb1"},
    {6, 0, "db1", nullptr, nullptr, nullptr, nullptr, "-p"},
    {7, 0, nullptr, "x1", nullptr, nullptr, nullptr, "-lx1"},
    {7, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "-l"},
    {10, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "-x"},
    {11, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "-p"},
    {11, 0, "", nullptr, nullptr, nullptr, nullptr, "-p"},
    {11, 0, "db1", nullptr, nullptr, nullptr, nullptr, "-ddb1"},
    {2, 0x10, "db1", nullptr, nullptr, "g1", "m1", "-ddb1 -gr g1 m1"},
    {2, 0, "db1", nullptr, nullptr, "g1", nullptr, "-ddb1 -g g1"},
    {2, 0, "db1", nullptr, nullptr, "g1", "", "-ddb1 -g g1"},
    {6, 0x10, nullptr, nullptr, nullptr, "g1", "m1", "-p -gr g1 m1"},
};

// Compares only the words in front of the options block, since the block differs with each kind
// and flag value.
TEST(SqliTextReq, KindAndGroupArguments) {
  for (const KindCase& k : kKinds) {
    Svc s;
    Client c;
    Db d(k.kind, k.flags, k.db, k.opt, k.log, k.grp, k.mem);
    std::string text;
    ASSERT_EQ(write_text(s, &d.rec, nullptr, &c.ci, &text), 0) << k.args;
    std::string head = std::string("qvrserv u1 -ppw cv1 t1 ") + k.args + " -fIEEEI :";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // No blank may follow the colon: the block has to be the last word, or the splitter would cut
    // it in two.
    EXPECT_EQ(text.find(' ', head.size()), std::string::npos);
  }
}

// Each written request reads back into the record it was written from:
// kind, flags and server come from the options block, the texts from the
// words.
TEST(SqliTextReq, RoundTrip) {
  for (const KindCase& k : kKinds) {
    Svc s;
    Client c;
    Db d(k.kind, k.flags, k.db, k.opt, k.log, k.grp, k.mem);
    // The second pair has an empty value, written "A=", and must come back as an empty text and
    // not as null.
    Env e{{"DBDATE", "Y4MD"}, {"A", ""}};
    std::string text;
    ASSERT_EQ(write_text(s, &d.rec, &e.rec, &c.ci, &text), 0) << k.args;
    TextRead r(text);
    ASSERT_EQ(r.rc, 0) << k.args << ": " << r.ctl.asfcode;
    EXPECT_EQ(r.version, 60);
    ASSERT_NE(r.db(), nullptr);
    const dbopenrec* got = r.db();
    // The words alone could not give this. Kind 11 without a database and kind 6 both write "-p",
    // and only the options block tells them apart.
    EXPECT_EQ(got->kind, k.kind) << k.args;
    EXPECT_EQ(got->flags, k.flags) << k.args;
    EXPECT_STREQ(got->server, "srv1") << k.args;
    // An empty text puts no characters on the line, so it cannot be told from a missing one after
    // reading. The wanted side is folded to null for that reason, while the side that was read is
    // compared as it is.
    auto same = [](const char* want, const char* have) { return str(want != nullptr && *want ? want : nullptr) == str(have); };
    // Kinds 6, 7 and 10 have no database in their words. The row of kind 6 that sets "db1" loses
    // it, so it isn't compared.
    bool writes_db = k.kind != 6 && k.kind != 7 && k.kind != 10;
    if (writes_db) {
      EXPECT_TRUE(same(k.db, got->database)) << k.args << ": " << str(got->database);
    }
    // Only "-c" and "-l" requests carry the option text.
    if (k.kind == 1 || k.kind == 7) {
      EXPECT_TRUE(same(k.opt, got->options)) << k.args << ": " << str(got->options);
    }
    // The masks match the bits that bring out a log word: 0x1000880 is 0x1000000, 0x800 and 0x80
    // for kind 1, and kind 3 has no 0x800. A log given without its bit was never written and can't
    // be expected back.
    bool writes_log = (k.kind == 1 && (k.flags & 0x1000880)) || (k.kind == 3 && (k.flags & 0x1000080));
    if (writes_log) {
      EXPECT_TRUE(same(k.log, got->log)) << k.args << ": " << str(got->log);
    }
    EXPECT_TRUE(same(k.grp, got->grpname)) << k.args << ": " << str(got->grpname);
    EXPECT_TRUE(same(k.mem, got->grpmember)) << k.args << ": " << str(got->grpmember);
    ASSERT_NE(r.svc, nullptr);
    EXPECT_STREQ(r.svc->user, "u1");
    EXPECT_STREQ(r.svc->password, "pw");
    EXPECT_STREQ(r.svc->cliver, "cv1");
    EXPECT_STREQ(r.svc->further, "t1");
    EXPECT_STREQ(r.svc->protocol, "sqli");
    EXPECT_STREQ(r.svc->service, "qvrserv");
    EXPECT_EQ(r.svc->version, 60);
    EXPECT_EQ(r.svc->tail, 1);
    ASSERT_NE(r.env, nullptr);
    ASSERT_EQ(r.env->count, 2);
    EXPECT_STREQ(r.env->names[0], "DBDATE");
    EXPECT_STREQ(r.env->values[0], "Y4MD");
    EXPECT_STREQ(r.env->names[1], "A");
    EXPECT_STREQ(r.env->values[1], "");
    EXPECT_EQ(r.ci.pid, 1234);
    EXPECT_EQ(r.ci.uid, 1000);
    EXPECT_EQ(r.fmt.fltfmt, 0);
    EXPECT_EQ(r.fmt.fltcopy, 0);
  }
}

TEST(SqliTextReq, ExampleReadsBack) {
  std::string text = std::string("qvrserv u1  cv1 t1 -ddb1 -e -fIEEEI DBDATE=Y4MD :") + test::kShortBlockText;
  TextRead r(text);
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  EXPECT_EQ(r.version, 60);
  EXPECT_STREQ(r.svc->user, "u1");
  // The two blanks count as one gap, so the word after the user is "cv1". It doesn't start with
  // "-p", so it is the client version and the password stays null.
  EXPECT_EQ(r.svc->password, nullptr);
  EXPECT_EQ(r.svc->login, 1);
  EXPECT_STREQ(r.svc->cliver, "cv1");
  EXPECT_EQ(r.db()->kind, 2);
  EXPECT_STREQ(r.db()->database, "db1");
  EXPECT_EQ(r.db()->flags, 0x4);
  ASSERT_EQ(r.env->count, 1);
  EXPECT_STREQ(r.env->names[0], "DBDATE");
}

TEST(SqliTextReq, RequestWithoutOptionsBlock) {
  TextRead r("qvrserv u1 -ppw cv1 t1 -ddb1 -e -fIEEEI X=1");
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  // With no block there is no version to read. The result is 0 here, while the service record gets
  // 50.
  EXPECT_EQ(r.version, 0);
  EXPECT_STREQ(r.svc->service, "qvrserv");
  EXPECT_EQ(r.svc->version, 50);
  EXPECT_EQ(r.svc->tail, 1);
  // The protocol name comes from the options block and is null without one, unlike the "sqli" in
  // the round trip.
  EXPECT_EQ(r.svc->protocol, nullptr);
  EXPECT_EQ(memcmp(r.svc->srvkind, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_STREQ(r.svc->password, "pw");
  EXPECT_STREQ(r.svc->cliver, "cv1");
  EXPECT_STREQ(r.svc->further, "t1");
  EXPECT_EQ(r.db()->kind, 2);
  // The server name isn't among the words. It is the name the caller passed in, here the default
  // of TextRead.
  EXPECT_STREQ(r.db()->server, "own");
  EXPECT_EQ(r.ci.reserved, 0);
  // The client fields that are unknown without a block are -1, so they can't be mistaken for a
  // real id 0. Only reserved is 0.
  EXPECT_EQ(r.ci.pid, -1);
  EXPECT_EQ(r.ci.spare, -1);
  EXPECT_EQ(r.ci.uid, -1);
  EXPECT_EQ(r.ci.gid, -1);
  EXPECT_EQ(r.ci.host, nullptr);
  ASSERT_EQ(r.env->count, 1);
  EXPECT_STREQ(r.env->names[0], "X");
}

// Without an options block the flags are worked out from the words. For kind 1 the second word
// sets the base: "-" or a plain name gives 0x1, a path gives 0x2, and no word gives 0x3. A named
// "-l" or "-a" log turns the base into 0x2: "-l/tmp/log" gives 0x80 + 0x2 = 0x82. "-b" keeps it
// and adds 0x800, giving 0x801.
TEST(SqliTextReq, ParsedKindArguments) {
  struct Case {
    const char* args;  // words from word 4 on
    int rc;
    // Kinds 2, 4 and 5 start from 0x3, and their flag words add to it: "-ddb1 -e" is 0x3 + 0x4 =
    // 0x7 and "-ndb1 -n" is 0x3 + 0x40 = 0x43. Kind 3 starts from 0x2 and needs its second word,
    // so "-sdb1" alone is refused.
    int32_t kind, flags;
    // "-gr" takes a member after "-t", where plain "-g" leaves it null. After "-ddb1" plain "-g"
    // takes it too. A first word without a leading "-" gives kind 0, and then the group words
    // behind it are not read.
    const char *db, *opt, *log, *grp, *mem;
  } cases[] = {
      {"-cdb1 -", 0, 1, 0x1, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 /d/x", 0, 1, 0x2, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 sp1", 0, 1, 0x1, "db1", "sp1", nullptr, nullptr, nullptr},
      {"-cdb1", 0, 1, 0x3, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 - -b", 0, 1, 0x801, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 - -b/tmp/log", 0, 1, 0x801, "db1", nullptr, "/tmp/log", nullptr, nullptr},
      {"-cdb1 - -l/tmp/log", 0, 1, 0x82, "db1", nullptr, "/tmp/log", nullptr, nullptr},
      {"-cdb1 - -alg", 0, 1, 0x1000002, "db1", nullptr, "lg", nullptr, nullptr},
      {"-cdb1 - -a", 0, 1, 0x1000001, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 - -l", 0, 1, 0x81, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 /d/x -l", 0, 1, 0x2, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 /d/x -a", 0, 1, 0x1000001, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-cdb1 - -q", 0, 1, 0x1, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-c", 0, 1, 0x3, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-ddb1", 0, 2, 0x3, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-ddb1 -e", 0, 2, 0x7, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-sdb1 -", 0, 3, 0x2, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-sdb1 - -lL", 0, 3, 0x82, "db1", nullptr, "L", nullptr, nullptr},
      {"-sdb1 - -a", 0, 3, 0x1000002, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-sdb1", -1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-ndb1 -n", 0, 4, 0x43, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-ndb1 -a", 0, 4, 0x1000003, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-rdb1", 0, 5, 0x3, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-p", 0, 6, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-lx1", 0, 7, 0, nullptr, "x1", nullptr, nullptr, nullptr},
      {"-l", 0, 7, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-t", 0, 8, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-V", 0, 9, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-x", 0, 10, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-Xdb1", 0, 11, 0, "db1", nullptr, nullptr, nullptr, nullptr},
      {"-X", 0, 11, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-q", -1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-", -1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"db1", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"db1 -g g1 m1", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"-t -g g1 m1", 0, 8, 0, nullptr, nullptr, nullptr, "g1", nullptr},
      {"-t -gr g1 m1", 0, 8, 0x10, nullptr, nullptr, nullptr, "g1", "m1"},
      {"-ddb1 -g g1 m1", 0, 2, 0x3, "db1", nullptr, nullptr, "g1", "m1"},
      {"-ddb1 -gr g1", 0, 2, 0x13, "db1", nullptr, nullptr, "g1", nullptr},
      {"-ddb1 -g", 0, 2, 0x3, "db1", nullptr, nullptr, nullptr, nullptr},
      // A group written without its member: the format word is no member.
      {"-ddb1 -g g1 -fIEEEI", 0, 2, 0x3, "db1", nullptr, nullptr, "g1", nullptr},
  };
  for (const Case& c : cases) {
    // No password is given, so word 4, where the kind argument stands, is the first one after
    // "t1".
    TextRead r(std::string("qvrserv u1 cv1 t1 ") + c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args;
    if (c.rc != 0) {
      EXPECT_EQ(r.ctl.asfcode, -408) << c.args;
      // After a refusal nothing in the record is promised, so the remaining checks are skipped.
      continue;
    }
    const dbopenrec* d = r.db();
    ASSERT_NE(d, nullptr) << c.args;
    EXPECT_EQ(d->kind, c.kind) << c.args;
    EXPECT_EQ(d->flags, c.flags) << c.args;
    // str turns a null into the text "<null>", so a missing text and an empty one count as
    // different here.
    EXPECT_EQ(str(d->database), str(c.db)) << c.args;
    EXPECT_EQ(str(d->options), str(c.opt)) << c.args;
    EXPECT_EQ(str(d->log), str(c.log)) << c.args;
    EXPECT_EQ(str(d->grpname), str(c.grp)) << c.args;
    EXPECT_EQ(str(d->grpmember), str(c.mem)) << c.args;
    // Kinds 1 to 5 are the ones that get a server name. For the others it has to stay null, even
    // though the caller passed "own".
    bool common = c.kind == 1 || c.kind == 2 || c.kind == 3 || c.kind == 4 || c.kind == 5;
    EXPECT_EQ(str(d->server), common ? "own" : "<null>") << c.args;
  }
}

TEST(SqliTextReq, PasswordIsWipedFromTheRequestBuffer) {
  std::string t = "qvrserv u1 -psecret cv1 t1 -p";
  // The buffer belongs to the test and not to a TextRead, because it has to be looked at after the
  // call.
  Bytes buf(t.begin(), t.end());
  buf.push_back(0);
  rscbufctl b{};
  b.p = buf.data();
  // The size leaves out the NUL here, while TextRead counts it. Both are accepted, as in both
  // cases a NUL stands at index size.
  b.size = static_cast<int32_t>(t.size());
  Out o;
  ASSERT_EQ(pfsqi_txtreq(&o.ctl, kModeRead, &b, &o.version, &o.svc, &o.arg, &o.env, &o.ci, &o.fmt), 0);
  EXPECT_STREQ(o.svc->password, "secret");
  // Built from the iterators and not from a char pointer, so that a NUL inside the buffer can't
  // end the search early.
  EXPECT_EQ(std::string(buf.begin(), buf.end()).find("secret"), std::string::npos);
}

// Only the exact word "-fIEEEI" gives 0. Another "-f" word gives 16 and no such word gives 1. The
// first one found decides, so "-fX -fIEEEI" gives 16. The search starts behind the further text,
// which is why "-fIEEEI" in word 3 doesn't count.
TEST(SqliTextReq, FormatWordAndEnvironmentWords) {
  struct Case {
    const char* text;
    int32_t fltfmt;
  } fmts[] = {
      {"qvrserv u1 cv1 t1 -p -fIEEEI", 0},
      {"qvrserv u1 cv1 t1 -p -f", 16},
      {"qvrserv u1 cv1 t1 -p -fIEEE", 16},
      {"qvrserv u1 cv1 t1 -p -fX -fIEEEI", 16},
      {"qvrserv u1 cv1 t1 -p", 1},
      {"qvrserv u1 cv1 -fIEEEI -p", 1},  // word 3 is the further text
  };
  for (const Case& c : fmts) {
    TextRead r(c.text);
    ASSERT_EQ(r.rc, 0) << c.text;
    EXPECT_EQ(r.fmt.fltfmt, c.fltfmt) << c.text;
    EXPECT_EQ(r.fmt.fltcopy, c.fltfmt) << c.text;
    EXPECT_EQ(r.fmt.words[0], 16);
    EXPECT_EQ(r.fmt.words[2], 16);
    EXPECT_EQ(r.fmt.zero, 0);
  }
  // Words before the kind word and words starting with "-" are no entries.
  TextRead r("qvrserv a=b c=d e=f -p X=1 -Y=2 Z= =v");
  ASSERT_EQ(r.rc, 0);
  // From the kind word "-p" on, "X=1", "Z=" and "=v" are entries and "-Y=2" is skipped. An entry
  // may have an empty value or an empty name. The "a=b" in front is the user, whatever it looks
  // like.
  ASSERT_EQ(r.env->count, 3);
  EXPECT_STREQ(r.env->names[0], "X");
  EXPECT_STREQ(r.env->values[0], "1");
  EXPECT_STREQ(r.env->names[1], "Z");
  EXPECT_STREQ(r.env->values[1], "");
  EXPECT_STREQ(r.env->names[2], "");
  EXPECT_STREQ(r.env->values[2], "v");
  EXPECT_STREQ(r.svc->user, "a=b");
  TextRead none("qvrserv u1 cv1 t1 -p");
  ASSERT_EQ(none.rc, 0);
  EXPECT_EQ(none.env->count, 0);
  // With no entries the name table is null, so count must be checked before names is used.
  EXPECT_EQ(none.env->names, nullptr);
}

// A blank at the very start makes an empty first word. Further in, a run of blanks or newlines is
// one gap, and blanks at the end make no word.
TEST(SqliTextReq, Splitting) {
  struct Case {
    std::string text;
    int count;
    const char* words;  // joined by "|"
  } cases[] = {
      {"a b", 2, "a|b"},
      {" a b", 3, "|a|b"},
      {"a  b\n\nc", 3, "a|b|c"},
      {"a b  ", 2, "a|b"},
      {"a", 1, "a"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.text.begin(), c.text.end());
    buf.push_back('\0');
    rscbufctl b{};
    b.p = reinterpret_cast<unsigned char*>(buf.data());
    b.size = static_cast<int32_t>(c.text.size());
    // One slot more than the word limit, because a null pointer is stored behind the last word.
    char* words[kMaxWords + 1];
    ASSERT_EQ(pfu_splitargs(&b, words), c.count) << c.text;
    std::string joined;
    for (int i = 0; i < c.count; i++) joined += (i > 0 ? "|" : "") + std::string(words[i]);
    EXPECT_EQ(joined, c.words);
    EXPECT_EQ(words[c.count], nullptr);
  }
  // 49 words fit the table, 50 do not.
  std::string w49 = "qvrserv u1 cv1 t1 -p";
  // Five words stand there already and the loop adds 44, which makes 49. One more is refused, not
  // cut off.
  for (int i = 5; i < 49; i++) w49 += " w";
  TextRead ok(w49);
  EXPECT_EQ(ok.rc, 0);
  TextRead over(w49 + " w");
  EXPECT_EQ(over.rc, -1);
  EXPECT_EQ(over.ctl.asfcode, -408);
  // A request that is not NUL-terminated at its length.
  std::vector<char> buf = {'a', ' ', 'b', 'c'};
  rscbufctl b{};
  b.p = reinterpret_cast<unsigned char*>(buf.data());
  // Index 3 holds 'c', not a NUL. The splitter looks at the byte just behind the length, so
  // callers have to supply one readable byte there and make it NUL.
  b.size = 3;
  char* words[kMaxWords + 1];
  EXPECT_EQ(pfu_splitargs(&b, words), -1);
  Out o;
  EXPECT_EQ(pfsqi_txtreq(&o.ctl, kModeRead, &b, &o.version, &o.svc, &o.arg, &o.env, &o.ci, &o.fmt), -1);
  EXPECT_EQ(o.ctl.asfcode, -408);
}

TEST(SqliTextReq, MalformedRequests) {
  struct Case {
    std::string text;
    int32_t code;
  } cases[] = {
      {"", -408},
      {"qvrserv u1 cv1 t1 -p :", -408},              // an empty options block
      {"qvrserv u1 cv1 t1 -p :A", -408},             // one character decodes to nothing
      {"qvrserv u1 cv1 t1 -p :AG4AAAA8", -408},      // a block of tag 110
      {"qvrserv u1 cv1 t1 -p :AG0AAAA8", -408},      // an 'm' block cut short
      {"qvrserv u1 cv1 t1 -q", -408},
      {"qvrserv u1 cv1 t1 -sdb1", -408},
  };
  // The block texts can be worked out by hand. "AG4" is 0, 6, 56, or 000000 000110 111000, which
  // gives the bytes 00 6E, and 0x6E is 110. "AG0" ends in 52, or 110100, and gives 00 6D, which is
  // 'm'. So the first fails on its tag and the second on its length.
  for (const Case& c : cases) {
    TextRead r(c.text);
    EXPECT_EQ(r.rc, -1) << c.text;
    EXPECT_EQ(r.ctl.asfcode, c.code) << c.text;
  }
  // Short requests: the missing words are missing texts.
  TextRead one("qvrserv");
  ASSERT_EQ(one.rc, 0);
  EXPECT_EQ(one.svc->user, nullptr);
  EXPECT_EQ(one.svc->cliver, nullptr);
  EXPECT_EQ(one.db()->kind, 0);
  // A "-p" word right after the user is the password. It doesn't move into the place of the client
  // version, which stays missing.
  TextRead pw("qvrserv u1 -ppw");
  ASSERT_EQ(pw.rc, 0);
  EXPECT_STREQ(pw.svc->password, "pw");
  EXPECT_EQ(pw.svc->cliver, nullptr);
  // Required outputs.
  std::string t = "qvrserv u1 cv1 t1 -p";
  std::vector<unsigned char> buf(t.begin(), t.end());
  buf.push_back(0);
  rscbufctl b{};
  b.p = buf.data();
  b.size = static_cast<int32_t>(t.size());
  Out o;
  // The request itself is good, so the -27003 is due only to the missing client record.
  EXPECT_EQ(pfsqi_txtreq(&o.ctl, kModeRead, &b, &o.version, &o.svc, &o.arg, &o.env, nullptr, &o.fmt), -1);
  EXPECT_EQ(o.ctl.asfcode, -27003);
}

// An options block of type 101 carries the whole request; the words are
// not read.
TEST(SqliTextReq, BinaryBlockFillsEverything) {
  Svc s;
  Client c;
  Db d(2, 0x4);
  std::vector<unsigned char> raw(1024);
  rscbufctl b{};
  b.p = raw.data();
  // The binary request must leave at least two of these 1024 bytes free for the ones appended
  // below.
  b.size = 1024;
  int32_t version = 60;
  svcrec* sp = &s.rec;
  connarg arg{kArgDbopen, &d.rec};
  connarg* ap = &arg;
  loginenv* ep = nullptr;
  asfctl ctl{};
  ASSERT_EQ(pfsqi_binreq(&ctl, kModeWrite, &b, &version, &sp, &ap, &ep, &c.ci, nullptr), 0);
  raw[static_cast<size_t>(b.size)] = 0;
  // The two bytes set behind the request are encoded with it, which is why both the text length
  // and the encoder are given size + 2. Changing one of the two without the other would leave the
  // text too long or overrun it.
  raw[static_cast<size_t>(b.size) + 1] = 0x7F;
  std::string text(r64_enclen(static_cast<size_t>(b.size) + 2), '\0');
  r64_encode(raw.data(), text.data(), static_cast<size_t>(b.size) + 2);
  // The word "-q" is refused in a plain text request. That this one succeeds shows that the block
  // alone is read.
  TextRead r("qvrserv x y z -q :" + text);
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  EXPECT_STREQ(r.svc->user, "u1");
  EXPECT_STREQ(r.svc->cliver, "cv1");
  EXPECT_EQ(r.db()->kind, 2);
  EXPECT_STREQ(r.db()->server, "srv1");
  // Null because the binary request was written from a null environment pointer, not because the
  // reader left it out.
  EXPECT_EQ(r.env, nullptr);
  EXPECT_EQ(r.ci.uid, 1000);
}

TEST(SqliTextReq, KindsWithoutTextFormAndWrongArgument) {
  // The reader knows "-t" and "-V" as kinds 8 and 9, but the writer has no words for them. It
  // refuses with -25563, and the form choice has to say no for the same kinds.
  for (int32_t kind : {0, 8, 9, 12, -1}) {
    Svc s;
    Db d(kind, 0);
    asfctl ctl{};
    std::string text;
    EXPECT_EQ(write_text(s, &d.rec, nullptr, nullptr, &text, 2056, &ctl), -1) << kind;
    EXPECT_EQ(ctl.asfcode, -25563) << kind;
    connarg a{kArgDbopen, &d.rec};
    EXPECT_FALSE(sqli_textform(&s.rec, &a, nullptr)) << kind;
  }
  Svc s;
  Db d(2, 0);
  asfctl ctl{};
  std::string text;
  // The record is fine and only its label is wrong, which gives -27003 and not the -25563 of a
  // request that has no text form.
  EXPECT_EQ(write_text(s, &d.rec, nullptr, nullptr, &text, 2056, &ctl, kArgReply), -1);
  EXPECT_EQ(ctl.asfcode, -27003);
}

// Texts that would not stay the words they are written as (blanks,
// newlines, "=" in a word of its own, a leading "-") never go in the text
// form: the writer refuses them and the form choice picks the binary form.
TEST(SqliTextReq, TextsThatWouldChangeTheWords) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything. Each
    // spoils the otherwise good request made in the loop, so a refusal has a single cause.
    void (*set)(Svc&, Db&, Env&);
  } cases[] = {
      {"blank in the database", [](Svc&, Db& d, Env&) { Db::set(&d.database, &d.rec.database, "db1 -gr evil"); }},
      {"newline in the database", [](Svc&, Db& d, Env&) { Db::set(&d.database, &d.rec.database, "db1\nX=1"); }},
      {"blank in the log", [](Svc&, Db& d, Env&) { d.rec.flags = 0x80; Db::set(&d.log, &d.rec.log, "a b"); }},
      {"'=' in the option", [](Svc&, Db& d, Env&) { Db::set(&d.options, &d.rec.options, "X=1"); }},
      {"'/' in the option, read as a path", [](Svc&, Db& d, Env&) { Db::set(&d.options, &d.rec.options, "a/b"); }},
      {"option is a flag", [](Svc&, Db& d, Env&) { Db::set(&d.options, &d.rec.options, "-b"); }},
      {"group is a flag", [](Svc&, Db& d, Env&) { Db::set(&d.group, &d.rec.grpname, "-fX"); }},
      {"blank in the group", [](Svc&, Db& d, Env&) { Db::set(&d.group, &d.rec.grpname, "g 1"); }},
      {"'=' in the member", [](Svc&, Db& d, Env&) {
         // The group is set as well, since a member is written only behind a group name.
         Db::set(&d.group, &d.rec.grpname, "g1");
         Db::set(&d.member, &d.rec.grpmember, "m=1");
       }},
      {"blank in the user", [](Svc& s, Db&, Env&) { s.user = "u 1"; s.rec.user = s.user.data(); }},
      {"no user", [](Svc& s, Db&, Env&) { s.rec.user = nullptr; }},
      {"login flag 0", [](Svc& s, Db&, Env&) { s.rec.login = 0; }},
      {"blank in the password", [](Svc& s, Db&, Env&) { s.password = "p w"; s.rec.password = s.password.data(); }},
      {"blank in the client version", [](Svc& s, Db&, Env&) { s.cliver = "c v"; s.rec.cliver = s.cliver.data(); }},
      {"client version taken for a password", [](Svc& s, Db&, Env&) {
         // With no password, "-px" would stand right after the user, where the reader takes a "-p"
         // word for the password.
         s.rec.password = nullptr;
         s.cliver = "-px";
         s.rec.cliver = s.cliver.data();
       }},
      {"empty further text", [](Svc& s, Db&, Env&) { s.further = ""; s.rec.further = s.further.data(); }},
      {"no further text", [](Svc& s, Db&, Env&) { s.rec.further = nullptr; }},
      {"blank in an environment name", [](Svc&, Db&, Env& e) { e.n[0] = "A B"; e.np[0] = e.n[0].data(); }},
      {"blank in an environment value", [](Svc&, Db&, Env& e) { e.v[0] = "1 2"; e.vp[0] = e.v[0].data(); }},
      {"'=' in an environment value", [](Svc&, Db&, Env& e) { e.v[0] = "a=b"; e.vp[0] = e.v[0].data(); }},
      {"environment name is a flag", [](Svc&, Db&, Env& e) { e.n[0] = "-X"; e.np[0] = e.n[0].data(); }},
      {"no environment name", [](Svc&, Db&, Env& e) { e.np[0] = nullptr; }},
  };
  for (const Case& c : cases) {
    Svc s;
    // Kind 1 is the base because its words can hold a database, an option and a log, so one record
    // serves for the cases of all three.
    Db d(1, 0);
    Env e{{"DBDATE", "Y4MD"}};
    c.set(s, d, e);
    asfctl ctl{};
    std::string text;
    EXPECT_EQ(write_text(s, &d.rec, &e.rec, nullptr, &text, 2056, &ctl), -1) << c.what;
    EXPECT_EQ(ctl.asfcode, -25563) << c.what;
    connarg a{kArgDbopen, &d.rec};
    // The choice and the writer are checked on the same input and must agree. A new rule in one of
    // them needs its counterpart in the other.
    EXPECT_FALSE(sqli_textform(&s.rec, &a, &e.rec)) << c.what;
  }
  // The form choice: the runtime's own request goes in the text form; its
  // client version keeps the blanks behind it, which the split drops.
  Svc s;
  s.cliver = "7.23.TC2  ";
  s.rec.cliver = s.cliver.data();
  Db d(1, 0);
  Env e{{"DBDATE", "Y4MD"}};
  connarg a{kArgDbopen, &d.rec};
  EXPECT_TRUE(sqli_textform(&s.rec, &a, &e.rec));
  // Eight bytes are copied so that the closing NUL comes along: "vedarov" has seven characters.
  // The shorter "vttape" is filled up with an extra NUL to make eight.
  memcpy(s.rec.service, "vedarov", 8);
  EXPECT_TRUE(sqli_textform(&s.rec, &a, &e.rec));
  memcpy(s.rec.service, "vttape\0", 8);
  EXPECT_FALSE(sqli_textform(&s.rec, &a, &e.rec));
  memcpy(s.rec.service, "qvrserv", 8);
  connarg reply{kArgReply, &d.rec};
  EXPECT_FALSE(sqli_textform(&s.rec, &reply, &e.rec));
  EXPECT_FALSE(sqli_textform(&s.rec, nullptr, &e.rec));
  std::string text;
  ASSERT_EQ(write_text(s, &d.rec, &e.rec, nullptr, &text), 0);
  // Three blanks follow "7.23.TC2", two from the text itself and one that separates the words. The
  // prefix is 36 characters long.
  EXPECT_EQ(text.substr(0, 36), "qvrserv u1 -ppw 7.23.TC2   t1 -cdb1 ");
  TextRead r(text);
  ASSERT_EQ(r.rc, 0);
  EXPECT_STREQ(r.svc->cliver, "7.23.TC2");
}

// A reader splits at most 49 words: a request that would need more is not
// written in the text form.
TEST(SqliTextReq, NoMoreWordsThanTheReaderSplits) {
  // Seven words are fixed: "qvrserv", "u1", "-ppw", "cv1", "t1", "-ddb1" and "-fIEEEI". The
  // options block is the eighth, so 41 entries make 49 words and 42 make 50, one more than the
  // splitter takes.
  for (int n : {41, 42}) {
    Svc s;
    Db d(2, 0);  // one word of kind arguments: "-ddb1"
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) names.push_back("E" + std::to_string(i));
    std::vector<char*> np, vp;
    std::string one = "1";
    // Pointers are taken only now that all names are stored, since adding to the vector could move
    // them. The values can share one string because they are all "1".
    for (auto& x : names) {
      np.push_back(x.data());
      vp.push_back(one.data());
    }
    loginenv e{n, np.data(), vp.data()};
    connarg a{kArgDbopen, &d.rec};
    asfctl ctl{};
    std::string text;
    int rc = write_text(s, &d.rec, &e, nullptr, &text, 2056, &ctl);
    if (n == 41) {
      ASSERT_EQ(rc, 0);
      EXPECT_TRUE(sqli_textform(&s.rec, &a, &e));
      TextRead r(text);
      ASSERT_EQ(r.rc, 0);
      EXPECT_EQ(r.env->count, 41);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(ctl.asfcode, -25563);
      EXPECT_FALSE(sqli_textform(&s.rec, &a, &e));
    }
  }
}

TEST(SqliTextReq, RoomInTheBuffer) {
  Svc s;
  Client c;
  Db d(2, 0x4);
  Env e{{"DBDATE", "Y4MD"}};
  std::string text;
  ASSERT_EQ(write_text(s, &d.rec, &e.rec, &c.ci, &text), 0);
  // The NUL is part of the request, so the smallest buffer that works is one larger than the text.
  int32_t need = static_cast<int32_t>(text.size()) + 1;
  EXPECT_EQ(write_text(s, &d.rec, &e.rec, &c.ci, &text, need), 0);
  // Every smaller buffer fails: -406 while the line or an environment pair
  // does not fit, the block's -408 once only the block does not.
  for (int32_t cap = 1; cap < need; cap++) {
    asfctl ctl{};
    EXPECT_EQ(write_text(s, &d.rec, &e.rec, &c.ci, &text, cap, &ctl), -1) << cap;
    // Which of the two codes comes depends on where the room ran out, so both are accepted. The
    // caller sees a failure at each size below need.
    EXPECT_TRUE(ctl.asfcode == -406 || ctl.asfcode == -408) << cap << ": " << ctl.asfcode;
  }
  // The request never grows past 2056 bytes, however large the buffer.
  std::string big(1500, 'u');
  s.user = big;
  s.rec.user = s.user.data();
  asfctl ctl{};
  Env many{{"A", big.c_str()}};
  EXPECT_EQ(write_text(s, &d.rec, &many.rec, &c.ci, &text, 8192, &ctl), -1);
  EXPECT_EQ(ctl.asfcode, -406);
  // Kind arguments past their 512-byte area.
  Svc s2;
  // "-d" and 600 characters would fit in the 2056 bytes of the request, so the failure comes from
  // the smaller area for the kind arguments.
  std::string longdb(600, 'd');
  Db d2(2, 0, longdb.c_str());
  // Reset because the block still holds the -406 of the call before, which would hide a missing
  // code here.
  ctl = asfctl{};
  EXPECT_EQ(write_text(s2, &d2.rec, nullptr, nullptr, &text, 2056, &ctl), -1);
  EXPECT_EQ(ctl.asfcode, -406);
}

// The stand-in server's own reader takes our request apart the same way.
TEST(SqliTextReq, StandInServerReadsOurRequest) {
  Svc s;
  Client c;
  // Flag 0x800 picks "-b" for the log, so the kind and group words are "-cdb1 sp1 -b/tmp/log -g g1
  // m1".
  Db d(1, 0x800, "db1", "sp1", "/tmp/log", "g1", "m1");
  Env e{{"DBDATE", "Y4MD"}, {"LANG", "C"}};
  std::string text;
  ASSERT_EQ(write_text(s, &d.rec, &e.rec, &c.ci, &text), 0);
  Bytes body(text.begin(), text.end());
  // The server's reader is given the request as it is sent, with the NUL that write_text took off.
  body.push_back(0);
  std::string got = test::run_server_code(
      body,
      "from qvrserv import handshake\n"
      "r = handshake.read_request(data)\n"
      "d = r['dbopen']\n"
      "print(r['form'], r['version'], r['user'], r['password'], r['client_version'], r['further'], r['service'],"
      " r['protocol'], r['svc_version'], r['fltfmt'], d['kind'], hex(d['flags']), d['server'], d['database'],"
      " d['option'], d['group'], d['member'], r['env'], r['client']['pid'], r['client']['uid'])");
  EXPECT_EQ(got,
            "text 60 u1 pw cv1 t1 qvrserv sqli 60 0 1 0x800 srv1 db1 sp1 g1 m1 [('DBDATE', 'Y4MD'), ('LANG', 'C')] "
            "1234 1000");
}

// And we read the requests the stand-in server's own test kit writes.
TEST(SqliTextReq, ReadsTheServerTestKitsRequests) {
  // The kit lies in the server's test directory, which has to be put on Python's path before the
  // import. Each print gives one request in hex, so the output has two lines.
  std::string got = test::run_server_code(
      {}, "import sys\nsys.path.insert(0, '" + std::string(QVR_TEST_SRC) + "/server/tests')\nimport wirekit\n"
          "print(wirekit.text_line(password='pw', args='-cdb1 sp1 -l/tmp/log -gr g1 m1',"
          " block=wirekit.options_block(1, 0x83)).hex())\n"
          "print(wirekit.text_line(args='-ddb1 -e', env=(('A', '1'), ('B', '2'))).hex())");
  ASSERT_EQ(got.find("<failed>"), std::string::npos) << got;
  size_t nl = got.find('\n');
  ASSERT_NE(nl, std::string::npos);
  Bytes with_block = hex(got.substr(0, nl));
  Bytes without = hex(got.substr(nl + 1));
  ASSERT_FALSE(with_block.empty());
  ASSERT_EQ(with_block.back(), 0);
  // The kit's own NUL is taken off, since TextRead adds the two it needs.
  TextRead r(std::string(with_block.begin(), with_block.end() - 1));
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  EXPECT_EQ(r.version, 60);
  EXPECT_STREQ(r.svc->user, "u1");
  EXPECT_STREQ(r.svc->password, "pw");
  EXPECT_STREQ(r.svc->protocol, "sqli");
  EXPECT_EQ(r.db()->kind, 1);
  // The flags come from the block. The word "-gr" stands for 0x10, and that bit isn't set in 0x83.
  EXPECT_EQ(r.db()->flags, 0x83);
  EXPECT_STREQ(r.db()->server, "srv1");
  EXPECT_STREQ(r.db()->database, "db1");
  EXPECT_STREQ(r.db()->options, "sp1");
  EXPECT_STREQ(r.db()->log, "/tmp/log");
  EXPECT_STREQ(r.db()->grpname, "g1");
  EXPECT_STREQ(r.db()->grpmember, "m1");
  EXPECT_EQ(r.ci.pid, 4242);
  EXPECT_STREQ(r.ci.computer, "HOST1");
  ASSERT_EQ(r.env->count, 1);
  EXPECT_STREQ(r.env->names[0], "DBDATE");
  TextRead n(std::string(without.begin(), without.end() - 1));
  ASSERT_EQ(n.rc, 0) << n.ctl.asfcode;
  EXPECT_EQ(n.version, 0);
  EXPECT_EQ(n.svc->version, 50);
  EXPECT_EQ(n.db()->kind, 2);
  // No block here, so the words decide: 0x3 for "-ddb1" and 0x4 for "-e".
  EXPECT_EQ(n.db()->flags, 0x7);
  ASSERT_EQ(n.env->count, 2);
  EXPECT_STREQ(n.env->names[1], "B");
  EXPECT_STREQ(n.env->values[1], "2");
}

}  // namespace
}  // namespace qvr::sqli
