/* qvrcfg: the client configuration kept in the registry (our file-backed
   stand-in on Linux): the environment record, the server directory with its
   groups, the per-host login entries with their scrambled passwords, and the
   system's date-order and language information.

   Results: 0 success; a Win32 error code (2 absent, 5 access denied, 6 bad
   handle, 14 out of memory, 53 unknown machine, 87 bad parameter, 234 buffer
   too small with the needed size in the length argument, 1722 machine
   unavailable); -1 a missing string id or a setting without '='; -2 a key
   that cannot be opened or created.  Lengths are byte counts that include
   the terminating NUL. */
#ifndef QVR_QVRCFG_H
#define QVR_QVRCFG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- registry handles ------------------------------------------------ */

/* An open registry key.  The two roots are predefined values; every other
   handle comes from an open or create call and is closed with
   QvrRegCloseKey (closing a root is a no-op). */
typedef struct qvr_hkey_* QvrHKEY;
#define QVR_HKEY_CURRENT_USER ((QvrHKEY)(uintptr_t)0x80000001u)
#define QVR_HKEY_LOCAL_MACHINE ((QvrHKEY)(uintptr_t)0x80000002u)

#ifndef QVR_NO_WIN32_NAMES
typedef QvrHKEY HKEY;
#ifndef HKEY_CURRENT_USER
#define HKEY_CURRENT_USER QVR_HKEY_CURRENT_USER
#endif
#ifndef HKEY_LOCAL_MACHINE
#define HKEY_LOCAL_MACHINE QVR_HKEY_LOCAL_MACHINE
#endif
#endif

/* Key ids for QorvOpenRegSubHive and the server-directory calls. */
#define QVR_KEY_ENVIRONMENT 5
#define QVR_KEY_SQLHOSTS 40
#define QVR_KEY_NETRC 41
#define QVR_KEY_OSAHOSTS 46

/* Operations and modes. */
#define QVR_REG_READ 1
#define QVR_REG_WRITE 2
#define QVR_REG_DELETE 4

/* ---- the environment record (regenvblock) --------------------------- */

/* The block is a byte array laid out exactly as below (little-endian).  The
   two locale fields at 612 and 616 hold 32-bit offsets of their texts from
   the start of the block (0 for none), not pointers: after a read the
   CLIENT_LOCALE text sits at offset 2132 and the DB_LOCALE text right after
   CLIENT_LOCALE's NUL.  Each pair below is offset, size. */
#define QVR_REGENV_SIZE 2132
#define QVR_REGENV_SERVER 0              /* 19  QUORVANTSERVER */
#define QVR_REGENV_SERVER_LEN 19
#define QVR_REGENV_DBPATH 19             /* 129 */
#define QVR_REGENV_DBPATH_LEN 129
#define QVR_REGENV_DBDATE 148            /* 6 */
#define QVR_REGENV_DBDATE_LEN 6
#define QVR_REGENV_DBMONEY 154           /* 19 */
#define QVR_REGENV_DBMONEY_LEN 19
#define QVR_REGENV_DBTIME 173            /* 81 */
#define QVR_REGENV_DBTIME_LEN 81
#define QVR_REGENV_DBTEMP 254            /* 81 */
#define QVR_REGENV_DBTEMP_LEN 81
#define QVR_REGENV_DBLANG 335            /* 19 */
#define QVR_REGENV_DBLANG_LEN 19
#define QVR_REGENV_DBANSIWARN 354        /* 1: flag character */
#define QVR_REGENV_DBANSIWARN_LEN 1
#define QVR_REGENV_QUORVANTDIR 355       /* 255 */
#define QVR_REGENV_QUORVANTDIR_LEN 255
#define QVR_REGENV_CLIENT_LOCALE 612     /* 4: uint32 offset of the text, or 0 */
#define QVR_REGENV_DB_LOCALE 616         /* 4: uint32 offset of the text, or 0 */
#define QVR_REGENV_DBNLS 620             /* 3 */
#define QVR_REGENV_DBNLS_LEN 3
#define QVR_REGENV_COLLCHAR 623          /* 3 */
#define QVR_REGENV_COLLCHAR_LEN 3
#define QVR_REGENV_LANG 626              /* 81 */
#define QVR_REGENV_LANG_LEN 81
#define QVR_REGENV_LC_COLLATE 707        /* 81 */
#define QVR_REGENV_LC_COLLATE_LEN 81
#define QVR_REGENV_LC_CTYPE 788          /* 81 */
#define QVR_REGENV_LC_CTYPE_LEN 81
#define QVR_REGENV_LC_MONETARY 869       /* 81 */
#define QVR_REGENV_LC_MONETARY_LEN 81
#define QVR_REGENV_LC_NUMERIC 950        /* 81 */
#define QVR_REGENV_LC_NUMERIC_LEN 81
#define QVR_REGENV_LC_TIME 1031          /* 81 */
#define QVR_REGENV_LC_TIME_LEN 81
#define QVR_REGENV_CONRETRY 1112         /* 4  QUORVANTCONRETRY */
#define QVR_REGENV_CONRETRY_LEN 4
#define QVR_REGENV_CONTIME 1116          /* 4  QUORVANTCONTIME */
#define QVR_REGENV_CONTIME_LEN 4
#define QVR_REGENV_DELIMIDENT 1120       /* 4 */
#define QVR_REGENV_DELIMIDENT_LEN 4
#define QVR_REGENV_WIN32HOST 1124        /* 19, never stored */
#define QVR_REGENV_WIN32HOST_LEN 19
#define QVR_REGENV_WIN32USER 1143        /* 19 */
#define QVR_REGENV_WIN32USER_LEN 19
#define QVR_REGENV_WIN32PASS 1162        /* 19 */
#define QVR_REGENV_WIN32PASS_LEN 19
#define QVR_REGENV_WIN32ASKPASSATCONNECT 1181 /* 2 */
#define QVR_REGENV_WIN32ASKPASSATCONNECT_LEN 2
#define QVR_REGENV_WIN32SERVICE 1183     /* 19 */
#define QVR_REGENV_WIN32SERVICE_LEN 19
#define QVR_REGENV_WIN32PROTOCOL 1202    /* 19 */
#define QVR_REGENV_WIN32PROTOCOL_LEN 19
#define QVR_REGENV_WIN32OPTIONS 1221     /* 20 */
#define QVR_REGENV_WIN32OPTIONS_LEN 20
#define QVR_REGENV_QUORVANTSQLHOSTS 1241 /* 255 */
#define QVR_REGENV_QUORVANTSQLHOSTS_LEN 255
#define QVR_REGENV_FET_BUFF_SIZE 1496    /* 6  FET_BUF_SIZE */
#define QVR_REGENV_FET_BUFF_SIZE_LEN 6
#define QVR_REGENV_CC8BITLEVEL 1502      /* 2 */
#define QVR_REGENV_CC8BITLEVEL_LEN 2
#define QVR_REGENV_ESQLMF 1504           /* 2 */
#define QVR_REGENV_ESQLMF_LEN 2
#define QVR_REGENV_XN_DATE 1506          /* 129 */
#define QVR_REGENV_XN_DATE_LEN 129
#define QVR_REGENV_XN_DATETIME 1635      /* 129 */
#define QVR_REGENV_XN_DATETIME_LEN 129
#define QVR_REGENV_DBALSBC 1764          /* 2 */
#define QVR_REGENV_DBALSBC_LEN 2
#define QVR_REGENV_DBAPICODE 1766        /* 24 */
#define QVR_REGENV_DBAPICODE_LEN 24
#define QVR_REGENV_DBASCIIBC 1790        /* 2 */
#define QVR_REGENV_DBASCIIBC_LEN 2
#define QVR_REGENV_DBCENTURY 1792        /* 2 */
#define QVR_REGENV_DBCENTURY_LEN 2
#define QVR_REGENV_DBCODESET 1794        /* 24 */
#define QVR_REGENV_DBCODESET_LEN 24
#define QVR_REGENV_DBCONNECT 1818        /* 2 */
#define QVR_REGENV_DBCONNECT_LEN 2
#define QVR_REGENV_DBCSCONV 1820         /* 9 */
#define QVR_REGENV_DBCSCONV_LEN 9
#define QVR_REGENV_DBCSOVERRIDE 1829     /* 2 */
#define QVR_REGENV_DBCSOVERRIDE_LEN 2
#define QVR_REGENV_DBCSWIDTH 1831        /* 12 */
#define QVR_REGENV_DBCSWIDTH_LEN 12
#define QVR_REGENV_DBFLTMSK 1843         /* 4  DBFLTMASK */
#define QVR_REGENV_DBFLTMSK_LEN 4
#define QVR_REGENV_DBMONEYSCALE 1847     /* 6 */
#define QVR_REGENV_DBMONEYSCALE_LEN 6
#define QVR_REGENV_DBSS2 1853            /* 5 */
#define QVR_REGENV_DBSS2_LEN 5
#define QVR_REGENV_DBSS3 1858            /* 5 */
#define QVR_REGENV_DBSS3_LEN 5
#define QVR_REGENV_OPTOFC 1863           /* 2 */
#define QVR_REGENV_OPTOFC_LEN 2
#define QVR_REGENV_OPTMSG 1865           /* 2 */
#define QVR_REGENV_OPTMSG_LEN 2
#define QVR_REGENV_QVR_AUTOFREE 1867     /* 2 */
#define QVR_REGENV_QVR_AUTOFREE_LEN 2
#define QVR_REGENV_QVR_DEFERRED_PREPARE 1869 /* 2 */
#define QVR_REGENV_QVR_DEFERRED_PREPARE_LEN 2
#define QVR_REGENV_NODEFDAC 1871         /* 4 */
#define QVR_REGENV_NODEFDAC_LEN 4
#define QVR_REGENV_RUNTIME_AREA 1875     /* 257 bytes qvrcfg never touches */
#define QVR_REGENV_RUNTIME_AREA_LEN 257

/* Growth callback: returns the block enlarged to size bytes (possibly moved,
   contents kept) or NULL. */
typedef void* (*QorvRegGrowFn)(void* block, uint32_t size);

/* ---- interface records (all char fields: the C layout is the byte layout) */

typedef struct QorvSqlHostsExRecord {  /* 332 bytes */
  char server[19];
  char host[19];
  char service[19];
  char protocol[19];
  char options[256];
} QorvSqlHostsExRecord;

typedef struct QorvSqlHostsRecord {  /* 96 bytes */
  char server[19];
  char host[19];
  char service[19];
  char protocol[19];
  char options[20];
} QorvSqlHostsRecord;

typedef struct QorvNetrcRecord {  /* 59 bytes */
  char host[19];
  char user[19];
  char password[19]; /* in the clear, at most 18 characters */
  char askpass[2];
} QorvNetrcRecord;

#define QVR_SQLHOSTSEX_SIZE 332
#define QVR_SQLHOSTS_SIZE 96
#define QVR_NETRC_SIZE 59
#define QVR_ENP_TEXT_SIZE 57     /* scrambled text with its NUL */
#define QVR_ENP_PASSWORD_SIZE 19 /* password with its NUL */

/* ---- exports ---------------------------------------------------------- */

/* Environment record and values of Software\Quorvant\ENVIRONMENT.  A missing
   value reads as the empty text with result 0 and a needed size of 0. */
int QorvRegEnv(QvrHKEY root, int mode, void** block, QorvRegGrowFn grow);
int QorvRegGetEnv(QvrHKEY root, const char* name, char* buf, uint32_t* len);
/* settings: count texts NAME=value, each NUL-terminated, one after another.
   The caller's texts are never modified. */
int QorvRegSetEnv(QvrHKEY root, const char* settings, int count);
int QorvRegGetEnvEnum(QvrHKEY root, char* buf, uint32_t* len, uint32_t* count);

/* Server directory (key id 40 SqlHosts or 46 OSAHosts) on the local machine
   (machine NULL or "") or on a named one. */
int QorvRegSqlHostsEx(const char* machine, int op, int keyid, int count,
                      QorvSqlHostsExRecord* recs);
int QorvRegSqlHosts(const char* machine, int op, int keyid, int count,
                    QorvSqlHostsRecord* rec);
int QorvRegSqlHostsEnum(const char* machine, int keyid, char* buf, uint32_t* len,
                        uint32_t* count);
int QorvRegNoGroups(const char* machine, uint32_t* count);
int QorvRegGroupsEnum(const char* machine, char* buf, uint32_t* len, uint32_t* count);
/* dirkey: an open SqlHosts key (OpenSqlHosts + QorvOpenRegSubHive id 40, mode 1). */
int QorvRegGetNoGroupMembers(QvrHKEY dirkey, const char* group);
int QorvRegGetGroupMembers(QvrHKEY dirkey, const char* group, QorvSqlHostsRecord* recs,
                           uint32_t* count);

/* Login entries under HKEY_CURRENT_USER\Software\Quorvant\netrc. */
int QorvRegNetrc(int op, QorvNetrcRecord* rec);
int QorvRegNetrcEnum(char* buf, uint32_t* len, uint32_t* count);
int QorvRegProtocolEnum(int mode, char* buf, uint32_t* len, uint32_t* count);

/* Keys handed to callers; the caller closes them with QvrRegCloseKey. */
int QorvOpenRegSubHive(QvrHKEY root, int keyid, int mode, QvrHKEY* out);
int OpenSqlHosts(const char* machine, QvrHKEY* out);
int QvrRegCloseKey(QvrHKEY key);

/* Password scrambling: mode 1 scrambles password into text (57 bytes),
   mode 2 unscrambles text into password (19 bytes).  Returns the output
   buffer, or NULL for a bad mode or argument. */
char* EnP(char* text, char* password, const char* user, int mode);

/* Locale information: item 1 the date-order pattern (for example "/M/D/Y"),
   item 100 the abbreviated language name; other items NULL.  The result
   lives in a static buffer overwritten by the next call.

   qvrcfg's routine is exported as QorvNlLanginfo; the name nl_langinfo is
   bound only under the non-default version QVRCFG_1 (nl_langinfo@QVRCFG_1),
   so an application that links the libraries still gets the C library's
   nl_langinfo.  qvrrun calls QorvNlLanginfo. */
char* QorvNlLanginfo(int item);
#define QVR_LANGINFO_DATEORDER 1
#define QVR_LANGINFO_ABBREVLANG 100

#ifdef __cplusplus
}
#endif

#endif
