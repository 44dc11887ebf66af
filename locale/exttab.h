// Internal view of the hook table: storing an error number for an object.
#pragma once

#include "qvrloc.h"

namespace qvr {

// Stores the error number through the errno hook for the object; nothing
// when the object is NULL or the hook gives no place.
void set_error(void* object, int number);

// Keeps an object's error number across calls whose own failures do not
// count: read through the errno hook when made, put back when it ends. Under
// a per-thread errno hook this touches nothing another thread shares.
class ErrorKeep {
 public:
  explicit ErrorKeep(void* object)
      : p_(object != nullptr ? _xn_ext_errno(object) : nullptr), saved_(p_ != nullptr ? *p_ : 0) {}
  ~ErrorKeep() {
    if (p_ != nullptr) *p_ = saved_;
  }
  ErrorKeep(const ErrorKeep&) = delete;
  ErrorKeep& operator=(const ErrorKeep&) = delete;

 private:
  int* p_;
  int saved_;
};

}  // namespace qvr
