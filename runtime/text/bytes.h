// The runtime's byte, string and fixed-length field routines: null-tolerant
// string copies and comparisons, blank-padded CHAR fields, big-endian and
// machine-order loads and stores at any alignment, the 8-bit character class
// and case tables, case shifting by the client locale, path base names and the
// reserved-word check of embedded SQL. Nothing here allocates.
#pragma once

#include "runtime/wire/endian.h"

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Class bits of `ctypetab`.
enum : unsigned char {
  CT_UPPER = 0x01,
  CT_LOWER = 0x02,
  CT_DIGIT = 0x04,
  CT_SPACE = 0x08,
  CT_PUNCT = 0x10,
  CT_CNTRL = 0x20,
  CT_HEX = 0x40,    // hex letter a-f, A-F
  CT_BLANK = 0x80,  // the built-in table: blank; a rebuilt table: printable
};

// 257 class bytes indexed by character + 1 (entry 0 is EOF), and the two
// 256-byte case maps. Process-wide; each byte is read and written on its own
// (relaxed), so a rebuild on one thread never tears a reader on another.
extern std::atomic<unsigned char> ctypetab[257];
extern std::atomic<unsigned char> lowertab[256];
extern std::atomic<unsigned char> uppertab[256];

// The class byte of c (-1 for EOF, 0-255 a byte); 0 for any other value.
inline unsigned char ctclass(int c) {
  return (c >= -1 && c <= 255) ? ctypetab[c + 1].load(std::memory_order_relaxed) : 0;
}

// ---- exported routines (their boundary entries forward here) ----

// The 4 bytes at p as a big-endian signed 32-bit integer.
int32_t rt_ldlong(const char* p);
// Stores v as 4 big-endian bytes at p (nothing for a null p); returns v with
// its bytes reversed.
int32_t rt_stlong(int32_t v, char* p);
// Compares n bytes as unsigned values: -1, 0 or 1 at the first difference.
// Both null 0, one null -1; n <= 0 gives 0.
int rt_bycmpr(const char* a, const char* b, int n);
// Copies n bytes from source to target; overlapping areas are copied
// correctly in either direction. Nothing for a null pointer or n <= 0.
void rt_bycopy(const char* source, char* target, int n);
// Length of an n-byte field without its trailing blanks; 0 for null.
int rt_byleng(const char* field, int n);
// Compares two fixed-length fields as if the shorter were padded with
// blanks: -1, 0 or 1; both null 0, one null -1.
int rt_charcmp(const char* a, int alen, const char* b, int blen);
// Copies the n-byte field without trailing blanks to target and adds NUL;
// returns the length copied. A null field gives an empty target and 0; a null
// target writes nothing and returns -1.
int rt_ldchar(const char* field, int n, char* target);
// Copies text into the n-byte field, cut to n and padded with blanks (no
// NUL); a null text fills the field with blanks.
void rt_stchar(const char* text, char* field, int n);
// Appends text to target; nothing when either is null.
void rt_stcat(const char* text, char* target);
// Compares two strings by unsigned bytes: -1, 0, 1; both null 0, one null -1.
int rt_stcmpr(const char* a, const char* b);
// Copies text to target; a null text makes the target empty; a null target
// is left alone.
void rt_stcopy(const char* text, char* target);
// String length, 0 for null.
int rt_stleng(const char* text);
// First occurrence of c in text (the terminator for c == 0); null when absent
// or when the text is null.
char* rt_stchr(const char* text, char c);
// Loads a machine-order float at p; four 0xFF bytes (or a null p) give null
// flag 1 and 0.0, else flag 0.
double rt_ldfltnull(const char* p, int16_t* isnull);
// Stores v as a machine-order float at p, or four 0xFF bytes when isnull.
void rt_stfltnull(double v, char* p, int16_t isnull);
// The same for 8-byte doubles: eight 0xFF bytes are null.
double rt_lddblnull(const char* p, int16_t* isnull);
void rt_stdblnull(double v, char* p, int16_t isnull);
// Case shift in place by the client locale. Returns the locale set-up error
// unchanged, else 0 (also for a null text).
int rt_rdownshift(char* text);
int rt_rupshift(char* text);
// Prepares the class tables once per process: from the C library's LC_CTYPE
// classes of the environment when DBNLS is "1" or "2", else the built-in
// classes. Returns -1 when the locale cannot be had or the rebuild fails
// (the next call tries again), else 0.
int rt_rldctype();
// 0 when word, lower-cased by the client locale, is a reserved word of
// embedded SQL; -1 otherwise (also for null and words of 40 bytes or more).
int rt_a_kwcheck(const char* word);

// Converts a 56-byte BYTE/TEXT descriptor in memory form (two int16, seven
// int32, four int16, four int32, naturally aligned) to its big-endian
// transfer form; out is cleared first. Nothing for a null pointer.
void rt_tblobstore(const void* desc, unsigned char out[56]);
// The transfer form back to the memory form.
void tblobload(void* desc, const unsigned char in[56]);

// ---- internal routines ----

namespace qvr {
// Unreferenced routines kept with the library. A byte-by-byte forward copy
// of n bytes (nothing for a null pointer or n <= 0; overlapping areas with
// target above source repeat the source's first bytes, as a forward copy
// does).
void byfwdcopy(const char* source, char* target, int n);
// Sets n bytes at p to v; nothing for a null pointer or n <= 0.
void bysetn(char* p, int n, char v);
// Ends text with NUL after its last non-blank byte among its first len bytes
// (the whole string for a negative len; an all-blank text becomes empty).
// Nothing for a null text.
void sttrim(char* text, int len);
}  // namespace qvr


// Length bounded by n; 0 for null.
int stnleng(const char* text, int n);
// String comparison through `lowertab`, unsigned: -1, 0, 1; both null 0,
// one null -1.
int stcasecmpr(const char* a, const char* b);
// Compares two words, each ended by NUL or a blank, within n bytes: 0 when
// equal up to where both end (or n runs out), else -1; both null 0, one null -1.
int stwordcmp(const char* a, const char* b, int n);
// Length of the n-byte field without trailing ' ' bytes; 0 for null.
int rtrimlen(const char* field, int n);
// 1 when all n bytes equal c (1 for n <= 0), 0 otherwise and for null.
int byallc(const char* p, int n, char c);
// The low 16 bits of v at p, machine order.
void stshort(int v, char* p);
// Machine-order float and double at any alignment (stflt narrows a double).
double ldflt(const char* p);
void stflt(double v, char* p);
double lddbl(const char* p);
void stdbl(double v, char* p);
// Rebuilds the class and case tables from the C library's classes of the
// LC_CTYPE locale named by `locale` ("" = from the environment), without
// touching the process's own locale. -1 without the thread's runtime state or
// when the locale does not exist; else 0.
int ctyperebuild(const char* locale);
// Gives characters 128-255 their built-in classes again.
void ctypedefault();
// Pointer to the last component of path (after a drive prefix and the last
// '/' or '\'); null for a null path.
const char* osbasename(const char* path);

namespace qvr {
// The reserved words, ascending in byte order, and their count.
extern const char* const reserved_words[];
extern const int16_t reserved_word_count;
}  // namespace qvr
