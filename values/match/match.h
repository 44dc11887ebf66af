// MATCHES and LIKE: the single-byte matcher, the wide-character matcher
// behind rwildmatch, the compiled matcher for multibyte and collation-aware
// comparisons with its collating-element table, and the operator's choice
// of engine with its cache of the last compiled pattern.
//
// Every engine gives the result of the backtracking walk over the pattern
// language, in time bounded by the subject length times the pattern length:
// a walk that takes too many steps is finished another way, by trying
// later places for the last any-run only where the pattern makes that give
// the same result, or else by a simulation of all its branches at once,
// which visits each (pattern place, subject place) pair at most once.
#pragma once

#include <stdint.h>

#include "qvrloc.h"

struct xn_locrec;

// The thread's flag for an escaped character that needed no escaping; the
// matchers set it, the operators clear it first.
enum { MATCH_ESCAPED_ORDINARY = 1 };

// Single-byte matcher: 1 match, 0 no match. The caller passes the lengths
// without trailing blanks (so both texts have that many bytes); the subject
// also ends at a NUL. No thread state: -406 recorded and 0. A plain pattern
// is laid out once per thread for the subjects after it (values/match/sbplan.h).
int sbmatch(const char* subject, int slen, const char* pattern, int plen, int anyrun, int one, int escape);

// The same rules over terminated wide strings (ranges by the program
// locale's collation unless it collates by code value).
int wcwildmatch(const xn_wcval* subject, const xn_wcval* pattern, xn_wcval anyrun, xn_wcval one, xn_wcval escape);

// A compiled pattern: nodes (kinds below) followed by a terminal node, and
// the block of wide characters the literal nodes point into.
enum patkind {
  PAT_END = 0,
  PAT_LITERAL = 1,
  PAT_ANYRUN = -1,
  PAT_ONE = -2,
  PAT_OPEN = -3,
  PAT_CLOSE = -4,
  PAT_NOT = -5,
  PAT_DASH = -6
};
struct patnode {
  int32_t kind;
  int32_t* data;     // literal: count characters (or their collating transform)
  int32_t count;
  int32_t srclen;    // characters of the pattern before any transform
  patnode* next;
};
struct patcomp;

// Compiles a terminated wide pattern (the buffer is left as it was): the
// compiled pattern, or null with -406 (no thread state, no memory for the
// data), -1211 (no memory for a node) or -202 (the collating table cannot
// be built) recorded.
patcomp* patcompile(const xn_wcval* pattern, int anyrun, int one, int escape, int collate);
// Matches a multibyte subject of len bytes (it also ends at a NUL): 1 or 0;
// -202 recorded for an invalid character met on the way, -406 without
// thread state or memory. A null pattern does not match.
int patmatch(const char* subject, int len, const patcomp* pattern, int collate);
// patmatch by one way only, for tests: 1 the simulation of every branch,
// 2 the walk that tries later places for the last any-run only (where that
// gives the walk's result, else the simulation).
int patmatch_by(const char* subject, int len, const patcomp* pattern, int how);
// The first node of a compiled pattern (null for null).
const patnode* patnodes(const patcomp* pattern);
void patfree(patcomp* pattern);

// The pattern text as wide characters in the program locale (byte by byte
// in a single-byte locale), trailing characters of the blank class dropped:
// a new terminated buffer released with patwidefree, or null with -202 (an
// invalid character) or -1211 (no memory) recorded.
xn_wcval* patwide(const char* pattern, int len);
void patwidefree(xn_wcval* wide);

// 1 when MATCHES and LIKE compare through the program locale's collation:
// the locale does not collate by code value, it has ignorable strings or
// equivalence classes, and the operands compare as NCHAR (nchar nonzero).
int matchcollaware(int nchar);

// The operator's match of a CHAR text against a pattern (both with their
// lengths, trailing blanks allowed) under the wildcards and the escape:
// the single-byte matcher in a single-byte locale without collation,
// otherwise the compiled matcher with the thread's cache of the last
// pattern. 1 or 0; an error is left in the thread's error word (-202 an
// invalid character, -406 or -1211 no memory).
int matchtext(const char* text, int textlen, const char* pattern, int patlen, int anyrun, int one, int escape,
              int collate);

// Builds the collating-element table afresh from the program locale's
// ignorable strings and equivalent strings, emptying every thread's cached
// pattern: 1 built, 0 failed (-202 or -406 recorded).
int collelinit();

// Forgets the collating-element table, so that the next compile builds it
// from the program locale as it then is (a locale switch calls it), and
// with it every thread's cached pattern.
void matchforget();

// The thread's matcher flags (0 without thread state).
int matchflagsget();
void matchflagsclear();

extern "C" {
// 1 when the text matches the wildcard pattern (any-run and one-character
// wildcards given, escape '\'), 0 when not, -1 when either text cannot be
// converted to wide characters or memory runs out.
int rwildmatch(const char* text, const char* pattern, int anyrun, int one);
}
