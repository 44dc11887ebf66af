// The server directory: the protocol split, the usability check, the options
// text with its limits and codes, the look-up of one server against a
// registry written by hand, group expansion with and without the random
// start, the text-file reader and the search of all groups for a member.
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dirfixture.h"
#include "oslib/osfutil.h"
#include "support/installation_tree.h"
#include "transport/srvdir.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

sqlhent make(const char* name, const char* proto, const char* host, const char* service,
             const char* options = "") {
  sqlhent e;
  memset(&e, 0, sizeof e);
  strncpy(e.name, name, sizeof e.name - 1);
  strncpy(e.protocol, proto, sizeof e.protocol - 1);
  strncpy(e.host, host, sizeof e.host - 1);
  strncpy(e.service, service, sizeof e.service - 1);
  strncpy(e.options, options, sizeof e.options - 1);
  sh_split(&e);
  return e;
}

TEST(ServerEntry, ProtocolSplit) {
  struct Case {
    const char* proto;
    const char* kind;
    const char* transport;
  } cases[] = {
      {"vtsoctcp", "vt", "soctcp"},
      {"group", "", ""},
      {"tcp", "", ""},
      {"soctcp", "", ""},       // six characters: nothing to split
      {"xsoctcp", "x", "soctcp"},
      {"abcdefghsoctcp", "abcdefgh", "soctcp"},  // 14: the first eight
      {"abcdefghijklmno", "bcdefghi", "jklmno"},  // 15: characters 1 to 8
      {"abcdefghijklmnop", "cdefghij", "klmnop"},  // 16: characters 2 to 9
      {"", "", ""},
  };
  for (const auto& c : cases) {
    sqlhent e = make("s", c.proto, "h", "p");
    EXPECT_STREQ(e.kind, c.kind) << c.proto;
    EXPECT_STREQ(e.transport, c.transport) << c.proto;
  }
}

TEST(ServerEntry, UsabilityCheck) {
  struct Case {
    sqlhent e;
    int rc;
  } cases[] = {
      {make("s", "vtsoctcp", "h1", "s1"), 0},
      {make("s", "vqipcpip", "h1", "s1"), 0},
      {make("s", "kdsoctcp", "h1", "s1"), 0},
      {make("", "vtsoctcp", "h1", "s1"), -1},          // no name
      {make("s", "vtsoctcp", "", "s1"), -1},           // no host
      {make("s", "vtsoctcp", "h1", ""), -1},           // no service
      {make("s", "tcp", "h1", "s1"), -1},              // no kind, no transport
      {make("s", "vtapplu6", "h1", "s1"), -1},         // refused for vt
      {make("s", "rdapplu6", "h1", "s1"), 0},          // the gateway kinds take it
      {make("s", "rawsoctcp", "h1", "s1"), 0},
      {make("s", "d2soctcp", "h1", "s1"), 0},
      {make("s", "zzsoctcp", "h1", "s1"), -1},         // unknown kind
      {make("s", "tcp", "-", ""), 0},                  // placeholder host
      {make("s", "", "", "-"), 0},                     // placeholder service
      {make("s", "-", "", ""), 0},                     // placeholder protocol
      {make("s", "group", "", ""), 0},                 // a group has no address of its own
  };
  for (const auto& c : cases)
    EXPECT_EQ(sh_check(&c.e), c.rc) << c.e.name << " " << c.e.protocol << " " << c.e.host;
  EXPECT_EQ(sh_check(nullptr), -1);
}

// The option record as a compact text, for the table below.
std::string describe(const sqlhopt& o) {
  char b[160];
  snprintf(b, sizeof b, "s%u r%u k%d b%d c%u i%d g'%s' e'%s'", o.secflags, o.flags, o.connflags,
           o.bufsize, o.grpflags, o.ival, o.group, o.endgroup);
  return b;
}

TEST(ServerEntry, OptionsText) {
  const std::string defaults = "s3 r1 k1 b0 c0 i0 g'' e''";
  struct Case {
    const char* text;
    const char* transport;
    int rc;
    std::string record;
  } cases[] = {
      {"", "soctcp", 0, defaults},
      {"b=100", "soctcp", 0, "s3 r1 k1 b140 c0 i0 g'' e''"},      // raised to 140
      {"b=139", "soctcp", 0, "s3 r1 k1 b140 c0 i0 g'' e''"},
      {"b=140", "soctcp", 0, "s3 r1 k1 b140 c0 i0 g'' e''"},
      {"b=32768", "soctcp", 0, "s3 r1 k1 b32768 c0 i0 g'' e''"},
      {"b=32769", "soctcp", -27004, defaults},
      {"b=0", "soctcp", -27004, defaults},
      {"b=100", "ipcpip", 0, defaults},                          // only for ...tcp
      {"b=oops", "ipcpip", 0, defaults},                         // ignored whole
      {"b=200", "xyztcp", 0, "s3 r1 k1 b200 c0 i0 g'' e''"},
      {"b=200", "tcp", 0, defaults},                             // nothing from the fourth character
      {"s=0", "soctcp", 0, "s0 r1 k1 b0 c0 i0 g'' e''"},
      {"s=1,k=0", "soctcp", 0, "s1 r1 k0 b0 c0 i0 g'' e''"},
      {"s=2", "soctcp", 0, "s2 r1 k1 b0 c0 i0 g'' e''"},
      {"s=3", "soctcp", 0, defaults},
      {"s=4", "soctcp", -27004, defaults},
      {"k=1,z=9", "soctcp", 0, defaults},                        // z is not ours
      {"x=anything", "soctcp", 0, defaults},
      {"r=0", "soctcp", 0, "s3 r0 k1 b0 c0 i0 g'' e''"},
      {"r=2", "soctcp", -27004, defaults},
      {"c=1", "soctcp", 0, "s3 r1 k1 b0 c1 i0 g'' e''"},
      {"c=0", "soctcp", 0, defaults},
      {"c=2", "soctcp", -27004, defaults},
      {"i=0", "soctcp", 0, defaults},
      {"i=2147483647", "soctcp", 0, "s3 r1 k1 b0 c0 i2147483647 g'' e''"},
      {"i=2147483648", "soctcp", -27004, defaults},
      {"i=-1", "soctcp", -27004, defaults},                      // a sign is no digit
      {"i=+1", "soctcp", -27004, defaults},
      {"i=12345678901", "soctcp", -27004, defaults},             // eleven digits
      {"i=0000000001", "soctcp", 0, "s3 r1 k1 b0 c0 i1 g'' e''"},
      {"i= 1", "soctcp", -27004, defaults},
      {"g=grp1,e=grp9", "soctcp", 0, "s3 r1 k1 b0 c0 i0 g'grp1' e'grp9'"},
      {"g=abcdefghijklmnopqr", "soctcp", 0, "s3 r1 k1 b0 c0 i0 g'abcdefghijklmnopqr' e''"},
      {"g=abcdefghijklmnopqrs", "soctcp", 0, "s3 r1 k1 b0 c0 i0 g'abcdefghijklmnopqr' e''"},
      // malformed items: nothing is applied
      {"b", "soctcp", -27004, defaults},
      {"b=", "soctcp", -27004, defaults},
      {"=1", "soctcp", -27004, defaults},
      {"bb=1", "soctcp", -27004, defaults},
      {"k=0,", "soctcp", -27004, defaults},
      {",k=0", "soctcp", -27004, defaults},
      {"k=0,,r=0", "soctcp", -27004, defaults},
      {"k=0,bad", "soctcp", -27004, defaults},
      {"k=0,r=0,s=0,c=0,i=0,g=a,e=b,x=1", "soctcp", 0, "s0 r0 k0 b0 c0 i0 g'a' e'b'"},
      {"k=0,r=0,s=0,c=0,i=0,g=a,e=b,x=1,z=1", "soctcp", -27004, defaults},  // nine items
      // a bad value stops the parse; the items before it have taken effect
      {"k=0,s=9,r=0", "soctcp", -27004, "s3 r1 k0 b0 c0 i0 g'' e''"},
  };
  for (const auto& c : cases) {
    sqlhopt o;
    memset(&o, 0x5a, sizeof o);
    EXPECT_EQ(sh_optstext(c.text, c.transport, &o), c.rc) << c.text;
    EXPECT_EQ(describe(o), c.record) << c.text;
  }
}

TEST(ServerEntry, OptionsOfAnEntry) {
  sqlhent e = make("s", "vtsoctcp", "h1", "s1", "b=100,k=0");
  sqlhopt o;
  ASSERT_EQ(sh_options(&e, &o), 0);
  EXPECT_EQ(o.bufsize, 140);
  EXPECT_EQ(o.connflags, 0);
  e = make("s", "vtipcpip", "h1", "s1", "b=100");
  ASSERT_EQ(sh_options(&e, &o), 0);
  EXPECT_EQ(o.bufsize, 0);
  // An options field filled to the last byte is read up to its end.
  memset(e.options, 'x', sizeof e.options);
  e.options[0] = 'k';
  e.options[1] = '=';
  EXPECT_EQ(sh_options(&e, &o), -27004);  // k=xxx...
}

class Directory : public DirectoryTest {};

TEST_F(Directory, LookUpOneServer) {
  machine_hive(entry("srv1", "vtsoctcp", "h1", "s1") + entry("bad", "tcp", "h1", "s1") +
               entry("long", "abcdefghijklmnopqr", "h1", "s1") +
               entry("opts", "vtsoctcp", "h1", "s1", "b=100,k=0,s=1,i=7") +
               entry("cut", "vtsoctcp", "h1", "s1", "k=0,r=0,s=0,c=0,i=12") +
               group("g", {"srv1"}));
  struct Case {
    const char* name;
    const char* server_setting;
    int rc;
    const char* protocol;
  } cases[] = {
      {"srv1", "", 0, "vtsoctcp"},
      {"SRV1", "", 0, "vtsoctcp"},              // names compare without case
      {"nosuch", "", -25555, ""},
      {"g\\srv1", "", -25555, ""},             // never a path to another key
      {"..", "", -25555, ""},
      {"abcdefghijklmnopqrs", "", -25555, ""},  // longer than any name
      {"bad", "", -25556, "tcp"},
      {"long", "", -25556, "abcdefghijklmnop"},  // a protocol of 18: no room
      {"g", "", 0, "group"},
      {"", "", -25560, ""},
      {nullptr, "", -25560, ""},
      {"", "srv1", 0, "vtsoctcp"},
      {nullptr, "srv1", 0, "vtsoctcp"},
      {"", "nosuch", -25596, ""},
      {"", "abcdefghijklmnopqr", -25596, ""},   // 18 characters: looked up
  };
  for (const auto& c : cases) {
    set("QUORVANTSERVER", c.server_setting);
    sqlhent e;
    memset(&e, 0x5a, sizeof e);
    EXPECT_EQ(service1(1, c.name, &e), c.rc) << (c.name ? c.name : "(null)") << "/" << c.server_setting;
    EXPECT_STREQ(e.protocol, c.protocol) << (c.name ? c.name : "(null)");
    EXPECT_EQ(sh_service(1, c.name, &e), c.rc);
  }
  EXPECT_EQ(service1(1, "srv1", nullptr), -1);
  {
    // No store field holds a default server name of 19 characters; a value
    // put in front of the store can.
    ASSERT_EQ(envpush("QUORVANTSERVER", "abcdefghijklmnopqrs"), 0);
    sqlhent e;
    EXPECT_EQ(service1(1, nullptr, &e), -25554);
    sqlhlist l{};
    EXPECT_EQ(sh_group(1, nullptr, &e, &l), -25554);
    ASSERT_EQ(envpush("QUORVANTSERVER", nullptr), 0);
    set("QUORVANTSERVER", "");
    EXPECT_EQ(service1(1, nullptr, &e), -25560);
  }

  sqlhent e;
  ASSERT_EQ(service1(1, "srv1", &e), 0);
  EXPECT_STREQ(e.name, "srv1");
  EXPECT_STREQ(e.kind, "vt");
  EXPECT_STREQ(e.transport, "soctcp");
  EXPECT_STREQ(e.host, "h1");
  EXPECT_STREQ(e.service, "s1");
  EXPECT_STREQ(e.options, "");
  sqlhopt o;
  ASSERT_EQ(sh_options(&e, &o), 0);
  EXPECT_EQ(describe(o), "s3 r1 k1 b0 c0 i0 g'' e''");

  ASSERT_EQ(service1(1, "opts", &e), 0);
  ASSERT_EQ(sh_options(&e, &o), 0);
  EXPECT_EQ(describe(o), "s1 r1 k0 b140 c0 i7 g'' e''");
  // The directory's record holds at most 19 characters of options.
  ASSERT_EQ(service1(1, "cut", &e), 0);
  EXPECT_STREQ(e.options, "k=0,r=0,s=0,c=0,i=1");
}

TEST_F(Directory, MachineNamedBySetting) {
  // The directory of a named machine is the hive under machines/NAME.
  machine_hive(entry("local1", "vtsoctcp", "h1", "s1") +
               "[Software\\Quorvant\\ENVIRONMENT]\n\"QUORVANTSQLHOSTS\"=\"far\"\n");
  std::string far = std::string(getenv("QVR_REGISTRY")) + "/machines/far";
  ASSERT_EQ(system(("mkdir -p '" + far + "'").c_str()), 0);
  {
    std::ofstream out(far + "/HKLM.reg");
    out << "Quorvant Registry 1\n" << entry("remote1", "vtsoctcp", "rh", "rs") << group("rg", {"remote1"});
  }
  sqlhent e;
  EXPECT_EQ(service1(1, "remote1", &e), 0);
  EXPECT_STREQ(e.host, "rh");
  // the local directory is still the fall-back for a key the machine lacks;
  // here the machine has its own, so a local-only entry is not found
  EXPECT_EQ(service1(1, "local1", &e), -25555);
  ASSERT_EQ(service1(1, "rg", &e), 0);
  sqlhlist l{};
  ASSERT_EQ(sh_group(1, "rg", &e, &l), 0);
  ASSERT_EQ(l.count, 1);
  EXPECT_STREQ(l.first->ent.host, "rh");
  sh_freelist(&l);

  // A machine that cannot be reached: the look-up finds nothing, and the
  // group expansion answers 1 with an empty list.
  machine_hive("[Software\\Quorvant\\ENVIRONMENT]\n\"QUORVANTSQLHOSTS\"=\"nosuch\"\n");
  EXPECT_EQ(service1(1, "remote1", &e), -25555);
  EXPECT_EQ(sh_group(1, "rg", &e, &l), 1);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.first, nullptr);
}

std::vector<std::string> names(const sqlhlist& l) {
  std::vector<std::string> v;
  int i = 0;
  for (const sqlhnode* n = l.first; n != nullptr; n = n->next, ++i) v.push_back(n->ent.name);
  EXPECT_EQ(i, l.count);
  return v;
}

TEST_F(Directory, GroupMembersInDirectoryOrder) {
  machine_hive(entry("a", "vtsoctcp", "ha", "sa") + entry("b", "vqsoctcp", "hb", "sb") +
               entry("c", "kdipcpip", "hc", "sc", "k=0") + group("g", {"c", "a", "b", "ghost"}) +
               group("empty", {}) + group("gbad", {"a"}, "c=5") +
               entry("toolong", "abcdefghijklmnopqr", "h", "s") + group("glong", {"toolong"}));
  sqlhent ge;
  ASSERT_EQ(service1(1, "g", &ge), 0);
  sqlhlist l{};
  ASSERT_EQ(sh_group(1, "g", &ge, &l), 0);
  // member subkeys in the directory's (sorted) order; a member without an
  // entry of its own is left out
  EXPECT_EQ(names(l), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(l.count, 3);
  const sqlhent& c = l.first->next->next->ent;
  EXPECT_STREQ(c.kind, "kd");
  EXPECT_STREQ(c.transport, "ipcpip");
  EXPECT_STREQ(c.host, "hc");
  EXPECT_STREQ(c.options, "k=0");
  sh_freelist(&l);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.first, nullptr);

  sqlhent ee;
  ASSERT_EQ(service1(1, "empty", &ee), 0);
  EXPECT_EQ(sh_group(1, "empty", &ee, &l), -25555);
  EXPECT_EQ(l.count, 0);
  set("QUORVANTSERVER", "empty");
  EXPECT_EQ(sh_group(1, "", &ee, &l), -25596);
  EXPECT_EQ(sh_group(1, nullptr, &ee, &l), -25596);
  set("QUORVANTSERVER", "");
  EXPECT_EQ(sh_group(1, nullptr, &ee, &l), -25560);
  EXPECT_EQ(sh_group(1, "g", nullptr, &l), -1);
  EXPECT_EQ(sh_group(1, "g", &ge, nullptr), -1);
  EXPECT_EQ(sh_group(1, "nosuch", &ge, &l), -25555);

  sqlhent gb;
  ASSERT_EQ(service1(1, "gbad", &gb), 0);
  EXPECT_EQ(sh_group(1, "gbad", &gb, &l), -27004);
  sqlhent gl;
  ASSERT_EQ(service1(1, "glong", &gl), 0);
  EXPECT_EQ(sh_group(1, "glong", &gl, &l), -25556);
  EXPECT_EQ(l.count, 0);
}

TEST_F(Directory, GroupRotatesWithRandomStart) {
  machine_hive(entry("a", "vtsoctcp", "ha", "sa") + entry("b", "vtsoctcp", "hb", "sb") +
               entry("c", "vtsoctcp", "hc", "sc") + group("g", {"a", "b", "c"}, "c=1") +
               group("fixed", {"a", "b", "c"}, "c=0"));
  const std::set<std::vector<std::string>> rotations = {
      {"a", "b", "c"}, {"b", "c", "a"}, {"c", "a", "b"}};
  std::map<std::vector<std::string>, int> seen;
  sqlhent ge;
  ASSERT_EQ(service1(1, "g", &ge), 0);
  for (int i = 0; i < 200; ++i) {
    sqlhlist l{};
    ASSERT_EQ(sh_group(1, "g", &ge, &l), 0);
    auto v = names(l);
    EXPECT_TRUE(rotations.count(v) == 1) << v[0] << v[1] << v[2];
    ++seen[v];
    sh_freelist(&l);
  }
  // Every member gets to be first (the chance of missing one in 200 draws is
  // far below one in a million for any fair start).
  EXPECT_EQ(seen.size(), 3u);

  sqlhent fe;
  ASSERT_EQ(service1(1, "fixed", &fe), 0);
  for (int i = 0; i < 20; ++i) {
    sqlhlist l{};
    ASSERT_EQ(sh_group(1, "fixed", &fe, &l), 0);
    EXPECT_EQ(names(l), (std::vector<std::string>{"a", "b", "c"}));
    sh_freelist(&l);
  }
  for (int i = 0; i < 1000; ++i) EXPECT_GE(sh_random(), 0);
}

TEST_F(Directory, FindMemberOfAnyGroup) {
  machine_hive(entry("a", "vtsoctcp", "ha", "sa") + entry("b", "vqsoctcp", "hb", "sb") +
               group("g1", {"a"}) + group("g2", {"b"}));
  sqlhent e;
  ASSERT_EQ(sh_findmember("b", &e), 0);
  EXPECT_STREQ(e.host, "hb");
  EXPECT_STREQ(e.kind, "vq");
  EXPECT_EQ(sh_findmember("c", &e), -25555);
  EXPECT_EQ(sh_findmember(nullptr, &e), -1);
  machine_hive(entry("a", "vtsoctcp", "ha", "sa"));
  EXPECT_EQ(sh_findmember("a", &e), -25555);  // no groups at all
}

TEST(ServerEntry, UnreferencedAnswers) {
  int32_t n = 0;
  EXPECT_EQ(sh_count(&n), 0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(sh_count(nullptr), -1);
  EXPECT_EQ(sh_answer1(), 1);
  EXPECT_EQ(sh_answer0(), 0);
  EXPECT_EQ(sh_opendir(), 1);
  EXPECT_EQ(sh_closedir(1), 0);
}

TEST(ServerEntry, TextDirectoryLines) {
  char path[] = "/tmp/qvr-sqlhosts-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string longhost(300, 'h');
  std::string text =
      "# comment line\n"
      "srv1 vtsoctcp h1 s1 b=200\n"
      "\n"
      "   srv2\tvqipcpip   h2   prog\n"
      "#srv3 vtsoctcp h3 s3\n"
      "abcdefghijklmnopqrstuv abcdefghijklmnopqrst " + longhost + " s4 k=0,r=0,s=0,c=0,i=123\n"
      "only\n"
      "srv5 vtsoctcp h5 s5 o extra words\n";
  text += std::string(600, 'x') + " vtsoctcp\n";  // a line over 450 characters
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  tfile* f = tf_open(path, "r", 0);
  ASSERT_NE(f, nullptr);
  sqlhent e;
  ASSERT_EQ(sh_parseline(f, &e), 0);
  EXPECT_STREQ(e.name, "srv1");
  EXPECT_STREQ(e.kind, "vt");
  EXPECT_STREQ(e.transport, "soctcp");
  EXPECT_STREQ(e.host, "h1");
  EXPECT_STREQ(e.service, "s1");
  EXPECT_STREQ(e.options, "b=200");
  ASSERT_EQ(sh_parseline(f, &e), 0);
  EXPECT_STREQ(e.name, "srv2");
  EXPECT_STREQ(e.transport, "ipcpip");
  EXPECT_STREQ(e.service, "prog");
  EXPECT_STREQ(e.options, "");
  ASSERT_EQ(sh_parseline(f, &e), 0);
  EXPECT_STREQ(e.name, "abcdefghijklmnopqr");         // cut to 18
  EXPECT_STREQ(e.protocol, "abcdefghijklmnop");       // cut to 16
  EXPECT_EQ(strlen(e.host), 256u);
  EXPECT_STREQ(e.options, "k=0,r=0,s=0,c=0,i=12");  // cut to 20
  ASSERT_EQ(sh_parseline(f, &e), 0);
  EXPECT_STREQ(e.name, "only");
  EXPECT_STREQ(e.protocol, "");
  EXPECT_STREQ(e.host, "");
  ASSERT_EQ(sh_parseline(f, &e), 0);
  EXPECT_STREQ(e.name, "srv5");
  EXPECT_STREQ(e.options, "o");
  ASSERT_EQ(sh_parseline(f, &e), 0);
  EXPECT_EQ(strlen(e.name), 18u);
  EXPECT_EQ(sh_parseline(f, &e), -1);
  EXPECT_EQ(sh_parseline(f, nullptr), -1);
  EXPECT_EQ(sh_parseline(nullptr, &e), -1);
  tf_close(f);
  unlink(path);
}

}  // namespace
}  // namespace qvr::test
