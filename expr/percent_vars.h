// Percent variables: the columns of the built-in cursor "%CURSOR" (the machine identity,
// the time, row and sample numbers, request parameters, ...), which expressions name with a
// leading "%". The collector builds the cursor (collector/rows/percent_cursor.h).
#pragma once

#include "expr/hooks.h"

struct columns;

// The database type of the connected server comes through pcnt_db_type_hook.

// The column of the percent cursor (the cursor named "%CURSOR" on the cursor list) whose
// name equals `name` without regard to case, compared over at most 50 characters; null
// when there is no percent cursor or no such column. When the name is exactly
// "%machine_me" and the database type is "ORA", "%machine_me_ora" is looked up instead.
columns* find_pcnt_col(const char* name);
