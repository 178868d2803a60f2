// zemsql: runs one job against the configured server on Client-Library and ends: a space
// report per database (call type 1), a stored procedure (2), SQL batches (3), the
// packet-buffer address of a server process through isql (4), or the parent-child
// channel (I).
#pragma once

#include <ctpublic.h>

#include <cstdint>

// The Client-Library handles of the one connection (null when there is none); owned here,
// released by clean_up_connection, clean_up_context and drop_cmd.
extern CS_CONTEXT* context;
extern CS_CONNECTION* connection;
extern CS_COMMAND* cmd;
extern int16_t call_type;  // the first character of the first operand
extern int pid;            // call type 4: the server process asked about

// The whole program: options, configuration, the job. Returns the exit status.
int zemsql_run(int argc, char** argv);

// Fills env_vars from the configuration. 0; 1 server id, logon id or password missing.
int copy_cur_env();
// Call type 1: words[0] the procedure (sp_helpdb), then the databases to report. 0; 1
// without a procedure or when it fails; else the highest failing code of a database.
int process_multiple_db_req(int n, char** words);
// Prints one line per database row of the stored sets. 0; 1 a set missing or misshapen.
int helpdb_out();
// Call type 2: words[0] the database, words[1] the procedure, then its parameters. 0, or
// the first failing code.
int process_sp_w_parms(int n, char** words);
// Call type 3: words[0] the database, then the batches, each run and printed. 0, or the
// first failing code; 1 without a batch.
int process_sql(int n, char** words);
// Call type 4: asks isql (password on its standard input) for the packet-buffer address
// of process pid and prints it. 0; 1 isql missing, failing or without an address.
int get_sqladdr();

// Channel operations (contracts in dbaccess/common/pcc_ops.h): 0, or the failing step's
// code (1 refused or failed).
int db_connect(const char* server, const char* login, const char* password);
int process_a_sql(const char* database, const char* sql, int send_headers);
int process_a_sp(const char* database, const char* text, int send_headers);
// Commits; with release the connection and context are released too. 0.
int commit_collect(int release);

// Client-Library work (zemsql_ctlib.cpp). Each returns 0 or 1 (failed, logged) unless it
// says otherwise.
// Allocates the context and initialises the library (twice at most), installing the
// message callbacks.
int init_CT_env();
// Releases what is open, then a new context, connection and command: the configured login.
int reinit_CT_env();
// Logs in; the stored password is read for the login only.
int connect_to_server(const char* server, const char* user, const char* password);
// Closes and drops the connection (option 1 orderly, else forced); 0 when there is none.
int clean_up_connection(int option);
// Exits and drops the context (option 1 orderly, else forced); 0 when there is none.
int clean_up_context(int option);
// Switches to database name (trimmed in place; empty or null: nothing to do).
int DB_to_use(char* name);
// Sends a procedure call with count text parameters.
int DoRPC(const char* name, char** params, int count);
// Sends a language batch.
int DoSQL(const char* text);
// Reads every result of the sent command: printed, stored (call type 1) or sent to the
// channel's parent (with headers when send_headers). 0, or the first failing code.
int process_row_results(int send_headers);
// Fetches the rows of the current result set set_number. 0, or a failing code (the rest
// of the command cancelled).
int fetch_data(int send_headers, int set_number);
// The display width of a column of that format.
CS_INT column_max_len(CS_DATAFMT* fmt);
// Drops the command when there is one (every path drops it at most once).
void drop_cmd();
// After a failure: a connection the library reports dead is closed and forgotten, so the
// next statement logs in again.
void forget_dead_connection();

// The library's message callbacks: log the message (and note a login's reason). CS_SUCCEED.
namespace zemsql {
CS_RETCODE zem_clientmsg_cb(CS_CONTEXT* ctx, CS_CONNECTION* conn, CS_CLIENTMSG* msg);
CS_RETCODE zem_servermsg_cb(CS_CONTEXT* ctx, CS_CONNECTION* conn, CS_SERVERMSG* msg);
}  // namespace zemsql

// Row store (zemsql_store.cpp): the rows of a space report, kept as text by set.
struct _zem_stored_value {
    int16_t column;  // from 1
    char* value;     // valuelen bytes, the text with its NUL
    CS_INT valuelen;
};
struct _results_set_row {
    int16_t row_number;
    _zem_stored_value* columns;
    _results_set_row* next;
};
struct _set_desc {
    int16_t set_number;
    int16_t num_columns;
    _results_set_row* first_row;
    _results_set_row* last_row;
    _set_desc* next;
};
extern _set_desc* results_set_anchor;

// One fetched value as bound: text of `length` characters (0 for NULL).
struct fetched_value {
    const char* text;
    CS_INT length;
};
// Stores a row of num_columns values (copied) under set set_number, the set made when new.
// 0; 1 out of memory. Everything stored is owned by results_set_anchor until free_results.
int store_row(int set_number, int row_number, int num_columns, const fetched_value* values);
// Appends a row of set's column count (values copied) to set. 0; 1 out of memory.
int add_row(_set_desc* set, int row_number, const fetched_value* values);
// Frees every stored set and row.
void free_results();
// Text of a stored value ("" when missing).
const char* stored_value(const _set_desc* set, int row, int column);
