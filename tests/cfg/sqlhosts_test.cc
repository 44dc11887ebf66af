// The server directory and groups: entries read, written and deleted through
// both record forms, the name lists, groups and their members, and the root
// chosen for a named machine (unknown fails, unavailable falls back).
#include <string.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "qvrcfg.h"

namespace {

// The tests lay down a machine hive as text, call the directory functions, and compare the result
// codes, the records and the hive text afterwards.
class SqlHosts : public RegistryDir {
 protected:
  // Replaces the machine hive, so a test can call it again to start from new contents. The bodies
  // carry no header line, which write_hive has to supply for them to parse.
  void hklm(const std::string& body) { write_hive("HKLM.reg", body); }
};

// Splits a list of NUL-terminated names that ends with an empty name. For "Alpha", "beta", "gamma"
// and len 18, the names start at 0, 6 and 11, and the NUL at 17 ends the loop. strlen is not
// bounded by len, so buf must hold a complete list.
std::vector<std::string> names_of(const char* buf, uint32_t len) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < len && buf[i] != '\0'; i += strlen(buf + i) + 1) out.push_back(buf + i);
  return out;
}

// Builds a record with the unused bytes zeroed, so a field left out is an empty string. strcpy
// checks no sizes: each text must fit its field with the NUL.
QorvSqlHostsExRecord ex(const char* server, const char* host = "", const char* service = "",
                        const char* protocol = "", const char* options = "") {
  QorvSqlHostsExRecord r;
  memset(&r, 0, sizeof r);
  strcpy(r.server, server);
  strcpy(r.host, host);
  strcpy(r.service, service);
  strcpy(r.protocol, protocol);
  strcpy(r.options, options);
  return r;
}

TEST_F(SqlHosts, WriteReadDeleteAnEntry) {
  QorvSqlHostsExRecord r = ex("srv1", "127.0.0.1", "9088", "vtsoctcp", "b=4096");
  // The second argument is the operation: 1 reads, 2 writes, 4 deletes. The third chooses the
  // directory key, 40 for SqlHosts and 46 for OSAHosts, and the fourth is the number of records.
  ASSERT_EQ(QorvRegSqlHostsEx(nullptr, 2, 40, 1, &r), 0);
  std::string text = read_file("HKLM.reg");
  EXPECT_NE(text.find("[Software\\Quorvant\\SqlHosts\\srv1]\n@class=\"Quorvant Registry Info\"\n"),
            std::string::npos)
      << text;
  // For a read the server name is the key to look up, here in another case; the other fields are
  // filled in by the call.
  QorvSqlHostsExRecord back = ex("SRV1");
  // Old text fills the host up to its last byte, so a read that failed to end the new text would
  // show it.
  memset(back.host, 'x', sizeof back.host - 1);
  ASSERT_EQ(QorvRegSqlHostsEx("", 1, 40, 1, &back), 0);
  EXPECT_STREQ(back.host, "127.0.0.1");
  EXPECT_STREQ(back.service, "9088");
  EXPECT_STREQ(back.protocol, "vtsoctcp");
  EXPECT_STREQ(back.options, "b=4096");
  // Empty fields delete their values; a missing value reads as empty.
  QorvSqlHostsExRecord less = ex("srv1", "h2", "", "vtsoctcp", "");
  // A write replaces the entry and does not merge with it: SERVICE and OPTIONS from the first
  // write must go.
  ASSERT_EQ(QorvRegSqlHostsEx(nullptr, 2, 40, 1, &less), 0);
  EXPECT_EQ(read_file("HKLM.reg").find("OPTIONS"), std::string::npos);
  ASSERT_EQ(QorvRegSqlHostsEx(nullptr, 1, 40, 1, &back), 0);
  EXPECT_STREQ(back.service, "");
  EXPECT_STREQ(back.options, "");
  EXPECT_EQ(QorvRegSqlHostsEx(nullptr, 4, 40, 1, &r), 0);
  EXPECT_EQ(QorvRegSqlHostsEx(nullptr, 4, 40, 1, &r), 0) << "deleting an absent entry succeeds";
  // Reading the deleted entry returns 2, although deleting it a second time returned 0.
  EXPECT_EQ(QorvRegSqlHostsEx(nullptr, 1, 40, 1, &r), 2);
  // The OSAHosts key is separate.
  ASSERT_EQ(QorvRegSqlHostsEx(nullptr, 2, 46, 1, &r), 0);
  EXPECT_NE(read_file("HKLM.reg").find("[Software\\Quorvant\\OSAHosts\\srv1]"), std::string::npos);
}

TEST_F(SqlHosts, BadArguments) {
  hklm("[Software\\Quorvant\\SqlHosts]\n");
  QorvSqlHostsExRecord r = ex("srv1");
  // Each row spoils one argument of an otherwise valid call. srv1 has no entry, so a read that got
  // past the checks would return 2, not 87.
  struct {
    int op, keyid, count;
    QorvSqlHostsExRecord* rec;
  } cases[] = {{3, 40, 1, &r}, {0, 40, 1, &r}, {1, 41, 1, &r}, {1, 5, 1, &r}, {1, 40, 0, &r},
               {1, 40, -1, &r}, {1, 40, 1, nullptr}};
  for (auto& c : cases) EXPECT_EQ(QorvRegSqlHostsEx(nullptr, c.op, c.keyid, c.count, c.rec), 87);
  // Server names that cannot name one subkey.
  for (const char* bad : {"", "a\\b", "..\\x", "tab\there"}) {
    QorvSqlHostsExRecord b = ex(bad, "h");
    // Delete is included because it succeeds for an absent entry: without the check, a bad name
    // would look like a successful delete.
    for (int op : {1, 2, 4}) EXPECT_EQ(QorvRegSqlHostsEx(nullptr, op, 40, 1, &b), 87) << bad << op;
  }
  QorvSqlHostsExRecord full;
  memset(&full, 'a', sizeof full);  // a server name without its NUL
  // The length check has to stay inside the server field, since no NUL ends the name there.
  EXPECT_EQ(QorvRegSqlHostsEx(nullptr, 2, 40, 1, &full), 87);
  QorvSqlHostsRecord small;
  memset(&small, 0, sizeof small);
  strcpy(small.server, "s");
  QorvSqlHostsRecord two[2] = {small, small};
  // The short form takes a single record, so a count of 2 is refused even though both records are
  // valid.
  EXPECT_EQ(QorvRegSqlHosts(nullptr, 1, 40, 2, two), 87);
  EXPECT_EQ(QorvRegSqlHosts(nullptr, 1, 40, 1, nullptr), 87);
}

TEST_F(SqlHosts, SeveralRecordsStopAtTheFirstFailure) {
  hklm("[Software\\Quorvant\\SqlHosts\\a]\n\"HOST\"=\"ha\"\n[Software\\Quorvant\\SqlHosts\\c]\n\"HOST\"=\"hc\"\n");
  QorvSqlHostsExRecord recs[3] = {ex("a"), ex("b"), ex("c")};
  // The 2 comes from b, which has no entry. Results read before the failure stay in the caller's
  // array, and c is left untouched although it exists.
  EXPECT_EQ(QorvRegSqlHostsEx(nullptr, 1, 40, 3, recs), 2);
  EXPECT_STREQ(recs[0].host, "ha");
  EXPECT_STREQ(recs[2].host, "") << "records after the failure are not read";
}

TEST_F(SqlHosts, ShortRecordCutsOptions) {
  std::string thirty(30, 'o');
  hklm("[Software\\Quorvant\\SqlHosts\\s]\n\"HOST\"=\"h\"\n\"OPTIONS\"=\"" + thirty + "\"\n");
  QorvSqlHostsRecord r;
  // Filling the record with x makes a missing terminator visible in the fields read back.
  memset(&r, 'x', sizeof r);
  strcpy(r.server, "s");
  ASSERT_EQ(QorvRegSqlHosts(nullptr, 1, 40, 1, &r), 0);
  // The short record keeps 19 characters and a NUL, and the cut is not reported: the call still
  // returns 0.
  EXPECT_EQ(std::string(r.options), std::string(19, 'o'));
  EXPECT_STREQ(r.host, "h");
  QorvSqlHostsExRecord e = ex("s");
  ASSERT_EQ(QorvRegSqlHostsEx(nullptr, 1, 40, 1, &e), 0);
  EXPECT_EQ(std::string(e.options), thirty);
  // Writing: the options are the caller's text of at most 19 characters.
  memset(r.options, 'p', sizeof r.options);
  // The options field is now full of p with no NUL, so the write must stop at 19 characters by
  // itself.
  ASSERT_EQ(QorvRegSqlHosts(nullptr, 2, 40, 1, &r), 0);
  EXPECT_NE(read_file("HKLM.reg").find("\"OPTIONS\"=\"" + std::string(19, 'p') + "\"\n"),
            std::string::npos);
}

TEST_F(SqlHosts, EntryNameLists) {
  // len goes in as the capacity and comes out as the size of the whole list. count starts at 9 so
  // that the 0 below must have been written by the call.
  uint32_t len = 5, count = 9;
  char buf[64];
  hklm("[Software\\Quorvant\\SqlHosts]\n");
  ASSERT_EQ(QorvRegSqlHostsEnum(nullptr, 40, buf, &len, &count), 0);
  // An empty list is the ending NUL alone, so 5 bytes are more than enough.
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buf[0], '\0');
  hklm("[Software\\Quorvant\\SqlHosts\\beta]\n[Software\\Quorvant\\SqlHosts\\Alpha]\n"
       "[Software\\Quorvant\\SqlHosts\\gamma]\n");
  len = sizeof buf;
  ASSERT_EQ(QorvRegSqlHostsEnum(nullptr, 40, buf, &len, &count), 0);
  // Each name takes its length plus a NUL, and one more NUL ends the list: 6 + 5 + 6 + 1 = 18.
  EXPECT_EQ(len, 6u + 5 + 6 + 1);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(names_of(buf, len), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(buf[len - 1], '\0');
  // A length of 0 asks for the size and succeeds without touching a buffer.
  len = 0;
  EXPECT_EQ(QorvRegSqlHostsEnum(nullptr, 40, nullptr, &len, &count), 0);
  EXPECT_EQ(len, 18u);
  memset(buf, 'x', sizeof buf);
  // In 12 bytes "Alpha" and "beta" take 11, and "gamma" does not fit.
  len = 12;
  EXPECT_EQ(QorvRegSqlHostsEnum(nullptr, 40, buf, &len, &count), 234);
  EXPECT_EQ(len, 18u);
  // Whole names are copied and the twelfth byte stays x, so after 234 the buffer has no ending
  // empty name and is not a complete list. The explicit length keeps the comparison from stopping
  // at the first NUL.
  EXPECT_EQ(std::string(buf, 12), std::string("Alpha\0beta\0x", 12));
  EXPECT_EQ(QorvRegSqlHostsEnum(nullptr, 41, buf, &len, &count), 87);
  EXPECT_EQ(QorvRegSqlHostsEnum(nullptr, 40, buf, nullptr, &count), 87);
  // A name of 19 characters ends the list.
  hklm("[Software\\Quorvant\\SqlHosts\\a]\n[Software\\Quorvant\\SqlHosts\\" + std::string(19, 'n') + "]\n");
  len = sizeof buf;
  // Here 234 does not mean that the caller's buffer is too small: 64 bytes would hold both names.
  // The long name itself stops the enumeration after a.
  EXPECT_EQ(QorvRegSqlHostsEnum(nullptr, 40, buf, &len, &count), 234);
  EXPECT_EQ(count, 1u);
  len = 0;
  EXPECT_EQ(QorvRegSqlHostsEnum(nullptr, 40, nullptr, &len, &count), 0);
  // The size query returns 0 in the same state and counts what came before the stop: "a" with its
  // NUL and the ending NUL.
  EXPECT_EQ(len, 3u);
  // No directory key at all: -2.
  hklm("");
  len = sizeof buf;
  EXPECT_EQ(QorvRegSqlHostsEnum(nullptr, 40, buf, &len, &count), -2);
}

// A group is an entry whose PROTOCOL is "group", and its members are subkeys without values that
// name other entries. a and c are plain entries, g1 also names b, which has no entry, g2 lists c
// before a, and one group is empty. The OPTIONS of a has 19 characters, the most a short record
// holds.
const char* kGroups =
    "[Software\\Quorvant\\SqlHosts\\a]\n\"HOST\"=\"ha\"\n\"SERVICE\"=\"1\"\n\"PROTOCOL\"=\"vtsoctcp\"\n"
    "\"OPTIONS\"=\"" "0123456789012345678" "\"\n"
    "[Software\\Quorvant\\SqlHosts\\c]\n\"HOST\"=\"hc\"\n\"PROTOCOL\"=\"vtsoctcp\"\n"
    "[Software\\Quorvant\\SqlHosts\\empty]\n\"PROTOCOL\"=\"group\"\n"
    "[Software\\Quorvant\\SqlHosts\\g1]\n\"PROTOCOL\"=\"group\"\n"
    "[Software\\Quorvant\\SqlHosts\\g1\\a]\n[Software\\Quorvant\\SqlHosts\\g1\\b]\n"
    "[Software\\Quorvant\\SqlHosts\\g2]\n\"PROTOCOL\"=\"group\"\n"
    "[Software\\Quorvant\\SqlHosts\\g2\\c]\n[Software\\Quorvant\\SqlHosts\\g2\\a]\n";

TEST_F(SqlHosts, Groups) {
  hklm(kGroups);
  uint32_t count = 99;
  ASSERT_EQ(QorvRegNoGroups(nullptr, &count), 0);
  // The group without members counts as well.
  EXPECT_EQ(count, 3u);
  char buf[64];
  uint32_t len = sizeof buf;
  ASSERT_EQ(QorvRegGroupsEnum(nullptr, buf, &len, &count), 0);
  EXPECT_EQ(names_of(buf, len), (std::vector<std::string>{"empty", "g1", "g2"}));
  EXPECT_EQ(len, 6u + 3 + 3 + 1);
  len = 0;
  EXPECT_EQ(QorvRegGroupsEnum(nullptr, nullptr, &len, &count), 0);
  EXPECT_EQ(len, 13u);
  EXPECT_EQ(count, 3u);
  // Five bytes are one short of the first name, "empty", with its NUL.
  len = 5;
  EXPECT_EQ(QorvRegGroupsEnum(nullptr, buf, &len, &count), 234);
  EXPECT_EQ(QorvRegGroupsEnum(nullptr, buf, nullptr, &count), 87);

  // The member functions work on an open directory key, not a machine name, so the test opens root
  // and then dir and closes both at the end.
  QvrHKEY root = nullptr, dir = nullptr;
  ASSERT_EQ(OpenSqlHosts(nullptr, &root), 0);
  ASSERT_EQ(QorvOpenRegSubHive(root, 40, 1, &dir), 0);
  // This counts the member subkeys, b included, so it can exceed the number of records that a read
  // of the members fills in.
  EXPECT_EQ(QorvRegGetNoGroupMembers(dir, "g1"), 2);
  EXPECT_EQ(QorvRegGetNoGroupMembers(dir, "a"), 0) << "not a group";
  EXPECT_EQ(QorvRegGetNoGroupMembers(dir, "nosuch"), 0);
  EXPECT_EQ(QorvRegGetNoGroupMembers(dir, "empty"), 0);
  EXPECT_EQ(QorvRegGetNoGroupMembers(dir, "g1\\a"), 0) << "a path is no group name";
  EXPECT_EQ(QorvRegGetNoGroupMembers(dir, nullptr), 0);

  QorvSqlHostsRecord recs[2];
  memset(recs, 'x', sizeof recs);
  // n is the capacity in records going in and the number filled coming out, so it is set again
  // before each read.
  uint32_t n = 2;
  EXPECT_EQ(QorvRegGetGroupMembers(dir, "g1", recs, &n), 0);
  ASSERT_EQ(n, 1u) << "b has no entry and is skipped";
  EXPECT_STREQ(recs[0].server, "a");
  EXPECT_STREQ(recs[0].host, "ha");
  EXPECT_STREQ(recs[0].service, "1");
  EXPECT_STREQ(recs[0].protocol, "vtsoctcp");
  EXPECT_STREQ(recs[0].options, "0123456789012345678");
  n = 2;
  EXPECT_EQ(QorvRegGetGroupMembers(dir, "g2", recs, &n), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(recs[0].server, "a") << "members in enumeration order";
  EXPECT_STREQ(recs[1].server, "c");
  n = 1;
  // A full array ends the read with success, so the result code does not tell the caller that
  // members were left out.
  EXPECT_EQ(QorvRegGetGroupMembers(dir, "g2", recs, &n), 0);
  EXPECT_EQ(n, 1u) << "stops at the capacity";
  n = 2;
  // An empty group and, below, an entry that is no group both give -1 with the count set to 0.
  EXPECT_EQ(QorvRegGetGroupMembers(dir, "empty", recs, &n), -1);
  EXPECT_EQ(n, 0u);
  n = 2;
  EXPECT_EQ(QorvRegGetGroupMembers(dir, "a", recs, &n), -1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(QorvRegGetGroupMembers(dir, "g1", recs, nullptr), 87);
  EXPECT_EQ(QvrRegCloseKey(dir), 0);
  EXPECT_EQ(QvrRegCloseKey(root), 0);
}

TEST_F(SqlHosts, MemberWithLongOptionsEndsTheRead) {
  // Twenty characters and a NUL need 21 bytes, one more than the read allows.
  hklm("[Software\\Quorvant\\SqlHosts\\a]\n\"OPTIONS\"=\"" + std::string(20, 'o') +
       "\"\n[Software\\Quorvant\\SqlHosts\\g]\n\"PROTOCOL\"=\"group\"\n"
       "[Software\\Quorvant\\SqlHosts\\g\\a]\n");
  QvrHKEY dir = nullptr;
  ASSERT_EQ(QorvOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 1, &dir), 0);
  QorvSqlHostsRecord recs[2];
  uint32_t n = 2;
  // Unlike a read by server name, which cuts the options to 19 characters, reading members fails
  // and gives no record.
  EXPECT_EQ(QorvRegGetGroupMembers(dir, "g", recs, &n), 234) << "OPTIONS is read with 20 bytes";
  EXPECT_EQ(n, 0u);
  QvrRegCloseKey(dir);
}

TEST_F(SqlHosts, GroupVisitStopsAtAnEntryWithoutProtocol) {
  // In sorted order b comes between two groups and has no PROTOCOL, so c is not reached.
  hklm("[Software\\Quorvant\\SqlHosts\\a]\n\"PROTOCOL\"=\"group\"\n[Software\\Quorvant\\SqlHosts\\b]\n"
       "\"HOST\"=\"x\"\n[Software\\Quorvant\\SqlHosts\\c]\n\"PROTOCOL\"=\"group\"\n");
  uint32_t count = 0;
  EXPECT_EQ(QorvRegNoGroups(nullptr, &count), 2);
  EXPECT_EQ(count, 1u) << "the groups seen before the stop";
  char buf[32];
  uint32_t len = sizeof buf;
  EXPECT_EQ(QorvRegGroupsEnum(nullptr, buf, &len, &count), 2);
  len = 0;
  EXPECT_EQ(QorvRegGroupsEnum(nullptr, nullptr, &len, &count), 0) << "the size rule comes first";
  // The size covers a alone: two bytes for the name and one to end the list. The stop at b is not
  // reported here.
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(QorvRegNoGroups(nullptr, nullptr), 87);
}

TEST_F(SqlHosts, DeletingAGroupTakesItsMembers) {
  hklm(kGroups);
  // The server name alone selects what is deleted, and the subkeys for a and b go with the group.
  QorvSqlHostsExRecord g = ex("g1");
  ASSERT_EQ(QorvRegSqlHostsEx(nullptr, 4, 40, 1, &g), 0);
  std::string text = read_file("HKLM.reg");
  EXPECT_EQ(text.find("g1"), std::string::npos) << text;
  EXPECT_NE(text.find("SqlHosts\\a]"), std::string::npos) << "the member's own entry stays";
}

TEST_F(SqlHosts, NamedMachines) {
  hklm("[Software\\Quorvant\\SqlHosts\\local1]\n\"HOST\"=\"lh\"\n");
  write_hive("machines/dbhost/HKLM.reg", "[Software\\Quorvant\\SqlHosts\\remote1]\n\"HOST\"=\"rh\"\n");
  // This machine has a hive but no SqlHosts key, while down below has a directory without a hive.
  // Both fall back to the local entries, for different reasons.
  write_hive("machines/nodir/HKLM.reg", "[Software\\Quorvant]\n");
  ASSERT_EQ(system(("mkdir -p '" + dir_ + "/machines/down'").c_str()), 0);
  char buf[64];
  uint32_t len = sizeof buf, count = 0;
  struct {
    const char* machine;
    int rc;
    const char* first;
  } cases[] = {
      {"dbhost", 0, "remote1"},  // the machine's own directory
      {"DBHOST", 0, "remote1"},
      {"down", 0, "local1"},     // registry unavailable: the local one
      {"nodir", 0, "local1"},    // no directory key there: the local one
      {"", 0, "local1"},
      {"nosuchhost", -2, ""},    // unknown machine: fails
      {"../..", -2, ""},
  };
  for (const auto& c : cases) {
    len = sizeof buf;
    // Clearing the buffer keeps a name from the previous row from showing up where a failing row
    // expects an empty one.
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(QorvRegSqlHostsEnum(c.machine, 40, buf, &len, &count), c.rc) << c.machine;
    EXPECT_STREQ(buf, c.first) << c.machine;
  }
  QvrHKEY root = nullptr;
  // The open passes on the 53 for an unknown machine, which the name list above turns into -2.
  EXPECT_EQ(OpenSqlHosts("nosuchhost", &root), 53);
  EXPECT_EQ(OpenSqlHosts("down", &root), 0);
  // After the fallback the caller holds the predefined local root; for a machine that answers it
  // gets a handle of its own, closed below.
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
  ASSERT_EQ(OpenSqlHosts("dbhost", &root), 0);
  EXPECT_NE(root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(QvrRegCloseKey(root), 0);
  EXPECT_EQ(OpenSqlHosts("dbhost", nullptr), 87);
  // Writing to a machine without a directory key falls back the same way
  // only when the key cannot be created there; here it can.
  QorvSqlHostsExRecord r = ex("new1", "nh");
  // Reading from nodir gave the local list, but this write creates the key on nodir itself, so a
  // read and a write can reach different machines.
  ASSERT_EQ(QorvRegSqlHostsEx("nodir", 2, 40, 1, &r), 0);
  EXPECT_NE(read_file("machines/nodir/HKLM.reg").find("new1"), std::string::npos);
}

TEST_F(SqlHosts, SubHive) {
  QvrHKEY k = nullptr;
  EXPECT_EQ(QorvOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 1, &k), 2) << "a read never creates";
  // The failed read must leave no hive text behind, not even a header.
  EXPECT_EQ(read_file("HKLM.reg"), "");
  // Access 2 creates the missing path and puts the class on the directory key.
  ASSERT_EQ(QorvOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 2, &k), 0);
  QvrRegCloseKey(k);
  EXPECT_NE(read_file("HKLM.reg").find("[Software\\Quorvant\\SqlHosts]\n@class=\"Quorvant Registry Info\""),
            std::string::npos);
  EXPECT_EQ(QorvOpenRegSubHive(HKEY_LOCAL_MACHINE, 7, 1, &k), -1) << "no such string id";
  EXPECT_EQ(QorvOpenRegSubHive(HKEY_LOCAL_MACHINE, 40, 1, nullptr), 87);
}

}  // namespace
