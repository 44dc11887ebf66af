// DBAPICODE character maps: byte-by-byte translation of character data
// between the application's code and the server's, through the two 256-byte
// maps of the file that DBAPICODE names, and the per-thread output buffer
// the translations write into.
#pragma once
#include "qvr/sqlerr.h"

struct sqlctx;


// Translate count bytes of src through the receive (server to application)
// or send map into dst, followed by a NUL; dst holds count + 1 bytes and may
// be src. Load the maps on first use. Return 0, or -1 when the maps cannot
// be loaded (the status says why) or an argument is bad (null pointer,
// negative count).
int apimaprecv(const char* src, char* dst, int count);
int apimapsend(const char* src, char* dst, int count);
// Loads the maps once per process: 0, or -1 with the error in the status.
int apimapload();
// Makes the thread's output buffer hold at least needed bytes, growing its
// size in steps of 512. Returns 0, or -1 (buffer unchanged) when memory runs
// out or needed is negative or too large.
int apibufgrow(int needed, sqlctx* ctx);
// Forgets the loaded maps, so the next translation reads the file again.
void apimapunload();
