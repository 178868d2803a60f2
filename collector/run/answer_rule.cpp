// The slow-server rule: one table from a cursor's answer state to what a time-out does to
// it and what each kind of reader does, and the few facts about a pass it needs.
#include "collector/run/answer_rule.h"

#include <algorithm>
#include <vector>

#include "acquire/server_faults.h"
#include "acquire/sql_cursor.h"
#include "collector/transforms/host_vars.h"
#include "defs/clause_loads.h"
#include "defs/distrib.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/msg.h"

using rs = reader_step;

// Whether it was answered decides, not how many rows it got: a cursor that answered with
// none (no blocked process, no long transaction) is as answered as one with rows.
// Readers in column order: iterate, base, in_list (and host variables), pre_cursor,
// monitor, demand.
const answer_rule answer_rules[answer_states] = {
    // A cursor not sent yet holds back a statement that would carry its list or value, and
    // a reader that runs it first, only while its own statement waits for a server fault;
    // otherwise it was simply not sent yet (its place in the file, a hold, its window, a
    // ring of cursors reading one another) and its readers run as the file orders them, an
    // in-list reader on the placeholder: a wait that no answer will ever end would lose
    // their rows for good.
    {answer_unasked,
     late_effect::stays_due,
     {rs::runs, rs::runs, rs::waits_with_it, rs::waits_with_it, rs::runs, rs::asks_in_wait}},
    {answer_never,
     late_effect::stays_due,
     {rs::waits, rs::waits, rs::waits, rs::waits, rs::waits, rs::asks_in_wait}},
    {answer_rows,
     late_effect::waits_interval,
     {rs::runs, rs::runs, rs::runs, rs::runs_on_kept, rs::runs, rs::asks_in_wait}},
    {answer_none,
     late_effect::waits_interval,
     {rs::runs, rs::runs, rs::runs, rs::runs_on_kept, rs::runs, rs::asks_in_wait}},
};

namespace {

bool in_pass = false;
long pass_late_base = 0;              // server_late_statements() when the pass began
std::vector<const curs*> held_turns;  // late in an earlier pass, their turn still to come

bool reads_server(const curs* c) {
    return c->fetch_exit == nullptr && c->no_sql == 0 && c->cvirtual == 0;
}

bool is_pre_cursor_of(const curs* reader, const curs* source) {
    for (const pre_cursor* p = reader->pre_cursor; p != nullptr; p = p->next)
        if (p->curs == source) return true;
    return false;
}

// True when the interval passes run c by its own turn: a cursor of a class the collector
// serves, not a demand cursor. The others are sent only by a request or as a pre-cursor.
bool has_own_turn(const curs* c) {
    if (c->demand != 0) return false;
    if (collector_at == nullptr) return true;
    return c->klass >= 0 && c->klass < distrib_max_classes && collector_at->classes[c->klass] != 0;
}

// True when something will send source's statement again for reader: its own turn, or the
// reader's run of its pre-cursors.
bool sent_again(const curs* reader, const curs* source) {
    return is_pre_cursor_of(reader, source) || has_own_turn(source);
}

// Calls visit(kind, source) for each cursor whose rows c reads, other than c itself; stops
// at the first visit that returns true and returns true then.
template <class Visit>
bool any_source(const curs* c, Visit visit) {
    auto other = [c](const curs* s) { return s != nullptr && s != c; };
    if (c->iterate != nullptr && other(c->iterate->curs) &&
        visit(reader_kind::iterate, c->iterate->curs))
        return true;
    for (const base* b = c->base; b != nullptr; b = b->next)
        if (other(b->curs) && visit(reader_kind::base, b->curs)) return true;
    for (const pre_cursor* p = c->pre_cursor; p != nullptr; p = p->next)
        if (other(p->curs) && visit(reader_kind::pre_cursor, p->curs)) return true;
    bool found = false;
    if (c->has_hvs_in_sel != 0)
        hv_source_cursors(c, [&](curs* s) {
            if (!found && other(s)) found = visit(reader_kind::in_list, s);
        });
    if (found) return true;
    if (const char* const* names = monitor_input_cursors(c))
        for (; *names != nullptr; ++names) {
            const curs* s = find_cursor(*names);
            if (other(s) && visit(reader_kind::monitor, s)) return true;
        }
    return false;
}

}  // namespace

answer_state answer_state_of(const curs* c) {
    if (!reads_server(c)) return c->count > 0 ? answer_rows : answer_none;
    if (c->unanswered != 0) return answer_never;
    const int16_t s = c->answered;
    return s >= answer_unasked && s <= answer_none ? static_cast<answer_state>(s) : answer_unasked;
}

namespace {

// What a reader of the kind does with source, given whether source's own statement waits.
reader_step step_given(reader_kind kind, const curs* source, bool source_waits) {
    // A pre-cursor whose statement may be sent now simply runs first.
    if (kind == reader_kind::pre_cursor && !source_waits && !statement_held_back(source))
        return reader_step::runs;
    const reader_step step = answer_rules[answer_state_of(source)].readers[static_cast<int>(kind)];
    if (step == reader_step::waits_with_it)
        return source_waits ? reader_step::waits : reader_step::runs;
    return step;
}

// The same for this reader: waiting for a cursor that nothing will send again would be
// waiting for ever, so the reader runs on what that cursor holds instead.
reader_step step_of_given(const curs* reader, reader_kind kind, const curs* source,
                          bool source_waits) {
    const reader_step step = step_given(kind, source, source_waits);
    if (step == reader_step::waits && kind != reader_kind::demand && !sent_again(reader, source))
        return reader_step::runs_on_kept;
    return step;
}

// The first cursor that c waits for, or null.
const curs* waited_source(const curs* c) {
    const curs* found = nullptr;
    any_source(c, [&](reader_kind kind, const curs* s) {
        if (reader_step_of(c, kind, s) != reader_step::waits) return false;
        found = s;
        return true;
    });
    return found;
}

}  // namespace

void answer_note_run(curs* c, bool reached, bool late) {
    if (late) {
        c->late = static_cast<int32_t>(server_late_statements());
        if (c->answered == answer_unasked) c->answered = answer_never;
    } else if (!reached) {
        if (c->answered == answer_unasked) c->answered = answer_never;
    } else {
        // Whoever sent it (its own turn, a reader's pre-cursors, a request), an answered
        // run is what the readers waited for.
        c->answered = c->count > 0 ? answer_rows : answer_none;
        c->late = 0;
        c->unanswered = 0;
    }
}

reader_step reader_step_of(const curs* reader, reader_kind kind, const curs* source) {
    // Whether source's statement waits is a walk: taken only where the step depends on it.
    const reader_step without = step_of_given(reader, kind, source, false);
    if (without == step_of_given(reader, kind, source, true)) return without;
    return statement_waits(source) ? step_of_given(reader, kind, source, true) : without;
}

bool reader_waits(const curs* c) {
    return any_source(c, [c](reader_kind kind, const curs* s) {
        return reader_step_of(c, kind, s) == reader_step::waits;
    });
}

bool reader_waits_before_pre_cursors(const curs* c) {
    return any_source(c, [c](reader_kind kind, const curs* s) {
        // Its pre-cursors that may be sent now run first: whether it waits for one of them
        // is decided once they ran.
        if (is_pre_cursor_of(c, s) && !statement_held_back(s) && !statement_waits(s)) return false;
        return reader_step_of(c, kind, s) == reader_step::waits;
    });
}

bool statement_waits(const curs* c) {
    if (!reads_server(c)) return false;
    // A walk from c through the sources of its statement whose step depends on their own
    // statement's waiting, each cursor met once: pre-cursors may run one another in a ring,
    // and many paths may lead to one source (each cursor running two others first), so the
    // cost grows with the cursors and their sources, not with the paths through them. c
    // waits when a cursor on the way has a source it waits for whatever that source's own
    // statement does.
    std::vector<const curs*> met{c};
    std::vector<const curs*> to_walk{c};
    while (!to_walk.empty()) {
        const curs* x = to_walk.back();
        to_walk.pop_back();
        const bool waits = any_source(x, [&](reader_kind kind, const curs* s) {
            if (kind != reader_kind::in_list && kind != reader_kind::pre_cursor) return false;
            if (step_of_given(x, kind, s, false) == reader_step::waits) return true;
            if (reads_server(s) && step_of_given(x, kind, s, true) == reader_step::waits &&
                std::find(met.begin(), met.end(), s) == met.end()) {
                met.push_back(s);
                to_walk.push_back(s);
            }
            return false;
        });
        if (waits) return true;
    }
    return false;
}

void answer_note_wait(curs* c) {
    if (c->wait_told != 0) return;
    c->wait_told = 1;
    const curs* s = waited_source(c);
    PRINT('i', "cgn1527", "Cursor %s waits for cursor %s, which the server has not answered yet\n",
          c->cur_name, s != nullptr ? s->cur_name : "?");
}

void answer_note_ran(curs* c) { c->wait_told = 0; }

int32_t answer_late_stamp(const curs* c) {
    if (c->late != 0) return c->late;
    int32_t stamp = 0;
    for (const pre_cursor* p = c->pre_cursor; p != nullptr; p = p->next) {
        const curs* s = p->curs;
        if (s == nullptr || s == c || s->late == 0 || has_own_turn(s)) continue;
        if (stamp == 0 || s->late < stamp) stamp = s->late;
    }
    return stamp;
}

void answer_pass_begin(const std::vector<curs*>& held_back) {
    in_pass = true;
    pass_late_base = server_late_statements();
    held_turns.assign(held_back.begin(), held_back.end());
}

void answer_pass_ran(const curs* c) { std::erase(held_turns, c); }

void answer_pass_end() {
    in_pass = false;
    held_turns.clear();
}

bool statement_held_back(const curs* c) {
    if (!in_pass || c->late == 0) return false;
    return c->late > pass_late_base ||
           std::find(held_turns.begin(), held_turns.end(), c) != held_turns.end();
}
