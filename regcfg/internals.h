// Internal pieces of qvrcfg that the tests reach directly: the date-order
// derivation and the password scrambling.
#pragma once

#include <string>

namespace qvr::cfg {

// A strftime date format as a Windows short-date picture.
std::string short_date_picture(const char* fmt);
// The six-character date-order pattern, or "" when the picture has not day,
// month and year with one separator character.
std::string date_order(const std::string& picture, char datesep);
// The first character of a picture that is not a field letter, or '/'.
char date_separator(const std::string& picture);

// Scrambling of stored passwords (see EnP).
void scramble(char* text, const char* password, const char* user);
void unscramble(const char* text, char* password, const char* user);

}  // namespace qvr::cfg
