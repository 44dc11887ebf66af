// Marks a routine as part of a library's boundary. Which names are exported,
// and their second names, is decided by the library's export list; this only
// keeps the compiler from hiding the definition.
#pragma once

#define QVR_API extern "C" __attribute__((visibility("default")))
