// Reading a whole file, for the tests and fuzz targets that compare what a
// writer left on disk.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace qvr::test {

// The bytes of the file at path, or nothing when it cannot be opened.
inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qvr::test
