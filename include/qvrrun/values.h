/* Value records of the runtime as applications see them: the DECIMAL record
   dec_rec, the large-object locator loc_rec and the tagged value value_rec,
   with the routines on type codes, null forms, DECIMAL stored forms,
   DECIMAL arithmetic and integer conversions. */
#ifndef QVR_QVRRUN_VALUES_H
#define QVR_QVRRUN_VALUES_H

#include <stdint.h>

#include "qvrrun/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most base-100 digits a DECIMAL holds (32 decimal digits). */
#define DECSIZE 16
/* Sign word of a null DECIMAL. */
#define DECPOSNULL (-1)

/* A DECIMAL or MONEY value (22 bytes): 0.d1 d2 ... (base 100) x 100^exp.
   pos is 1 for a positive value or zero, 0 for a negative one, -1 for null. */
typedef struct dec_rec {
  int16_t exp;                  /* base-100 exponent, -64..63 */
  int16_t pos;                  /* 1 positive or zero, 0 negative, -1 null */
  int16_t ndgts;                /* base-100 digits in use, 0..16 */
  unsigned char dgts[DECSIZE];  /* digits 0..99, most significant first */
} dec_rec;

/* Precision word of a DECIMAL type: (digits << 8) | scale, scale 255 floating. */
#define PRECMAKE(digits, scale) (((digits) << 8) | (scale))
#define PRECDIGITS(w) (((w) >> 8) & 0xFF)
#define PRECSCALE(w) ((w) & 0xFF)
/* Bytes of the stored form of a DECIMAL of precision word w. */
#define DECSTOREDLEN(w) ((PRECDIGITS(w) + (PRECSCALE(w) & 1) + 3) / 2)

/* A large-object locator: where a BYTE or TEXT value is read from or
   written to (kind 1 memory, 2 file by name, 3 open descriptor, 4 the
   application's functions). */
typedef struct loc_rec loc_rec;
struct loc_rec {
  int16_t kind;
  union {
    int32_t memsize;            /* memory: buffer size, -1 to have one allocated */
    char* filename;             /* file by name */
  } u1;
  char* membuf;                 /* memory: the buffer */
  union {
    char* memcur;               /* memory: current position */
    int32_t filedesc;           /* file kinds: the open descriptor, -1 closed */
  } u2;
  union {
    int32_t memflags;           /* memory: bit 0 the buffer was allocated for it */
    int32_t filepos;            /* file kinds: end position when appending */
  } u3;
  int32_t indicator;            /* -1 for a null value */
  int32_t sqltype;              /* 11 BYTE or 12 TEXT, flag bits included */
  int32_t size;                 /* bytes to send, -1 not known; moved after close */
  int32_t status;               /* 0 or the error of the last operation */
  int32_t spare;
  int32_t moved;                /* bytes moved since the open */
  int (*openfn)(loc_rec* loc, int mode, int size, int permission);
  int (*closefn)(loc_rec* loc);
  int (*readfn)(loc_rec* loc, char* buffer, int count);
  int (*writefn)(loc_rec* loc, char* data, int count);
  int32_t modeflags;            /* bit 0 read, bit 1 write, bit 2 append */
};

/* The 56-byte BYTE/TEXT descriptor of a value; bit 0 of s[3] marks null. */
typedef struct value_blob {
  int16_t s0;
  int16_t s1;
  int32_t l[7];
  int16_t s[4];
  int32_t t[4];
} value_blob;

/* A tagged value (64 bytes): SQL type word, indicator (negative for null),
   precision word or qualifier, and the value. */
typedef struct value_rec {
  int16_t type;
  int16_t ind;
  uint16_t prec;
  int16_t spare;
  union {
    struct {
      char* text;               /* the characters, not NUL-terminated, not owned */
      int16_t unused;
      int16_t textlen;
      int16_t zero;
    } s;
    int32_t ival;
    double dval;
    float fval;
    dec_rec dec;
    loc_rec* loc;
    value_blob blob;
  } v;
} value_rec;

/* Large-object locators: one file locator (kind 2, name still to set) per
   BYTE or TEXT item of the descriptor, at most count, returning how many
   were filled; and the removal of the files count locators name. */
struct sqlda;
int initlocator(loc_rec* locs, int count, struct sqlda* da);
int _initlocator(loc_rec* locs, int count, struct sqlda* da);
void remloctmp(int count, loc_rec* locs);
void _remloctmp(int count, loc_rec* locs);

/* Type codes, null forms and type descriptors. */
int rsetnull(int code, void* var);
int _rsetnull(int code, void* var);
int risnull(int code, void* var);
int _risnull(int code, void* var);
const char* rtypname(int typeword);
const char* _rtypname(int typeword);
int rtypalign(int offset, int code);
int _rtypalign(int offset, int code);
void nullblobval(struct value_rec* v, int typeword);
void _nullblobval(struct value_rec* v, int typeword);

/* DECIMAL stored form, comparison, copying, precision, rounding. */
int lddecimal(const unsigned char* p, int len, dec_rec* out);
int _lddecimal(const unsigned char* p, int len, dec_rec* out);
void stdecimal(const dec_rec* v, unsigned char* p, int len);
void _stdecimal(const dec_rec* v, unsigned char* p, int len);
int deccmp(const dec_rec* a, const dec_rec* b);
int _deccmp(const dec_rec* a, const dec_rec* b);
void deccopy(const dec_rec* src, dec_rec* dst);
void _deccopy(const dec_rec* src, dec_rec* dst);
int decprec(const dec_rec* v);
int _decprec(const dec_rec* v);
int chkprec(dec_rec* v, int w);
int _chkprec(dec_rec* v, int w);
int decround(dec_rec* v, int s);
int _decround(dec_rec* v, int s);
int dectrunc(dec_rec* v, int s);
int _dectrunc(dec_rec* v, int s);

/* DECIMAL arithmetic and integer conversions. */
int decadd(const dec_rec* a, const dec_rec* b, dec_rec* sum);
int _decadd(const dec_rec* a, const dec_rec* b, dec_rec* sum);
int decsub(const dec_rec* a, const dec_rec* b, dec_rec* diff);
int _decsub(const dec_rec* a, const dec_rec* b, dec_rec* diff);
int decmul(const dec_rec* a, const dec_rec* b, dec_rec* prod);
int _decmul(const dec_rec* a, const dec_rec* b, dec_rec* prod);
int decdiv(const dec_rec* a, const dec_rec* b, dec_rec* quot);
int _decdiv(const dec_rec* a, const dec_rec* b, dec_rec* quot);
int deccvint(int v, dec_rec* out);
int _deccvint(int v, dec_rec* out);
int deccvlong(int32_t v, dec_rec* out);
int _deccvlong(int32_t v, dec_rec* out);
int dectoint(const dec_rec* v, int* out);
int _dectoint(const dec_rec* v, int* out);
int dectolong(const dec_rec* v, int32_t* out);
int _dectolong(const dec_rec* v, int32_t* out);

/* DECIMAL text: parsing, fixed-width text and digit strings. The digit
   strings of dececvt and decfcvt live in a buffer of the calling thread and
   stay valid until its next call of a DECIMAL text or picture routine. */
int deccvasc(const char* text, int len, dec_rec* out);
int _deccvasc(const char* text, int len, dec_rec* out);
int dectoasc(const dec_rec* v, char* buf, int len, int right);
int _dectoasc(const dec_rec* v, char* buf, int len, int right);
char* dececvt(const dec_rec* v, int n, int* decpt, int* sign);
char* _dececvt(const dec_rec* v, int n, int* decpt, int* sign);
char* decfcvt(const dec_rec* v, int n, int* decpt, int* sign);
char* _decfcvt(const dec_rec* v, int n, int* decpt, int* sign);

/* Floating-point conversions and numeric text parsing. A FLOAT variable is
   null when all its bytes are 0xFF. */
int deccvdbl(double x, dec_rec* out);
int _deccvdbl(double x, dec_rec* out);
int deccvflt(double x, dec_rec* out);
int _deccvflt(double x, dec_rec* out);
int dectodbl(const dec_rec* v, double* out);
int _dectodbl(const dec_rec* v, double* out);
int dectoflt(const dec_rec* v, float* out);
int _dectoflt(const dec_rec* v, float* out);
int rstod(const char* text, double* out);
int _rstod(const char* text, double* out);
int rstoi(const char* text, int* out);
int _rstoi(const char* text, int* out);
int rstol(const char* text, int32_t* out);
int _rstol(const char* text, int32_t* out);

/* Numeric pictures: a mask of at most 80 characters. */
int rfmtnum(const struct value_rec* v, const char* mask, char* out);
int _rfmtnum(const struct value_rec* v, const char* mask, char* out);
int rfmtlong(int32_t v, const char* mask, char* out);
int _rfmtlong(int32_t v, const char* mask, char* out);
int rfmtdouble(double v, const char* mask, char* out);
int _rfmtdouble(double v, const char* mask, char* out);
int rfmtdec(const dec_rec* v, const char* mask, char* out);
int _rfmtdec(const dec_rec* v, const char* mask, char* out);

#ifdef __cplusplus
}
#endif

#endif
