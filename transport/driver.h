// The driver switch: the protocol table, the per-association driver record,
// dispatch to the 22 driver slots, connection buffers and the socket wait.
#pragma once

#include <stdio.h>
#include <time.h>

#include "transport/asfint.h"

namespace qvr::asf {

// One row of the protocol table.
struct protorec {
  const char* name;
  int32_t number;
  const char* classname;
  const drvops* ops;
};

// Protocol numbers.
enum : int32_t { PROTO_TCP = 1, PROTO_PIPE = 9, PROTO_OSI = 13, PROTO_SPX = 14 };

// The drivers' tables (pipedrv.cc, socdrv.cc).
extern const drvops pipe_ops;
extern const drvops tcp_ops;
extern const drvops osi_ops;
extern const drvops spx_ops;

int drv_prototab(const protorec** out);
int drv_init(asfctl* ctl, asfp_init* p);
int drv_term(asfctl* ctl);
int drv_select(drvinst* inst);
int drv_findproto(const char* text);
int drv_connect(asfctl* ctl, drvreq* req);
int drv_listen(asfctl* ctl, drvreq* req, int mode);
int drv_accept(asfctl* ctl, ascrec* newrec, addrrec** out);
int drv_send(asfctl* ctl, rscbufctl* buf);
int drv_recv(asfctl* ctl, rscbufctl** buf);
int drv_sendurg(asfctl* ctl, rscbufctl* buf);
int drv_takeurg(asfctl* ctl, rscbufctl** buf);
int drv_close(asfctl* ctl, int flags);
int drv_export(asfctl* ctl, marbuf* m);
int drv_import(asfctl* ctl, marbuf* m);
int drv_control(asfctl* ctl, void* optreq);
int drv_allocbufs(drvinst* inst, ascrec* rec, asfctl* ctl);
int drv_freebufs(drvinst* inst, asfctl* ctl);
// Waits for one descriptor (poll, so any descriptor number works): mode 1
// read, 2 write, 3 read/write/exception, 4 read/exception, 5 write/exception.
// Both times 0: 0 at once. 0 when ready, -1 on time-out (errno 0) or failure.
int drv_wait(int fd, int seconds, int ms, int mode);
// Waits up to ms milliseconds (negative: without limit; 0: only looks) for
// one descriptor: 1 ready, 0 timed out, -1 failed with errno.
int drv_poll(int fd, int ms, short events);
int drv_setnonblock(drvinst* inst, int fd, asfctl* ctl);
int drv_clrnonblock(drvinst* inst, int fd, asfctl* ctl);
int drv_seterr(asfctl* ctl, int32_t code, int32_t oserr);
int drv_alldigits(const char* text);
// The emulated user's name into buf (at most n-1 characters, always
// terminated; emptied first): 0, or -1 when the user has no entry.
int drv_username(char* buf, int n);
// 0 when the first '|'-separated word of text begins with '&' or equals
// this machine's host name; else -1 with *err -25591 (-406 when the host
// name cannot be read).
int drv_islocal(const char* text, int32_t* err);
// File adapters of the buffered text-file reader.
FILE* drv_fopen(const char* path, const char* mode);
int drv_fclose(FILE* f);
int drv_frewind(FILE* f);
size_t drv_fread(void* buf, size_t size, size_t count, FILE* f);
// The C library's time text of *t into buf (26 bytes at least).
char* asf_ctime(const time_t* t, char* buf);
// Frees an address record slot 15 filled.
void drv_freeaddr(addrrec* a);

// The driver record of the association the control block names, or null
// with -25546.
drvrec* drv_record(asfctl* ctl, ascrec** rec);

}  // namespace qvr::asf

// Clears a request's parameter block and sets its type: 0, or -1 for a type
// that has no parameter block (the request is left unchanged).
extern "C" int asf_reqsize(int32_t type, asfreq* req);
