// The runtime's environment store (first form: values set through qvr_putenv,
// then the process environment).
#include "runtime/env.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex store_lock;
std::map<std::string, std::string>& store() {
  // Never deleted, so lookups still work while static objects are destroyed at exit.
  static auto* m = new std::map<std::string, std::string>;
  return *m;
}
}  // namespace

char* envget(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  {
    std::lock_guard<std::mutex> g(store_lock);
    auto it = store().find(name);
    // An empty stored value yields null and hides the process environment's value. The pointer
    // aims into the stored string, so it holds only until that name is put again.
    if (it != store().end()) return it->second.empty() ? nullptr : it->second.data();
  }
  return getenv(name);
}

int rt_qvr_putenv(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  const char* eq = strchr(text, '=');
  // The first '=' splits: "A=b=c" stores "b=c" under A, and a bare "A" stores an empty value.
  std::string name = eq ? std::string(text, eq) : std::string(text);
  std::string value = eq ? std::string(eq + 1) : std::string();
  std::lock_guard<std::mutex> g(store_lock);
  store()[name] = value;
  return 0;
}
