// The by-reference value entries in the shared library: each under its one
// name (no underscore twin), and dummy1 to dummy25 as further names of
// ECO_DAT that behave as it does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

namespace {

const char* const kValueEntries[] = {
    "ECO_DAT", "ECO_DAY",     "ECO_DEF",     "ECO_FMT",     "ECO_JUL",     "ECO_MDY", "ECO_STR", "ECO_TDY",
    "ECO_LYR", "ECO_DSH",     "ECO_USH",     "ECO_GST",     "ECO_SQC",     "ECO_MSG", "ECO_DTS", "ECO_DAI",
    "ECO_DSI", "ECO_DTC",     "ECO_DTX",     "ECO_INX",     "ECO_IMN",     "ECO_IDN", "ECO_IDI", "ECO_DTCVASC",
    "ECO_DTTOASC", "ECO_INCVASC", "ECO_INTOASC", "ECO_FIN", "ECO_FFL", "ECO_SQU", "ECO_IQU",
};

class EcoExports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string lib = std::string(QVR_TEST_DIST) + "/lib/libqvrrun.so.1";
    // Kept loaded: the entries set up the library's process-wide locale
    // state, which an unload would leave unreachable.
    h_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(h_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (h_ != nullptr) dlclose(h_);
  }
  void* h_ = nullptr;
};

TEST_F(EcoExports, OneNameEachAndTheDummiesAreEcoDat) {
  for (const char* n : kValueEntries) {
    EXPECT_NE(dlsym(h_, n), nullptr) << n;
    EXPECT_EQ(dlsym(h_, (std::string("_") + n).c_str()), nullptr) << n << " has an underscore twin";
  }
  void* dat = dlsym(h_, "ECO_DAT");
  for (int i = 1; i <= 25; ++i) {
    std::string n = "dummy" + std::to_string(i);
    EXPECT_EQ(dlsym(h_, n.c_str()), dat) << n;
  }
  EXPECT_EQ(dlsym(h_, "dummy0"), nullptr);
  EXPECT_EQ(dlsym(h_, "dummy26"), nullptr);
}

TEST_F(EcoExports, ADummyFormatsADate) {
  using Dat = void (*)(const void*, char*, const int*);
  auto dummy = reinterpret_cast<Dat>(dlsym(h_, "dummy25"));
  auto sqlcode = reinterpret_cast<int* (*)()>(dlsym(h_, "fnsqlcode"));
  ASSERT_NE(dummy, nullptr);
  ASSERT_NE(sqlcode, nullptr);
  const int date = 36524;  // 1999-12-31
  char field[16];
  memset(field, '?', sizeof field);
  const int len = 12;
  // On a thread of its own, so the thread's runtime state is freed at its
  // exit, before the library is unloaded.
  int code = -1;
  std::thread t([&] {
    dummy(&date, field, &len);
    code = *sqlcode();
  });
  t.join();
  EXPECT_EQ(code, 0);
  // The tree's default date format (DBDATE unset) is month/day/four-digit year.
  EXPECT_EQ(std::string(field, 16), "12/31/1999  ????");
}

}  // namespace
