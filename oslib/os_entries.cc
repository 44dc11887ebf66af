// Boundary entries of the OS layer: the user name of the password record,
// temporary names and the version option.
#include "oslib/oslib.h"
#include "common/export.h"

// Rebuilds the password record and returns its user name (the login name of
// the user the process runs as, or "Quorvant" when it cannot be read).
QVR_API char* _sqgetuser(void) {
  rt_sqgetuser();
  return ospwrecord()->pw_name;
}

QVR_API char* rmktemp(char* tmpl) { return rt_rmktemp(tmpl); }

QVR_API int sqprvers(int count, const char* option, const char* version) {
  return rt_sqprvers(count, option, version);
}
