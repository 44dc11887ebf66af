// Type codes: SQL type codes (0-16, the low five bits of a type word with the
// flag bits 0x100, 0x200 and 0x400 above them) and C host-variable type codes
// (100-116), with the routines that map between them and describe a type.
#pragma once

#include <stdint.h>

#include "qvrrun/types.h" // the type codes and type-word flags

struct value_rec;

extern "C" {
int rtypmsize(int code, int n);
int rtosqltype(int ctype);
int rtoctype(int sqltype);
int rsetnull(int code, void* var);
int risnull(int code, void* var);
const char* rtypname(int typeword);
int rtypalign(int offset, int code);
void nullblobval(value_rec* v, int typeword);
}
