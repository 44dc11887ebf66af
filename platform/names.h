// User, computer and host names: the stand-ins for GetUserNameA,
// GetComputerNameA and gethostname.
#pragma once

#include <stddef.h>

namespace qvr::plat {

// Each copies a NUL-terminated name of at most size-1 bytes into buf and
// returns its length, or -1 (buf untouched) when the name cannot be read or
// does not fit.

// The effective user's login name, from the password database.
int user_name(char* buf, size_t size);
// The machine's node name, cut at the first '.', as a NetBIOS-style name.
int computer_name(char* buf, size_t size);
// The host name as the system reports it.
int host_name(char* buf, size_t size);

}  // namespace qvr::plat
