/* Named system descriptors: ALLOCATE, DEALLOCATE, GET and SET DESCRIPTOR. */
#ifndef QVR_QVRRUN_DESC_H
#define QVR_QVRRUN_DESC_H

#include "qvrrun/status.h" /* itemreq */

#ifdef __cplusplus
extern "C" {
#endif

/* Item codes of GET and SET DESCRIPTOR (the item field of itemreq). */
enum {
  DI_END = 0,        /* ends a GET list; the item-count form's only element */
  DI_TYPE = 1,
  DI_LENGTH = 2,
  DI_PRECISION = 3,
  DI_NULLABLE = 4,
  DI_INDICATOR = 5,  /* indicator value */
  DI_DATA = 6,
  DI_NAME = 7,
  DI_SCALE = 8,
  DI_ILENGTH = 9,    /* indicator length */
  DI_ITYPE = 10,     /* indicator type */
  DI_IDATA = 11      /* indicator data */
};

/* ALLOCATE DESCRIPTOR name WITH MAX count. Returns SQLCODE. */
int _iqalloc(const char* name, int count);
int __iqalloc(const char* name, int count);
/* DEALLOCATE DESCRIPTOR name. Returns SQLCODE. */
int _iqdealloc(const char* name);
int __iqdealloc(const char* name);
/* GET DESCRIPTOR: index -1 reads the item count into items[0], else the
   requested fields of item index (from 1); the list ends with item code 0.
   xopen nonzero gives type codes in X/Open numbering. Returns SQLCODE. */
int _iqgetdesc(const char* name, int index, itemreq* items, int xopen);
int __iqgetdesc(const char* name, int index, itemreq* items, int xopen);
/* SET DESCRIPTOR: index -1 sets the item count from items[0], else the given
   fields of item index; the list ends with an element whose C type is 0.
   Returns SQLCODE. */
int _iqsetdesc(const char* name, int index, itemreq* items, int xopen);
int __iqsetdesc(const char* name, int index, itemreq* items, int xopen);

#ifdef __cplusplus
}
#endif

#endif
