// Host-variable to host-variable copies: moving a value held in one host
// variable (of a C or SQL type) into another of a possibly different type,
// as GET DIAGNOSTICS does with its items.
#pragma once

// Copies the value at src (type srctype, srclen bytes) into dst (type
// dsttype, dstlen bytes) through the runtime's host-value mover
// (qvr::hostmove), never writing past dstlen bytes. Returns 0, or the
// mover's error, which is also reported through the status setter: -486 for
// a type code that is not a host type (-1, or 200 and above outside
// by-reference mode) or a character destination without room; -402 for a
// null host variable; -1260 for a pair of types the mover does not convert;
// -1213, -1214, -1215 for a text that is no number or a number out of range;
// -1207 when a number's text is wider than a character destination (which
// then holds a field of '*').
int sqhostcopy(const void* src, int srctype, int srclen, void* dst, int dsttype, int dstlen);
