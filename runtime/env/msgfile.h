// Message files: texts by number from the compiled message files (".qrm")
// below QUORVANTDIR, the search that finds those files (and the other data
// files kept beside them), and each thread's open file with its index cache.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct valstate;

// The text of message number into buf (size taken as signed 16-bit; the
// text always ends with NUL when size is at least 1), its full length
// through len when not null. Returns 0, -1232 when the text was cut, a
// locale start-up error (with its built-in text for the eight codes that
// have one), or the search's error (-1227..-1231, -406) with the text of
// message 32765 or 32766 put in its place; -1 when that fallback message is
// the one asked for.
int msgtext(int number, char* buf, int16_t size, int* len, const char* locale);

// Bodies of the exported message entries.
int rt_rgetlmsg(int number, char* buf, int size, int* len);
int rt_rget_lmsg(int number, char* buf, int size, int* len);
int rt_rgetmsg(int number, char* buf, int size);
// Positions the thread's open message file at the text of number and hands
// it out through stream: 0, or the search's error (stream untouched).
int rt_rseekmsg(int number, FILE** stream);
// The path of a message-directory file as the search finds it (a pointer
// into the thread's state), an empty text when no candidate exists, or null
// when no path fits or the thread has no state.
const char* rt_rmsgfname(const char* name);
// The text of number in the thread's 160-byte buffer, read again only when
// the number differs from the previous call's or is 0; null without thread
// state or memory.
char* rt_mmsgtext(int number);
// Makes every later message of this thread come from the file at path (an
// empty or null path returns to the normal search). Returns 0, -1 for a
// path of 128 characters or more (nothing changes), -406 without thread
// state.
int rt_setmsgfile(const char* path);

// The steps of the search, reached by the status layer and the tests.
// Finds number in its file and seeks the thread's stream to the text:
// 0 with *len and *stream set, or an error code.
int msgfind(int number, int* len, FILE** stream, const char* locale);
// The first candidate path of a message-directory file that exists (pointer
// into vs), "" when none does, null when no path fits.
const char* msgpath(valstate* vs, const char* name, const char* locale);
// The message file that holds number (by its absolute value).
const char* msgfilename(int number);

// Closes the thread's message file and frees the message buffers; safe to
// run twice. The thread clean-up runs it before it frees the block.
void msgstatefree(valstate* vs);
