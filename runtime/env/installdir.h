// The installation tree the runtime belongs to: the directory above the one
// that holds the library, found at run time. It stands in for a product
// directory nobody has set, so that a program linked against an installed
// copy of the libraries finds its message and locale files with no setting.
#pragma once

namespace qvr {

// The parent of the directory that holds the runtime library (for a program
// that links the runtime statically, the parent of the program's own
// directory), without a trailing '/'; "/" when the library sits in the root
// directory, and the empty text when the library's path cannot be found.
// Computed once per process; the text lives to the end of the process.
const char* installdir();

// QUORVANTDIR as the runtime reads it: the setting when it has a value,
// else installdir(). Never null.
const char* quorvantdir();

}  // namespace qvr
