// The choice of each cursor's active version before an interval collection: the conditions
// of its tree are evaluated and, when they lead to another version, that version is swapped
// into the slot the main chain holds.
#include <cstdint>
#include <cstring>
#include <string>

#include "defs/clause_exits.h"
#include "defs/cursor_versions.h"
#include "defs/cursor_versions_parts.h"
#include "defs/parse_support.h"
#include "expr/interpreter.h"
#include "expr/lexer.h"
#include "expr/term_table.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/strings.h"
#include "runtime/trace.h"

using vers::copy_whole;
using vers::select_text;
using vers::tracing;

namespace {

bool is_percent_cursor(const curs* c) { return u_strnicmp(c->cur_name, "%CURSOR", 9) == 0; }

// The expression engine's error messages name the term that failed but not whose condition
// it was: once per condition, the cursor whose version could not be chosen and the file and
// line of its IF.
void report_failed_condition(const curs* s, const IF_NODE* n) {
    const std::string key = vers::condition_key(n->condition);
    if (!def_place_first_failure("if", s->cur_name, key)) return;
    const char* term = interpreter_failed_term();
    if (*term != '\0')
        PRINT('e', "CSL0015", "Cursor %s keeps its version: the condition of its IF failed on %s\n",
              s->cur_name, term);
    else
        PRINT('e', "CSL0015", "Cursor %s keeps its version: the condition of its IF failed\n",
              s->cur_name);
    def_place_report("if", s->cur_name, key);
}

// A condition that failed with an error before: the engine's messages of a term that
// cannot be bound come at every pass, and say nothing the first report did not.
bool failed_before(const curs* s, const IF_NODE* n) {
    return def_place_failed_before("if", s->cur_name, vers::condition_key(n->condition));
}

}  // namespace

int select_cursor_version(curs* s, const char* now) {
    if (s->if_tree == nullptr) return 0;
    TERM_TABLE** table = vers::condition_table_of(s->cur_name);
    open_lexer(*table);
    curs* chosen = s->if_tree;
    IF_NODE* n = chosen->if_chain;
    int rc = 0;
    while (n != nullptr) {
        auto* copy = static_cast<LEXEME*>(U_MALLOC(sizeof(LEXEME) * RPN_ENTRIES));
        std::memcpy(copy, n->condition, sizeof(LEXEME) * RPN_ENTRIES);
        curs* saved = current_cursor;
        set_current_cursor(s);
        const long errors = u_msg_error_lines();
        const bool was_muted = u_msg_mute(false);
        u_msg_mute(was_muted || failed_before(s, n));
        TERM_TABLE* result = interpreter(copy);
        u_msg_mute(was_muted);
        set_current_cursor(saved);
        U_FREE(copy);
        if (result == nullptr) {
            PRINT('t', "CSL0010", "Can not determine cursor %s version:         may be next time\n",
                  s->cur_name);
            // Without an error of the engine (no row to read yet) it is only tried again.
            if (u_msg_error_lines() != errors) report_failed_condition(s, n);
            rc = -1;
            break;
        }
        double value = 0.0;
        bool numeric = true;
        if (result->num_type == 2)
            value = result->int_val;
        else if (result->num_type == 3)
            value = result->dbl_val;
        else
            numeric = false;
        free_work_chain(&result, nullptr, 0);
        if (!numeric) {
            PRINT('t', "CSL0020",
                  "Invalid conditional expression result for           cursor %s: will try next "
                  "time\n",
                  s->cur_name);
            rc = -1;
            break;
        }
        if (tracing()) PRINT('t', "QWBIF200", "Conditional expression result %lf\n", value);
        if (value == 0.0) {
            if (n->else_cursor == nullptr) {
                chosen = n->parent_cursor;
                break;
            }
            chosen = n->else_cursor;
        } else {
            if (n->if_cursor == nullptr) {
                PRINT('e', "CSL0030", "Something wrong with IF-tree for cursor %s\n", s->cur_name);
                rc = -1;
                break;
            }
            chosen = n->if_cursor;
        }
        n = chosen->if_chain;
    }
    close_lexer(table);
    if (rc < 0) return -1;
    if (tracing())
        PRINT('t', "QWBIF210",
              "Slot %x, slot tree place %x, slot SQL %s, selected cursor %x, selected tree place "
              "%x, selected SQL %s\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->if_tree_place)), select_text(s),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(chosen)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(chosen->if_tree_place)),
              select_text(chosen));

    curs* o = s->if_tree_place;
    if (chosen != o) {
        const char h = o->held;
        copy_whole(o, s);
        curs* g = nullptr;
        if (s->age_to != nullptr) {
            g = s->age_to;
            curs* place = g->if_tree_place != nullptr ? g->if_tree_place : g;
            copy_whole(place, g);
            o->age_to = place;
        }
        copy_whole(s, chosen);
        if (o->held_stat[H_GLB] != 0 || o->held_stat[H_CUR] != 0) s->held = o->held;
        o->held = h;
        s->held_stat[H_GLB] = o->held_stat[H_GLB];
        s->held_stat[H_CUR] = o->held_stat[H_CUR];
        o->held_stat[H_GLB] = 0;
        o->held_stat[H_CUR] = 0;
        std::memcpy(s->last_time, o->last_time, sizeof(s->last_time));
        // The schedule, the evaluations and the chain position belong to the slot.
        s->window_start = o->window_start;
        s->window_end = o->window_end;
        s->next_time = o->next_time;
        s->unanswered = o->unanswered;
        s->late = o->late;
        s->answered = o->answered;
        s->wait_told = o->wait_told;
        s->stale_time = o->stale_time;
        s->evaluation = o->evaluation;
        s->dist_ptr = o->dist_ptr;
        s->next = o->next;
        if (s->age_to != nullptr && g != nullptr) {
            copy_whole(g, s->age_to);
            s->age_to = g;
        }
        rc = 1;
    }
    std::strncpy(s->activation_time, now, sizeof(s->activation_time) - 1);
    s->activation_time[sizeof(s->activation_time) - 1] = '\0';
    return rc;
}

void reset_all() {
    for (curs* x = cur_anchor; x != nullptr; x = x->next) {
        if (x->aged_to != 0) continue;
        if (x->decode == nullptr && x->m_anch == nullptr && x->cxl_ptr == nullptr) continue;
        // Every clause binds again, not only the first: a version that returns must run
        // all of its exits.
        for (col_ex_list* e = x->cxl_ptr; e != nullptr; e = e->next) e->matched = 0;
        for (columns* col = x->insert_columns; col != nullptr; col = col->next) {
            col->decode_op = nullptr;
            col->m_anch = nullptr;
            col->cxl_ptr = nullptr;
        }
    }
}

int tune_up_cursor_versions(const char* now, bool* changed_any) {
    if (changed_any != nullptr) *changed_any = false;
    if (cur_anchor == nullptr) return 1;
    bool failed_any = false;
    bool changed = false;
    for (curs* x = cur_anchor; x != nullptr; x = x->next) {
        if (x->cvirtual != 0 || is_percent_cursor(x) || x->aged_to != 0) continue;
        current_cursor = x;
        int rc = select_cursor_version(x, now);
        if (rc < 0) failed_any = true;
        if (rc == 1) {
            changed = true;
            if (trace_all) PRINT('i', "CSL0100", "Cursor %s version changed\n", x->cur_name);
        }
    }
    current_cursor = nullptr;
    if (changed) {
        if (trace_all)
            PRINT('i', "CSL0110", "There was cursor version change: redoing some edits\n");
        vers::unbind_condition_columns();
        reset_all();
        // The editing passes are the collector's: its caller reruns them, so that the
        // definition reader makes no call up into the engine.
        if (changed_any != nullptr) *changed_any = true;
    }
    return failed_any ? 1 : 0;
}
