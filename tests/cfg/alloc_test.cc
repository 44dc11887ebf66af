// Memory as the configuration library uses it, seen through this program's
// own operator new and delete: every export turns an allocation that fails
// at any point into its out-of-memory result (never an exception, a crash, a
// leaked handle or a different answer), and no heap block given back holds
// a stored password, nor does the registry's cache keep one.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <new>
#include <string>

#include "fixture.h"
#include "platform/registry.h"
#include "qvrcfg.h"

namespace {

// Armed per thread: the allocation that brings fail_after to 0 throws.
thread_local long fail_after = -1;
// Raised by allocate when the countdown fires. The test loops read it to tell a run whose n-th
// allocation was refused from a run that made fewer than n allocations.
thread_local bool failed = false;

// A text no block handed back to operator delete may contain.
char watch[64];
// A length of 0 turns the search off. Unlike the countdown, the three watch variables are not per
// thread, so they must be set while nothing else is freeing memory.
size_t watch_len = 0;
long watch_hits = 0;

// Searches the raw bytes of the block, so a text is found in the middle of other data and without
// a NUL behind it. It must not allocate or free through operator new and delete, because it runs
// inside them.
void check_freed(const void* p, size_t n) {
  if (watch_len != 0 && p != nullptr && n >= watch_len && memmem(p, n, watch, watch_len) != nullptr)
    ++watch_hits;
}

// One arming refuses exactly one allocation. With fail_after at 3, two requests succeed and leave
// 2 and then 1; the third brings it to 0 and throws. From then on 0 counts as disarmed, just like
// -1, so cleanup code that allocates after the failure works normally.
void* allocate(size_t n) {
  if (fail_after > 0 && --fail_after == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which the next line would take for exhausted memory, while operator
  // new must give a real pointer even for size 0.
  void* p = malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The search has to come before free, since the bytes may not be read afterwards.
void release(void* p, size_t n) noexcept {
  if (p == nullptr) return;
  check_freed(p, n);
  free(p);
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
// The nothrow forms take part in the same countdown; the refused allocation reaches their caller
// as null instead of an exception.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
// Without a size from the caller, the usable size of the heap block is searched, which may be a
// little more than was asked for. The sized forms below search the size the caller passes.
void operator delete(void* p) noexcept { release(p, p ? malloc_usable_size(p) : 0); }
void operator delete[](void* p) noexcept { release(p, p ? malloc_usable_size(p) : 0); }
void operator delete(void* p, size_t n) noexcept { release(p, n); }
void operator delete[](void* p, size_t n) noexcept { release(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, p ? malloc_usable_size(p) : 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p, p ? malloc_usable_size(p) : 0);
}

namespace {

using namespace qvr::plat;

constexpr int kHrOutOfMemory = static_cast<int>(0x8007000Eu);

// realloc does not pass through operator new, so growing the caller's block is neither counted nor
// refused here. A block obtained this way must be released with free.
void* grow(void* block, uint32_t size) { return realloc(block, size); }

// Gives each test a user hive with environment values and a protocol list, and a machine hive with
// two servers and the group g1 that holds both. The password is stored through the export and not
// written as hive text, so it lies in the file in the form the library itself produces.
class Memory : public RegistryDir {
 protected:
  void SetUp() override {
    RegistryDir::SetUp();
    write_hive("HKCU.reg",
               "[Software\\Quorvant\\ENVIRONMENT]\n\"DBPATH\"=\"/data\"\n\"DBDATE\"=\"DMY4/\"\n"
               "\"CLIENT_LOCALE\"=\"en_US.8859-1\"\n\"DB_LOCALE\"=\"de_DE.8859-1\"\n"
               "[Software\\Quorvant\\netrc]\n\"PROTOCOLLIST\"=\"tcp;spx;\"\n",
               0600);
    write_hive("HKLM.reg",
               "[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"db1\"\n\"SERVICE\"=\"9088\"\n"
               "\"PROTOCOL\"=\"soctcp\"\n\"OPTIONS\"=\"k=1\"\n"
               "[Software\\Quorvant\\SqlHosts\\srv2]\n\"HOST\"=\"db2\"\n\"PROTOCOL\"=\"soctcp\"\n"
               "[Software\\Quorvant\\SqlHosts\\g1]\n\"PROTOCOL\"=\"group\"\n"
               "[Software\\Quorvant\\SqlHosts\\g1\\srv1]\n[Software\\Quorvant\\SqlHosts\\g1\\srv2]\n",
               0644);
    QorvNetrcRecord r{};
    strcpy(r.host, "db1");
    strcpy(r.user, "alice");
    strcpy(r.password, "Tr0ub4dor&3x");
    ASSERT_EQ(QorvRegNetrc(QVR_REG_WRITE, &r), 0);
  }
};

struct Call {
  const char* name;
  int oom;  // the result that reports running out of memory
  std::function<int()> run;
};

// Runs each call again and again, refusing its first allocation, then its second, and so on, until
// a run ends before the countdown does. A call that makes 5 allocations must report its oom value
// for n = 1 to 5 and its normal result for n = 6.
TEST_F(Memory, EveryExportReportsAFailedAllocation) {
  // The directory key the group calls take, opened before any failure.
  QvrHKEY dir = nullptr;
  // The key stays open throughout the loop, so it is part of the handle count taken before each
  // call and does not look like a leak.
  ASSERT_EQ(QorvOpenRegSubHive(QVR_HKEY_LOCAL_MACHINE, QVR_KEY_SQLHOSTS, 1, &dir), 0);
  // Each entry runs many times, so it builds its input afresh and must give the same result when
  // repeated. Entries do change the hives for those after them (srv3 is added before the servers
  // are listed), which is why the expected result is measured just before each entry's own loop.
  const Call calls[] = {
      {"QorvRegEnv read", 14,
       [] {
         void* b = nullptr;
         int rc = QorvRegEnv(QVR_HKEY_CURRENT_USER, 1, &b, grow);
         // Freed whatever the result, because the block may already have been grown when a later
         // allocation fails.
         free(b);
         return rc;
       }},
      {"QorvRegEnv write", 14,
       [] {
         unsigned char b[QVR_REGENV_SIZE] = {0};
         strcpy(reinterpret_cast<char*>(b) + QVR_REGENV_DBPATH, "/data");
         void* p = b;
         return QorvRegEnv(QVR_HKEY_LOCAL_MACHINE, 2, &p, grow);
       }},
      {"QorvRegGetEnv", 14,
       [] {
         char buf[64];
         uint32_t len = sizeof buf;
         return QorvRegGetEnv(QVR_HKEY_CURRENT_USER, "DBPATH", buf, &len);
       }},
      {"QorvRegSetEnv", 14,
       [] { return QorvRegSetEnv(QVR_HKEY_CURRENT_USER, "DBTEMP=/tmp\0DBLANG=english", 2); }},
      {"QorvRegGetEnvEnum", kHrOutOfMemory,
       [] {
         char buf[512];
         uint32_t len = sizeof buf, count = 0;
         return QorvRegGetEnvEnum(QVR_HKEY_CURRENT_USER, buf, &len, &count);
       }},
      {"QorvRegSqlHostsEx read", 14,
       [] {
         QorvSqlHostsExRecord r{};
         strcpy(r.server, "srv1");
         return QorvRegSqlHostsEx(nullptr, QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &r);
       }},
      {"QorvRegSqlHosts write", 14,
       [] {
         QorvSqlHostsRecord r{};
         strcpy(r.server, "srv3");
         strcpy(r.host, "db3");
         return QorvRegSqlHosts(nullptr, QVR_REG_WRITE, QVR_KEY_SQLHOSTS, 1, &r);
       }},
      {"QorvRegSqlHostsEnum", 14,
       [] {
         char buf[256];
         uint32_t len = sizeof buf, count = 0;
         return QorvRegSqlHostsEnum(nullptr, QVR_KEY_SQLHOSTS, buf, &len, &count);
       }},
      {"QorvRegNoGroups", 14,
       [] {
         uint32_t count = 0;
         return QorvRegNoGroups(nullptr, &count);
       }},
      {"QorvRegGroupsEnum", 14,
       [] {
         char buf[256];
         uint32_t len = sizeof buf, count = 0;
         return QorvRegGroupsEnum(nullptr, buf, &len, &count);
       }},
      {"QorvRegGetGroupMembers", 14,
       [&] {
         // Four records leave room for both members of g1.
         QorvSqlHostsRecord recs[4];
         uint32_t count = 4;
         return QorvRegGetGroupMembers(dir, "g1", recs, &count);
       }},
      {"QorvRegGetNoGroupMembers", 0,  // a count: 0 is its only failure
       [&] { return QorvRegGetNoGroupMembers(dir, "g1"); }},
      {"QorvRegNetrc read", 14,
       [] {
         QorvNetrcRecord r{};
         strcpy(r.host, "db1");
         return QorvRegNetrc(QVR_REG_READ, &r);
       }},
      {"QorvRegNetrc write", 14,
       [] {
         QorvNetrcRecord r{};
         strcpy(r.host, "db2");
         strcpy(r.user, "bob");
         strcpy(r.password, "pw");
         return QorvRegNetrc(QVR_REG_WRITE, &r);
       }},
      {"QorvRegNetrcEnum", 14,
       [] {
         char buf[256];
         uint32_t len = sizeof buf, count = 0;
         return QorvRegNetrcEnum(buf, &len, &count);
       }},
      {"QorvRegProtocolEnum write", 14,
       [] {
         // The literal's own NUL closes the list: sizeof names is 9, two names of 4 bytes each
         // with their NUL and one more NUL.
         char names[] = "tcp\0spx\0";
         uint32_t len = sizeof names, count = 2;
         return QorvRegProtocolEnum(2, names, &len, &count);
       }},
      {"QorvRegNetrc delete", 14,
       [] {
         // No record for db9 is ever stored, so every repetition meets the same state. Deleting a
         // record that exists would change the result after the first run.
         QorvNetrcRecord r{};
         strcpy(r.host, "db9");
         return QorvRegNetrc(QVR_REG_DELETE, &r);
       }},
      {"QorvRegSqlHostsEx delete", 14,
       [] {
         QorvSqlHostsExRecord r{};
         strcpy(r.server, "srv9");
         return QorvRegSqlHostsEx(nullptr, QVR_REG_DELETE, QVR_KEY_SQLHOSTS, 1, &r);
       }},
      {"QorvRegProtocolEnum read", 14,
       [] {
         char buf[64];
         uint32_t len = sizeof buf, count = 0;
         return QorvRegProtocolEnum(1, buf, &len, &count);
       }},
      {"QorvOpenRegSubHive", 14,
       [] {
         QvrHKEY k = nullptr;
         int rc = QorvOpenRegSubHive(QVR_HKEY_CURRENT_USER, QVR_KEY_ENVIRONMENT, 1, &k);
         // A key that was opened has to be closed here, or the handle check in the loop would
         // count it as leaked.
         if (rc == 0) QvrRegCloseKey(k);
         return rc;
       }},
      {"OpenSqlHosts", 14,
       [] {
         QvrHKEY k = nullptr;
         return OpenSqlHosts(nullptr, &k);
       }},
  };
  for (const Call& c : calls) {
    size_t handles = RegOpenHandleCount();
    int want = c.run();
    // If the normal result equalled the out-of-memory result, the checks below could not tell
    // success from failure.
    ASSERT_NE(want, c.oom) << c.name << " fails without any allocation failing";
    for (long n = 1; n < 100000; ++n) {
      failed = false;
      fail_after = n;
      int rc = c.run();
      // Disarm before any check: the test framework allocates for its messages too, and a
      // countdown still running would throw there instead of in the library.
      fail_after = -1;
      EXPECT_EQ(RegOpenHandleCount(), handles) << c.name << ": a handle left open, allocation " << n;
      // The countdown was not used up, so this run made fewer than n allocations and larger values
      // of n would add nothing.
      if (!failed) {
        EXPECT_EQ(rc, want) << c.name << ", no allocation failing";
        break;
      }
      EXPECT_EQ(rc, c.oom) << c.name << " with allocation " << n << " failing";
    }
  }
  QvrRegCloseKey(dir);
}

// The locale information export has no error code: running out of memory
// gives the empty text, never a null pointer or an exception.
TEST_F(Memory, LocaleInformationGivesTheEmptyTextWhenMemoryRunsOut) {
  for (int item : {QVR_LANGINFO_DATEORDER, QVR_LANGINFO_ABBREVLANG}) {
    // Kept as a separate string, so the comparison does not depend on what later calls do with the
    // text returned here.
    std::string want = QorvNlLanginfo(item);
    for (long n = 1; n < 10000; ++n) {
      failed = false;
      fail_after = n;
      const char* got = QorvNlLanginfo(item);
      fail_after = -1;
      // Must stop the test on null, because comparing a null pointer with a std::string below is
      // undefined.
      ASSERT_NE(got, nullptr) << item << ", allocation " << n;
      if (!failed) {
        EXPECT_EQ(got, want) << item;
        break;
      }
      EXPECT_STREQ(got, "") << item << ", allocation " << n;
    }
  }
}

// The stored (scrambled) form of a password and the password itself never
// stay behind: neither in a block the library frees nor in its cache.
TEST_F(Memory, StoredPasswordsAreNotLeftBehind) {
  char stored[57];
  char pw[] = "Tr0ub4dor&3x";
  EnP(stored, pw, "alice", 1);
  // Two passes over the same calls, first looking for the scrambled form that EnP yields for the
  // same user and password as in SetUp, then for the plain password.
  for (const char* needle : {static_cast<const char*>(stored), "Tr0ub4dor&3x"}) {
    // The stored form has at most 56 characters, so it fits the 64 bytes of watch. The NUL is left
    // out, since a freed block may hold the text with something else behind it.
    watch_len = strlen(needle);
    memcpy(watch, needle, watch_len);
    watch_hits = 0;
    QorvNetrcRecord r{};
    strcpy(r.host, "db1");
    ASSERT_EQ(QorvRegNetrc(QVR_REG_READ, &r), 0);
    // The plain password is rightly in r here. That record is on the stack, so the search of freed
    // heap blocks does not see it.
    EXPECT_STREQ(r.password, "Tr0ub4dor&3x");
    // Reads and a write of other values of the same hive.
    char buf[64];
    uint32_t len = sizeof buf;
    EXPECT_EQ(QorvRegGetEnv(QVR_HKEY_CURRENT_USER, "DBPATH", buf, &len), 0);
    EXPECT_EQ(QorvRegSetEnv(QVR_HKEY_CURRENT_USER, "DBTEMP=/tmp", 1), 0);
    len = sizeof buf;
    EXPECT_EQ(QorvRegGetEnv(QVR_HKEY_CURRENT_USER, "DBTEMP", buf, &len), 0);
    char list[256];
    uint32_t ll = sizeof list, count = 0;
    EXPECT_EQ(QorvRegNetrcEnum(list, &ll, &count), 0);
    std::string exported;
    EXPECT_EQ(RegExportText(HKEY_CURRENT_USER, false, &exported), 0);
    // End the search before the checks. The strings they build, among them a failure message that
    // quotes the needle, and the exported text freed at the end of the pass are not the library's
    // leftovers.
    watch_len = 0;
    EXPECT_EQ(watch_hits, 0) << "freed blocks that held " << needle;
    EXPECT_FALSE(RegCacheHoldsText(needle)) << needle;
    // A plain memset could be dropped by the compiler, as r is not read again.
    explicit_bzero(r.password, sizeof r.password);
  }
  // The machine hive, which holds no password, is still served from the cache.
  char buf[64];
  uint32_t len = sizeof buf;
  // The machine hive has no ENVIRONMENT key, which gives -2; a value missing from an existing key
  // would give 0 and an empty text.
  EXPECT_EQ(QorvRegGetEnv(QVR_HKEY_LOCAL_MACHINE, "X", buf, &len), -2);
  QorvSqlHostsExRecord e{};
  strcpy(e.server, "srv1");
  ASSERT_EQ(QorvRegSqlHostsEx(nullptr, QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &e), 0);
  // Also shows that the cache query can find a text at all, without which the negative answers
  // above would prove little.
  EXPECT_TRUE(RegCacheHoldsText("db1"));
}

}  // namespace
