// Character steps and checks shared by the string, stream and width
// functions, and the growable value list of the set searches.
#pragma once

#include <stddef.h>

#include "locale/locrec.h"

namespace qvr {

// True when every character of the record's code set is one byte.
bool single_byte(const xn_locrec* loc);

// Length of the character at p of a terminated string (its value in *v when
// v is not null): 1 to 4, 0 at the terminator, -1 with error 1 when the
// character is illegal or cut by the terminator. Never reads past the
// terminator.
int term_step(xn_locrec* loc, const unsigned char* p, xn_wcval* v);

// Length of the character at p with left bytes available (a NUL character
// has its length): -1 with error 7 when left is 0 or less or the character
// does not end within left bytes, error 1 when it is illegal.
int counted_step(xn_locrec* loc, const unsigned char* p, long left, xn_wcval* v);

// Bytes of a terminated string before its terminator; -1 with error 1 on an
// illegal character (9 when the string is longer than an int can count).
long term_bytes(xn_locrec* loc, const unsigned char* s);

// 0 when the n bytes at p are whole characters, else -1 with error 1 or 7.
int check_whole(xn_locrec* loc, const unsigned char* p, long n);

// True, with error 9 stored, for a length below -1.
bool bad_length(void* obj, long len);

// True for a pair of lengths that breaks the rule "both -1 or neither"
// (error 56) or holds a length below -1 (error 9).
bool bad_pair(void* obj, long a, long b);

// Values held in a block from the malloc hook, released with the list.
class ValueList {
 public:
  ValueList() = default;
  ~ValueList();
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;
  // Room for cap values; false without memory (the list unchanged).
  bool reserve(size_t cap);
  // Appends, doubling the room when full; false without memory.
  bool push(xn_wcval x);
  bool has(xn_wcval x) const;
  xn_wcval* data() { return v_; }
  size_t size() const { return n_; }
  // Sets the count after the values were written through data(); n is at
  // most the room reserved.
  void resize(size_t n) { n_ = n <= cap_ ? n : cap_; }

 private:
  xn_wcval* v_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

}  // namespace qvr
