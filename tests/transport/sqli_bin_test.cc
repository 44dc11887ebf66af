// The binary SQLI connection request body and the options block: bytes
// written against layouts worked out by hand, read back, the options block
// against Python's base64 (with "." and "_" for "+" and "/"), and the
// readers against cut-short, malformed and duplicate input.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/asf.h"
#include "sqli_codec_util.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_r64.h"

namespace qvr::sqli {
namespace {

using test::Bytes;
using test::Client;
using test::hex;
using test::Out;
using test::Svc;
using test::tohex;
using test::operator+;

// The body of Svc with no items, from the table: 'e' item, 'l' item, texts,
// words, login, kind, version, transport, tail.
const Bytes kBody = hex(
    "00 65 00 00 00 3c 00 06 49 45 45 45 49 00"
    "00 6c 71 76 72 73 65 72 76 00 00 00 00 00"
    "00 04 63 76 31 00 00 03 74 31 00 00 05 73 71 6c 69 00"
    "00 00 00 00 00 00 00 00 00 00 00 00"
    "00 01 00 03 75 31 00 00 03 70 77 00"
    "76 74 00 00 00 00 00 00 00 00 00 3c 73 6f 63 74 63 70 00 00 00 00 00 01");
// Tag 0x007f ends the item list. The request body writer does not emit it, so the body cases
// append it themselves, while the options block writer puts it inside its encoded text.
const Bytes kEnd = hex("00 7f");

// The counted texts include their NUL, so "h1" has count 3 and "/" has count 2. The two zero bytes
// between them are the absent computer name. In the 't' item, 0x3e8 is uid 1000 and 0x64 is gid
// 100. The two items take 25 + 12 = 37 bytes.
const Bytes kClientItems = hex(
    "00 6b 00 00 00 00 00 00 04 d2 00 00 00 00 00 03 68 31 00 00 00 00 02 2f 00"
    "00 74 00 08 00 00 03 e8 00 00 00 64");

// Runs the codec in write mode on a buffer with 16 guard bytes of 0xEE behind the stated capacity,
// so a write past the capacity shows up even when the call fails. On success b.size has changed
// from the capacity to the number of bytes written, and b.p still points at the start. On failure
// out is left empty. Pass ctlp when the case has to look at the error code.
int write_body(const svcrec* s, connarg* arg, loginenv* env, cliinfo* ci, Bytes* out, int32_t cap = 4096,
               asfctl* ctlp = nullptr) {
  asfctl ctl{};
  Bytes buf(static_cast<size_t>(cap) + 16, 0xEE);
  rscbufctl b{};
  b.p = buf.data();
  b.size = cap;
  int32_t version = 60;
  svcrec* sp = const_cast<svcrec*>(s);
  int rc = pfsqi_binreq(ctlp != nullptr ? ctlp : &ctl, kModeWrite, &b, &version, &sp, &arg, &env, ci, nullptr);
  EXPECT_EQ(b.p, buf.data());
  for (size_t i = static_cast<size_t>(cap); i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE) << "past the capacity: " << i;
  out->assign(buf.begin(), buf.begin() + (rc == 0 ? b.size : 0));
  return rc;
}

// Runs the codec in read mode. Here b.p moves forward and b.size shrinks, so stop is the count of
// bytes used and left is what remains. The buffer is a local copy that is gone on return, while
// the cases look at the records afterwards, so the texts in the records must not point into it.
int read_body(const Bytes& in, Out* o, int64_t* stop = nullptr, int32_t* left = nullptr) {
  Bytes buf = in;
  rscbufctl b{};
  b.p = buf.data();
  b.size = static_cast<int32_t>(buf.size());
  int rc = pfsqi_binreq(&o->ctl, kModeRead, &b, &o->version, &o->svc, &o->arg, &o->env, &o->ci, &o->fmt);
  if (stop != nullptr) *stop = b.p - buf.data();
  if (left != nullptr) *left = b.size;
  return rc;
}

TEST(SqliBinReq, BodyIsByteExact) {
  Svc s;
  Bytes out;
  ASSERT_EQ(write_body(&s.rec, nullptr, nullptr, nullptr, &out), 0);
  EXPECT_EQ(tohex(out), tohex(kBody));
  // The 'e' item of a version-60 request.
  EXPECT_EQ(tohex(Bytes(out.begin(), out.begin() + 14)), tohex(hex("00 65 00 00 00 3C 00 06 49 45 45 45 49 00")));
}

TEST(SqliBinReq, LoginFlagZeroSendsTwoZeroLengths) {
  Svc s;
  s.rec.login = 0;
  Bytes out;
  ASSERT_EQ(write_body(&s.rec, nullptr, nullptr, nullptr, &out), 0);
  // The login part is bytes 58 to 69: the flag word, then "u1" and "pw" with count and NUL, 2 + 5
  // + 5 = 12 bytes. With flag 0 it shrinks to the flag word and two zero counts, 6 bytes, though
  // user and password are still set in the record.
  Bytes want = Bytes(kBody.begin(), kBody.begin() + 58) + hex("00 00 00 00 00 00") +
               Bytes(kBody.begin() + 70, kBody.end());
  EXPECT_EQ(tohex(out), tohex(want));
  // Only the low 16 bits travel: 0x10000 is a zero flag as well.
  s.rec.login = 0x10000;
  ASSERT_EQ(write_body(&s.rec, nullptr, nullptr, nullptr, &out), 0);
  EXPECT_EQ(tohex(out), tohex(want));
}

// The service name travels in a fixed field of 12 bytes whose last byte must be NUL. A name that
// fills the whole field therefore loses its twelfth character, and the writer has to do that
// without reading on past the field.
TEST(SqliBinReq, LongServiceNameSendsElevenCharacters) {
  Svc s;
  memcpy(s.rec.service, "abcdefghijkl", 12);  // no NUL in the record
  Bytes out;
  ASSERT_EQ(write_body(&s.rec, nullptr, nullptr, nullptr, &out), 0);
  // Bytes 14 to 27 are the whole 'l' item: the two tag bytes and the 12-byte name field.
  EXPECT_EQ(tohex(Bytes(out.begin() + 14, out.begin() + 28)),
            tohex(hex("00 6c 61 62 63 64 65 66 67 68 69 6a 6b 00")));
  EXPECT_EQ(s.rec.service[11], 'l') << "the caller's record is left as it was";
}

TEST(SqliBinReq, ItemsFollowTheTailWord) {
  Svc s;
  Client c;
  Bytes out;
  ASSERT_EQ(write_body(&s.rec, nullptr, nullptr, &c.ci, &out), 0);
  // With no argument and no environment record, nothing stands for them in the output: the 'k'
  // item comes straight after the 94 bytes of the fixed part.
  EXPECT_EQ(tohex(out), tohex(kBody + kClientItems));
}

TEST(SqliBinReq, RoundTrip) {
  Svc s;
  Client c;
  std::string db = "db1", srv = "srv1";
  // The order is kind, flags, server, database, and then four texts this case leaves out. Server
  // comes before database, so swapping the two would still compile.
  dbopenrec d{2, 4, srv.data(), db.data(), nullptr, nullptr, nullptr, nullptr};
  connarg arg{kArgDbopen, &d};
  std::string n0 = "DBDATE", v0 = "Y4MD";
  char* names[] = {n0.data()};
  char* values[] = {v0.data()};
  loginenv env{1, names, values};
  Bytes out;
  // The one call that writes all the optional parts at once: argument, environment and client
  // information. The checks below depend on the reader putting each part into its own record.
  ASSERT_EQ(write_body(&s.rec, &arg, &env, &c.ci, &out), 0);
  Out o;
  int64_t stop = 0;
  int32_t left = 0;
  Bytes in = out + kEnd;
  ASSERT_EQ(read_body(in, &o, &stop, &left), 0) << o.ctl.asfcode;
  // The reader stops in front of the end tag and does not consume it: stop equals the length of
  // the written body, and the two bytes left are the tag.
  EXPECT_EQ(stop, static_cast<int64_t>(out.size()));
  EXPECT_EQ(left, 2);
  EXPECT_EQ(o.version, 60);
  ASSERT_NE(o.svc, nullptr);
  EXPECT_STREQ(o.svc->service, "qvrserv");
  EXPECT_STREQ(o.svc->cliver, "cv1");
  EXPECT_STREQ(o.svc->further, "t1");
  EXPECT_STREQ(o.svc->protocol, "sqli");
  EXPECT_EQ(o.svc->login, 1);
  EXPECT_STREQ(o.svc->user, "u1");
  EXPECT_STREQ(o.svc->password, "pw");
  // srvkind and transport are 8-byte fields padded with zeros. Comparing all 8 bytes also checks
  // the padding, which a string compare would miss.
  EXPECT_EQ(memcmp(o.svc->srvkind, "vt\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(o.svc->version, 60);
  EXPECT_EQ(memcmp(o.svc->transport, "soctcp\0\0", 8), 0);
  EXPECT_EQ(o.svc->tail, 1);
  ASSERT_NE(o.db(), nullptr);
  EXPECT_EQ(o.db()->kind, 2);
  EXPECT_EQ(o.db()->flags, 4);
  EXPECT_STREQ(o.db()->database, "db1");
  EXPECT_STREQ(o.db()->server, "srv1");
  ASSERT_NE(o.env, nullptr);
  ASSERT_EQ(o.env->count, 1);
  EXPECT_STREQ(o.env->names[0], "DBDATE");
  EXPECT_STREQ(o.env->values[0], "Y4MD");
  EXPECT_EQ(o.ci.pid, 1234);
  EXPECT_STREQ(o.ci.host, "h1");
  // A null text is sent as count 0 and comes back as a null pointer, not as an empty string.
  EXPECT_EQ(o.ci.computer, nullptr);
  EXPECT_STREQ(o.ci.cwd, "/");
  EXPECT_EQ(o.ci.uid, 1000);
  EXPECT_EQ(o.ci.gid, 100);
  EXPECT_EQ(o.fmt.words[0], 16);
  EXPECT_EQ(o.fmt.words[1], 16);
  EXPECT_EQ(o.fmt.words[2], 16);
  EXPECT_EQ(o.fmt.fltfmt, 0);
  EXPECT_EQ(o.fmt.zero, 0);
}

// The reader compares the whole text: only "IEEEI" gives 0, while a shorter text, a longer one or
// an unrelated one gives 16. An absent text gives 1. The expected numbers are the ones the codec
// stores in fltfmt.
TEST(SqliBinReq, FormatTextGivesTheFloatingPointFormat) {
  struct Case {
    const char* format;  // the counted string of the 'e' item
    int32_t fltfmt;
  } cases[] = {
      {"00 06 49 45 45 45 49 00", 0},     // "IEEEI"
      {"00 05 49 45 45 45 00", 16},       // "IEEE"
      {"00 07 49 45 45 45 49 49 00", 16}, // "IEEEII"
      {"00 02 58 00", 16},                // "X"
      {"00 00", 1},                       // no text
      {"ff ff", 1},                       // the high bit: no text either
  };
  for (const Case& c : cases) {
    // Keeps the tag and version of the 'e' item, 6 bytes, and puts the case's counted text in
    // place of the original 8. The body goes on unchanged from byte 14, so a wrong step over the
    // text would also break the 'l' item behind it.
    Bytes in = hex("00 65 00 00 00 3c") + hex(c.format) + Bytes(kBody.begin() + 14, kBody.end()) + kEnd;
    Out o;
    ASSERT_EQ(read_body(in, &o), 0) << c.format;
    EXPECT_EQ(o.fmt.fltfmt, c.fltfmt) << c.format;
  }
}

TEST(SqliBinReq, MissingArgumentsAndNoRoom) {
  Svc s;
  // Writing without a service record, reading without version, client
  // information or data format.
  {
    asfctl ctl{};
    Bytes buf(256);
    rscbufctl b{};
    b.p = buf.data();
    b.size = 256;
    int32_t version = 60;
    svcrec* none = nullptr;
    // The pointer to the service record pointer is valid, but the record pointer itself is null.
    // The argument check has to look through both levels.
    EXPECT_EQ(pfsqi_binreq(&ctl, kModeWrite, &b, &version, &none, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ctl.asfcode, -27003);
  }
  Bytes in = kBody + kEnd;
  // Round 0 leaves out the version, round 1 the client information and round 2 the data format.
  // The input is complete each time, so the error can only come from the missing argument.
  for (int missing = 0; missing < 3; missing++) {
    asfctl ctl{};
    rscbufctl b{};
    b.p = in.data();
    b.size = static_cast<int32_t>(in.size());
    int32_t version = 0;
    svcrec* svc = nullptr;
    connarg* arg = nullptr;
    loginenv* env = nullptr;
    cliinfo ci{};
    datafmt fmt{};
    EXPECT_EQ(pfsqi_binreq(&ctl, kModeRead, &b, missing == 0 ? nullptr : &version, &svc, &arg, &env,
                           missing == 1 ? nullptr : &ci, missing == 2 ? nullptr : &fmt),
              -1);
    EXPECT_EQ(ctl.asfcode, -27003) << missing;
    // This loop uses plain variables without the cleanup of Out, and the null check shows that no
    // service record was left to free.
    EXPECT_EQ(svc, nullptr);
  }
  // Every capacity below what the body needs (one byte stays free behind
  // every field) fails with -408 and writes nothing past the capacity.
  Bytes out;
  for (int32_t cap = 0; cap <= static_cast<int32_t>(kBody.size()); cap++) {
    asfctl ctl{};
    EXPECT_EQ(write_body(&s.rec, nullptr, nullptr, nullptr, &out, cap, &ctl), -1) << cap;
    EXPECT_EQ(ctl.asfcode, -408) << cap;
  }
  // The body has 94 bytes, so 95 is the smallest capacity that works: the spare byte is needed
  // behind the last field too. A caller that sizes its buffer to the exact body length gets -408.
  EXPECT_EQ(write_body(&s.rec, nullptr, nullptr, nullptr, &out, static_cast<int32_t>(kBody.size()) + 1), 0);
}

TEST(SqliBinReq, MalformedBodiesAreProtocolErrors) {
  Client c;
  Bytes full = kBody + kClientItems + kEnd;
  // Every body cut short fails, down to nothing.
  for (size_t n = 0; n < full.size(); n++) {
    // A fresh Out each round starts with a clear error code and frees whatever records the reader
    // had already built when it hit the cut.
    Out o;
    EXPECT_EQ(read_body(Bytes(full.begin(), full.begin() + static_cast<long>(n)), &o), -1) << n;
    EXPECT_EQ(o.ctl.asfcode, -408) << n;
  }
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {
      {"wrong first tag", hex("00 64") + Bytes(kBody.begin() + 2, kBody.end()) + kEnd},
      {"no 'l' item", Bytes(kBody.begin(), kBody.begin() + 14) + hex("00 6d") + Bytes(kBody.begin() + 16, kBody.end()) + kEnd},
      {"ends after the tail word", kBody},
      {"format text longer than the body", hex("00 65 00 00 00 3c 7f ff 49 45")},
      {"client version past the end", Bytes(kBody.begin(), kBody.begin() + 30) + hex("01 00 63 76")},
      {"second argument item",
       kBody + hex("00 69 00 01 41 00 69 00 01 42") + kEnd},
      {"second environment item", kBody + hex("00 6a 00 00 00 6a 00 00") + kEnd},
      {"unknown item longer than the body", kBody + hex("00 50 00 10 01 02") + kEnd},
      {"'t' item shorter than 8", kBody + hex("00 74 00 04 00 00 00 01 00 00 00 02") + kEnd},
  };
  for (const Case& cs : cases) {
    Out o;
    EXPECT_EQ(read_body(cs.in, &o), -1) << cs.what;
    EXPECT_EQ(o.ctl.asfcode, -408) << cs.what;
  }
  // An unknown item is skipped; the 'k' after it is read.
  Out o;
  // The length word of the unknown item, here 3, is what lets the reader step over it. If the skip
  // were off by a byte, the next tag would be misread and pid would not come out as 1234.
  ASSERT_EQ(read_body(kBody + hex("00 50 00 03 01 02 03") + kClientItems + kEnd, &o), 0);
  EXPECT_EQ(o.ci.pid, 1234);
  // A code already set is kept.
  Out kept;
  // This body has no end tag, which would give -408 if the code were still 0. The call still
  // returns -1, so callers must test the return value and not expect a particular code.
  kept.ctl.asfcode = 7;
  EXPECT_EQ(read_body(kBody, &kept), -1);
  EXPECT_EQ(kept.ctl.asfcode, 7);
}

// ---- the options block ----

// The 'm' block for Svc with request version 60, kind 2, flags 4, server
// srv1 and the Client items, end tag included.
const Bytes kShortBlock =
    hex("00 6d 00 00 00 3c 76 74 00 00 00 00 00 00 00 00 00 3c 73 6f 63 74 63 70 00 00 00 00 00 01"
        "00 00 00 00 00 00 00 00 00 00 00 00 71 76 72 73 65 72 76 00 00 00 00 00"
        "00 05 73 71 6c 69 00 00 02 00 00 00 04 00 05 73 72 76 31 00") +
    kClientItems + kEnd;
const char* const kShortText = test::kShortBlockText;

// The options record of kShortBlock. o holds pointers into the two strings beside it, so an
// instance has to stay where it was built, and a case that changes one of the strings must set the
// pointer again.
struct Opts {
  std::string protocol = "sqli", server = "srv1";
  connoptsrec o{};
  // The client information is only pointed at, so ci must outlive this object.
  explicit Opts(cliinfo* ci) {
    o.reqver = 60;
    memcpy(o.srvkind, "vt", 2);
    o.version = 60;
    memcpy(o.transport, "soctcp", 6);
    o.tail = 1;
    memcpy(o.service, "qvrserv", 8);
    o.protocol = protocol.data();
    o.reqkind = 2;
    o.flags = 4;
    o.server = server.data();
    o.ci = ci;
  }
};

// The text counterpart of write_body: the guard bytes are '#', and area.len turns from the
// capacity into the length of the text on success. Null records are passed on as they are, so a
// short block needs only o, and a binary block takes its body from s, arg, env and ci.
int write_block(int32_t type, connoptsrec* o, Svc* s, connarg* arg, loginenv* env, cliinfo* ci, std::string* text,
                int32_t cap = 2048, asfctl* ctlp = nullptr) {
  asfctl ctl{};
  std::vector<char> buf(static_cast<size_t>(cap) + 16, '#');
  textarea area{buf.data(), cap};
  int32_t version = 60;
  svcrec* sp = s != nullptr ? &s->rec : nullptr;
  int rc = pfu_optblock(ctlp != nullptr ? ctlp : &ctl, kModeWrite, &area, &type, o, &version, &sp, &arg, &env, ci,
                        nullptr);
  for (size_t i = static_cast<size_t>(cap); i < buf.size(); i++) EXPECT_EQ(buf[i], '#') << "past the capacity: " << i;
  text->assign(buf.data(), rc == 0 ? static_cast<size_t>(area.len) : 0);
  return rc;
}

// Reads a block in its constructor and keeps the result in rc, so a case checks rc before it looks
// at the fields. type starts at -1, a value that shows whether the reader set it.
struct BlockRead : Out {
  int32_t type = -1;
  connoptsrec opts{};
  int rc;
  explicit BlockRead(const std::string& text, int32_t preset = 0) {
    ctl.asfcode = preset;
    std::vector<char> buf(text.begin(), text.end());
    // The NUL sits behind the counted text and is not part of area.len. With an empty text it also
    // keeps buf.data() pointing at a real byte.
    buf.push_back('\0');
    textarea area{buf.data(), static_cast<int32_t>(text.size())};
    // The reader needs somewhere to put the client items of a short block. Pointing opts.ci at the
    // inherited ci means the cases find them in r.ci for both block types.
    opts.ci = &ci;
    rc = pfu_optblock(&ctl, kModeRead, &area, &type, &opts, &version, &svc, &arg, &env, &ci, &fmt);
  }
  // This runs before the destructor of Out, so ci, which opts points at, still exists while opts
  // is freed.
  ~BlockRead() { free_connopts(&opts); }
};

// Sized by r64_enclen, with no padding: 113 bytes are 37 groups of 3 and 2 bytes over, which gives
// 37 * 4 + 3 = 151 characters.
std::string encode(const Bytes& b) {
  std::string s(r64_enclen(b.size()), '\0');
  r64_encode(b.data(), s.data(), b.size());
  return s;
}

TEST(SqliOptBlock, ShortBlockIsByteExact) {
  Client c;
  Opts o(&c.ci);
  std::string text;
  ASSERT_EQ(write_block(kBlockShort, &o.o, nullptr, nullptr, nullptr, nullptr, &text), 0);
  EXPECT_EQ(text, kShortText);
  EXPECT_EQ(text.size(), 151u);  // 113 bytes = 3 * 37 + 2
  // Ties the hand-made bytes to the text from Python without using the block writer. If the check
  // above fails and this one holds, the fault is in the block layout and not in the encoding.
  EXPECT_EQ(encode(kShortBlock), kShortText);
  EXPECT_EQ(text.find_first_of(" =:"), std::string::npos);
}

TEST(SqliOptBlock, TextLengthFollowsTheByteCount) {
  // The server name's length moves the block's byte count through the three
  // remainders; 113 bytes with "srv1".
  struct Case {
    const char* server;
    size_t bytes, chars;
  } cases[] = {{"srv1", 113, 151}, {"srv12", 114, 152}, {"srv123", 115, 154}, {"srv1234", 116, 155}};
  for (const Case& cs : cases) {
    Client c;
    Opts o(&c.ci);
    o.server = cs.server;
    // Assigning to the string may move its characters, so the pointer in the record is taken
    // again.
    o.o.server = o.server.data();
    std::string text;
    ASSERT_EQ(write_block(kBlockShort, &o.o, nullptr, nullptr, nullptr, nullptr, &text), 0);
    EXPECT_EQ(text.size(), cs.chars) << cs.server;
    // The length goes back the same way: 152 characters are 38 full groups, 114 bytes, and 154 are
    // 38 groups and 2 characters, which hold one byte more, 115.
    Bytes raw(r64_declen(text.size()));
    r64_decode(text.data(), raw.data(), text.size());
    EXPECT_EQ(raw.size(), cs.bytes) << cs.server;
  }
}

TEST(SqliOptBlock, ShortBlockReadsBack) {
  BlockRead r(kShortText);
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  // The caller does not say which block it expects: the reader finds the type from the first tag
  // in the text and reports it here.
  EXPECT_EQ(r.type, kBlockShort);
  EXPECT_EQ(r.opts.reqver, 60);
  EXPECT_EQ(memcmp(r.opts.srvkind, "vt\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(r.opts.version, 60);
  EXPECT_EQ(memcmp(r.opts.transport, "soctcp\0\0", 8), 0);
  EXPECT_EQ(r.opts.tail, 1);
  EXPECT_STREQ(r.opts.service, "qvrserv");
  EXPECT_STREQ(r.opts.protocol, "sqli");
  EXPECT_EQ(r.opts.reqkind, 2);
  EXPECT_EQ(r.opts.flags, 4);
  EXPECT_STREQ(r.opts.server, "srv1");
  EXPECT_EQ(r.ci.pid, 1234);
  EXPECT_STREQ(r.ci.host, "h1");
  EXPECT_EQ(r.ci.uid, 1000);
  EXPECT_EQ(r.arg, nullptr);
  EXPECT_EQ(r.env, nullptr);
  // A short block carries the service fields in the options record, so no service record is built.
  // arg and env are null because the text has no such items.
  EXPECT_EQ(r.svc, nullptr);
}

TEST(SqliOptBlock, BinaryBlockCarriesTheWholeBody) {
  Svc s;
  Client c;
  Opts o(&c.ci);
  std::string db = "db1";
  dbopenrec d{1, 3, nullptr, db.data(), nullptr, nullptr, nullptr, nullptr};
  connarg arg{kArgDbopen, &d};
  std::string text;
  ASSERT_EQ(write_block(kBlockBinary, &o.o, &s, &arg, nullptr, &c.ci, &text), 0);
  // The 'h' item: kind 1, flags 3, count 0 for the null server, then "db1" with count 4. The eight
  // zero bytes at the end are the zero counts of the four texts left null.
  Bytes h = hex("00 68 00 01 00 00 00 03 00 00 00 04 64 62 31 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(text, encode(kBody + h + kClientItems + kEnd));
  BlockRead r(text);
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  EXPECT_EQ(r.type, kBlockBinary);
  EXPECT_EQ(r.version, 60);
  ASSERT_NE(r.svc, nullptr);
  EXPECT_STREQ(r.svc->user, "u1");
  ASSERT_NE(r.db(), nullptr);
  EXPECT_STREQ(r.db()->database, "db1");
  EXPECT_EQ(r.ci.gid, 100);
  EXPECT_EQ(r.fmt.fltfmt, 0);
}

TEST(SqliOptBlock, MalformedBlocks) {
  Bytes m = kShortBlock;
  // 74 = 30 bytes up to the tail word, 12 zero bytes, 12 for the service name, 7 for the protocol,
  // 6 for kind and flags and 7 for the server name. The item list starts here, so the cases below
  // append their own items to it. The assertion guards the offset if the block changes.
  Bytes upto_server(m.begin(), m.begin() + 74);  // ends right after the server name
  ASSERT_EQ(tohex(Bytes(upto_server.end() - 7, upto_server.end())), tohex(hex("00 05 73 72 76 31 00")));
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"first character NUL", std::string("\0AG0A", 5)},
      {"one character", "A"},
      {"unknown first tag", encode(hex("00 6e") + Bytes(m.begin() + 2, m.end()))},
      {"ends after the server name", encode(upto_server)},
      {"no end tag", encode(Bytes(m.begin(), m.end() - 2))},
      {"protocol past the end", encode(Bytes(m.begin(), m.begin() + 54) + hex("00 40 73 71"))},
      {"second argument item", encode(upto_server + hex("00 69 00 01 41 00 69 00 01 42") + kEnd)},
      {"second environment item", encode(upto_server + hex("00 6a 00 00 00 6a 00 00") + kEnd)},
      {"binary body cut short", encode(Bytes(kBody.begin(), kBody.begin() + 40))},
  };
  for (const Case& cs : cases) {
    BlockRead r(cs.text);
    EXPECT_EQ(r.rc, -1) << cs.what;
    EXPECT_EQ(r.ctl.asfcode, -408) << cs.what;
  }
  // Every shorter text of the block fails.
  for (size_t n = 0; n < strlen(kShortText); n++) {
    BlockRead r(std::string(kShortText, n));
    EXPECT_EQ(r.rc, -1) << n;
  }
  // An unknown item inside the block is skipped.
  BlockRead r(encode(upto_server + hex("00 51 00 02 aa bb") + kClientItems + kEnd));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.ci.pid, 1234);
}

TEST(SqliOptBlock, RequiredArgumentsAndRoom) {
  Client c;
  Opts o(&c.ci);
  asfctl ctl{};
  char buf[16];
  textarea area{buf, 16};
  int32_t type = kBlockShort;
  EXPECT_EQ(pfu_optblock(&ctl, kModeWrite, &area, nullptr, &o.o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ctl.asfcode, -27003);
  // Cleared so that the next check sees the code of its own call and not the one left from the
  // call before.
  ctl = asfctl{};
  EXPECT_EQ(pfu_optblock(&ctl, kModeRead, &area, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ctl.asfcode, -27003);
  // The text needs 151 characters: every capacity below fails without
  // writing past it.
  std::string text;
  // 113 is the number of raw bytes, so a buffer sized for the block before encoding is too small,
  // and 150 is one character short.
  for (int32_t cap : {0, 1, 100, 113, 150}) {
    asfctl c2{};
    EXPECT_EQ(write_block(kBlockShort, &o.o, nullptr, nullptr, nullptr, nullptr, &text, cap, &c2), -1) << cap;
    EXPECT_EQ(c2.asfcode, -408) << cap;
  }
  // The exact length is enough: unlike the binary body, the text needs no spare byte, and the
  // writer adds no NUL that would need room.
  EXPECT_EQ(write_block(kBlockShort, &o.o, nullptr, nullptr, nullptr, nullptr, &text, 151), 0);
  EXPECT_EQ(text, kShortText);
}

// The stand-in server reads our blocks and bodies with its own code.
TEST(SqliOptBlock, StandInServerReadsWhatWeWrite) {
  Client c;
  Opts o(&c.ci);
  std::string text;
  ASSERT_EQ(write_block(kBlockShort, &o.o, nullptr, nullptr, nullptr, nullptr, &text), 0);
  std::string got = test::run_server_code(
      Bytes(text.begin(), text.end()),
      "from qvrserv import handshake\n"
      "t, b = handshake.read_options_block(data)\n"
      "cl = b['client']\n"
      "print(t, b['version'], b['server_kind'], b['svc_version'], b['transport'], b['tail'], b['service'],"
      " b['protocol'], b['kind'], b['flags'], b['server'], cl['pid'], cl['host'], cl['cwd'], cl['uid'], cl['gid'])");
  // 109 is the first tag, 'm' (0x6d), as a number. The other values follow in the order of the
  // print call above.
  EXPECT_EQ(got, "109 60 vt 60 soctcp 1 qvrserv sqli 2 4 srv1 1234 h1 / 1000 100");

  Svc s;
  std::string db = "db1";
  dbopenrec d{2, 4, nullptr, db.data(), nullptr, nullptr, nullptr, nullptr};
  connarg arg{kArgDbopen, &d};
  Bytes out;
  ASSERT_EQ(write_body(&s.rec, &arg, nullptr, &c.ci, &out), 0);
  got = test::run_server_code(out + kEnd,
                              "from qvrserv import handshake\n"
                              "r = handshake.read_binary_body(data)\n"
                              "print(r['version'], r['fltfmt'], r['service'], r['client_version'], r['further'],"
                              " r['user'], r['password'], r['dbopen']['kind'], r['dbopen']['database'],"
                              " r['client']['uid'])");
  EXPECT_EQ(got, "60 0 qvrserv cv1 t1 u1 pw 2 db1 1000");
}

// And we read the binary reply the stand-in server writes.
TEST(SqliBinReq, ReadsTheStandInServersBinaryReply) {
  std::string got = test::run_server_code(
      {}, "from qvrserv import handshake\n"
          "import sys\n"
          "r = handshake.binary_reply({'server_kind': 'vt', 'transport': 'soctcp'}, error=-329, message='no db')\n"
          "print(r.hex())");
  // Must come before the hex conversion: on a failed run got holds error text, and std::stoi
  // throws on characters that are not hex digits.
  ASSERT_EQ(got.find("<failed>"), std::string::npos) << got;
  Bytes reply = hex(got);
  ASSERT_GT(reply.size(), 4u);
  ASSERT_EQ(reply[0], 0x00);
  ASSERT_EQ(reply[1], 0x64);
  Out o;
  // The reply starts with its own tag word, 0x0064, and the codec expects to begin at the 'e'
  // item, so those two bytes are cut off first.
  ASSERT_EQ(read_body(Bytes(reply.begin() + 2, reply.end()), &o), 0) << o.ctl.asfcode;
  EXPECT_EQ(o.version, 60);
  EXPECT_STREQ(o.svc->service, "qvrserv");
  EXPECT_STREQ(o.svc->cliver, "9.40");
  ASSERT_NE(o.reply(), nullptr);
  EXPECT_EQ(o.reply()->kind, kReplyStatus);
  EXPECT_EQ(o.reply()->error, -329);
  ASSERT_EQ(o.reply()->nmsg, 1);
  // The message length counts the NUL: "no db" is 5 characters, and len is 6. The expected string
  // is built with length 6 for that reason.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(o.reply()->msgs[0].bytes), o.reply()->msgs[0].len), std::string("no db", 6));
}

// The binary bodies of the stand-in server's test kit read as they were
// meant: its own client version with the blanks behind it, login flag 0
// with two zero lengths, an unknown item among the others.
TEST(SqliBinReq, ReadsTheServerTestKitsBodies) {
  std::string got = test::run_server_code(
      {}, "import sys\nsys.path.insert(0, '" + std::string(QVR_TEST_SRC) + "/server/tests')\nimport wirekit\n"
          "print(wirekit.binary_body(env=(('DBDATE', 'Y4MD'),), extra_items=b'\\x00\\x50\\x00\\x01\\x41').hex())\n"
          "print(wirekit.binary_body(login=0).hex())");
  ASSERT_EQ(got.find("<failed>"), std::string::npos) << got;
  // The script prints one body per line. run_server_code strips only the line breaks at the end,
  // so the one between the two bodies is still there to split at.
  size_t nl = got.find('\n');
  ASSERT_NE(nl, std::string::npos);
  Out a;
  // No end tag is appended here, since the reader would fail without one: these bodies bring their
  // own.
  ASSERT_EQ(read_body(hex(got.substr(0, nl)), &a), 0) << a.ctl.asfcode;
  // The text has 8 characters and two blanks. The reader must hand back the blanks, and trimming
  // them would make this fail.
  EXPECT_STREQ(a.svc->cliver, "7.23.TC2  ");
  EXPECT_STREQ(a.svc->further, "x");
  EXPECT_STREQ(a.svc->password, "pw");
  EXPECT_EQ(a.db()->kind, 11);
  EXPECT_EQ(a.db()->flags, 3);
  EXPECT_STREQ(a.db()->database, "db1");
  ASSERT_EQ(a.env->count, 1);
  EXPECT_STREQ(a.env->values[0], "Y4MD");
  EXPECT_EQ(a.ci.pid, 4242);
  EXPECT_EQ(a.ci.uid, 1000);
  Out b;
  ASSERT_EQ(read_body(hex(got.substr(nl + 1)), &b), 0) << b.ctl.asfcode;
  EXPECT_EQ(b.svc->login, 0);
  EXPECT_EQ(b.svc->user, nullptr);
  EXPECT_EQ(b.svc->password, nullptr);
}

}  // namespace
}  // namespace qvr::sqli
