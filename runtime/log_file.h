// The log file: where both message writers put their lines once it is open (stder). Its
// name is built from the configuration; opening it keeps numbered backups; a writer that
// has written COLL_WRAPLINES lines to it wraps it. Each line reaches it whole or not at
// all, and a log whose name came to name another file is opened anew.
#pragma once

#include <cstdio>

#include "runtime/runtime_state.h"

extern FILE* my_stdout;  // set by u_openSTDOUTfile
// Fields of runtime_globals (runtime/runtime_state.h).
// The open log stream, null when none.
inline constexpr auto& stder = runtime_globals.log.stream;
// The full name of the log, empty until built.
inline constexpr auto& stder_filename = runtime_globals.log.filename;
// Failed log openings; after one, messages stay on stdout.
inline constexpr auto& PRINTopenerr = runtime_globals.log.open_errors;

// Opens the log with mode "w", keeping numbered backups (COLL_NUMOUTBAK: unset 1, or 5 at
// trace level 4; 0..9; below -9 its absolute value up to 9999). A null base means
// "col.out"; the name is built once and then kept. On failure "CAT1995E" is printed once
// and "colx.out" tried once. Sets and returns stder, null when no log could be opened.
FILE* u_openPRINTfile(const char* base);
// Builds the log's full name into buffer (1024 bytes; a static buffer when null):
// coll_out "/", hostname "_", db_type from its second character "_", serverid "_", base,
// each part only when set and non-empty.
char* u_createOutputFileName(char* buffer, const char* base);
// Counts a line of one writer; when the count before this line had reached COLL_WRAPLINES
// (default 30000; 0 or negative: never) the counter restarts at 0 and the log is reopened
// with its backups rotated, the "cgn5000" line written first. Returns 0.
int check_limit(FILE** stream, const char* base, int* counter);
// Reopens standard output onto the "col.log" file (named as the log); 0 on success, 1
// on failure (standard output is then left as it was). The flag selects nothing.
int u_openSTDOUTfile(int flag);
