// The text form of the SQLI connection request: one NUL-terminated line of
// blank-separated words (service word, login, client version, further text,
// kind and group arguments, format word, environment as name=value words)
// ending in " :" and the radix-64 text of an 'm' options block. Mode 1 of
// pfsqi_txtreq writes it on the connecting side; mode 2 reads it on the
// accepting side, from this library or from an older text-only client.
#pragma once

#include <stdint.h>

#include "qvrrun/asf.h"
#include "runtime/wire/reply.h"
#include "transport/sqli_bin.h"
#include "transport/sqli_items.h"

namespace qvr::sqli {

// A connect's request buffer, header excluded.
constexpr int32_t kTextReqMax = 2056;
// Words a text request may hold; the word table has one more entry, the
// null end mark.
constexpr int kMaxWords = 49;

// dbopenrec flag bits the text form carries.
enum : int32_t {
  kDbNamed = 0x1,
  kDbPath = 0x2,
  kDbExclusive = 0x4,      // "-e"
  kDbGroupRotate = 0x10,   // "-gr"
  kDbNoLog = 0x40,         // "-n"
  kDbLog = 0x80,           // "-l"
  kDbBuffered = 0x800,     // "-b"
  kDbAnsi = 0x1000000,     // "-a"
};

// True when a connect of this request may use the text form: a kind-1
// argument; the service "qvrserv" or "vedarov"; a user, client version and
// further text that are single words (the user not starting with "-"), a
// password without blanks; environment names and values without blanks or
// "="; and database, option, log, group and member texts that stay the words
// they are written as (no blank or newline, no "=" or leading ":" in a word
// of their own, no "/" in a kind-1 option text); and no more words than a
// reader splits. Anything else goes in the binary form.
bool sqli_textform(const svcrec* svc, const connarg* arg, const loginenv* env);

// Mode 1: writes the request for *svc, *arg (kind 1, else -27003) and *env
// into buf->p with buf->size as capacity (at most kTextReqMax is used);
// on success buf->size is the request's length with its NUL. version is
// the request's protocol version, ci the client information sent in the
// options block (may be null). Fails with -25563 for a kind without a text
// form or texts that would not stay their words (see sqli_textform), -406
// when the request does not fit, else -408.
//
// Mode 2: reads the request of buf->size bytes at buf->p (the byte at
// buf->size must be NUL); the text is split in place and a password word
// wiped. version, ci and fmt are required (-27003). *svc, *arg and *env receive new records. ownserver
// is the server name of the association's own target, which the parsed
// database-open record gets (may be null). 0 or -1 (asfcode -408, -406,
// -27003 or the options block's code); records built before a failure
// stay attached to the outputs.
int pfsqi_txtreq(asfctl* ctl, int mode, rscbufctl* buf, int32_t* version, svcrec** svc, connarg** arg,
                 loginenv** env, cliinfo* ci, datafmt* fmt, const char* ownserver = nullptr);

// Splits the request in place at runs of blanks and newlines into at most
// kMaxWords words; words[count] is null (words holds kMaxWords + 1
// entries). Returns the word count, or -1 when the request is not
// NUL-terminated at buf->size or has more than kMaxWords words.
int pfu_splitargs(rscbufctl* buf, char** words);
// Fills the kind arguments of db from words 4 on; ownserver as for
// pfsqi_txtreq. 0, or -1 with asfcode -408 (unknown kind letter, "-s"
// without its arguments) or -406.
int pfu_parseargs(asfctl* ctl, dbopenrec* db, int count, char** words, const char* ownserver = nullptr);
// Fills the group fields of db from words 5 on. 0, or -1 with -406.
int pfu_group(asfctl* ctl, dbopenrec* db, int count, char** words);
// Fills fmt from the first "-f" word from word 4 on. Always 0.
int pfu_fltfmt(asfctl* ctl, int count, char** words, datafmt* fmt);

}  // namespace qvr::sqli
