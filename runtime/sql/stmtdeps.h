// What the statement layer takes from the cursor layer (records on the
// connection's list, the cursor statements, row moves). Builds without the
// cursor layer leave these unresolved; the statement code then does the
// record work locally and refuses what needs the cursor layer.
#pragma once

#include "runtime/sql/sqlcurs.h"
#include "sqlda.h"

struct sqlctx;
struct value_rec;

#define QVR_CURSOR_LAYER __attribute__((weak))
sqlcurs* rt_iqlocate_cursor(const char* name, int kind) QVR_CURSOR_LAYER;
void sqcursfree(sqlcurs* cursor, sqlctx* ctx) QVR_CURSOR_LAYER;
int sqcursrelease(sqlcurs* cursor, sqlctx* ctx) QVR_CURSOR_LAYER;
void sqcursdrop(sqlcurs* cursor) QVR_CURSOR_LAYER;
int sqtxcursors(int kind, sqlctx* ctx) QVR_CURSOR_LAYER;
void sqfreeall(sqlctx* ctx) QVR_CURSOR_LAYER;
int sqcloseall(sqlctx* ctx) QVR_CURSOR_LAYER;
int sqansichk(const sqlitem_t* items, const value_rec* values, int count, sqlctx* ctx) QVR_CURSOR_LAYER;
bool sqdeferopen(const sqlcurs* cursor, const sqlctx* ctx) QVR_CURSOR_LAYER;
int rt_iqupdtargs(sqlcurs* cursor, int count, sqlitem_t* items, sqlda_t* da, int named, int indreq,
                  int skipblob, int rowindex, sqlctx* ctx) QVR_CURSOR_LAYER;
#undef QVR_CURSOR_LAYER
