// zem2sql: runs one job against the configured server on DB-Library and ends: a space
// report per database (call type 1), a stored procedure (2), SQL batches (3), or the
// parent-child channel (I).
#pragma once

#include <cstdint>

// The call type: the first character of the first operand (0 without one).
extern int16_t call_type;

// The whole program: options, configuration, the job. Returns the exit status.
int zem2sql_run(int argc, char** argv);

// Channel operations (contracts in dbaccess/common/pcc_ops.h): 0, or the failing step's
// code (1 refused or failed, 2 the connection died, the codes of the DB-Library layer).
int db_connect(const char* server, const char* login, const char* password);
int process_a_sql(const char* database, const char* sql, int send_headers);
int process_a_sp(const char* database, const char* text, int send_headers);
// Commits; with release the connection is closed too. 0.
int commit_collect(int release);

// Call type 1: words[0] the procedure (sp_helpdb), then the databases to report (none: the
// procedure alone over the server). 0; 1 no procedure or connection; else the highest
// failing code of a database.
int process_multiple_db_req(int n, char** words);
// Prints one line per database row of the stored sets with the given sizes (kilobytes).
// 0; 1 a set missing or of the wrong shape.
int helpdb_out(int64_t totalfree, int64_t data_used, int64_t index_used);
// Call type 2: words[0] the database, words[1] the procedure, then its parameters (every
// one sent). 0, or the first failing code.
int process_sp_w_parms(int n, char** words);
// Call type 3: words[0] the database, then the batches, each run and printed. 0, or the
// first failing code; 1 without a batch or connection.
int process_sql(int n, char** words);
// Prints the stored results: kind 1 the space report, 2 to 4 formatDBresults' layouts.
// Its code; 1 another kind.
int formatResults(int kind);
// Sends the stored results to the channel's parent: !I I, !I P and !C records when
// send_headers, then the !D rows up to max_data_row per set. 0; 1 a row wider than a
// record; 4 a write to the parent failed.
int formatIresult(int send_headers);
