// The login steps the connection statements call: transport start, the
// connect request, the server identity, the start of the stream on the new
// connection, the version exchange and the server environment list.
#pragma once

struct sqlconn;
struct sqlctx;
struct dbopenrec;

// Starts the transport once per process: 0, or -1 with the error in sqlca.
int sqasfstart();
// Sends the connect request for c (blk: null or a database-open block
// received with a redirect). 0 with the association in c's stream, or -1
// with the error in sqlca.
int sqlogin(sqlconn* c, dbopenrec* blk, int implicit, int archive);
// Fills c's server, srvhost and kind from the association: 0 or -1.
int sqsrvident(void* ascid, sqlconn* c);
// Makes c current and resets its stream; takes over the connect warnings.
// 0, or SQLCODE with nothing current.
int sqconnstart(sqlconn* c);
// The version exchange on the current connection: 0 or -1.
int sqversion();
// Sends the server environment list when SQLCODE is 0 and c can take it.
void sqsendsrvenv(sqlconn* c);
