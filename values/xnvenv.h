// The runtime's process-wide locale environment and its set-up per mode.
#pragma once

#include <stdint.h>

struct xn_locrec;
struct xn_cvrec;

// Locale modes.
enum : int16_t { XNV_CLIENT = 1, XNV_SERVER = 2, XNV_DATABASE = 4 };

struct xnv_env_rec {
  int16_t mode;            // the current locale mode
  int16_t nlsmode;         // nonzero while the DBNLS-style locale mode is in force
  xn_locrec* proglocale;   // locale for all text work; null before set-up
  xn_locrec* namelocale;   // locale for file and database names
  xn_cvrec* cli2db;        // client to database code set (sending text)
  xn_cvrec* db2cli;        // database to client code set (receiving text)
  xn_cvrec* os2prog;       // operating system's code set to the program's
};

extern "C" xnv_env_rec xnv_env;

// Makes sure the locale environment of a mode is ready: 0, or a negative code
// that is also stored as the thread's locale error number.
int xnv_envinit(int mode);
