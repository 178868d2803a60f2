// The search for definition files.
#pragma once

#include <cstdio>

// Opens the first definition file found for `name` ("coll", "proc", ...), named by the
// product code, the name and ".ctl", for each code of u_db_type(0..3) in turn, under:
//   coll_home/serverid/, coll_home/serverid_, coll_home/, ctl_home/
// "uoi0055" for each code whose file is found nowhere. Null when none is found, and when
// the first one found is refused for not being a regular file (the search ends there).
FILE* u_openInputFile(const char* name);
// Opens one path for reading ("uoi0025" on success; "uoi0030" when trace_all is set and
// it fails; "uoi0035", type e, when it names no regular file). Null on failure.
FILE* u_openInputFile_1(const char* path);

// Opens path for reading ("re") when it names a regular file. Null when it cannot be
// opened (errno set), or when it names something else, with *not_regular set: a FIFO would
// hold the reader until some writer came, a device such as /dev/zero never ends, a
// directory holds no text. Opening never waits for a FIFO's writer.
FILE* u_fopen_regular(const char* path, bool* not_regular);
