// The slow-server table read through its callers: every kind of reader of a cursor waits
// while that cursor was never answered, whatever its rows, and runs once it was, with rows
// or without; a pre-cursor decides only while its statement is held back in the pass.
#include "collector/run/answer_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "acquire/server_faults.h"
#include "ctlib/zemctutl.h"
#include "defs/clause_loads.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "testing/engine_state_fixture.h"

namespace {

curs* add_cursor(const char* name) {
    curs* c = curs_new();
    std::strncpy(c->cur_name, name, sizeof c->cur_name - 1);
    curs** tail = &cur_anchor;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = c;
    return c;
}

TEST(AnswerRule, EveryReaderWaitsForACursorNeverAnsweredAndForNoOther) {
    struct state_case {
        const char* name;
        int earlier_rows;     // the rows of an earlier answered run; -1 none
        bool asked;           // its statement was sent in this pass
        bool reached;         // the server was reached (else: skipped, no login)
        bool late;            // it timed out
        bool readers_wait;    // every kind of reader waits
        bool waits_interval;  // the time-out leaves it waiting its interval
    };
    const state_case states[] = {
        {"not sent yet", -1, false, true, false, false, false},
        {"late on its first run", -1, true, true, true, true, false},
        {"skipped on its first run", -1, true, false, false, true, false},
        {"answered with rows, then late", 3, true, true, true, false, true},
        {"answered with none, then late", 0, true, true, true, false, true},
    };
    const char* const kinds[] = {"iterate", "base", "in-list", "pre-cursor", "monitor"};
    fetch_ex monitor_exit = {nullptr, 1, 9, "fetchxi1", 7, 0};
    for (const state_case& s : states)
        for (const char* kind : kinds) {
            SCOPED_TRACE(std::string(s.name) + ", " + kind);
            server_faults_reset();
            cur_anchor = nullptr;
            curs* source = add_cursor("SYSMON");
            curs* reader = add_cursor("READER");
            iterate it = {"SYSMON", source};
            base b = {};
            b.curs = source;
            pre_cursor pre = {nullptr, "SYSMON", source};
            char text[] = "select a from t where b IN [SYSMON.LIST";
            const std::string k = kind;
            if (k == "iterate") reader->iterate = &it;
            if (k == "base") reader->base = &b;
            if (k == "pre-cursor") reader->pre_cursor = &pre;
            if (k == "in-list") {
                reader->raw_insert_select = text;
                reader->has_hvs_in_sel = 1;
            }
            if (k == "monitor") reader->fetch_exit = &monitor_exit;
            if (s.earlier_rows >= 0) {
                source->count = s.earlier_rows;
                answer_note_run(source, true, false);
            }
            // A pre-cursor decides only while it is held back: late in this pass.
            answer_pass_begin({});
            if (s.asked) {
                if (s.late) server_connection_lost(zem_fault_timeout);
                answer_note_run(source, s.reached, s.late);
            }
            const answer_rule& rule = answer_rules[answer_state_of(source)];
            if (s.late) {
                EXPECT_EQ(rule.late == late_effect::waits_interval, s.waits_interval);
            }
            const bool held = k == "pre-cursor" && s.late;
            EXPECT_EQ(reader_waits(reader), s.readers_wait && (k != "pre-cursor" || held));
            answer_pass_end();
            reader->raw_insert_select = nullptr;
            reader->fetch_exit = nullptr;
            U_FREE(reader);
            U_FREE(source);
            cur_anchor = nullptr;
        }
    server_faults_reset();
}

}  // namespace
