// Radix-64: the printable form of the binary parts of a text-form SQLI
// connection request (the options block and the first packet's header).
// A base-64 code with "." and "_" in positions 62 and 63 and no padding: the
// length of the text alone tells how many bytes it carries.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvr::sqli {

// Characters written for n bytes: 4 per whole group of three, plus 2 or 3
// for a final group of one or two bytes.
size_t r64_enclen(size_t n);
// Bytes written for n characters: 3 per whole group of four, plus 1 or 2 for
// a final group of two or three characters; a single leftover character
// carries nothing.
size_t r64_declen(size_t n);

// Encodes the n bytes at source into target (r64_enclen(n) characters, no
// NUL). n = 0 writes nothing.
void r64_encode(const unsigned char* source, char* target, size_t n);
// Decodes the n characters at source into target (r64_declen(n) bytes, no
// NUL). A character outside the alphabet counts as 0, the value of "A".
void r64_decode(const char* source, unsigned char* target, size_t n);

}  // namespace qvr::sqli
