// The registry side of the environment store: reading the current user's
// client settings through qvrcfg into the runtime's record, once per
// process, and the counterpart that writes the record back.
#include <string.h>

#include "qvrcfg.h"
#include "runtime/env/env.h"

namespace {

// The two settings read again by name after the whole record.
struct second_read {
  const char* name;
  int offset;
};
const second_read second_reads[] = {
    {"QVR_AUTOFREE", QVR_REGENV_QVR_AUTOFREE},
    {"QVR_DEFERRED_PREPARE", QVR_REGENV_QVR_DEFERRED_PREPARE},
};

}  // namespace

int regenvload(int mode, void** block, void* (*grow)(void*, uint32_t)) {
  if (mode == 1) {
    int rc = QorvRegEnv(HKEY_CURRENT_USER, 1, block, grow);
    if (rc != 0) return rc;
    for (const second_read& s : second_reads) {
      char* field = static_cast<char*>(*block) + s.offset;
      uint32_t len = 2;
      rc = QorvRegGetEnv(HKEY_CURRENT_USER, s.name, field, &len);
      // A value that did not fit leaves nothing usable behind.
      if (rc != 0) memset(field, 0, 2);
      field[1] = '\0';
    }
    return rc;
  }
  if (mode == 2) {
    int rc = QorvRegEnv(HKEY_CURRENT_USER, 2, block, grow);
    if (rc != 0) return rc;
    for (const second_read& s : second_reads) {
      const char* field = static_cast<const char*>(*block) + s.offset;
      // The text NAME=<field>; the field holds at most one character.
      char text[64];
      size_t n = strlen(s.name);
      memcpy(text, s.name, n);
      text[n] = '=';
      size_t v = field[0] == '\0' ? 0 : field[1] == '\0' ? 1 : 2;
      memcpy(text + n + 1, field, v);
      text[n + 1 + v] = '\0';
      rc = QorvRegSetEnv(HKEY_CURRENT_USER, text, 1);
    }
    return rc;
  }
  return 87;
}
