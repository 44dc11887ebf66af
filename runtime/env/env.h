// The runtime's environment store. Every setting is read through envget:
// the 53 settings the registry can hold come from values set through
// qvr_putenv, then from the current user's registry record, never from the
// process environment (WIN32OPTIONS excepted); every other name comes from
// the process environment. The store also keeps a stack of values for each
// variable the runtime knows.
#pragma once

#include <stdint.h>

// Kinds of the settings the registry record can hold.
enum envtype : int {
  ENV_TEXT = 0,     // text field, from qvr_putenv or the registry
  ENV_FLAG = 1,     // yes/no flag stored as a character and a NUL
  ENV_LOCALE = 2,   // locale text kept by reference
  ENV_PUTONLY = 3,  // text kept only by qvr_putenv
  ENV_CHAR = 4,     // yes/no flag stored as one character
};

// One row of regenvtab.
struct regenvrow {
  const char* name;
  int offset;  // in regenvtmpl and in the registry record
  envtype type;
  int size;
};

// One row of a defaults table: a known variable and its default (or null).
// A table ends with a row whose name is null.
struct envdefault {
  const char* name;
  const char* value;
};

// Size of the fixed record, and where the template keeps its second
// WIN32OPTIONS buffer.
constexpr int REGENV_SIZE = 2132;
constexpr int REGENV_OPTIONS2 = 1875;
constexpr int REGENV_OPTIONS2_LEN = 20;

// The value of a setting, or null. Values converted from the operating
// system's code set are new strings that live to the end of the process.
char* envget(const char* name);
// The same, for the value layer.
char* envfetch(const char* name);
// Stores NAME=value: table names in the store's template (a locale value by
// reference into text, which the caller keeps alive), other names in the
// process environment. 0, or -1 for a null or empty text, a value too long
// for its field or a bad yes/no value (the field keeps its old value);
// other names give the C library's putenv result.
int rt_qvr_putenv(const char* text);
// The table lookup: the value or null; *found says whether the name is a
// table name that decides on its own (WIN32OPTIONS never does).
char* regenvfind(const char* name, int* found);
// Pushes a value (copied; null allowed) onto a known variable's stack:
// 0, -7 null name, -5 unknown name (or no stacks yet), -2 no memory. A value
// pushed after the set-up is what envget gives for that name from then on,
// before the store and the process environment (a null push hides
// nothing); the set-up's own pushes of the defaults only record them.
int envpush(const char* name, const char* value);
// Put NAME=value into the process environment in a new string that the C
// library keeps: 0, or -2 when memory or putenv fails.
int envput(const char* name, const char* value);
int envputpair(const char* name, const char* value);
// Registers a second defaults table; only before the set-up has run.
// Returns 0, or -1 when the set-up has run already.
int envextra(const envdefault* table);
// 1 when DBNLS is exactly "1", 2 when exactly "2", else 0.
int dbnlsmode();

// Reads (mode 1) or writes (mode 2) the current user's registry record
// through qvrcfg; the result of the last qvrcfg call. grow enlarges the
// block (realloc-like).
int regenvload(int mode, void** block, void* (*grow)(void*, uint32_t));

// The process-wide state, for the login code and the tests.
extern unsigned char regenvtmpl[REGENV_SIZE];  // values set through qvr_putenv
extern unsigned char* regenvblock;             // the registry record, or null
extern uint32_t regenvblocksize;               // its size in bytes
// The table and its length.
extern const regenvrow regenvtab[];
extern const int regenvtab_rows;
// The locale values set through qvr_putenv (the template's pointer fields).
const char* envtmpllocale(int offset);
// The growth callback handed to qvrcfg: realloc through the C-library table,
// remembering the new size.
void* regenvgrow(void* block, uint32_t size);
namespace qvr {
// Makes every value pushed so far a record only again, as if it had been
// pushed by the set-up. For tests that start the locale set-up afresh.
void envpushes_forget();
}  // namespace qvr
// One variable's stack, for the tests: the values from the newest, up to
// max of them, into out; the count, or -5 for an unknown name.
int envstackvalues(const char* name, const char** out, int max);
