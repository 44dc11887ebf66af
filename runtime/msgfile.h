// Message files: texts by number from the compiled message files, and the
// search that finds those files (and the other data files kept beside them).
#pragma once

// The path of a message-directory file as the search finds it (a pointer into
// the thread's state), an empty text when no candidate exists, or null when
// no path fits.
const char* rt_rmsgfname(const char* name);
