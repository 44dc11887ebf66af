/* Library boundary: the C-library table, memory handed to the application,
   per-thread values and the process-wide statement settings. */
#ifndef QVR_QVRRUN_CORE_H
#define QVR_QVRRUN_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces slot 0..67 of the C-library table; -1 for another slot.
   mode is the stdio mode for slot 0 and the errno mode for slot 9. For slot 67,
   fn is called at once with the library's exit routine. */
int _qorvcexp(int slot, void* fn, int mode);
int __qorvcexp(int slot, void* fn, int mode);

/* Frees memory the runtime handed out when kind is 2 or 3. */
void SqlFreeMem(void* p, int kind);
void _sqlfreemem(void* p, int kind);

/* Fills len bytes at to with ch. */
void byfill(char* to, int len, char ch);
void _byfill(char* to, int len, char ch);

/* The calling thread's value-library error number and fork flag. */
int fntoerrno(void);
int _fntoerrno(void);
int fnforkflag(void);
int _fnforkflag(void);

/* Addresses of process-wide settings, read and changed directly. */
int16_t* fnFetBufSize(void); /* fetch buffer size, initially 4096 */
int16_t* _fnfetbufsize(void);
int16_t* fnFetArrSize(void); /* fetch array size, initially 0 */
int16_t* _fnfetarrsize(void);
int16_t* fnOptMsg(void);     /* OPTMSG, initially 0 */
int16_t* _fnoptmsg(void);
int* fndbfltprec(void);      /* decimals of FLOAT values in text, initially 16 */
int* _fndbfltprec(void);

#ifdef __cplusplus
}
#endif

#endif
