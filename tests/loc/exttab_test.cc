// The hook table: defaults, install, fall-back, re-install and bad slots.
// Re-installing while other threads call through the trampolines is in the
// thread tests.
#include <stdlib.h>

#include <vector>

#include "loc_fixture.h"

namespace {

// Checks the table of replaceable C library hooks from both ends: xn_setextfunc stores a function
// in a slot or clears it with null, and the _xn_ext_ trampolines and xn_f wrappers are then called
// to see which function they reach. The counting functions below add to globals, so a count that
// moves shows that the hook ran and one that stays shows that the default did. Those globals
// outlive a test, so a test that reads one sets it to zero first.
std::atomic<int> g_calls{0};
void* counting_malloc(size_t n) {
  g_calls++;
  return malloc(n);
}
void* other_malloc(size_t n) { return malloc(n); }
std::atomic<int> g_closes{0};
int counting_fclose(FILE* f) {
  g_closes++;
  return fclose(f);
}
int g_fixed_errno = 0;
int* fixed_errno(void*) { return &g_fixed_errno; }

class HookTable : public loctest::LocTest {};

TEST_F(HookTable, DefaultsWhenNothingIsInstalled) {
  // A null function clears a slot, so the defaults are in force here whatever was installed
  // before.
  for (int s = 0; s < XN_EXT_SLOTS; ++s) set_ext_funcptr(s, nullptr);
  void* p = _xn_ext_malloc(16);
  ASSERT_NE(p, nullptr);
  _xn_ext_free(p);
  int word = 0;
  // The default errno hook returns the address it is given, which is how an error lands in the
  // caller's own object.
  EXPECT_EQ(_xn_ext_errno(&word), &word);
  setenv("QVR_LOC_TRAMPOLINE", "yes", 1);
  ASSERT_NE(_xn_ext_getenv("QVR_LOC_TRAMPOLINE"), nullptr);
  EXPECT_STREQ(_xn_ext_getenv("QVR_LOC_TRAMPOLINE"), "yes");
  FILE* f = _xn_ext_fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  // This read has to come before the feof check: opening an empty file does not set the
  // end-of-file flag, reading past its end does.
  EXPECT_EQ(_xn_ext_fgetc(f), EOF);
  EXPECT_NE(_xn_ext_feof(f), 0);
  EXPECT_EQ(_xn_ext_fclose(f), 0);  // the C library's fclose
  xn_daterec d{};
  EXPECT_EQ(_xn_ext_currdate(&d), 0);
  EXPECT_GE(d.year, 2000);
}

TEST_F(HookTable, InstallFallBackAndReinstall) {
  g_calls = 0;
  ASSERT_EQ(xn_setextfunc(nullptr, XN_EXT_MALLOC, reinterpret_cast<xn_extfunc>(&counting_malloc)), 0);
  void* p = _xn_ext_malloc(8);
  EXPECT_EQ(g_calls.load(), 1);
  _xn_ext_free(p);  // still the default free
  int word = 0;
  EXPECT_EQ(_xn_ext_errno(&word), &word);  // other slots keep their defaults

  ASSERT_EQ(xn_setextfunc(nullptr, XN_EXT_MALLOC, nullptr), 0);
  p = _xn_ext_malloc(8);
  EXPECT_EQ(g_calls.load(), 1);  // back to the default
  free(p);

  ASSERT_EQ(xn_setextfunc(nullptr, XN_EXT_MALLOC, reinterpret_cast<xn_extfunc>(&counting_malloc)), 0);
  p = _xn_ext_malloc(8);
  EXPECT_EQ(g_calls.load(), 2);
  free(p);
}

TEST_F(HookTable, FcloseInstalledAndFallBack) {
  g_closes = 0;
  xn_setextfunc(nullptr, XN_EXT_FCLOSE, reinterpret_cast<xn_extfunc>(&counting_fclose));
  FILE* f = fopen("/dev/null", "r");
  EXPECT_EQ(xn_fclose(f), 0);
  EXPECT_EQ(g_closes.load(), 1);
  xn_setextfunc(nullptr, XN_EXT_FCLOSE, nullptr);
  f = fopen("/dev/null", "r");
  EXPECT_EQ(xn_fclose(f), 0);
  EXPECT_EQ(g_closes.load(), 1);
}

TEST_F(HookTable, SlotsOutsideTheTableAreError9) {
  g_calls = 0;
  xn_setextfunc(nullptr, XN_EXT_MALLOC, reinterpret_cast<xn_extfunc>(&counting_malloc));
  for (int slot : {18, -1, 100, -100}) {
    // Four zeroed ints, so that a store beyond the first one would show.
    int errslot[4] = {0, 0, 0, 0};
    EXPECT_EQ(xn_setextfunc(errslot, slot, reinterpret_cast<xn_extfunc>(&other_malloc)), -1) << slot;
    EXPECT_EQ(errslot[0], XN_EINDEX) << slot;
    EXPECT_EQ(errslot[1], 0);
  }
  EXPECT_EQ(xn_setextfunc(nullptr, 18, nullptr), -1);  // NULL object: nothing stored
  // One counted call means counting_malloc is still installed; other_malloc, stored by mistake,
  // would have left the count at 0.
  free(_xn_ext_malloc(4));
  EXPECT_EQ(g_calls.load(), 1);  // the table is unchanged
}

TEST_F(HookTable, ErrnoHookDecidesWhereErrorsLand) {
  int errslot = 0;
  xn_setextfunc(nullptr, XN_EXT_ERRNO, reinterpret_cast<xn_extfunc>(&fixed_errno));
  g_fixed_errno = 0;
  // The hook ignores the object it is handed, so the code goes to g_fixed_errno and errslot keeps
  // its 0.
  EXPECT_EQ(xn_setextfunc(&errslot, 99, nullptr), -1);
  EXPECT_EQ(errslot, 0);
  EXPECT_EQ(g_fixed_errno, XN_EINDEX);
}

TEST_F(HookTable, FileWrappersGoThroughTheHooks) {
  xn_setextfunc(nullptr, XN_EXT_FOPEN, reinterpret_cast<xn_extfunc>(&loctest::recording_fopen));
  FILE* f = xn_fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(loctest::opened().size(), 1u);
  EXPECT_EQ(loctest::opened()[0], "/dev/null");
  EXPECT_EQ(xn_fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(xn_ftell(f), 0);
  EXPECT_EQ(xn_feof(f), 0);
  EXPECT_EQ(xn_ferror(f), 0);
  EXPECT_EQ(xn_fclose(f), 0);
}

}  // namespace
