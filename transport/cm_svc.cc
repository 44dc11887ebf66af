// Copies of service records built by the transport (the C library's heap,
// as the request readers build their records).
#include "transport/cm_svc.h"

#include <string.h>

#include <stdlib.h>

namespace qvr::sqli {
namespace {

char* dup(const char* t, bool* ok) {
  if (t == nullptr) return nullptr;
  size_t n = strlen(t) + 1;
  char* p = static_cast<char*>(malloc(n));
  if (p == nullptr) {
    *ok = false;
    return nullptr;
  }
  memcpy(p, t, n);
  return p;
}

}  // namespace

svcrec* copy_svcrec(const svcrec* s) {
  if (s == nullptr) return nullptr;
  auto* c = static_cast<svcrec*>(calloc(1, sizeof(svcrec)));
  if (c == nullptr) return nullptr;
  *c = *s;
  c->cliver = c->further = c->protocol = c->user = c->password = nullptr;
  bool ok = true;
  c->cliver = dup(s->cliver, &ok);
  c->further = dup(s->further, &ok);
  c->protocol = dup(s->protocol, &ok);
  c->user = dup(s->user, &ok);
  c->password = dup(s->password, &ok);
  if (!ok) {
    free_svcrec(c);
    return nullptr;
  }
  return c;
}

}  // namespace qvr::sqli
