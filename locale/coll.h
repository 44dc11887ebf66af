/* Collation: the multi-level comparison of wide and multibyte strings by
   the LC_COLLATE tables of a locale, collation keys, the single-byte fast
   forms, the plain comparisons by code value, and the Thai comparison and
   key of locales of the Thai kind.  Comparisons return -1, 0 or 1, and 0
   also on failure with the error number set in the record; transforms
   return the key's full length or -1. */
#ifndef QVR_COLL_H
#define QVR_COLL_H

#include "locale/locrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Table collation of wide strings (lengths in values, -1 terminated). */
int xn_full_wcscoll(xn_locrec* loc, const xn_wcval* ws1, const xn_wcval* ws2);
int _qvr_xn_full_wcscoll(xn_locrec* loc, const xn_wcval* ws1, int len1, const xn_wcval* ws2, int len2);

/* General multibyte comparison (lengths in bytes, -1 terminated). */
int im_mbscoll(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
int _qvr_xn_im_mbfscoll(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2, int len2);

/* Single-byte forms. */
int is_mbscoll_back(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
int _qvr_xn_is_mbfscoll_back(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                             int len2);
int is_mbscoll_exp(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
int _qvr_xn_is_mbfscoll_exp(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                            int len2);
int is_mbscoll_elem(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
int _qvr_xn_is_mbfscoll_elem(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2,
                             int len2);

/* Keys. */
int xn_wcsxfrm(xn_locrec* loc, unsigned char* out, const xn_wcval* ws, int n);
int xn_full_mbsxfrm(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n);

/* Code-value comparisons. */
int xn_wcscmp(const xn_wcval* ws1, const xn_wcval* ws2);
int _qvr_xn_wcfscmp(const xn_wcval* ws1, int count1, const xn_wcval* ws2, int count2);
int xn_wcsncmp(const xn_wcval* ws1, const xn_wcval* ws2, int n);
int xn_full_mbscmp(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
int xn_full_mbsncmp(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2, int n);
int _qvr_xn_mbscmp(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2, int len2);

/* Thai collation of TIS-620 byte strings. */
int bythcmpr(const unsigned char* s1, int len1, const unsigned char* s2, int len2);
int thaismocoll(xn_locrec* loc, const unsigned char* s1, const unsigned char* s2);
int _qvr_xn_thaismoncoll(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2, int len2);
int thaismoxfrm(xn_locrec* loc, unsigned char* out, const unsigned char* s, int n);
int isallspace(const unsigned char* s, int n);

#ifdef __cplusplus
}

namespace qvr {

// Checks the collation tables of a record just read against each other:
// every weight within the record's bounds, every expansion code a character
// of the collation trie. 0, or -1 with error 11 (or 1 for a code the trie
// lacks).
int collation_check(xn_locrec* loc);

// Makes the byte tables of the quick comparison (coll_quick) for the
// collation tables just read and checked, when their first level runs
// forward (else it leaves none): 0, or -1 with error 3.
int collation_quick_table(xn_locrec* loc);

// The quick comparison of two multibyte texts (lengths in bytes, -1
// terminated) as the general comparison makes it: 1 with the result in
// *out when the byte walk decides (see locale/collquick.h), else 0 with
// nothing set and the weight walk must decide.
int quick_coll(xn_locrec* loc, const unsigned char* s1, int len1, const unsigned char* s2, int len2, int* out);

}  // namespace qvr
#endif

#endif
