// What the files of the cursor versions share (defs/cursor_versions.h is their interface):
// the copies a branch is made of, the condition tables and the trace switch.
#pragma once

#include <string>

#include "expr/lexeme.h"
#include "expr/term_table.h"

struct curs;

namespace vers {

// The expression engine's trace level (8) is on.
bool tracing();

// The condition table of the cursor named name, made on first use and kept for the life of
// the process: each cursor's conditions bind to that cursor's columns.
TERM_TABLE** condition_table_of(const char* name);
// Forgets the columns the conditions were bound to, so that after a version change they
// bind to the columns of the versions now active.
void unbind_condition_columns();

// The key under which the place of an IF's condition is kept (def_place_note): the
// condition's array, which every copy of the IF node shares.
std::string condition_key(const LEXEME* condition);

// A whole copy of the record in a block of its own (u_malloc), sharing what it points to.
curs* copy_record(const curs* from);
// Copies the record whole over to (nothing when they are the same record).
void copy_whole(curs* to, const curs* from);
// Gives a branch record private copies of every chain and owned text it was copied with,
// so that what the branch adds or replaces never reaches the record it came from.
void own_copies(curs* c);

// The select text of a cursor for a trace ("NULL" when it has none).
const char* select_text(const curs* c);

}  // namespace vers
