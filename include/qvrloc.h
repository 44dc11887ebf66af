/* The locale library's interface: the hook table and its trampolines, the
   object-file wrappers, the code-set registry and locale specifications, and
   code-set converters.  The converter record, which the runtime reads
   directly, is laid out here and nowhere else; the leading fields of the
   locale record are in qvrloc/runtime.h. */
#ifndef QVRLOC_H
#define QVRLOC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qvrhook.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers the library stores through the errno hook. */
enum {
  XN_EOK = 0,
  XN_EILSEQ = 1,    /* invalid byte sequence or no mapping */
  XN_ENULLSTR = 2,  /* a string argument is NULL */
  XN_ENOMEM = 3,
  XN_ENEGCOUNT = 4,
  XN_ERANGE = 5,    /* empty or reversed range */
  XN_EEMPTY = 6,    /* empty input to a number conversion */
  XN_EINVAL = 7,    /* incomplete character or malformed specification */
  XN_ENOFILE = 8,
  XN_EINDEX = 9,    /* index, length or output area out of range */
  XN_EBADFILE = 11,
  XN_EMIXEDCS = 12,
  XN_EWRITE = 13,
  XN_E2BIG = 14,
  XN_ENOREG = 15,   /* the code-set registry file is missing */
  XN_EEOF = 16,
  XN_EREAD = 17,
  XN_ENOCAT = 18,
  XN_EHAVECAT = 19,
  XN_EBADVAL = 20,
  XN_EKEYLEN = 21,  /* stored trie with keys longer than 4 bytes */
  XN_EBADDIR = 22,
  XN_EPAIR = 56,
  XN_ENOCTYPE = 57,
  XN_ECATCS = 58
};

/* Slots of the hook table. */
enum {
  XN_EXT_GETENV = 0, XN_EXT_ERRNO, XN_EXT_FCLOSE, XN_EXT_FEOF, XN_EXT_FERROR,
  XN_EXT_FGETC, XN_EXT_FGETS, XN_EXT_FOPEN, XN_EXT_FREE, XN_EXT_FSEEK,
  XN_EXT_FTELL, XN_EXT_FWRITE, XN_EXT_GETC, XN_EXT_MALLOC, XN_EXT_UNGETC,
  XN_EXT_PUTENV, XN_EXT_CURRDATE, XN_EXT_CURRTIME, XN_EXT_SLOTS
};

/* Any host function; callers cast to and from the slot's own type. */
typedef void (*xn_extfunc)(void);

/* Code-set number; XN_NOCS means none. */
typedef uint16_t xn_csnum;
#define XN_NOCS ((xn_csnum)0xE000)

/* A character key: 1 to 4 bytes, first byte first. */
typedef struct xn_key {
  int32_t len;
  unsigned char bytes[4];
} xn_key;

/* A wide character: the bytes of one multibyte character, first byte highest. */
typedef uint32_t xn_wcval;

typedef struct xn_trie xn_trie;
struct xn_cvrec;
struct xn_cvstate;

/* A conversion routine of a converter (chosen at load). */
typedef int (*xn_cvroutine)(struct xn_cvrec* cv, struct xn_cvstate* st, const unsigned char** in,
                            int* inleft, unsigned char** out, int* room, int* subst);

/* A code-set converter.  errslot is its first word. */
typedef struct xn_cvrec {
  int32_t errslot;
  xn_cvroutine routine;
  int32_t second_table;
  int32_t shifted;
  int32_t shift_len[4];
  int32_t target_min;
  int32_t target_max;
  int32_t spare34[2];
  int32_t source_min;
  int32_t source_max;
  int32_t spare7;
  float expansion;
  unsigned char shift_seq[4][4];
  xn_trie* table1;
  xn_trie* table2;
} xn_cvrec;

/* State of one stateful conversion stream, owned by the caller. */
typedef struct xn_cvstate {
  int32_t reset;   /* not 0: start from the initial states */
  int32_t flush;   /* not 0: end the output in the initial state */
  int32_t intable; /* 0 first input table, 1 second */
  int32_t outshift;/* 0 initial output state, 1 shifted */
} xn_cvstate;

/* Hook table. */
int xn_setextfunc(void* object, int slot, xn_extfunc fn);
void set_ext_funcptr(int slot, xn_extfunc fn);
char* _xn_ext_getenv(const char* name);
int* _xn_ext_errno(void* object);
int _xn_ext_fclose(FILE* stream);
int _xn_ext_feof(FILE* stream);
int _xn_ext_ferror(FILE* stream);
int _xn_ext_fgetc(FILE* stream);
char* _xn_ext_fgets(char* buf, int size, FILE* stream);
FILE* _xn_ext_fopen(const char* path, const char* mode);
void _xn_ext_free(void* p);
int _xn_ext_fseek(FILE* stream, long offset, int origin);
long _xn_ext_ftell(FILE* stream);
size_t _xn_ext_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int _xn_ext_getc(FILE* stream);
void* _xn_ext_malloc(size_t size);
int _xn_ext_ungetc(int c, FILE* stream);
int _xn_ext_putenv(char* setting);
int _xn_ext_currdate(xn_daterec* date);
int _xn_ext_currtime(xn_timerec* time);

/* File wrappers and strings the library hands out. */
FILE* xn_fopen(const char* path, const char* mode);
int xn_feof(FILE* stream);
int xn_ferror(FILE* stream);
int xn_fseek(FILE* stream, long offset, int origin);
long xn_ftell(FILE* stream);
int xn_fclose(FILE* stream);
void xn_destroystring(void* p);

/* Code-set registry and locale specifications. */
void xn_cache_registry(void* object, const char* path);
xn_csnum xn_cs_name2cs_num(void* object, const char* name, const char* path);
xn_csnum xn_lc_spec2cs_num(void* object, const char* spec, const char* path);
int xn_lc_spec2lc_fname(void* object, const char* spec, char* out, const char* path, const char* dir);
int xn_lc_spec2msg_dname(void* object, const char* spec, char* out, const char* path, const char* dir);
void xn_cs_nums2cv_fname(void* object, xn_csnum source, xn_csnum target, char* out, const char* dir);
int xn_lc_pieces2lc_spec(void* object, const char* langterr, const char* codeset, const char* modifier,
                         char* out);
int xn_lc_fname2lc_pieces(void* object, const char* fname, char* langterr, char* codeset, char* modifier);

/* Converters.  Every opening call stores a converter through out, also on
   failure, and the caller hands whatever it got to xn_cv_unload, which
   releases a loaded converter and leaves the library's static failure
   converters (and NULL) alone:
     xn_cv_load, xn_cv_open: 1 loaded (release it); 0 no conversion needed
       (out is NULL: copy text unconverted); -1 failed: out holds a static
       converter or a half-read one, its errslot the reason (7 bad
       specification, 8 no file, 3 no memory, 11 malformed file...), and
       must be released all the same.
     xn_iconv_open, xn_iconv_open1: 0 loaded (release it); -1 failed, as
       above.
   A NULL out gives -1 and stores nothing. */
int xn_cv_load(xn_cvrec** out, const char* target, const char* source, const char* regpath, const char* dir);
int xn_cv_open(xn_cvrec** out, const char* target_locale, const char* source_locale);
int xn_iconv_open(xn_cvrec** out, const char* target, const char* source);
int xn_iconv_open1(xn_cvrec** out, const char* fname);
/* Releases a converter: 0 (static converters are left alone), -1 for NULL. */
int xn_cv_unload(xn_cvrec* cv);
/* Conversion: 0, or -1 with the reason in the converter's errslot (1 invalid
   or unmapped character, 7 incomplete character, 14 output room exhausted,
   9 bad arguments).  Positions, count and room advance as far as
   conversion got, also on failure.  inleft NULL: the input is a terminated
   string (the terminator converted too); out NULL: only the room is
   counted down.  subst becomes 1 when a substitution mapping was used. */
int xn_cv_mconv(xn_cvrec* cv, xn_cvstate* st, const unsigned char** in, int* inleft, unsigned char** out,
                int* room, int* subst);
int xn_miconv(xn_cvrec* cv, const unsigned char** in, int* inleft, unsigned char** out, int* room,
              int* subst);
int xn_mconvlen(xn_cvrec* cv, xn_cvstate* st, const unsigned char** in, int* inleft, int* room, int* subst);
/* The output expansion factor, and n times it rounded up; 0 for NULL. */
float xn_iconv_expansion(xn_cvrec* cv);
int xn_cv_outbuflen(xn_cvrec* cv, int n);

#ifdef __cplusplus
}
#endif

#endif
