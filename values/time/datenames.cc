// The day and month name lists of the message file. The four messages are
// read into one new record, which is published with a single atomic store:
// readers see either no names or all of them, and a thread that loses the
// race to publish frees its own copy. Published names live to the end of
// the process.
#include "values/time/datenames.h"

#include <string.h>

#include <atomic>

#include "qvr/sqlerr.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/msgfile.h"

namespace {

// Room of the first read of a message; longer texts are read again into a
// buffer of their own length.
constexpr int kFirstRead = 120;

// A loaded set of names with the message copies their entries point into.
struct loadednames {
  datenames names;
  char* copies[4];
};

std::atomic<loadednames*> published{nullptr};

void freenames(loadednames* n) {
  if (n == nullptr) return;
  for (char* c : n->copies) cl_ext_free(c);
  cl_ext_free(n);
}

}  // namespace

int msgnamelist(int message, const char* table[], int entries, char** copy) {
  settoerrno(0);
  *copy = nullptr;
  char first[kFirstRead];
  int len = 0;
  int rc = rt_rget_lmsg(message, first, kFirstRead, &len);
  char* text = nullptr;
  if (rc == 0) {
    size_t n = strlen(first) + 1;
    text = static_cast<char*>(cl_ext_malloc(n));
    if (text == nullptr) return settoerrno(qvr::sqlerr::kDateNoMemory);
    memcpy(text, first, n);
  } else if (rc == qvr::sqlerr::kMsgTextCut && len >= kFirstRead) {
    text = static_cast<char*>(cl_ext_malloc(static_cast<size_t>(len) + 1));
    if (text == nullptr) return settoerrno(qvr::sqlerr::kDateNoMemory);
    int again = 0;
    rc = rt_rget_lmsg(message, text, len + 1, &again);
    if (rc != 0) {
      cl_ext_free(text);
      return settoerrno(rc);
    }
  } else {
    return settoerrno(rc != 0 ? rc : qvr::sqlerr::kMsgNotFound);
  }
  char* p = text;
  for (int i = 0; i < entries && p != nullptr; ++i) {
    table[i] = p;
    char* bar = strchr(p, '|');
    if (bar != nullptr) *bar++ = '\0';
    p = bar;
  }
  *copy = text;
  return 0;
}

void datenamesload() {
  if (published.load(std::memory_order_acquire) != nullptr) return;
  auto* n = static_cast<loadednames*>(cl_ext_malloc(sizeof(loadednames)));
  if (n == nullptr) {
    settoerrno(qvr::sqlerr::kDateNoMemory);
    return;
  }
  memset(n->copies, 0, sizeof n->copies);
  for (const char*& e : n->names.day) e = "";
  for (const char*& e : n->names.abmon) e = "";
  for (const char*& e : n->names.mon) e = "";
  struct {
    int message;
    const char** table;
    int entries;
  } lists[4] = {{MSG_DAYNAMES, n->names.day, 7},
                {MSG_ABMONNAMES, n->names.abmon, 12},
                {MSG_MONNAMES1, n->names.mon, 6},
                {MSG_MONNAMES2, n->names.mon + 6, 6}};
  for (int i = 0; i < 4; ++i) {
    if (msgnamelist(lists[i].message, lists[i].table, lists[i].entries, &n->copies[i]) != 0) {
      int rc = gettoerrno();
      freenames(n);
      settoerrno(rc);
      return;
    }
  }
  loadednames* none = nullptr;
  if (!published.compare_exchange_strong(none, n, std::memory_order_acq_rel)) freenames(n);
  settoerrno(0);
}

const datenames* datenamesget() {
  loadednames* n = published.load(std::memory_order_acquire);
  return n != nullptr ? &n->names : nullptr;
}
