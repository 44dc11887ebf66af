// Puts a fuzz input into a file for the targets whose readers take a path.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace fuzzfile {

// Replaces the contents of path with the input; false when the file cannot
// be opened for writing.
inline bool write_input(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  return true;
}

}  // namespace fuzzfile
