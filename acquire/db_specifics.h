// The collector's database state, database_info (the record is model/db_specifics.h). The SQL
// cursor layer owns it: connect_to_DB and commit_collect keep its type, name, connected flag
// and status. The engine sets it at the steps of its run: the start of the definitions (not
// connected, down), a cursor's connection (connected and up, or down when it failed), a
// "resetdb" decode (reDoInit) and the restart that answers it (down); the schedule loop
// reads it.
#pragma once

#include "model/db_specifics.h"

// Back to the state the collector starts in: no type, version or name, not connected,
// down. For tests; never called inside an operation.
void database_info_reset();
