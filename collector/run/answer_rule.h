// What a slow server costs, decided in one place: by what a cursor's statement has got from
// the server so far (its answer state), what a time-out in this pass does to the cursor,
// and what each kind of cursor that reads its rows does then. The schedule, the pre-cursor
// runs and the request serving read the table below instead of testing row counts.
#pragma once

#include <cstdint>
#include <vector>

struct curs;

// A cursor's answer state (curs::answered). A cursor that reads no server (a fetch exit, a
// virtual cursor) is answered with what it holds.
enum answer_state : int16_t {
    answer_unasked = 0,  // not sent yet: its readers go on as the file orders them (an
                         // in-list reader with the placeholder), unless its own statement
                         // waits for a cursor a server fault keeps from answering
    answer_never = 1,    // sent, and the server never answered it (late, skipped, no login)
    answer_rows = 2,     // its last answered run held rows
    answer_none = 3,     // its last answered run held none
};
inline constexpr int answer_states = 4;

// The ways one cursor reads another's rows.
enum class reader_kind : int {
    iterate,     // runs once per row of the other
    base,        // joins its rows to the other's
    in_list,     // puts the other's in-list or a column value ("[CUR.x]") into its statement
    pre_cursor,  // has the other run first
    monitor,     // a monitor cursor computed from the sample cursors
    demand,      // a request served between passes
};
inline constexpr int reader_kinds = 6;

// What a time-out in this pass does to the cursor whose statement it was.
enum class late_effect : int {
    stays_due,       // it has nothing to wait on: asked again in the next pass, after the rest
    waits_interval,  // it keeps what it answered last and runs after its own interval
};

// What a reader does while the other cursor is in a state.
enum class reader_step : int {
    runs,           // runs as the file orders it
    waits,          // does not run: stays due and follows the other once it is answered
    runs_on_kept,   // runs on what the other kept, without sending its late statement again
    asks_in_wait,   // asks the server only when one more time-out fits in the requester's wait
    waits_with_it,  // waits while the other's own statement waits (for a cursor a server
                    // fault keeps from answering, at any depth), else runs as the file
                    // orders it; reader_step_of resolves it to waits or runs
};

struct answer_rule {
    answer_state state;
    late_effect late;
    reader_step readers[reader_kinds];
};

// The table, one row per answer state in enum order.
extern const answer_rule answer_rules[answer_states];

// The state the readers of c go by: a cursor whose last interval run did not reach the
// server counts as never answered until a run is answered again.
answer_state answer_state_of(const curs* c);

// What reader does with source, which it reads as kind: the table's step, except that a
// reader never waits for a cursor that nothing will send again (a demand cursor, or one of
// a class the collector does not serve, that the reader does not run as its pre-cursor):
// it runs on what that cursor holds.
reader_step reader_step_of(const curs* reader, reader_kind kind, const curs* source);

// Records the outcome of one run of c's own statement (run_cursor), whoever sent it:
// reached (the server was asked and did not fail the login or the connection) and late (it
// timed out). A late run stamps c->late; an answered one sets the state from the rows and
// clears c->late and c->unanswered.
void answer_note_run(curs* c, bool reached, bool late);

// True when reader c must wait in this pass for a cursor it reads (reader_step_of says
// waits), its pre-cursors having run.
bool reader_waits(const curs* c);
// The same before c's pre-cursors ran: a pre-cursor whose statement may be sent now is run
// first, and decides only then.
bool reader_waits_before_pre_cursors(const curs* c);

// True when c's own statement is not to be sent now, whoever sends it (its own turn, a
// reader's pre-cursors, a post-cursor chain, a request): it would carry the in-list or a
// column value of a cursor that a server fault keeps from answering (sent and never
// answered, or skipped after such a fault) and that something will send, or of a cursor
// not sent yet whose own statement waits so, or a pre-cursor it runs first waits so (or is
// held back unanswered), at any depth. A cursor not sent yet for any other reason (its
// place in the file, a hold, its window, a ring of cursors reading one another) does not
// hold it back: its list is the placeholder. run_cursor checks it at every send; c then
// waits as a reader waits, and so do its readers. A cursor that nothing will send again
// does not hold it back. One walk over the cursors and their sources, each met once.
bool statement_waits(const curs* c);

// A reader's wait begins: c does not run (its statement waits, or a cursor it reads does)
// and says so once in the log, naming the cursor it waits for, until it runs again.
void answer_note_wait(curs* c);
// c ran: a wait that begins later is told again.
void answer_note_ran(curs* c);

// When c's statement, or that of a pre-cursor that only its readers send (a demand cursor,
// one of a class the collector does not serve), was last late (the earliest such stamp);
// 0 when none was. Such a cursor runs at the end of the next pass.
int32_t answer_late_stamp(const curs* c);

// The interval pass's late statements: begin names the cursors held back to the end of the
// pass (late in an earlier one), ran that one of them has run; end closes the pass.
void answer_pass_begin(const std::vector<curs*>& held_back);
void answer_pass_ran(const curs* c);
void answer_pass_end();

// True while c's statement is not to be sent in this pass by anyone but its own turn: it
// was late in this pass, or it waits for its turn at the end of the pass.
bool statement_held_back(const curs* c);
