// pamc: compiles the mapping of SQL codes to SQLSTATE values into the
// SQLSTATE table file ("qvrxmsg.pam").
//
// Source: one mapping a line, "sqlcode SQLSTATE [message-number]": a signed
// decimal code, the five SQLSTATE characters (digits and upper-case
// letters), and optionally the number of a message of its own (0 or absent
// for none). Empty lines and lines starting with '#' are skipped.
//
// Output (integers big-endian): the text "qvrx00", a 4-byte record count,
// then 13-byte records sorted by sqlcode, highest first: int32 sqlcode,
// int32 message number, the five SQLSTATE characters.
//
// Usage: pamc SOURCE OUTPUT
#include <map>
#include <sstream>

#include "datafile.h"

using namespace qvr::tools;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pamc SOURCE OUTPUT\n");
    return 2;
  }
  std::string src = argv[1];
  struct Row {
    std::string state;
    long long msgno;
  };
  std::map<long long, Row, std::greater<long long>> rows;
  for (const SourceLine& l : read_source(src)) {
    std::istringstream words(l.text);
    std::string code, state, msgno, extra;
    words >> code >> state >> msgno >> extra;
    long long c, m = 0;
    if (!parse_int(code, INT32_MIN, INT32_MAX, c)) fail_at(src, l.number, "bad sqlcode '" + code + "'");
    if (state.size() != 5) fail_at(src, l.number, "an SQLSTATE has five characters");
    for (char ch : state)
      if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z')))
        fail_at(src, l.number, "SQLSTATE '" + state + "' holds a character other than 0-9 and A-Z");
    if (!msgno.empty() && !parse_int(msgno, INT32_MIN, INT32_MAX, m))
      fail_at(src, l.number, "bad message number '" + msgno + "'");
    if (!extra.empty()) fail_at(src, l.number, "unexpected text after the message number");
    if (!rows.emplace(c, Row{state, m}).second) fail_at(src, l.number, "sqlcode " + code + " appears twice");
  }
  // The runtime searches the table with 16-bit indices.
  if (rows.size() > 32767) fail_at(src, 0, "more than 32767 records");
  std::vector<unsigned char> image{'q', 'v', 'r', 'x', '0', '0'};
  put_be32(image, static_cast<uint32_t>(rows.size()));
  for (const auto& [code, row] : rows) {
    put_be32(image, static_cast<uint32_t>(static_cast<int32_t>(code)));
    put_be32(image, static_cast<uint32_t>(static_cast<int32_t>(row.msgno)));
    image.insert(image.end(), row.state.begin(), row.state.end());
  }
  write_output(argv[2], image);
  return 0;
}
