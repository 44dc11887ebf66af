/* Wildcard matching of text in the program locale. */
#ifndef QVR_QVRRUN_MATCH_H
#define QVR_QVRRUN_MATCH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Matches text against a pattern in which anyrun stands for any run of
   characters (also none), one for exactly one character, and '\' makes the
   next character stand for itself; with '*' as anyrun, [set], [^set] and
   ranges a-z inside a set match one character (ranges in the locale's
   collation order). Blanks at the end of the pattern match the end of the
   text. 1 match, 0 no match, -1 when either text cannot be converted
   to wide characters or memory runs out. */
int rwildmatch(const char* text, const char* pattern, int anyrun, int one);
int _rwildmatch(const char* text, const char* pattern, int anyrun, int one);

#ifdef __cplusplus
}
#endif

#endif
