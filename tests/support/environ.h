// Removing a variable from the process environment in the tests that set the
// locale up afresh. The runtime put the variable there as a string of its own
// that the environment keeps; the strings stay reachable here once the
// environment lets go of them, so a leak check sees none of them.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace qvr::testing_support {

inline void forget(const char* n) {
  static std::vector<char*>* kept = new std::vector<char*>;
  size_t l = strlen(n);
  for (char** e = environ; *e != nullptr; e++)
    if (strncmp(*e, n, l) == 0 && (*e)[l] == '=') kept->push_back(*e);
  unsetenv(n);
}

}  // namespace qvr::testing_support
