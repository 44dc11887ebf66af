// The environment record and the ENVIRONMENT value exports, checked at the
// byte offsets of the record layout (written out here as numbers, not taken
// from the header).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "qvrcfg.h"

namespace {

class EnvRecord : public RegistryDir {
 protected:
  // The caller passes whole value lines, each with its newline. An empty string gives a key
  // without values, which the exports treat differently from a missing key.
  void env(const std::string& values) {
    write_hive("HKCU.reg", "[Software\\Quorvant\\ENVIRONMENT]\n" + values);
  }
};

// Sizes asked of grow, in order, refused ones included. These are globals because the callback
// receives only the block and the size.
std::vector<uint32_t> grow_sizes;
bool grow_fail_first = false, grow_fail_second = false;
size_t block_size = 0;  // what the block held before the last growth

// realloc, filling new bytes with 'Z' so that untouched bytes show.
void* grow(void* block, uint32_t size) {
  // Recorded before the failure check, so a size of 1 or 2 there means that the current call is
  // the first or the second.
  grow_sizes.push_back(size);
  if ((grow_sizes.size() == 1 && grow_fail_first) || (grow_sizes.size() == 2 && grow_fail_second))
    return nullptr;
  // realloc does not tell the old size, so it is remembered between calls. A test that supplies
  // its own block must set block_size itself, or its bytes would be overwritten with 'Z'.
  size_t old = block == nullptr ? 0 : block_size;
  void* p = realloc(block, size);
  if (p != nullptr && size > old) memset(static_cast<char*>(p) + old, 'Z', size - old);
  if (p != nullptr) block_size = size;
  return p;
}

// Owns the block that the export grows. The constructor resets the globals of grow, so failure
// flags must be set after a Block is made, and making a second one forgets the sizes and the
// length of the first.
struct Block {
  void* p = nullptr;
  Block() {
    grow_sizes.clear();
    grow_fail_first = grow_fail_second = false;
    block_size = 0;
  }
  ~Block() { free(p); }
  unsigned char* b() { return static_cast<unsigned char*>(p); }
  const char* at(size_t off) { return reinterpret_cast<const char*>(b() + off); }
  // Reads a little-endian number byte by byte, whatever the alignment: 2132 is stored as 54 08 00
  // 00 in hex. The top byte is made unsigned before the shift so that a value of 0x80 or more does
  // not run into the sign bit of int.
  uint32_t le32(size_t off) {
    return b()[off] | b()[off + 1] << 8 | b()[off + 2] << 16 | static_cast<uint32_t>(b()[off + 3]) << 24;
  }
  int read() {
    int rc = QorvRegEnv(HKEY_CURRENT_USER, 1, &p, grow_tracked);
    return rc;
  }
  static void* grow_tracked(void* block, uint32_t size) { return grow(block, size); }
};

// The text fields of the record: offset, size, registry value name.
struct F {
  // The size includes the NUL: a field of 19 bytes holds at most 18 characters.
  size_t off, size;
  const char* name;
};
// Gaps between entries belong to fields that are not plain text, or to no field. DBLANG ends at
// 335 + 19 = 354, the single flag byte of DBANSIWARN, and CONTIME ends at 1116 + 4 = 1120, where
// the four bytes of DELIMIDENT begin.
const F kTextFields[] = {
    {0, 19, "QUORVANTSERVER"}, {19, 129, "DBPATH"}, {148, 6, "DBDATE"}, {154, 19, "DBMONEY"},
    {173, 81, "DBTIME"}, {254, 81, "DBTEMP"}, {335, 19, "DBLANG"}, {355, 255, "QUORVANTDIR"},
    {620, 3, "DBNLS"}, {623, 3, "COLLCHAR"}, {626, 81, "LANG"}, {707, 81, "LC_COLLATE"},
    {788, 81, "LC_CTYPE"}, {869, 81, "LC_MONETARY"}, {950, 81, "LC_NUMERIC"}, {1031, 81, "LC_TIME"},
    {1112, 4, "CONRETRY"}, {1116, 4, "CONTIME"}, {1241, 255, "QUORVANTSQLHOSTS"},
    {1496, 6, "FET_BUFF_SIZE"}, {1502, 2, "CC8BITLEVEL"}, {1504, 2, "ESQLMF"},
    {1506, 129, "XN_DATE"}, {1635, 129, "XN_DATETIME"}, {1764, 2, "DBALSBC"},
    {1766, 24, "DBAPICODE"}, {1790, 2, "DBASCIIBC"}, {1792, 2, "DBCENTURY"},
    {1794, 24, "DBCODESET"}, {1818, 2, "DBCONNECT"}, {1820, 9, "DBCSCONV"},
    {1829, 2, "DBCSOVERRIDE"}, {1831, 12, "DBCSWIDTH"}, {1843, 4, "DBFLTMSK"},
    {1847, 6, "DBMONEYSCALE"}, {1853, 5, "DBSS2"}, {1858, 5, "DBSS3"}, {1863, 2, "OPTOFC"},
    {1865, 2, "OPTMSG"}, {1867, 2, "QVR_AUTOFREE"}, {1869, 2, "QVR_DEFERRED_PREPARE"},
    {1871, 4, "NODEFDAC"},
};
// Starts of the fields between DELIMIDENT, which ends at 1124, and QUORVANTSQLHOSTS at 1241. A
// read clears them, and the tests look at the first byte of each.
const size_t kWin32[] = {1124, 1143, 1162, 1181, 1183, 1202, 1221};

// Ties the header's names to the numbers used in the rest of these tests. The two sums check that
// an area ends exactly where the next field or the end of the record lies.
TEST(EnvLayout, HeaderOffsetsMatchTheRecord) {
  EXPECT_EQ(QVR_REGENV_SIZE, 2132);
  EXPECT_EQ(QVR_REGENV_CLIENT_LOCALE, 612);
  EXPECT_EQ(QVR_REGENV_DB_LOCALE, 616);
  EXPECT_EQ(QVR_REGENV_DELIMIDENT, 1120);
  EXPECT_EQ(QVR_REGENV_WIN32OPTIONS + QVR_REGENV_WIN32OPTIONS_LEN, QVR_REGENV_QUORVANTSQLHOSTS);
  EXPECT_EQ(QVR_REGENV_RUNTIME_AREA + QVR_REGENV_RUNTIME_AREA_LEN, QVR_REGENV_SIZE);
  EXPECT_EQ(sizeof(QorvSqlHostsExRecord), 332u);
  EXPECT_EQ(sizeof(QorvSqlHostsRecord), 96u);
  EXPECT_EQ(sizeof(QorvNetrcRecord), 59u);
}

TEST_F(EnvRecord, OnlyClientLocale) {
  env("\"CLIENT_LOCALE\"=\"en_US.1252\"\n");
  Block blk;
  ASSERT_EQ(blk.read(), 0);
  // The fixed part is requested first, then the room for the locale texts: 2132 + 2 bytes, plus 10
  // characters and a NUL, makes 2145.
  EXPECT_EQ(grow_sizes, (std::vector<uint32_t>{2132, 2134 + 11}));
  EXPECT_STREQ(blk.at(2132), "en_US.1252");
  // The record stores the distance from the start of the block, not a pointer, so it stays right
  // when realloc moves the block. 0 means that there is no such text.
  EXPECT_EQ(blk.le32(612), 2132u);
  EXPECT_EQ(blk.le32(616), 0u);
  for (const F& f : kTextFields) EXPECT_EQ(blk.b()[f.off], 0) << f.name;
  EXPECT_EQ(blk.b()[354], 0) << "DBANSIWARN";
  EXPECT_EQ(blk.b()[1120], 0) << "DELIMIDENT";
  for (size_t off : kWin32) EXPECT_EQ(blk.b()[off], 0) << off;
  EXPECT_EQ(blk.b()[610], 'Z') << "bytes that are no field are left alone";
  // The first byte after NODEFDAC, the last text field: 1871 + 4 = 1875.
  EXPECT_EQ(blk.b()[1875], 'Z');
}

TEST_F(EnvRecord, EveryFieldFromItsValue) {
  std::string values;
  // Fills every field to its last usable byte, so a NUL written one byte too far would damage the
  // neighbour. The letter follows from the offset: DBPATH at 19 gets 128 times 't', and DBDATE at
  // 148 gets 's', as 148 % 26 is 18.
  for (const F& f : kTextFields) values += "\"" + std::string(f.name) + "\"=\"" + std::string(f.size - 1, 'a' + f.off % 26) + "\"\n";
  values += "\"DBANSIWARN\"=\"Y\"\n\"DELIMIDENT\"=\"TRUE\"\n\"DB_LOCALE\"=\"de_DE.8859-1\"\n\"CLIENT_LOCALE\"=\"C\"\n";
  env(values);
  Block blk;
  ASSERT_EQ(blk.read(), 0);
  for (const F& f : kTextFields)
    EXPECT_EQ(std::string(blk.at(f.off)), std::string(f.size - 1, 'a' + f.off % 26)) << f.name;
  EXPECT_EQ(blk.b()[354], 'Y');
  // TRUE takes up all four bytes and leaves no NUL inside the field, so the length is given
  // explicitly.
  EXPECT_EQ(std::string(blk.at(1120), 4), "TRUE");
  EXPECT_EQ(blk.b()[1124], 0) << "the DELIMIDENT NUL on WIN32HOST is cleared";
  EXPECT_EQ(blk.le32(612), 2132u);
  EXPECT_STREQ(blk.at(2132), "C");
  EXPECT_EQ(blk.le32(616), 2133u + 2u) << "DB_LOCALE starts one byte after CLIENT_LOCALE's NUL";
  EXPECT_STREQ(blk.at(2135), "de_DE.8859-1");
  // "C" and its NUL take 2 bytes and "de_DE.8859-1" with its NUL takes 13, so 2149 in all. The
  // second text covers 2135 to 2147, which leaves one spare byte at the end.
  EXPECT_EQ(grow_sizes.back(), 2134u + 2u + 13u);

  // Writing the block back stores the same values, flags lower-cased.
  write_hive("HKCU.reg", "");
  // Writing only reads the block, so no growth callback is needed.
  ASSERT_EQ(QorvRegEnv(HKEY_CURRENT_USER, 2, &blk.p, nullptr), 0);
  std::string text = read_file("HKCU.reg");
  EXPECT_NE(text.find("\"DBANSIWARN\"=\"y\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"DELIMIDENT\"=\"t\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"DB_LOCALE\"=\"de_DE.8859-1\"\n"), std::string::npos);
  EXPECT_EQ(text.find("WIN32"), std::string::npos);
  // The hive was emptied before the write, so what this second read finds can only come from the
  // block.
  Block again;
  ASSERT_EQ(again.read(), 0);
  for (const F& f : kTextFields) EXPECT_STREQ(again.at(f.off), blk.at(f.off)) << f.name;
  EXPECT_EQ(again.b()[354], 'y');
}

TEST_F(EnvRecord, WriteDeletesEmptyFieldsAndNulFlags) {
  env("\"DBANSIWARN\"=\"y\"\n\"DBPATH\"=\"/db\"\n\"CLIENT_LOCALE\"=\"x\"\n");
  // Just the fixed part, without locale texts; both locale offsets are 0, which makes the write
  // delete the stored CLIENT_LOCALE.
  std::vector<unsigned char> blk(2132, 0);
  blk[354] = 0;
  // Five characters and the NUL fill the 6 bytes of DBDATE exactly.
  memcpy(&blk[148], "MDY4/", 6);
  // The vector keeps ownership. That works because the write gets no callback that could
  // reallocate the block.
  void* p = blk.data();
  ASSERT_EQ(QorvRegEnv(HKEY_CURRENT_USER, 2, &p, nullptr), 0);
  std::string text = read_file("HKCU.reg");
  EXPECT_EQ(text.find("DBANSIWARN"), std::string::npos) << text;
  EXPECT_EQ(text.find("DBPATH"), std::string::npos);
  EXPECT_EQ(text.find("CLIENT_LOCALE"), std::string::npos);
  EXPECT_NE(text.find("\"DBDATE\"=\"MDY4/\""), std::string::npos);
}

TEST_F(EnvRecord, TooLongValueEmptiesItsFieldAndStopsTheRead) {
  // DBDATE has 6 bytes: a 6-character value does not fit.
  env("\"QUORVANTSERVER\"=\"srv\"\n\"DBDATE\"=\"DMY4/x\"\n\"DBMONEY\"=\"$\"\n\"LANG\"=\"C\"\n");
  Block blk;
  blk.p = malloc(2132);
  memset(blk.p, 'Q', 2132);
  // Tells grow that all 2132 bytes are already in use, so the 'Q' marks survive a request for that
  // size.
  block_size = 2132;
  EXPECT_EQ(blk.read(), 234);
  // Fields are filled in record order: offset 0 comes before DBDATE at 148 and is complete, while
  // 154 and 626 come after it and are not reached.
  EXPECT_STREQ(blk.at(0), "srv");
  EXPECT_EQ(blk.b()[148], 0);
  EXPECT_EQ(blk.b()[154], 'Q') << "later fields keep what they had";
  EXPECT_EQ(blk.b()[626], 'Q');
  // These are cleared even though the read stops at a field that lies before them.
  for (size_t off : kWin32) EXPECT_EQ(blk.b()[off], 0) << off;
}

TEST_F(EnvRecord, GrowthFailuresAndMissingKey) {
  env("\"DB_LOCALE\"=\"en_US.819\"\n");
  {
    Block blk;
    // Set after the Block is made, because its constructor clears the flag.
    grow_fail_first = true;
    EXPECT_EQ(blk.read(), 14);
    EXPECT_EQ(blk.p, nullptr);
  }
  {
    Block blk;
    grow_fail_second = true;
    EXPECT_EQ(blk.read(), 14);
    // "en_US.819" and its NUL need 10 bytes. The refused call returns before realloc, so the first
    // block of 2132 bytes remains valid.
    EXPECT_EQ(grow_sizes, (std::vector<uint32_t>{2132, 2134 + 10}));
  }
  write_hive("HKCU.reg", "[Software\\Quorvant]\n");
  Block blk;
  // The hive exists but has no ENVIRONMENT key.
  EXPECT_EQ(blk.read(), -2);
  void* p = nullptr;
  // Only 1 (read) and 2 (write) are accepted as the action; 3 and a null block pointer both give
  // 87.
  EXPECT_EQ(QorvRegEnv(HKEY_CURRENT_USER, 3, &p, Block::grow_tracked), 87);
  EXPECT_EQ(QorvRegEnv(HKEY_CURRENT_USER, 1, nullptr, Block::grow_tracked), 87);
}

TEST_F(EnvRecord, GetEnv) {
  env("\"DBPATH\"=\"/a:/b\"\n");
  uint32_t len = 99;
  EXPECT_EQ(QorvRegGetEnv(HKEY_CURRENT_USER, "DBPATH", nullptr, &len), 0);
  // A null buffer asks for the size only: 5 characters and the NUL. The 99 put in beforehand shows
  // that the length is really set.
  EXPECT_EQ(len, 6u);
  char buf[8] = "junk";
  len = sizeof buf;
  // Value names are matched without regard to case.
  EXPECT_EQ(QorvRegGetEnv(HKEY_CURRENT_USER, "dbpath", buf, &len), 0);
  EXPECT_STREQ(buf, "/a:/b");
  len = 3;
  EXPECT_EQ(QorvRegGetEnv(HKEY_CURRENT_USER, "DBPATH", buf, &len), 234);
  // A buffer that is too small gets an empty text instead of a cut one, and len tells the size
  // needed.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(len, 6u);
  strcpy(buf, "junk");
  len = sizeof buf;
  // A missing value is no error and gives an empty text; a missing key, as in the machine hive
  // below, gives -2.
  EXPECT_EQ(QorvRegGetEnv(HKEY_CURRENT_USER, "NOSUCH", buf, &len), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(QorvRegGetEnv(HKEY_CURRENT_USER, nullptr, buf, &len), 87);
  EXPECT_EQ(QorvRegGetEnv(HKEY_CURRENT_USER, "DBPATH", buf, nullptr), 87);
  EXPECT_EQ(QorvRegGetEnv(HKEY_LOCAL_MACHINE, "DBPATH", buf, &len), -2);
}

TEST_F(EnvRecord, SetEnv) {
  env("\"DBDATE\"=\"DMY4/\"\n\"DBPATH\"=\"/x\"\n");
  // An empty value after the '=' deletes the entry, so DBDATE goes away, DBMONEY is added and
  // DBPATH is replaced. The count passed with the list says how many texts to take.
  const char list[] = "DBDATE=\0DBMONEY=$,\0DBPATH=/new\0";
  // A writable copy, so that splitting the texts at '=' in place would show up in the comparison
  // afterwards.
  char copy[sizeof list];
  memcpy(copy, list, sizeof list);
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, copy, 3), 0);
  EXPECT_EQ(memcmp(copy, list, sizeof list), 0) << "the caller's texts are not changed";
  std::string text = read_file("HKCU.reg");
  EXPECT_EQ(text.find("DBDATE"), std::string::npos) << text;
  EXPECT_NE(text.find("\"DBMONEY\"=\"$,\""), std::string::npos);
  EXPECT_NE(text.find("\"DBPATH\"=\"/new\""), std::string::npos);
  // The first text has no '=', which ends the call with -1 before DBLANG is stored.
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, "DBDATE\0DBLANG=x\0", 2), -1);
  EXPECT_EQ(read_file("HKCU.reg").find("DBLANG"), std::string::npos) << "nothing after the bad text";
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, nullptr, 0), 0);
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, "A=1\0", 1), 0);
  EXPECT_NE(read_file("HKCU.reg").find("\"A\"=\"1\""), std::string::npos);
  // A string literal (read-only memory) is fine.
  EXPECT_EQ(QorvRegSetEnv(HKEY_CURRENT_USER, "B=2", 1), 0);
}

TEST_F(EnvRecord, GetEnvEnum) {
  env("\"A\"=\"1\"\n\"B\"=\"xy\"\n");
  uint32_t len = 77, count = 77;
  EXPECT_EQ(QorvRegGetEnvEnum(HKEY_CURRENT_USER, nullptr, &len, &count), 0);
  // "A=1" takes 4 bytes with its NUL, "B=xy" takes 5, and one more NUL ends the list.
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(count, 2u);
  char buf[16];
  memset(buf, 'x', sizeof buf);
  len = sizeof buf;
  EXPECT_EQ(QorvRegGetEnvEnum(HKEY_CURRENT_USER, buf, &len, &count), 0);
  // Built with an explicit length, since a comparison as C strings would stop at the first NUL.
  EXPECT_EQ(std::string(buf, 10), std::string("A=1\0B=xy\0\0", 10));
  memset(buf, 'x', sizeof buf);
  // The first text needs 4 of the 7 bytes; the second would end at 9 and is left out whole. Byte 4
  // therefore still holds the 'x' put there before the call, while len reports the full 10.
  len = 7;
  EXPECT_EQ(QorvRegGetEnvEnum(HKEY_CURRENT_USER, buf, &len, &count), 234);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(std::string(buf, 5), std::string("A=1\0x", 5)) << "only the texts that fit";
  EXPECT_EQ(QorvRegGetEnvEnum(HKEY_CURRENT_USER, buf, nullptr, &count), 87);
  env("");
  len = sizeof buf;
  EXPECT_EQ(QorvRegGetEnvEnum(HKEY_CURRENT_USER, buf, &len, &count), 0);
  // A key without values still yields the closing NUL of the list.
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(QorvRegGetEnvEnum(HKEY_LOCAL_MACHINE, buf, &len, &count), -2);
}

}  // namespace
