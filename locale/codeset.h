// Code-set numbers: the registry file and its cache, the built-in table, and
// the builders of locale-object, converter and message-directory names.
#pragma once

#include "qvrloc.h"

// Longest code-set name of the registry and of specifications.
#define XN_CSNAME_MAX 21

namespace qvr {

// Returns the number of a lower-cased name in the built-in table, or XN_NOCS.
xn_csnum builtin_codeset(const char* lowered);
int builtin_codeset_rows();
// Gives row i of the built-in table; false past the end.
bool builtin_codeset_row(int i, const char** name, xn_csnum* num);

// Forgets the registry cache and built-in mode, as at process start (tests).
void registry_reset();

// Returns whether a registry cache exists / built-in mode is on (tests).
bool registry_cached();
bool registry_builtin();

// True when names can only be looked up in the registry file and that file
// (the path, or the one the search finds) cannot be opened.
bool registry_unavailable(const char* path);

// xn_cs_name2cs_num, setting *nomem when the name could not be looked up
// for want of memory (the registry file could not be searched for).
xn_csnum name_number(void* object, const char* name, const char* path, bool* nomem);

}  // namespace qvr
