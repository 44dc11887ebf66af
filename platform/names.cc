// User, computer and host names from the password database and uname.
#include "platform/names.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

namespace qvr::plat {

// Names read from the system pass through copy_name, which returns the length without the NUL, or
// -1 with buf untouched when the name does not fit. A name of 8 bytes needs a size of at least 9.
static int copy_name(const char* s, size_t n, char* buf, size_t size) {
  if (buf == nullptr || size == 0 || n >= size) return -1;
  memcpy(buf, s, n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

int user_name(char* buf, size_t size) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> work(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(geteuid(), &pw, work.data(), work.size(), &found);
    // ERANGE means the work buffer was too small; it doubles until it reaches 1 MiB, after which
    // ERANGE counts as failure.
    if (rc == ERANGE && work.size() < (1u << 20)) {
      work.resize(work.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return -1;
    return copy_name(found->pw_name, strlen(found->pw_name), buf, size);
  }
}

int computer_name(char* buf, size_t size) {
  utsname u{};
  if (uname(&u) != 0) return -1;
  // A node name "node.lan" gives n = 4 and so "node"; without a dot the whole name is taken.
  size_t n = strcspn(u.nodename, ".");
  return copy_name(u.nodename, n, buf, size);
}

int host_name(char* buf, size_t size) {
  char tmp[256];
  if (gethostname(tmp, sizeof tmp) != 0) return -1;
  // gethostname may leave a cut name without a NUL, which strlen needs.
  tmp[sizeof tmp - 1] = '\0';
  return copy_name(tmp, strlen(tmp), buf, size);
}

}  // namespace qvr::plat
