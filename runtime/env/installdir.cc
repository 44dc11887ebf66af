// Where the installation tree is when QUORVANTDIR is not set: the library
// asks the dynamic linker which file it was loaded from.
#include "runtime/env/installdir.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "runtime/env/env.h"

namespace qvr {
namespace {

char tree[PATH_MAX];
std::once_flag tree_once;

// Fills tree with the parent of the directory of the object that holds this
// function; leaves it empty when the path cannot be found.
void find_tree() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&find_tree), &info) == 0 || info.dli_fname == nullptr) return;
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return;
  // Drop the file name, then the directory that holds it.
  for (int step = 0; step < 2; step++) {
    char* slash = strrchr(resolved, '/');
    if (slash == nullptr) return;
    if (slash == resolved) {
      resolved[1] = '\0';
      break;
    }
    *slash = '\0';
  }
  size_t n = strnlen(resolved, sizeof resolved);
  memcpy(tree, resolved, n + 1);
}

}  // namespace

const char* installdir() {
  std::call_once(tree_once, find_tree);
  return tree;
}

const char* quorvantdir() {
  const char* d = envget("QUORVANTDIR");
  return d != nullptr && d[0] != '\0' ? d : installdir();
}

}  // namespace qvr
