// Small pieces the login modules share: codes they report, the limits of
// the names they pass on, and scope guards for their temporaries.
#pragma once

#include <string.h>

#include "runtime/conn/login.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"

namespace qvr::login {

// Codes of the login.
constexpr int kBadTarget = -1804;        // the target cannot be used
constexpr int kConnectFailed = -908;     // the connection could not be made
constexpr int kServerNotListed = -25555; // the server is not in the client's directory

// Longest server and database parts of a target.
constexpr size_t kServerMax = 18;
constexpr size_t kDatabaseMax = 128;

// A copy of text from the C-library table, or null.
inline char* dup(const char* text) {
  size_t n = strlen(text) + 1;
  auto* p = static_cast<char*>(cx_malloc(n));
  if (p != nullptr) memcpy(p, text, n);
  return p;
}

// A text from the C-library table, freed at the end of the scope.
struct cxtext {
  char* p = nullptr;
  cxtext() = default;
  cxtext(const cxtext&) = delete;
  cxtext& operator=(const cxtext&) = delete;
  ~cxtext() { cx_free(p); }
};

// An environment list freed at the end of the scope.
struct envguard {
  envlist* e;
  explicit envguard(envlist* list) : e(list) {}
  envguard(const envguard&) = delete;
  envguard& operator=(const envguard&) = delete;
  ~envguard() { loginenvfree(e); }
};

// The thread's flag that a name-service listing runs, for one scope.
class listingflag {
 public:
  explicit listingflag(sqlctx* ctx) : ctx_(ctx), saved_(ctx->listing) { ctx_->listing = 1; }
  listingflag(const listingflag&) = delete;
  listingflag& operator=(const listingflag&) = delete;
  ~listingflag() { ctx_->listing = saved_; }

 private:
  sqlctx* ctx_;
  int saved_;
};

// Wipes and frees a connection's password at the end of the scope.
class passwordwipe {
 public:
  explicit passwordwipe(sqlconn* c) : c_(c) {}
  passwordwipe(const passwordwipe&) = delete;
  passwordwipe& operator=(const passwordwipe&) = delete;
  ~passwordwipe() {
    if (c_ == nullptr || c_->passwd == nullptr) return;
    explicit_bzero(c_->passwd, strlen(c_->passwd));
    cx_free(c_->passwd);
    c_->passwd = nullptr;
  }

 private:
  sqlconn* c_;
};

}  // namespace qvr::login
