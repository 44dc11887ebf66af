/* Expression operators on tagged values: comparisons, MATCHES and LIKE,
   three-valued AND, OR and NOT, IS NULL, and the date functions DAY, MONTH,
   YEAR, WEEKDAY, MDY, DATE, EXTEND, UNITS and CURRENT. Operands and results
   are caller-owned records; a truth value is a SMALLINT record with ival 0
   or 1 and ind -1 when it is null. */
#ifndef QVR_QVRRUN_EXCMP_H
#define QVR_QVRRUN_EXCMP_H

#include "qvrrun/values.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operator codes of the general entries. */
#define EXOP_ISNULL 21
#define EXOP_NOTNULL 22
#define EXOP_EQ 34
#define EXOP_NE 35
#define EXOP_LE 36
#define EXOP_LT 37
#define EXOP_GE 38
#define EXOP_GT 39
#define EXOP_MATCHES 40
#define EXOP_NMATCHES 41
#define EXOP_LIKE 44
#define EXOP_NLIKE 45
#define EXOP_DAY 57
#define EXOP_MONTH 58
#define EXOP_YEAR 59

/* r = the truth of a code b (34-39; 40, 41, 44, 45 match with the escape
   '\'); a null operand gives the null truth value. 0, or the conversion
   error (r unchanged), -1266 for INTERVAL values of different classes. */
int excmp(int code, const value_rec* a, const value_rec* b, value_rec* r);
int _excmp(int code, const value_rec* a, const value_rec* b, value_rec* r);
int excmpeq(const value_rec* a, const value_rec* b, value_rec* r);
int _excmpeq(const value_rec* a, const value_rec* b, value_rec* r);
int excmpne(const value_rec* a, const value_rec* b, value_rec* r);
int _excmpne(const value_rec* a, const value_rec* b, value_rec* r);
int excmple(const value_rec* a, const value_rec* b, value_rec* r);
int _excmple(const value_rec* a, const value_rec* b, value_rec* r);
int excmplt(const value_rec* a, const value_rec* b, value_rec* r);
int _excmplt(const value_rec* a, const value_rec* b, value_rec* r);
int excmpge(const value_rec* a, const value_rec* b, value_rec* r);
int _excmpge(const value_rec* a, const value_rec* b, value_rec* r);
int excmpgt(const value_rec* a, const value_rec* b, value_rec* r);
int _excmpgt(const value_rec* a, const value_rec* b, value_rec* r);

/* MATCHES (code 40), NOT MATCHES (41), LIKE (44), NOT LIKE (45) of a text
   against a pattern with the escape character given: 0; -1203 when an
   operand is not a character value (r false); an invalid character makes
   r false without an error. */
int exescmatch(int code, const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int _exescmatch(int code, const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int exescmatches(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int _exescmatches(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int exescnmatches(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int _exescnmatches(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int exesclike(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int _exesclike(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int exescnlike(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);
int _exescnlike(const value_rec* text, const value_rec* pattern, value_rec* r, int escape);

/* Converts v in place into a truth value (type SMALLINT, prec 0x500). */
void cvtosmint(value_rec* v);
void _cvtosmint(value_rec* v);
/* Three-valued AND and OR: the operands are made truth values in place;
   returns r's ind (0, or -1 for a null result). */
int exand(value_rec* a, value_rec* b, value_rec* r);
int _exand(value_rec* a, value_rec* b, value_rec* r);
int exor(value_rec* a, value_rec* b, value_rec* r);
int _exor(value_rec* a, value_rec* b, value_rec* r);
/* r = NOT a (a made a truth value in place); returns r's ind. */
int exnot(value_rec* a, value_rec* r);
int _exnot(value_rec* a, value_rec* r);
/* IS NULL (code 21) and IS NOT NULL (22): 0. */
int exnull(const value_rec* v, value_rec* r, int code);
int _exnull(const value_rec* v, value_rec* r, int code);
int exisnull(const value_rec* v, value_rec* r);
int _exisnull(const value_rec* v, value_rec* r);
int exnotnull(const value_rec* v, value_rec* r);
int _exnotnull(const value_rec* v, value_rec* r);

/* The day (57), month (58) or year (59) of a date: 0 or the error. */
int exxmdy(int code, const value_rec* v, value_rec* r);
int _exxmdy(int code, const value_rec* v, value_rec* r);
int exxmdy_d(const value_rec* v, value_rec* r);
int _exxmdy_d(const value_rec* v, value_rec* r);
int exxmdy_m(const value_rec* v, value_rec* r);
int _exxmdy_m(const value_rec* v, value_rec* r);
int exxmdy_y(const value_rec* v, value_rec* r);
int _exxmdy_y(const value_rec* v, value_rec* r);
/* r = v as a DATE: the conversion's error number. */
int extodate(const value_rec* v, value_rec* r);
int _extodate(const value_rec* v, value_rec* r);
/* r = the weekday of v, 0 (Sunday) .. 6: the conversion's error number. */
int exwkday(const value_rec* v, value_rec* r);
int _exwkday(const value_rec* v, value_rec* r);
/* r = the DATE of month m, day d and year y: 0 or -1204/-1205/-1206. */
int exmdy(const value_rec* m, const value_rec* d, const value_rec* y, value_rec* r);
int _exmdy(const value_rec* m, const value_rec* d, const value_rec* y, value_rec* r);
/* r = v as a DATETIME of the qualifier in q's ival: 0 or the error. */
int exextend(const value_rec* v, const value_rec* q, value_rec* r);
int _exextend(const value_rec* v, const value_rec* q, value_rec* r);
/* r = the number v as an INTERVAL counting q's end unit: 0 or the error. */
int exunits(const value_rec* v, const value_rec* q, value_rec* r);
int _exunits(const value_rec* v, const value_rec* q, value_rec* r);
/* r = the current time as YEAR TO FRACTION(3), or extended to q's
   qualifier when q is given: 0 or the error. */
int excurrent(const value_rec* q, value_rec* r);
int _excurrent(const value_rec* q, value_rec* r);

#ifdef __cplusplus
}
#endif

#endif
