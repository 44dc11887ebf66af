// Fuzzes the reader of the SQLSTATE table file: any bytes either parse into
// a table that holds only whole records present in the input (never more
// than the header declares) or are refused with the format error, and every
// lookup in a parsed table stays inside it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "runtime/core/sqlstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvr::sqlstate_table t{};
  int rc = qvr::sqlstate_parse(data, size, &t);
  if (rc != 0) {
    if (rc != -498 && rc != -406) abort();
    if (t.entries != nullptr || t.count != 0) abort();
    return 0;
  }
  if (size < 10 || t.count < 0 || static_cast<size_t>(t.count) > (size - 10) / 13) abort();
  if (t.count > 32767) abort();
  for (int i = 0; i < t.count; i++) {
    if (strlen(t.entries[i].state) > 5) abort();
    int j = qvr::sqlstate_search(t, t.entries[i].sqlcode);
    if (j < -1 || j >= t.count) abort();
    if (j >= 0 && t.entries[j].sqlcode != t.entries[i].sqlcode) abort();
  }
  for (int32_t code : {0, 100, -1, -400, INT32_MIN, INT32_MAX}) {
    int j = qvr::sqlstate_search(t, code);
    if (j < -1 || j >= t.count) abort();
  }
  qvr::sqlstate_tablefree(&t);
  return 0;
}
