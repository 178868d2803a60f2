// The expression layer's hooks: what the layers above set for expr to read. Each says who
// sets it; until then each gives what a program without that layer would (never null).
#pragma once

struct curs;

// The database type text of the connected server that the percent-variable lookup
// consults ("ORA" maps "%machine_me" to "%machine_me_ora"); null: no server type known.
// Returns null until the collector, building its percent cursor
// (collector/rows/percent_cursor.cpp), points it at its database state's.
extern const char* (*pcnt_db_type_hook)();

// The cursor plain names bind to; null when none. Set by the definition readers while they
// read a cursor's version blocks (defs/if_statements.cpp, defs/version_choice.cpp).
extern curs* current_cursor;
