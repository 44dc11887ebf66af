// The system's date-order pattern and abbreviated language name.  The
// Windows short-date format, date separator and language abbreviation are
// derived from the C library's data for the default locale (the one the
// environment selects, or C when that one is not installed).
//
// The routine is exported as QorvNlLanginfo and, under the non-default
// version QVRCFG_1 only, as nl_langinfo: an application's own calls of
// nl_langinfo keep binding to the C library.
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <string>

#include "regcfg/internals.h"
#include "regcfg/regkeys.h"
#include "common/export.h"

namespace qvr::cfg {
namespace {

// Owns a locale object made by newlocale.
struct LocaleGuard {
  locale_t loc = static_cast<locale_t>(0);
  LocaleGuard() {
    loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }
  ~LocaleGuard() {
    if (loc != static_cast<locale_t>(0)) freelocale(loc);
  }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;
};

}  // namespace

// Turns a strftime date format into a Windows short-date picture
// (%d -> dd, %e -> d, %m -> MM, %y -> yy, %Y -> yyyy, %b -> MMM, ...);
// conversions that name no date field are dropped.
std::string short_date_picture(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    ++p;
    while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' || *p == 'E' || *p == 'O') ++p;
    switch (*p) {
      case '\0': return out;
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "MM"; break;
      case 'y': out += "yy"; break;
      case 'Y': case 'G': out += "yyyy"; break;
      case 'b': case 'h': out += "MMM"; break;
      case 'B': out += "MMMM"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'D': out += "MM/dd/yy"; break;
      case 'F': out += "yyyy-MM-dd"; break;
      case '%': out.push_back('%'); break;
      default: break;
    }
  }
  return out;
}

// The six-character date-order pattern of a short-date picture and date
// separator, or "" when the picture is not day, month and year with one
// separator character.
std::string date_order(const std::string& picture, char datesep) {
  char out[7] = {datesep, 0, 0, 0, 0, 0, 0};
  int next = 1;
  bool seen_d = false, seen_m = false, seen_y = false;
  char sep = '\0';
  for (char c : picture) {
    bool* seen = nullptr;
    char letter = 0;
    if (c == 'd' || c == 'D') {
      seen = &seen_d;
      letter = 'D';
    } else if (c == 'm' || c == 'M') {
      seen = &seen_m;
      letter = 'M';
    } else if (c == 'y' || c == 'Y') {
      seen = &seen_y;
      letter = 'Y';
    }
    if (seen != nullptr) {
      if (*seen) continue;
      *seen = true;
      if (next > 5) return std::string();
      out[next] = letter;
      next += 2;
      continue;
    }
    if (sep == '\0') {
      sep = c;
    } else if (c != sep) {
      return std::string();
    }
  }
  if (!seen_d || !seen_m || !seen_y || sep == '\0' || datesep == '\0') return std::string();
  out[2] = sep;
  out[4] = sep;
  return std::string(out, 6);
}

// The date separator of a short-date picture: its first character that is
// not a field letter, '/' when there is none.
char date_separator(const std::string& picture) {
  for (char c : picture)
    if (c != 'd' && c != 'M' && c != 'y') return c;
  return '/';
}

// The abbreviated language name: two letters of the language and the first
// letter of the country, upper-cased (en_US gives ENU); ENU for the C locale.
std::string abbrev_language(locale_t loc) {
  const char* lang = nl_langinfo_l(_NL_ADDRESS_LANG_AB, loc);
  const char* country = nl_langinfo_l(_NL_ADDRESS_COUNTRY_AB2, loc);
  if (lang == nullptr || *lang == '\0') return "ENU";
  std::string out;
  for (int i = 0; i < 2 && lang[i] != '\0'; ++i) out.push_back(lang[i]);
  if (country != nullptr && *country != '\0') out.push_back(country[0]);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace qvr::cfg

using namespace qvr::cfg;

// Item 1: the date-order pattern (e.g. "/M/D/Y"); item 100: the abbreviated
// language name; either "" when the settings cannot be read.  Other items:
// NULL.  The result lives in this thread's 80-byte buffer of the library,
// overwritten by its next call.
QVR_API char* QorvNlLanginfo(int item) {
  static thread_local char result[80];
  try {
    if (item != QVR_LANGINFO_DATEORDER && item != QVR_LANGINFO_ABBREVLANG) return nullptr;
    result[0] = '\0';
    LocaleGuard g;
    if (g.loc == static_cast<locale_t>(0)) return result;
    std::string text;
    if (item == QVR_LANGINFO_DATEORDER) {
      const char* fmt = nl_langinfo_l(D_FMT, g.loc);
      if (fmt == nullptr) return result;
      std::string picture = short_date_picture(fmt);
      text = date_order(picture, date_separator(picture));
    } else {
      text = abbrev_language(g.loc);
    }
    size_t n = text.size() < sizeof result - 1 ? text.size() : sizeof result - 1;
    memcpy(result, text.data(), n);
    result[n] = '\0';
    return result;
  } catch (...) {
    result[0] = '\0';
    return result;
  }
}

// The same routine under the name nl_langinfo, bound only to the version
// node QVRCFG_1, which is never the default: link-time references from
// applications and from the other libraries resolve to the C library.
__asm__(".symver QorvNlLanginfo, nl_langinfo@QVRCFG_1");
