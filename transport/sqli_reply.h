// The old-style SQLI connection reply: the done, error or string-list
// messages in the style of the statement protocol that answer a peer below
// protocol version 60 (without any packet header or prefix). The reader
// turns them into the records a binary reply gives; the writer answers an
// older client on the accepting side. Every length read is checked against
// the bytes left.
#pragma once

#include <stdint.h>

#include "qvrrun/asf.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_items.h"

namespace qvr::sqli {

// Mode 2 (read): reads the reply of buf->size bytes at buf->p for a
// connection of request kind reqkind. version, ci and fmt are required
// (-27003); *svc receives a service record standing for the server
// ("vedarov", version 0, tail 1), *arg a kind-2 argument with its replyrec,
// *env null; ci is cleared and fmt set to 16 16 16, format 1, copy 0, 0. On return
// buf describes what is left. 0 when the reply was read in full (asfcode
// becomes 7 after a list or a done ended by 56); -1 after an error reply
// (the error code also in ctl->oserr; asfcode kept when set, else -408) or
// on malformed bytes (-408), no memory (-406).
//
// Mode 1 (write): writes the reply for *arg (kind 2, else -25569) at buf->p
// with buf->size as capacity and leaves the bytes written in buf->size.
// -1 with -408 when it does not fit.
int pfsqi_reply(asfctl* ctl, int32_t reqkind, int mode, rscbufctl* buf, int32_t* version, svcrec** svc,
                connarg** arg, loginenv** env, cliinfo* ci, datafmt* fmt);

}  // namespace qvr::sqli
