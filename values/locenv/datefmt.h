// The date conventions of the locale environment: the DATE %-format chosen
// from DBDATE, XN_DATE or the program locale, the field order for the
// runtime's own date parser, the era form of the year, and the lower-cased
// name tries of month and era names.
#pragma once

#include <stdint.h>

// A node of a name trie: one byte of a lower-cased name.
struct nametrie {
  int32_t ch;         // the byte; 0 in a root that holds no name yet
  int32_t value;      // 1-based position of the name ending here, else 0
  nametrie* child;    // next byte of the same name
  nametrie* sibling;  // another byte at the same position
};

// Field codes of dateorder.
enum { DATE_NOFIELD = 0, DATE_DAY = 1, DATE_MONTH = 2, DATE_YEAR = 3 };
// erakind values.
enum { ERA_NONE = 0, ERA_NYEAR = 1, ERA_CSUFFIX = 2, ERA_EYEAR = 3 };

// Fills the date fields of xnv_env from DBDATE, XN_DATE and the current
// program locale: 0, or the error of xnv_datefmt (also recorded as the
// thread's locale error).
int xnv_dateinit();
// Chooses the DATE format: 0, -1212 invalid DBDATE, -1211 no memory.
int xnv_datefmt();
// Parses a DBDATE code: 0 with the new format (from cl_ext_malloc), its era
// kind and field order; -1212 for a null value or an invalid code, -1218
// for a null out pointer, -1211 when the format cannot be allocated.
int dbdateparse(const char* value, char** fmt, int32_t* erakind, int32_t order[3]);
// Adds name with value to the trie at root: 0, or -1 for a null root, a
// null or empty name or no memory.
int trieadd(nametrie* root, const char* name, int value);
// The value of a name in the trie (exact bytes), or 0 when it is not there.
int triefind(const nametrie* root, const char* name);
// Lower-cases a NUL-terminated name of the program locale in place (buf
// has room for 4 * strlen + 1 bytes): its length, 0 for an empty text, -1
// when the conversion fails or memory runs out (buf may then be changed).
int xnv_lowerinplace(char* buf);
