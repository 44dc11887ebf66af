/* qvrrun: the embedded-SQL runtime. Include this header for every entry of
   the library; the groups below are also usable on their own. */
#ifndef QVR_QVRRUN_H
#define QVR_QVRRUN_H

#include "sqlca.h"
#include "sqlda.h"
#include "qvrrun/core.h"
#include "qvrrun/status.h"
#include "qvrrun/bytes.h"
#include "qvrrun/oslib.h"
#include "qvrrun/env.h"
#include "qvrrun/msg.h"
#include "qvrrun/types.h"
#include "qvrrun/values.h"
#include "qvrrun/stream.h"
#include "qvrrun/desc.h"
#include "qvrrun/cursor.h"
#include "qvrrun/dates.h"
#include "qvrrun/hostvar.h"
#include "qvrrun/expr.h"
#include "qvrrun/locenv.h"
#include "qvrrun/conv.h"
#include "qvrrun/asf.h"
#include "qvrrun/sqlhosts.h"
#include "qvrrun/stmt.h"
#include "qvrrun/srvinfo.h"
#include "qvrrun/conn.h"
#include "qvrrun/excmp.h"
#include "qvrrun/match.h"

#endif
