// zem2sql's DB-Library layer: one anchor per connection, the calls that log in, switch
// database, send a batch or a procedure call and walk the results, and the result store
// that keeps every fetched row as text for the printing and the channel answers.
#pragma once

#include <sybdb.h>
#include <sybfront.h>

#include <cstdint>

#include "model/distrib.h"

// At most this many rows are kept per result set.
inline constexpr int dbx_max_rows = 3000;
// Character and text values are kept to at most this many characters.
inline constexpr int dbx_max_text = 1024;

// Anchor bits: open_flags bit 0 open; state_flags bit 1 dead.
inline constexpr uint16_t dbx_open = 1;
inline constexpr uint16_t dbx_dead = 2;

struct column_data {
    int32_t kind;        // 1 character (stored raw), 2 converted to text
    int32_t format;      // 1: text
    int32_t type;        // DB-Library type
    int16_t conversion;  // 0 none, 4 converted to text and right-aligned
    char name[32];
    int32_t offset;          // start of the value in a stored row
    int32_t server_length;   // dbcollen
    int32_t width;           // display width
    int16_t column_number;   // from 1
    int16_t null_indicator;  // -1 after a NULL was fetched
};

struct row_column {
    int16_t column;  // from 1
    int32_t length;  // characters of the stored text
    char* value;     // into the row buffer, NUL-terminated
};

struct row_data {
    char* buffer;  // row size bytes
    row_column* columns;
};

struct db_data {
    db_data* list_next;  // next entry of the anchor's list (first set of each command)
    db_data* next_set;   // next result set of the same command
    int32_t in_use;
    int16_t set_number;
    int32_t row_size;
    int16_t num_columns;
    int32_t num_rows;
    int32_t next_row;
    column_data* columns;
    row_data* rows[dbx_max_rows];
    struct _anchor_db* anchor;
};

struct _anchor_db {
    const char* server;
    const char* user;
    const char* password;  // stored form
    distrib* owner;
    int32_t init_code;
    uint16_t open_flags;
    uint16_t state_flags;
    DBPROCESS* dbproc;
    db_data* first_set;
    db_data* current_set;
    // Per statement: a character value was cut to dbx_max_text (warned once).
    int32_t cut_warned;
};

extern _anchor_db* dbx;       // the latest anchor
extern _anchor_db* errorDBX;  // the anchor the next library call works for

// Ownership: an anchor (and every db_data, column array and row it holds) is calloc'd here
// and freed only by freeDBresults(a, 'x'); a caller never frees them itself. Sets are listed
// on their anchor and freed with it. The distrib record an anchor points into stays the
// caller's.

// dbinit, the message and error handlers, COLL_DB_TIMEOUT (read once), then a new anchor for
// record (db_dbx_init), hung on record->dbx when record is given and made the latest. Null
// when the library or the allocation fails.
_anchor_db* init_dbx_env(distrib* record);
// A new zero-filled anchor over record's server, logon id and stored password (record null:
// none); not connected. Null when out of memory.
_anchor_db* db_dbx_init(distrib* record);
// Logs in (a dead connection is closed first; an open one is kept), once more without user
// and password after a refused login. 0 open; 1 not (the reason is logged).
int connect_to_server(_anchor_db* a);
// Closes the connection: mode 1 closes it alone, mode 0 ends the library's use (dbexit); a
// dead one is always just closed. The anchor stays (freeDBresults frees it).
void clean_up_dbx(_anchor_db* a, int mode);
// Switches to database name (blanks and quotes trimmed; an empty name does nothing). 0 done;
// 1 a name refused or the switch failed; 2 the connection is dead; 4 no connection could be
// made.
int DB_to_use(_anchor_db* a, const char* name);
// Sends a language batch (results not read). 0 sent; 1 the connection is or became dead;
// 2 the text was not taken; 4 no connection could be made; 5 the send failed.
int DoSQL(_anchor_db* a, const char* text);
// Sends a procedure call with count text parameters (one pair of enclosing quotes taken off
// each, in place). 0 sent; 1 failed (or no connection); 2 the connection is dead.
int DoRPC(_anchor_db* a, const char* name, char** params, int count);
// Reads every result set of the sent command into sets after previous (null: a new list
// entry), cancelling the rest on failure. 0; 1 the command failed; 2 an unexpected library
// result; 3 no column array; a fetch_data code; 6 the connection died.
int process_row_results(_anchor_db* a, db_data* previous, const char* text);
// Prints a procedure's output parameters and status. 0; 1 the connection is dead.
int process_rpc_results(_anchor_db* a, db_data* set);
// Stores the rows of the current result set (past a channel row limit they are read and
// dropped). 0 all read; 1 no columns; 3 more rows than the store holds; 4 a row failed;
// 6 the connection died.
int fetch_data(_anchor_db* a);
// The set `number` of the command whose first set is previous (reused when in use), else a
// new one appended there (previous null: to the anchor's list); made current. Null when out
// of memory. Owned by the anchor.
db_data* db_data_init(_anchor_db* a, db_data* previous, int number);
// The column array of set for num_columns columns (kept when the count matches, else made
// anew and the row size reset). Null for no set, no columns or no memory. Owned by the set.
column_data* column_data_init(db_data* set, int num_columns);
// Describes column `number` (from 1) of the current result into col and adds its width to
// the current set's row size. 0; 1 the connection is dead.
int column_info_copy(_anchor_db* a, column_data* col, int number);
// Stores the current row in the current set. Its column entries (owned by the set), or
// null when the set is full or missing.
row_column* row_data_copy(_anchor_db* a);
// Copies one column's value of the current row into buffer at col's offset and points entry
// at it. The characters stored (0 for NULL); -1 not convertible to text; -2 the connection
// is dead.
int column_data_copy(_anchor_db* a, column_data* col, row_column* entry, char* buffer);
// Frees by mode, from the current set on: 'r' (or another letter) the rows; 'c' rows and
// column arrays; 'a' the sets themselves; 'x' every set and the anchor (a is gone after it,
// and dbx or errorDBX forget it).
void freeDBresults(_anchor_db* a, char mode);
// Cancels the command's pending results; a connection the library gave up is marked dead.
void dbCancel(_anchor_db* a);
// Columns of the current result, 0 without a connection.
int num_columns(_anchor_db* a);
// Runs text on a connection of its own with the configured server, logon and password and,
// with layout non-zero, prints the rows in that layout. 0, or the codes of DoSQL,
// process_row_results and formatDBresults added up; -2 configuration missing; -3 no
// anchor; -4 no connection.
int execDBcommand(const char* text, int layout);
// The library's message handler: logs a server message (severity 16 up as an error, the
// rest only when tracing) and notes it for a login's reason. Always 0.
int msg_handler(DBPROCESS* dbproc, DBINT msgno, int msgstate, int severity, char* msgtext,
                char* srvname, char* procname, int line);
// The library's error handler: logs the error (severity 4 up as an error), notes it for a
// login's reason, marks errorDBX dead when the library gave its connection up. INT_CANCEL.
int err_handler(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* dberrstr,
                char* oserrstr);

// Display width and conversion of a column of `type` and server length (precision for
// DECIMAL and NUMERIC); *converted set to true when the value is stored as converted text.
int dbx_display_width(int type, int server_length, int precision, bool* converted);

// Printing (zem2util_print.cpp).
enum : int {
    fc_pad = 1,
    fc_right = 2,
    fc_int_left = 4,
    fc_quote = 8,
    fc_trim = 16,
    fc_no_nul = 32
};
// Prints the anchor's stored sets in layout (1 to 9, or 11 to 19 for a caller's own run).
// 0 (also without an anchor); 1 an unknown layout.
int formatDBresults(_anchor_db* a, int layout);
// Writes value (length characters, null: none) into out in a field of width by the fc_
// flags and kind (1 text, 2 number: right-aligned unless fc_int_left, 3 bytes in
// hexadecimal), then separator. The characters written, without the terminator.
int formatColumn(int width, char* out, int length, char* value, int kind, char separator,
                 int flags);
