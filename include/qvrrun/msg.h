/* Message texts from the compiled message files below QUORVANTDIR. */
#ifndef QVR_QVRRUN_MSG_H
#define QVR_QVRRUN_MSG_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each puts the text of message number into buf (at most size - 1 bytes and
   a NUL) and returns 0; -1232 when the text was cut to fit (the full length
   still goes to *len); -1227 when the message file cannot be opened, -1228
   when the number is not in it, -1229 for a file in another format, -1230
   when no path fits, -1231 when the file cannot be read, -406 without
   memory. On those failures buf receives a short text that says so. */
int rgetmsg(int16_t number, char* buf, int16_t size);
int _rgetmsg(int16_t number, char* buf, int16_t size);
int rgetlmsg(int32_t number, char* buf, int16_t size, int32_t* len);
int _rgetlmsg(int32_t number, char* buf, int16_t size, int32_t* len);
int rget_lmsg(int32_t number, char* buf, int16_t size, int32_t* len);
int _rget_lmsg(int32_t number, char* buf, int16_t size, int32_t* len);

/* Positions the thread's open message file at the text of number and hands
   the stream out: 0, or one of the codes above. The stream stays the
   thread's; do not close it. */
int rseekmsg(int32_t number, FILE** stream);
int _rseekmsg(int32_t number, FILE** stream);

/* The text of number in a 160-byte buffer of the calling thread, valid
   until its next call; NULL without memory. */
char* mmsgtext(int32_t number);
char* _mmsgtext(int32_t number);

/* The path under which the message-directory file name is found, "" when it
   is in no candidate directory, NULL when no path fits. The text belongs to
   the calling thread and changes at its next search. */
const char* rmsgfname(const char* name);
const char* _rmsgfname(const char* name);

/* From now on every message of the calling thread comes from the file at
   path; an empty path (or NULL) returns to the normal search. Returns 0, or
   -1 for a path of 128 characters or more (nothing changes). */
int _setmsgfile(const char* path);
int __setmsgfile(const char* path);

#ifdef __cplusplus
}
#endif

#endif
