/*
 * Finds a percent variable as a column of the last cursor named "%CURSOR", matched
 * case-insensitively; an ORA database type from the hook redirects "%machine_me" to its own
 * column.
 */
#include "expr/percent_vars.h"

#include <strings.h>

#include <cstring>

#include "model/cursor.h"
#include "model/engine_globals.h"

namespace {

constexpr char percent_cursor_name[] = "%CURSOR";

// The cursor list holds the percent cursor last; the last one of that name wins.
curs* find_percent_cursor() {
    curs* found = nullptr;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        if (strncasecmp(c->cur_name, percent_cursor_name, sizeof(c->cur_name)) == 0) found = c;
    }
    return found;
}

}  // namespace

namespace {
const char* no_db_type() { return nullptr; }
}  // namespace

// Reports no database type until replaced, so the ORA redirect never applies by default.
const char* (*pcnt_db_type_hook)() = no_db_type;

columns* find_pcnt_col(const char* name) {
    if (name == nullptr) return nullptr;
    const char* db_type = pcnt_db_type_hook();
    // Comparing 4 bytes includes the terminator, so the type must be exactly "ORA", not merely
    // begin with it.
    if (db_type != nullptr && std::strcmp(name, "%machine_me") == 0 &&
        std::strncmp(db_type, "ORA", 4) == 0)
        name = "%machine_me_ora";
    curs* pc = find_percent_cursor();
    if (pc == nullptr) return nullptr;
    for (columns* col = pc->insert_columns; col != nullptr; col = col->next) {
        if (strncasecmp(col->col_name, name, sizeof(col->col_name)) == 0) return col;
    }
    return nullptr;
}
