// The old-style SQLI connection reply: each form written against bytes
// worked out by hand from the message layouts, read back, the list/error
// decision, the reader against cut-short and malformed replies, and the
// replies the stand-in server writes.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/asf.h"
#include "sqli_codec_util.h"
#include "transport/sqli_reply.h"

namespace qvr::sqli {
namespace {

using test::Bytes;
using test::hex;
using test::Out;
using test::tohex;
using test::operator+;

// Runs pfsqi_reply in both directions over byte strings that can be checked by eye. Status and
// List build the records to be sent, write_reply turns one into bytes, and ReplyRead feeds bytes
// back through the same function and keeps what it produced in its Out base. The rscbufctl carries
// state both ways: when writing, its size goes in as capacity and comes out as length, and when
// reading, its p moves past what was used. On a failed write the output is left empty, so a test
// must look at the return code before the bytes.
int write_reply(int32_t reqkind, connarg* arg, Bytes* out, int32_t cap = 4096, asfctl* ctlp = nullptr) {
  asfctl ctl{};
  Bytes buf(static_cast<size_t>(cap) + 8, 0xEE);
  rscbufctl b{};
  b.p = buf.data();
  b.size = cap;
  int rc = pfsqi_reply(ctlp != nullptr ? ctlp : &ctl, reqkind, kModeWrite, &b, nullptr, nullptr, &arg, nullptr,
                       nullptr, nullptr);
  for (size_t i = static_cast<size_t>(cap); i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE) << "past the capacity: " << i;
  out->assign(buf.begin(), buf.begin() + (rc == 0 ? b.size : 0));
  return rc;
}

struct ReplyRead : Out {
  int rc;
  int64_t consumed = 0;
  // The whole read happens in the constructor. preset goes into the control block first because
  // the reader's result depends on a code already standing there: with 7 preset, an error reply
  // leaves 7 in place and a list is no longer taken as a list.
  ReplyRead(int32_t reqkind, const Bytes& in, int32_t preset = 0) {
    ctl.asfcode = preset;
    // This copy dies with the constructor, while the tests look at service texts, names and
    // message bytes afterwards. Those checks hold only if the reader's records don't point into
    // the request bytes.
    Bytes buf = in;
    rscbufctl b{};
    // Empty input is passed as a null pointer with size 0. consumed then stays 0, as there is no
    // start to measure from.
    b.p = buf.empty() ? nullptr : buf.data();
    b.size = static_cast<int32_t>(buf.size());
    rc = pfsqi_reply(&ctl, reqkind, kModeRead, &b, &version, &svc, &arg, &env, &ci, &fmt);
    if (b.p != nullptr) consumed = b.p - buf.data();
  }
};

struct Status {
  // rec points into msgs, msgs into texts, and arg at rec, so an object must stay where it was
  // built. A copy would still refer to the first one's memory.
  std::vector<std::string> texts;
  std::vector<replymsg> msgs;
  replyrec rec{};
  connarg arg{kArgReply, &rec};
  Status(int32_t error, int32_t done, std::initializer_list<std::pair<int32_t, std::string>> m = {}) {
    rec.kind = kReplyStatus;
    rec.error = error;
    rec.done = done;
    // All texts are stored before the next loop takes pointers to them. Growing the vector moves
    // the strings, and a short string moves its characters with it, which would leave earlier
    // pointers dangling.
    for (auto& p : m) texts.push_back(p.second);
    size_t i = 0;
    for (auto& p : m) {
      // The length is the string's size, so a NUL inside it counts: "abcd" gives 4, while
      // std::string("abcd\0", 5) gives 5.
      msgs.push_back({p.first, static_cast<int32_t>(texts[i].size()),
                      reinterpret_cast<unsigned char*>(texts[i].data())});
      i++;
    }
    rec.nmsg = static_cast<int32_t>(msgs.size());
    rec.msgs = msgs.empty() ? nullptr : msgs.data();
  }
};

struct List {
  // As with Status, the parts point at one another (arg to rec, rec to l, l to items, items into
  // texts), so a List is used in place and its texts aren't changed after construction.
  std::vector<std::string> texts;
  std::vector<char*> items;
  strlist l{};
  replyrec rec{};
  connarg arg{kArgReply, &rec};
  explicit List(std::vector<std::string> names) : texts(std::move(names)) {
    for (auto& t : texts) items.push_back(t.data());
    l.count = static_cast<int32_t>(items.size());
    l.items = items.data();
    rec.kind = kReplyList;
    rec.list = &l;
  }
};

TEST(SqliReply, WrittenFormsAreByteExact) {
  struct Case {
    const char* what;
    int32_t reqkind;
    connarg* arg;
    const char* bytes;
  };
  // An error other than 0 selects the error form, and done is then not sent: msg3 has done 3, yet
  // its bytes show no 3.
  Status done(0, 5);
  Status refused(-329, 0);
  Status msg4(-329, 0, {{7, "abcd"}});
  Status msg4nul(-329, 0, {{7, std::string("abcd\0", 5)}});
  Status msg3(-329, 3, {{7, "abc"}});
  List names({"db1", "ab", ""});
  List none({});
  // In the error form, fe b7 is -329 as a signed 16-bit word. The message length counts a closing
  // NUL, added if the text has none, so "abcd" with or without it gives 00 05. Five bytes are odd
  // and get one pad byte, and "abc" with its NUL makes four and gets none. In the list form the
  // length leaves the NUL out: "db1" is 00 03, three characters and a pad byte. An empty name is
  // ff ff, because 00 00 ends the list.
  Case cases[] = {
      {"done", 2, &done.arg, "00 0f 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 0c"},
      {"status for kind 6", 6, &done.arg, ""},
      {"error without message", 2, &refused.arg, "00 0d fe b7 00 00 00 00 00 00 00 0c"},
      {"four characters", 2, &msg4.arg, "00 0d fe b7 00 00 00 07 00 05 61 62 63 64 00 00 00 0c"},
      {"four characters and their NUL", 2, &msg4nul.arg, "00 0d fe b7 00 00 00 07 00 05 61 62 63 64 00 00 00 0c"},
      {"three characters", 2, &msg3.arg, "00 0d fe b7 00 00 00 07 00 04 61 62 63 00 00 0c"},
      {"list", 7, &names.arg, "00 03 64 62 31 00 00 02 61 62 ff ff 00 00"},
      {"empty list", 7, &none.arg, "00 00"},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_EQ(write_reply(c.reqkind, c.arg, &out), 0) << c.what;
    EXPECT_EQ(tohex(out), tohex(hex(c.bytes))) << c.what;
  }
  // A list of 121 names sends 120.
  std::vector<std::string> many(121, "n");
  List big(many);
  Bytes out;
  ASSERT_EQ(write_reply(7, &big.arg, &out), 0);
  // Each name "n" takes four bytes, two of length, one character and one pad, and the end word
  // adds two: 120 * 4 + 2 = 482.
  EXPECT_EQ(out.size(), 120u * 4 + 2);
  // Another reply kind writes nothing.
  replyrec other{};
  other.kind = 9;
  connarg oa{kArgReply, &other};
  ASSERT_EQ(write_reply(2, &oa, &out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(SqliReply, WriterRefusesOtherArgumentsAndTooLittleRoom) {
  dbopenrec d{};
  connarg a{kArgDbopen, &d};
  asfctl ctl{};
  Bytes out;
  EXPECT_EQ(write_reply(2, &a, &out, 64, &ctl), -1);
  EXPECT_EQ(ctl.asfcode, -25569);
  ctl = asfctl{};
  // A missing buffer and a missing argument get the same code as an argument of the wrong kind.
  EXPECT_EQ(pfsqi_reply(&ctl, 2, kModeWrite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ctl.asfcode, -25569);
  Status msg4(-329, 0, {{7, "abcd"}});
  List names({"db1", "ab", ""});
  Status done(0, 5);
  // Request kind 2 is used throughout, since a status reply to kind 6 writes no bytes and would
  // leave the loop over capacities nothing to try.
  for (connarg* arg : {&msg4.arg, &names.arg, &done.arg}) {
    Bytes full;
    ASSERT_EQ(write_reply(2, arg, &full), 0);
    // Each capacity short of the full length must fail, so a cut at any field, pad byte or end
    // word is covered. The exact length must then succeed, which shows that the writer asks for no
    // spare room.
    for (int32_t cap = 0; cap < static_cast<int32_t>(full.size()); cap++) {
      // A fresh control block for each try, so that the -408 can only come from this call.
      asfctl c2{};
      EXPECT_EQ(write_reply(2, arg, &out, cap, &c2), -1) << cap;
      EXPECT_EQ(c2.asfcode, -408) << cap;
    }
    EXPECT_EQ(write_reply(2, arg, &out, static_cast<int32_t>(full.size())), 0);
  }
}

// Of all that is checked here only the done value 5 stands in the 18 bytes. The service record,
// the format words and the pid of -1 are filled in by the reader itself, and the environment stays
// null.
TEST(SqliReply, ReaderBuildsTheServersRecords) {
  ReplyRead r(2, hex("00 0f 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 0c"));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.ctl.asfcode, 0);
  EXPECT_EQ(r.consumed, 18);
  EXPECT_EQ(r.version, 0);
  ASSERT_NE(r.svc, nullptr);
  EXPECT_STREQ(r.svc->service, "vedarov");
  EXPECT_STREQ(r.svc->cliver, "");
  EXPECT_STREQ(r.svc->further, "");
  EXPECT_STREQ(r.svc->protocol, "");
  EXPECT_EQ(r.svc->login, 0);
  EXPECT_EQ(r.svc->version, 0);
  EXPECT_EQ(r.svc->tail, 1);
  // Compared with memcmp over all eight bytes, as a string comparison would stop at the first NUL.
  EXPECT_EQ(memcmp(r.svc->srvkind, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(r.fmt.words[0], 16);
  EXPECT_EQ(r.fmt.words[1], 16);
  EXPECT_EQ(r.fmt.words[2], 16);
  EXPECT_EQ(r.fmt.fltfmt, 1);
  EXPECT_EQ(r.fmt.zero, 0);
  EXPECT_EQ(r.ci.pid, -1);
  EXPECT_EQ(r.env, nullptr);
  ASSERT_NE(r.reply(), nullptr);
  EXPECT_EQ(r.reply()->kind, kReplyStatus);
  EXPECT_EQ(r.reply()->done, 5);
  EXPECT_EQ(r.reply()->error, 0);
}

// After the fixed values comes an end code. 00 0c (12) ends the reply, and 00 38 (56) ends it with
// return code 0 but leaves 7 in the control block, so a caller has to look at both. 00 37 (55)
// brings two four-byte values and must be followed by an end code; a second 55 is refused. Kinds 6
// and 11 accept an empty reply.
TEST(SqliReply, DoneReplies) {
  struct Case {
    const char* what;
    int32_t reqkind;
    const char* bytes;
    int rc;
    int32_t asfcode;
  } cases[] = {
      {"ends with 12", 2, "00 0f 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 0c", 0, 0},
      {"server leaves", 2, "00 0f 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 38", 0, 7},
      {"with a cost message", 2, "00 0f 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 37 00 00 00 01 00 00 00 02 00 0c", 0, 0},
      {"wrong end code", 2, "00 0f 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 0d", -1, -408},
      {"two cost messages", 2, "00 0f 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 37 00 00 00 01 00 00 00 02 00 37", -1, -408},
      {"cut after the values", 2, "00 0f 00 01 00 00 00 00 00 00 00 00 00 00 00 00", -1, -408},
      {"cut in the cost message", 2, "00 0f 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 37 00 00", -1, -408},
      {"unknown first code", 2, "00 0e 00 01", -1, -408},
      {"no bytes", 2, "", -1, -408},
      {"one byte", 2, "00", -1, -408},
      {"kind 6 needs no bytes", 6, "", 0, 0},
      {"kind 11 with no bytes", 11, "", 0, 0},
      {"kind 11 with a done reply", 11, "00 0f 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 0c", 0, 0},
  };
  for (const Case& c : cases) {
    ReplyRead r(c.reqkind, hex(c.bytes));
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.ctl.asfcode, c.asfcode) << c.what;
    // A status record is there even after a failed read, so it can be examined whatever the return
    // code.
    ASSERT_NE(r.reply(), nullptr) << c.what;
    EXPECT_EQ(r.reply()->kind, kReplyStatus) << c.what;
  }
  // For kind 11 the bytes are optional but not ignored: when they are present, the done value is
  // taken from them.
  ReplyRead r(11, hex("00 0f 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 0c"));
  EXPECT_EQ(r.reply()->done, 2);
}

TEST(SqliReply, ErrorReplies) {
  {
    ReplyRead r(2, hex("00 0d fe b7 00 00 00 00 00 00 00 0c"));
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.ctl.asfcode, -408);
    // An error sent by the server makes the call fail with -408, the same code as a damaged reply.
    // The server's own -329 is found in oserr and in the reply record.
    EXPECT_EQ(r.ctl.oserr, -329);
    EXPECT_EQ(r.reply()->error, -329);
    EXPECT_EQ(r.reply()->nmsg, 0);
    // Six 16-bit words: first code, error, detail, message code 0, message length 0 and the end
    // code 12.
    EXPECT_EQ(r.consumed, 12);
  }
  {
    // After a refused handshake the control block keeps its 7.
    ReplyRead r(2, hex("00 0d fe b7 ff 9c 00 00 00 00 00 0c"), 7);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.ctl.asfcode, 7);
    EXPECT_EQ(r.reply()->error, -329);
    EXPECT_EQ(r.reply()->detail, -100);
  }
  {
    ReplyRead r(2, hex("00 0d fe b7 00 00 00 07 00 05 61 62 63 64 00 00 00 0c"));
    EXPECT_EQ(r.rc, -1);
    ASSERT_EQ(r.reply()->nmsg, 1);
    EXPECT_EQ(r.reply()->msgs[0].code, 7);
    // The length is kept as sent, with the NUL counted, so comparing five bytes covers the NUL as
    // well.
    ASSERT_EQ(r.reply()->msgs[0].len, 5);
    EXPECT_EQ(memcmp(r.reply()->msgs[0].bytes, "abcd", 5), 0);
    EXPECT_EQ(r.consumed, 18);
  }
  struct Case {
    const char* what;
    const char* bytes;
  } cut[] = {
      {"cut in the codes", "00 0d fe b7 00"},
      {"message longer than the reply", "00 0d fe b7 00 00 00 07 00 40 61 62"},
      {"message length with the high bit", "00 0d fe b7 00 00 00 07 80 01 61 62"},
  };
  for (const Case& c : cut) {
    ReplyRead r(2, hex(c.bytes));
    EXPECT_EQ(r.rc, -1) << c.what;
    EXPECT_EQ(r.ctl.asfcode, -408) << c.what;
    // A message that could not be read may still be counted, but then its bytes must be null. A
    // reader of the record therefore checks the pointer as well as nmsg.
    EXPECT_EQ(r.reply()->nmsg > 0 ? r.reply()->msgs[0].bytes : nullptr, nullptr) << c.what;
  }
}

TEST(SqliReply, ListReplies) {
  {
    ReplyRead r(7, hex("00 03 64 62 31 00 00 02 61 62 ff ff 00 00"));
    ASSERT_EQ(r.rc, 0);
    // A list that was read well returns 0 and still leaves 7 in the control block, like the done
    // reply that ends with 56.
    EXPECT_EQ(r.ctl.asfcode, 7);
    ASSERT_EQ(r.reply()->kind, kReplyList);
    const strlist* l = r.reply()->list;
    ASSERT_EQ(l->count, 3);
    EXPECT_STREQ(l->items[0], "db1");
    EXPECT_STREQ(l->items[1], "ab");
    EXPECT_STREQ(l->items[2], "");
    EXPECT_EQ(r.consumed, 14);
  }
  {
    // 13 characters with the bytes at offsets 6 to 9 non-zero: a name
    // that starts like an error code is still a name.
    Bytes in = hex("00 0d") + Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 0} + hex("00 00");
    // The length word 00 0d equals the error form's first code, 13. Here offsets 6 to 9 hold
    // "efgh", so neither word there is zero and the reply is taken as a list.
    ReplyRead r(7, in);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.reply()->kind, kReplyList);
    ASSERT_EQ(r.reply()->list->count, 1);
    EXPECT_STREQ(r.reply()->list->items[0], "abcdefghijklm");
  }
  {
    // Code 13 with a zero word at offset 6 or 8 is an error reply.
    ReplyRead r(7, hex("00 0d fe b7 00 00 00 00 00 00 00 0c"));
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.reply()->kind, kReplyStatus);
    EXPECT_EQ(r.reply()->error, -329);
    // ... unless the control block already holds a code.
    ReplyRead kept(7, hex("00 03 64 62 31 00 00 00"), 7);
    EXPECT_EQ(kept.rc, -1);
    EXPECT_EQ(kept.reply()->kind, kReplyStatus);
  }
  {
    // The end of the bytes ends a list as well; the 120th entry ends it.
    ReplyRead r(7, hex("00 02 61 62"));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply()->list->count, 1);
    Bytes many;
    // Each entry is four bytes, so 125 of them make 500. Reading stops after the 120th at 480 and
    // leaves 20 bytes unread.
    for (int i = 0; i < 125; i++) many = many + hex("00 01 6e 00");
    ReplyRead m(7, many);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.reply()->list->count, 120);
    EXPECT_EQ(m.consumed, 480);
  }
  struct Case {
    const char* what;
    const char* bytes;
  } bad[] = {
      {"name past the end", "00 09 61 62 63"},
      {"length with the high bit", "80 00 61 62"},
      {"one byte left for a length", "00 02 61 62 00"},
  };
  for (const Case& c : bad) {
    ReplyRead r(7, hex(c.bytes));
    EXPECT_EQ(r.rc, -1) << c.what;
    EXPECT_EQ(r.ctl.asfcode, -408) << c.what;
  }
}

TEST(SqliReply, RoundTrip) {
  Status done(0, 9);
  // With its NUL the text is 17 bytes long, so the trip also crosses a pad byte. In the list
  // below, "alpha" needs a pad byte, "gamma1" needs none and "" uses the ff ff form.
  Status msg(-329, 4, {{11, "no such database"}});
  List names({"alpha", "b", "", "gamma1"});
  struct Case {
    int32_t reqkind;
    connarg* arg;
    int rc;
  } cases[] = {{2, &done.arg, 0}, {2, &msg.arg, -1}, {7, &names.arg, 0}};
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_EQ(write_reply(c.reqkind, c.arg, &out), 0);
    ReplyRead r(c.reqkind, out);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.consumed, static_cast<int64_t>(out.size()));
    const replyrec* want = static_cast<const replyrec*>(c.arg->ptr);
    ASSERT_EQ(r.reply()->kind, want->kind);
    if (want->kind == kReplyStatus) {
      EXPECT_EQ(r.reply()->error, want->error);
      // An error reply has no place for done, so the 4 set in msg comes back as 0.
      EXPECT_EQ(r.reply()->done, want->error == 0 ? want->done : 0);
      EXPECT_EQ(r.reply()->nmsg, want->nmsg);
      if (want->nmsg > 0) {
        EXPECT_EQ(r.reply()->msgs[0].code, 11);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.reply()->msgs[0].bytes)), "no such database");
      }
    } else {
      ASSERT_EQ(r.reply()->list->count, 4);
      for (int i = 0; i < 4; i++) EXPECT_STREQ(r.reply()->list->items[i], names.texts[static_cast<size_t>(i)].c_str());
    }
  }
}

TEST(SqliReply, RequiredOutputs) {
  Bytes in = hex("00 0f 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 0c");
  rscbufctl b{};
  b.p = in.data();
  b.size = static_cast<int32_t>(in.size());
  Out o;
  // All the bytes are valid here. The client record is missing in this call and the version in the
  // next, and either one alone is refused with -27003.
  EXPECT_EQ(pfsqi_reply(&o.ctl, 2, kModeRead, &b, &o.version, &o.svc, &o.arg, &o.env, nullptr, &o.fmt), -1);
  EXPECT_EQ(o.ctl.asfcode, -27003);
  Out p;
  EXPECT_EQ(pfsqi_reply(&p.ctl, 2, kModeRead, &b, nullptr, &p.svc, &p.arg, &p.env, &p.ci, &p.fmt), -1);
  EXPECT_EQ(p.ctl.asfcode, -27003);
}

// The replies the stand-in server writes to an older client.
TEST(SqliReply, ReadsTheStandInServersReplies) {
  struct Case {
    const char* call;
    int32_t reqkind;
    int rc;
  } cases[] = {
      {"old_reply(2, done=1)", 2, 0},
      {"old_reply(2, error=-329, message='no db')", 2, -1},
      {"old_reply(2, error=-329)", 2, -1},
      {"old_reply(7, names=['db1', '', 'abcdefghijklm'])", 7, 0},
      {"old_reply(6)", 6, 0},
  };
  for (const Case& c : cases) {
    std::string got = test::run_server_code({}, std::string("from qvrserv import handshake\nprint(handshake.") +
                                                    c.call + ".hex())");
    // The failure marker is looked for before the output is parsed as hex, so a broken Python run
    // shows its own text instead of odd bytes.
    ASSERT_EQ(got.find("<failed>"), std::string::npos) << got;
    Bytes in = hex(got);
    ReplyRead r(c.reqkind, in);
    EXPECT_EQ(r.rc, c.rc) << c.call;
    // The server's reply must be used up to its last byte. For kind 6 it is empty, and both sides
    // are 0.
    EXPECT_EQ(r.consumed, static_cast<int64_t>(in.size())) << c.call;
    if (c.reqkind == 7) {
      ASSERT_EQ(r.reply()->kind, kReplyList);
      ASSERT_EQ(r.reply()->list->count, 3);
      EXPECT_STREQ(r.reply()->list->items[2], "abcdefghijklm");
    } else if (c.rc != 0) {
      EXPECT_EQ(r.reply()->error, -329);
    } else if (c.reqkind == 2) {
      EXPECT_EQ(r.reply()->done, 1);
    }
  }
  ReplyRead m(2, hex(test::run_server_code(
                     {}, "from qvrserv import handshake\nprint(handshake.old_reply(2, error=-329, message='no db').hex())")));
  ASSERT_EQ(m.reply()->nmsg, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.reply()->msgs[0].bytes)), "no db");
}

}  // namespace
}  // namespace qvr::sqli
