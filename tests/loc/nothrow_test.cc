// No exception crosses an entry point of the library: with operator new
// failing at each allocation in turn, every entry that builds names, reads
// objects or logs either succeeds or fails with the memory error (3) and its
// failure value. operator new is replaced for the whole test program; it
// fails only while a test arms it.
#include <stdlib.h>

#include <functional>
#include <new>
#include <string>

#include "locale/codeset.h"
#include "locale/locrec.h"
#include "loc_fixture.h"

namespace {

thread_local long t_new_countdown = 0;  // 0: never fail; n: the nth new from now fails
thread_local bool t_new_failed = false;

void* counted_new(size_t n) {
  if (t_new_countdown > 0 && --t_new_countdown == 0) {
    t_new_failed = true;
    throw std::bad_alloc();
  }
  void* p = malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

// What one call gave: whether it failed, and the error number it reported.
struct Outcome {
  bool failed;
  int err;
};

class NoThrow : public loctest::LocTest {
 protected:
  void SetUp() override {
    loctest::LocTest::SetUp();
    loctest::env()["XNVLOG"] = "on";  // messages are built (and dropped: no log file)
  }
};

TEST_F(NoThrow, EntriesReportTheMemoryErrorInsteadOfThrowing) {
  struct Entry {
    const char* name;
    std::function<Outcome()> call;
  } entries[] = {
      {"xn_lc_spec2cs_num",
       [] {
         int e = 0;
         xn_csnum cs = xn_lc_spec2cs_num(&e, "en_us.cp1252", nullptr);
         return Outcome{cs == XN_NOCS, e};
       }},
      {"xn_lc_spec2lc_fname",
       [] {
         int e = 0;
         char out[400];
         return Outcome{xn_lc_spec2lc_fname(&e, "XN_CTYPE = en_us.cp1252 ; ", out, nullptr, nullptr) != 0, e};
       }},
      {"xn_lc_spec2msg_dname",
       [] {
         int e = 0;
         char out[400];
         return Outcome{xn_lc_spec2msg_dname(&e, "en_us.8859-1@euro", out, nullptr, nullptr) != 0, e};
       }},
      {"xn_cache_registry",
       [] {
         int e = 0;
         xn_cache_registry(&e, nullptr);
         return Outcome{e != 0, e};
       }},
      {"xn_cv_load",
       [] {
         xn_cvrec* cv = nullptr;
         int rc = xn_cv_load(&cv, "en_us.cp1252", "en_us.8859-1", nullptr, nullptr);
         Outcome o{rc != 1, cv ? cv->errslot : -1};
         xn_cv_unload(cv);
         return o;
       }},
      {"xn_iconv_open",
       [] {
         xn_cvrec* cv = nullptr;
         int rc = xn_iconv_open(&cv, "cp1252", "8859-1");
         Outcome o{rc != 0, cv ? cv->errslot : -1};
         xn_cv_unload(cv);
         return o;
       }},
      {"xn_cv_open",
       [] {
         xn_cvrec* cv = nullptr;
         int rc = xn_cv_open(&cv, "en_us.cp1252", "en_us.8859-1");
         Outcome o{rc != 1, cv ? cv->errslot : -1};
         xn_cv_unload(cv);
         return o;
       }},
      {"xn_createlocale_4",
       [] {
         xn_locrec* loc = nullptr;
         int rc = xn_createlocale_4(&loc);
         Outcome o{rc != 0, loc ? loc->errslot : -1};
         xn_lc_unload(loc);
         return o;
       }},
      {"xn_setlocale_4",
       [] {
         xn_locrec* loc = nullptr;
         if (xn_create_null_locale_4(&loc) != 0) return Outcome{true, -1};
         char* s = xn_setlocale_4(loc, XN_CAT_ALL, "en_us\\0333.lco");
         Outcome o{s == nullptr, loc->errslot};
         xn_destroystring(s);
         xn_lc_unload(loc);
         return o;
       }},
      {"xn_lc_load",
       [] {
         xn_locrec* loc = nullptr;
         int rc = xn_lc_load(&loc, "de_de.8859-1", nullptr, nullptr);
         Outcome o{rc != 0, loc ? loc->errslot : -1};
         xn_lc_unload(loc);
         return o;
       }},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    int failures_seen = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100000) << "never finished";
      qvr::registry_reset();
      t_new_failed = false;
      t_new_countdown = n;
      Outcome o{};
      EXPECT_NO_THROW(o = e.call());
      t_new_countdown = 0;
      if (!t_new_failed) {
        EXPECT_FALSE(o.failed) << "error " << o.err;  // nothing failed: the call works
        break;
      }
      ++failures_seen;
      if (o.failed) {
        EXPECT_EQ(o.err, XN_ENOMEM) << "allocation " << n;
      }
    }
    EXPECT_GT(failures_seen, 0) << "no allocation was failed";
  }
}

}  // namespace
