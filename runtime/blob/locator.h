// Large-object locators: opening, reading, writing and closing the four
// kinds of loc_rec (memory, file by name, open descriptor, the application's
// routines), the same operations on a file named by a file-name host
// variable, and the temporary locator files.
//
// Every locator operation clears the locator's status first; on failure it
// stores the error in status, reports it through the status setter (an
// application routine's own result goes along as the secondary code) and
// returns -1. Success is 0.
#pragma once

#include <stdint.h>

#include "qvrrun/values.h"

namespace qvr::blob {

// Transfer directions (the low two bits of modeflags after an open).
enum : int { kSend = 1, kReceive = 2 };

// modeflags bits beyond the direction.
enum : int32_t {
  kModeAppend = 4,     // receive: append to an existing file
  kModeToEnd = 16,     // file kinds: send until the file ends whatever size says
  kModeFlag16 = 32,    // the received descriptor carried flag 16
};

// Longest significant file name of a locator or file-name host variable.
constexpr int kNameMax = 128;

// The significant length of a name of at most limit bytes (limit 0: up to
// its NUL): trailing blanks do not count.
int namelen(const char* name, int limit);

// Opens the locator for a transfer in direction dir. size is the incoming
// value's size when receiving (0 when sending); for a memory locator it
// decides the space needed (need), which the caller computes (it knows about
// code-set expansion). openword goes to an application open routine.
int locopen(int openword, loc_rec* loc, int dir, int64_t need);
// Reads at most count bytes into buf; *got receives the bytes read (0 at the
// end of the source).
int locread(loc_rec* loc, char* buf, int count, int* got);
// Writes count bytes.
int locwrite(loc_rec* loc, const char* data, int count);
// Closes the locator after a transfer; size becomes the bytes moved.
int locclose(loc_rec* loc);

// A file named by a file-name host variable: name of namelen bytes (0 =
// NUL-terminated). Returns the descriptor, or -1 with -466 (bad name) or
// -461 (cannot be opened) set.
int blobfopen(const char* name, int len, bool reading);
// 0, or -1 with -462 set.
int blobfclose(int fd);
// Bytes read (0 at the end), or -1 with -463 set.
int blobfread(int fd, char* buf, int count);
// 0 when all count bytes were written, else -1 with -464 set.
int blobfwrite(int fd, const char* data, int count);

}  // namespace qvr::blob

// The temporary files of count locators: names "DBTEMP/tmpNNNXXXXX" written
// into names (129 bytes a locator), each file made new (never an existing
// name or a link) with permission 0600. Returns 0, or -1 at the first file
// that cannot be made (the earlier ones stay).
extern "C" int loctmpcreate(loc_rec* locs, int count, char* names);
