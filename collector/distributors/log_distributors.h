// The distributors that write into the collector's log: "nulv" (every row of the cursors
// of its classes, one line per column) and any distributor without work of its own.
#pragma once

struct curs;
struct distrib;

// What the log distributors keep from one row to the next: the cursor whose rows were
// logged last (its INSERT text heads a run of its rows). A cursor record that goes takes
// its place in this with it: whoever frees the cursor list resets it.
struct log_distributor_state {
    const curs* last_curs = nullptr;

    // Back to the state at program start.
    void reset() { *this = log_distributor_state{}; }
};
extern log_distributor_state log_distributors;

// One "nulv" pass at the 14-character time now: for every cursor of the distributor's
// classes in its window, not held, without evaluation rules and no age-to copy, its answer
// (open_cursor) is logged row by row with send_a_row. 0.
int do_nulv(distrib* d, const char* now);

// Logs one output row (a cluster row) of cursor c: its INSERT text ("cpr1890") when the
// previous row logged was another cursor's, then one "cpr1895" line per column. 0.
int send_a_row(curs* c, const char* row);

// A distributor without work of its own: "cir1625" "Dist for NAME at TIME". 0.
int distribute(distrib* d, const char* now);
