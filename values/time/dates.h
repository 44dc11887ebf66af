// DATE values inside the runtime: the day-number range, the calendar
// helpers the DATE, DATETIME and INTERVAL routines share, the DBDATE picture
// and DBCENTURY policy rules, and the internal routines without an export.
#pragma once

#include <stdint.h>
#include "qvr/sqlerr.h"

namespace qvr {

// Day numbers: day 1 is 1900-01-01.
constexpr int32_t DATE_NULL = INT32_MIN;
constexpr int32_t DATE_MIN = -693594;  // 0001-01-01
constexpr int32_t DATE_MAX = 2958464;  // 9999-12-31


// 1 when year is a Gregorian leap year, else 0.
int leap_year(int year);
// Days of month 1..12 in year; 0 for a month outside 1..12.
int month_length(int month, int year);

// Builds the date picture of a DBDATE value into out (at least 11 bytes):
// returns true with the picture, or false with out empty when the value
// is refused.
bool dbdate_picture(const char* value, char* out);
// The policy letter of a DBCENTURY value: 'P', 'F', 'C' or 'R' for exactly
// that letter, 'R' for an unset value (null), 0 for anything else.
char century_letter(const char* value);
// Forgets the cached DBDATE picture and century letter, so the next call
// reads the environment again. For tests.
void dates_forget_cache();

}  // namespace qvr

// With a value, fixes today's date of the calling thread; with null, clears
// the fixed date and the cached hour. Nothing without thread state.
void settoday(const int32_t* fixed);
// The century (0-99) to put before a two-digit year, under the DBCENTURY
// policy and the program locale; -1204, -1205, -1206 or -1218 on failure.
int dtcentury(int month, int day, int year);
// The DBCENTURY policy letter, or 0 when DBCENTURY holds something else.
int centurypolicy();
// A DBDATE text (such as "MDY4/") made from the system's short-date order
// into out (at least 6 bytes): out, or null when the order cannot be read.
char* dbdatesys(char* out);
