// The connecting-user check of the OS layer: the system's password check,
// then host-based trust (this host, or the trusted-host file) for accounts
// other than root. The peer host is the name the socket driver made from the
// accepted socket's peer address; what a client declares about itself is
// never consulted here.
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "oslib/osfutil.h"
#include "oslib/oshostnm.h"
#include "oslib/oslib.h"
#include "runtime/core/cxlib.h"
#include "qvr/sqlerr.h"

namespace {
constexpr int kHostMax = 256;
constexpr int kUserMax = 32;
constexpr int kLineMax = 1024;

// An account of the system by its exact name.
struct account {
  bool found = false;
  uid_t uid = 0;
  gid_t gid = 0;
  char name[kUserMax + 1] = "";
};

account find_account(const char* user) {
  account a;
  if (user == nullptr || user[0] == '\0' || strnlen(user, kUserMax + 1) > kUserMax) return a;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
  for (int round = 0; round < 6; ++round, size *= 2) {
    std::vector<char> work(size);
    struct passwd pw;
    struct passwd* res = nullptr;
    int rc = getpwnam_r(user, &pw, work.data(), work.size(), &res);
    if (rc == ERANGE) continue;
    if (rc != 0 || res == nullptr) return a;
    a.found = true;
    a.uid = pw.pw_uid;
    a.gid = pw.pw_gid;
    size_t n = strnlen(pw.pw_name, kUserMax);
    cx_memcpy(a.name, pw.pw_name, n);
    a.name[n] = '\0';
    return a;
  }
  return a;
}

// True when the peer is this host: "localhost" or this machine's name.
bool peer_is_here(const char* peer) {
  if (strcasecmp(peer, "localhost") == 0) return true;
  char own[256];
  return osgethostname(own, sizeof own) == 0 && own[0] != '\0' && strcasecmp(peer, own) == 0;
}

// The user rule of a line: 1 allowed, 0 refused, -1 undecided.
int user_rule(const char* field, const char* user) {
  if (field[0] == '\0') return 1;
  if (field[0] == '-' && field[1] != '\0') return cx_strcmp(field + 1, user) == 0 ? 0 : -1;
  if (cx_strcmp(field, "+") == 0) return -1;  // "any user" is never honoured
  return cx_strcmp(field, user) == 0 ? 1 : -1;
}

// True when the opened file may be trusted: a regular file of root or this
// user that nobody else may write.
bool file_trusted(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

namespace qvr {
const char* equiv_path() {
  static char path[64];
  static const bool known = [] {
    char dir[32];
    int n = nt_windir(dir, sizeof dir);
    if (n <= 0 || n + sizeof "/hosts.equiv" > sizeof path) return false;
    cx_memcpy(path, dir, static_cast<size_t>(n));
    cx_memcpy(path + n, "/hosts.equiv", sizeof "/hosts.equiv");
    return true;
  }();
  return known ? path : nullptr;
}
}  // namespace qvr

int osequivfile(const char* path, const char* peerhost, const char* user) {
  if (path == nullptr || peerhost == nullptr || user == nullptr) return 0;
  // The peer without trailing white space (its first character stays).
  char peer[kHostMax + 1];
  size_t pl = strnlen(peerhost, kHostMax + 1);
  if (pl == 0 || pl > kHostMax) return 0;
  cx_memcpy(peer, peerhost, pl);
  peer[pl] = '\0';
  while (pl > 1 && (peer[pl - 1] == ' ' || (peer[pl - 1] >= '\t' && peer[pl - 1] <= '\r')))
    peer[--pl] = '\0';

  tfile* t = tf_open(path, "r", 1);
  if (t == nullptr) return 0;
  int answer = 0;
  if (file_trusted(t->f)) {
    char line[kLineMax + 1];
    for (;;) {
      int n = tf_getline(t, line, kLineMax);
      if (n < 0) break;
      if (n > kLineMax || line[0] == '#') continue;
      const char* cur = line;
      char host[kHostMax + 1], field[kUserMax + 1];
      int hl = tf_token(&cur, host, kHostMax);
      int ul = tf_token(&cur, field, kUserMax);
      if (hl < 0 || hl > kHostMax || ul > kUserMax) continue;  // too long: skipped
      if (ul < 0) field[0] = '\0';
      if (cx_strcmp(host, "+") == 0 || strcasecmp(host, peer) == 0) {
        int r = user_rule(field, user);
        if (r >= 0) {
          answer = r;
          break;
        }
      } else if (host[0] == '-' && strcasecmp(host + 1, peer) == 0) {
        answer = 0;
        break;
      }
    }
  }
  tf_close(t);
  return answer;
}

int oshostsequiv(const char* user, int uid, char*, const char* peerhost, int secflags) {
  if (uid == 0 || (secflags & 1) == 0) return 0;
  const char* path = qvr::equiv_path();
  if (path == nullptr) return 0;
  return osequivfile(path, peerhost, user) == 1 ? 1 : 0;
}

int osverifyuser(const char* user, const char* password, const char* peerhost, int secflags,
                 int* uid, int* gid, char* name) {
  if (peerhost == nullptr || peerhost[0] == '\0') return qvr::sqlerr::kHostUnknown;
  int du, dg;
  if (uid == nullptr) uid = &du;
  if (gid == nullptr) gid = &dg;
  *uid = 1;
  *gid = 1;
  if (name != nullptr) name[0] = '\0';
  if (user == nullptr || user[0] == '\0') return qvr::sqlerr::kHostNotTrusted;

  account acct = find_account(user);
  auto accept = [&]() {
    if (acct.found) {
      *uid = static_cast<int>(acct.uid);
      *gid = static_cast<int>(acct.gid);
      if (name != nullptr) cx_memcpy(name, acct.name, cx_strlen(acct.name) + 1);
    }
    return 0;
  };

  int word = 0;
  if (osverifypw(user, 0, password, &word) == 0) return accept();
  int rc = qvr::sqlerr::kHostNotTrusted;
  if (password != nullptr && password[0] != '\0') {
    rc = qvr::sqlerr::kLoginRefused;
  } else if (acct.found && acct.uid != 0) {
    if (peer_is_here(peerhost) ||
        oshostsequiv(acct.name, static_cast<int>(acct.uid), name, peerhost, secflags) == 1)
      return accept();
  }
  if (*uid != 1) osreleaseuser(*uid);
  return rc;
}
