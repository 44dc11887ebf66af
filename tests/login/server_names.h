// Every name of the server environment list a login sends, written out by
// hand; the login tests clear them so that none leaks in from the process.
#pragma once

namespace qvr::test {

inline const char* const kServerNames[] = {
    "DBTIME",       "DBLANG",      "DBMAXPROC",       "DBTEMP",        "DEBUG",         "DUMPCORE",
    "DUMPDIR",      "DUMPMEM",     "DUMPSHMEM",       "GCORE",         "LD_LIBRARY_PATH", "NOSHMSG",
    "PSORT_DBTEMP", "PSORT_NPROCS", "TZ",             "W1",            "W2",            "NOSORTINDEX",
    "DBUPSPACE",    "PDQPRIORITY", "OPTCOMPIND",      "OPTOFC",        "QUORVANTCONRETRY", "QUORVANTCONTIME",
    "QUORVANTOPCACHE", "XN_DATE",  "XN_DATETIME",     "XN_MATCHES",    "SQLSTATS",      "DBCENTURY",
    "DBANSIWARN",   "DBPATH",      "CR_LOCKBLOB",     "LOCKSSFU",      "LIGHT_SCANS",   "SQL_FROM_DBIMPORT",
    "NODEFDAC"};

}  // namespace qvr::test
