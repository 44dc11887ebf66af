/* Connections and session control: CONNECT, DISCONNECT and SET CONNECTION,
   the convenience entries GetConnect, SetConnect and ReleaseConnect, the
   current connection of the calling thread, and the session entries. Every
   connection entry reports its outcome in the thread's sqlca. */
#ifndef QVR_QVRRUN_CONN_H
#define QVR_QVRRUN_CONN_H

#ifdef __cplusplus
extern "C" {
#endif

/* CONNECT: kind 0 TO target AS name, 1 DEFAULT, 4 implicit, 5 archive tool.
   concurrent 1 lets the connection be left while a transaction is open. */
void _iqconnect(int kind, char* target, char* name, char* user, char* passwd, int concurrent);
void __iqconnect(int kind, char* target, char* name, char* user, char* passwd, int concurrent);
/* DISCONNECT: kind 0 by name, 1 DEFAULT, 2 ALL, 3 CURRENT, 4 implicit, 5
   archive tool; abortmode 0 orderly, 1 and 2 abort; noclear 1 keeps sqlca. */
void _iqdisconnect(int kind, char* name, int abortmode, int noclear);
void __iqdisconnect(int kind, char* name, int abortmode, int noclear);
/* SET CONNECTION: kind 0 by name, 1 DEFAULT, 3 CURRENT; dormant 1 makes the
   current connection dormant. */
void _iqsetconnect(int kind, char* name, int dormant);
void __iqsetconnect(int kind, char* name, int dormant);
/* Makes sure the thread has a connection (implicitly where allowed): sqlcode. */
int _sqs_(void);
int __sqs_(void);

/* A new connection to the default server; its name, or null. The names
   these three return are the calling thread's copies, valid until its next
   call of one of them. */
char* GetConnect(void);
char* _getconnect(void);
/* The current connection's name ("default" for the default connection),
   then the named connection (or DEFAULT) becomes current. */
char* SetConnect(char* name);
char* _setconnect(char* name);
/* The current connection's name, then the named connection is disconnected. */
char* ReleaseConnect(char* name);
char* _releaseconnect(char* name);
/* The name of the calling thread's current connection, or null. */
char* qvr_getcur_conn_name(void);
char* _qvr_getcur_conn_name(void);
/* The calling thread's current connection record (opaque), or null. */
void* service13(void);
/* The warn4 flag of a thread context's current connection (1 when its
   server lacks the version 6 capabilities or warned so at connect), 0 when
   the context has no current connection. */
int _iqftodflag(void* ctx);
int __iqftodflag(void* ctx);

/* Session control. */
int sqlstart(void);
int _sqlstart(void);
int sqlbreak(void);  /* sends the interrupt; 1 without a current connection */
int _sqlbreak(void);
int sqlbreakcallback(int timeout, void (*callback)(int));
int _sqlbreakcallback(int timeout, void (*callback)(int));
int sqldone(void);   /* -439 while a reply is pending, else 0 */
int _sqldone(void);
int sqldetach(void);
int _sqldetach(void);
int sqlexit(void);
int _sqlexit(void);
void _iqstop(void);
void __iqstop(void);

#ifdef __cplusplus
}
#endif

#endif
