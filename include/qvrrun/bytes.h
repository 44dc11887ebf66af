/* Byte and string routines, loads and stores, character classes. Every
   routine tolerates null pointers as its comment says; none allocates. */
#ifndef QVR_QVRRUN_BYTES_H
#define QVR_QVRRUN_BYTES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 4 bytes at p (any alignment) as a big-endian signed 32-bit integer. */
int32_t ldlong(const char* p);
int32_t _ldlong(const char* p);
/* Stores v as 4 big-endian bytes at p; returns v with its bytes reversed. */
int32_t stlong(int32_t v, char* p);
int32_t _stlong(int32_t v, char* p);
/* Converts a 56-byte BYTE/TEXT descriptor to its big-endian transfer form
   in out (cleared first). */
void tblobstore(const void* desc, unsigned char* out);
void _tblobstore(const void* desc, unsigned char* out);
/* Compares n bytes as unsigned values: -1, 0 or 1. */
int bycmpr(const char* a, const char* b, int n);
int _bycmpr(const char* a, const char* b, int n);
/* Copies n bytes; overlapping areas are copied correctly. Nothing for null. */
void bycopy(const char* source, char* target, int n);
void _bycopy(const char* source, char* target, int n);
/* Length of an n-byte field without its trailing blanks. */
int byleng(const char* field, int n);
int _byleng(const char* field, int n);
/* Compares two fixed-length fields as if the shorter were padded with
   blanks: -1, 0 or 1; both null 0, one null -1. */
int charcmp(const char* a, int alen, const char* b, int blen);
int _charcmp(const char* a, int alen, const char* b, int blen);
/* Copies the n-byte field without trailing blanks to target and adds NUL;
   returns the length (-1 for a null target). */
int ldchar(const char* field, int n, char* target);
int _ldchar(const char* field, int n, char* target);
/* Copies text into the n-byte field padded with blanks (no NUL); a null
   text fills the field with blanks. */
void stchar(const char* text, char* field, int n);
void _stchar(const char* text, char* field, int n);
/* Appends text to target; nothing when either is null. */
void stcat(const char* text, char* target);
void _stcat(const char* text, char* target);
/* Compares two strings by unsigned bytes: -1, 0, 1; both null 0, one null -1. */
int stcmpr(const char* a, const char* b);
int _stcmpr(const char* a, const char* b);
/* Copies text to target; a null text makes the target empty. */
void stcopy(const char* text, char* target);
void _stcopy(const char* text, char* target);
/* String length, 0 for null. */
int stleng(const char* text);
int _stleng(const char* text);
/* First occurrence of c in text, or null (also for a null text). */
char* stchr(const char* text, char c);
char* _stchr(const char* text, char c);
/* Machine-order float at p; four 0xFF bytes are null (*isnull 1, 0.0). */
double ldfltnull(const char* p, int16_t* isnull);
double _ldfltnull(const char* p, int16_t* isnull);
/* Stores v as a float at p, or four 0xFF bytes when isnull. */
void stfltnull(double v, char* p, int16_t isnull);
void _stfltnull(double v, char* p, int16_t isnull);
/* The same for doubles: eight 0xFF bytes are null. */
double lddblnull(const char* p, int16_t* isnull);
double _lddblnull(const char* p, int16_t* isnull);
void stdblnull(double v, char* p, int16_t isnull);
void _stdblnull(double v, char* p, int16_t isnull);
/* Lower-case or upper-case text in place by the client locale; 0, or the
   locale start-up error. */
int rdownshift(char* text);
int _rdownshift(char* text);
int rupshift(char* text);
int _rupshift(char* text);
/* Prepares the character classes (from the C library's classes when DBNLS
   is 1 or 2); 0, or -1 when the classes cannot be had. */
int rldctype(void);
int _rldctype(void);
/* 0 when word is a reserved word of embedded SQL (any letter case), else -1. */
int a_kwcheck(const char* word);
int _a_kwcheck(const char* word);

#ifdef __cplusplus
}
#endif

#endif
