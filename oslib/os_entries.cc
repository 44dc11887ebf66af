// Boundary entries of the OS layer: the user name of the password record,
// temporary names and the version option.
#include "oslib/oslib.h"
#include "common/export.h"
#include "runtime/core/guard.h"

// Rebuilds the password record and returns its user name (the login name of
// the user the process runs as, or "Quorvant" when it cannot be read).
QVR_API char* _sqgetuser(void) try {
  rt_sqgetuser();
  return ospwrecord()->pw_name;
} catch (...) { return nullptr; }

QVR_API char* rmktemp(char* tmpl) try { return rt_rmktemp(tmpl); } catch (...) { return nullptr; }

QVR_API int sqprvers(int count, const char* option, const char* version) try {
  return rt_sqprvers(count, option, version);
} catch (...) { return -1; }
