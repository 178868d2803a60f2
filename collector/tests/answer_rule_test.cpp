// The slow-server table read through its callers: every kind of reader of a cursor waits
// while that cursor was never answered, whatever its rows, and runs once it was, with rows
// or without; a statement that would carry a list or a value of a cursor not sent yet waits
// too; a pre-cursor decides only while its statement is held back in the pass or waits; no
// reader waits for a cursor that nothing will send again; a monitor cursor waits for the
// cursors its own procedure reads.
#include "collector/run/answer_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquire/server_faults.h"
#include "ctlib/zemctutl.h"
#include "defs/clause_loads.h"
#include "defs/distrib.h"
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
        int earlier_rows;           // the rows of an earlier answered run; -1 none
        bool asked;                 // its statement was sent in this pass
        bool reached;               // the server was reached (else: skipped, no login)
        bool late;                  // it timed out
        bool readers_wait;          // every kind of reader waits
        bool list_waits;            // an in-list reader waits (its statement would carry the list)
        bool waits_interval;        // the time-out leaves it waiting its interval
        bool source_waits = false;  // its own statement reads the list of a cursor DEEP that
                                    // was sent and never answered
    };
    const state_case states[] = {
        {"not sent yet", -1, false, true, false, false, false, false},
        {"not sent yet, its statement waiting for a cursor never answered", -1, false, true, false,
         false, true, false, true},
        {"late on its first run", -1, true, true, true, true, true, false},
        {"skipped on its first run", -1, true, false, false, true, true, false},
        {"answered with rows, then late", 3, true, true, true, false, false, true},
        {"answered with none, then late", 0, true, true, true, false, false, true},
    };
    const char* const kinds[] = {"iterate", "base", "in-list", "pre-cursor", "monitor"};
    fetch_ex monitor_exit = {nullptr, 1, 9, "fetchxi1", 7, 0};
    char monitor_script[] = "zemsmon ZEMLCKS";
    for (const state_case& s : states)
        for (const char* kind : kinds) {
            SCOPED_TRACE(std::string(s.name) + ", " + kind);
            server_faults_reset();
            cur_anchor = nullptr;
            curs* deep = add_cursor("DEEP");
            curs* source = add_cursor("SYSMON");
            curs* reader = add_cursor("READER");
            char deep_text[] = "select a from t where b IN [DEEP.LIST";
            if (s.source_waits) {
                answer_note_run(deep, false, false);
                source->raw_insert_select = deep_text;
                source->has_hvs_in_sel = 1;
            }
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
            if (k == "monitor") {
                reader->fetch_exit = &monitor_exit;
                reader->script = monitor_script;
            }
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
            // A pre-cursor decides only while it is held back or its statement waits.
            const bool held = k == "pre-cursor" && (s.late || s.source_waits);
            const bool waits = k == "in-list" || (k == "pre-cursor" && s.source_waits)
                                   ? s.list_waits
                                   : s.readers_wait && (k != "pre-cursor" || held);
            EXPECT_EQ(reader_waits(reader), waits);
            // Its own statement's send is held back for a list or a pre-cursor only.
            EXPECT_EQ(statement_waits(reader), waits && (k == "in-list" || k == "pre-cursor"));
            answer_pass_end();
            reader->raw_insert_select = nullptr;
            reader->fetch_exit = nullptr;
            reader->script = nullptr;
            source->raw_insert_select = nullptr;
            U_FREE(reader);
            U_FREE(source);
            U_FREE(deep);
            cur_anchor = nullptr;
        }
    server_faults_reset();
}

// A source never answered (its one send missed the server): whether its reader waits
// depends on whether anything will send the source again, and a reader runs its own
// pre-cursors before it decides. A reader may read it through a middle cursor MID that
// reads its value (running it first or not) and that the reader runs as its pre-cursor:
// MID's statement is then not sent while it would carry the source's value, and the reader
// waits with it.
TEST(AnswerRule, AReaderWaitsOnlyForACursorSomethingWillSendAgain) {
    struct source_case {
        const char* name;
        bool demand;          // a demand cursor
        bool unserved;        // of a class the collector does not serve
        bool pre_cursor;      // the reader runs it as its pre-cursor (and reads its in-list)
        bool waits;           // the reader waits, its pre-cursors having run
        bool waits_first;     // it waits before its pre-cursors ran
        bool middle = false;  // read through MID (which runs it first when pre_cursor)
    };
    const source_case cases[] = {
        {"own interval, read", false, false, false, true, true},
        {"own interval, pre-cursor", false, false, true, true, false},
        {"demand, read", true, false, false, false, false},
        {"demand, pre-cursor", true, false, true, true, false},
        {"class not served, read", false, true, false, false, false},
        {"class not served, pre-cursor", false, true, true, true, false},
        {"own interval, through a pre-cursor that reads it", false, false, false, true, true, true},
        {"demand, through a pre-cursor that runs and reads it", true, false, true, true, true,
         true},
        {"demand, through a pre-cursor that reads it", true, false, false, false, false, true},
        {"class not served, through a pre-cursor that runs and reads it", false, true, true, true,
         true, true},
    };
    for (const source_case& k : cases) {
        SCOPED_TRACE(k.name);
        server_faults_reset();
        cur_anchor = nullptr;
        distrib* coll = distrib_new();  // serves class 0 only
        collector_at = coll;
        curs* source = add_cursor("SINCE");
        curs* middle = k.middle ? add_cursor("MID") : nullptr;
        curs* reader = add_cursor("NEWDBS");
        source->demand = k.demand ? 1 : 0;
        source->klass = k.unserved ? 3 : 0;
        pre_cursor pre = {nullptr, "SINCE", source};
        pre_cursor pre_mid = {nullptr, "MID", middle};
        char text[] = "select a from t where b >= [SINCE.DAY";
        char mid_text[] = "select a from t where b >= [MID.A";
        // The cursor that reads SINCE's value, and that the reader runs first when it is MID.
        curs* first = k.middle ? middle : reader;
        first->raw_insert_select = text;
        first->has_hvs_in_sel = 1;
        if (k.pre_cursor) first->pre_cursor = &pre;
        if (k.middle) {
            reader->raw_insert_select = mid_text;
            reader->has_hvs_in_sel = 1;
            reader->pre_cursor = &pre_mid;
        }
        // The reader's run of MID as its pre-cursor: sent and answered unless it waits.
        auto run_middle = [&] {
            if (!k.middle || statement_waits(middle)) return;
            middle->count = 1;
            answer_note_run(middle, true, false);
        };
        // Its one send found the server refusing logins.
        answer_note_run(source, false, false);
        answer_pass_begin({});
        EXPECT_EQ(reader_waits_before_pre_cursors(reader), k.waits_first);
        run_middle();
        EXPECT_EQ(reader_waits(reader), k.waits);
        // The send of its statement, whoever sends it, waits as it does.
        EXPECT_EQ(statement_waits(reader), k.waits);
        if (k.middle) {
            EXPECT_EQ(statement_waits(middle), k.waits);
        }
        // Any answered run of its statement, whoever sent it, ends the wait.
        source->unanswered = 1;
        source->count = 1;
        answer_note_run(source, true, false);
        EXPECT_EQ(answer_state_of(source), answer_rows);
        EXPECT_FALSE(reader_waits_before_pre_cursors(reader));
        run_middle();
        EXPECT_FALSE(reader_waits(reader));
        EXPECT_FALSE(statement_waits(reader));
        answer_pass_end();
        reader->raw_insert_select = nullptr;
        if (middle != nullptr) middle->raw_insert_select = nullptr;
        U_FREE(middle);
        U_FREE(reader);
        U_FREE(source);
        cur_anchor = nullptr;
        collector_at = nullptr;
        distrib_free(coll);
    }
    server_faults_reset();
}

// Cursors not sent yet that read one another: a ring of in-lists, of pre-cursors that read
// each other's in-lists, and a diamond in which each cursor runs the two below it first and
// reads the in-list of one. None of them waits while none waits for a cursor a server fault
// keeps from answering (each would otherwise wait for ever for the others); once the last
// one reads the list of such a cursor, every one of them does. The diamond is deep enough
// (2^40 paths) that a walk of its paths one by one would never end.
TEST(AnswerRule, CursorsNotSentYetWaitOnlyForAServerFault) {
    struct shape_case {
        const char* name;
        int ring;    // cursors in a ring, each reading the next one's in-list; 0: a diamond
        bool pre;    // each runs the next one first too
        int levels;  // the diamond's levels of two cursors below its top
    };
    const shape_case shapes[] = {
        {"two in-lists", 2, false, 0},
        {"two pre-cursors reading each other's lists", 2, true, 0},
        {"three pre-cursors in a ring", 3, true, 0},
        {"a diamond of 40 levels", 0, true, 40},
    };
    for (const shape_case& k : shapes)
        for (const bool fault : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (fault ? ", the last reading a late cursor" : ""));
            server_faults_reset();
            cur_anchor = nullptr;
            curs* late = add_cursor("LATE");
            answer_note_run(late, true, true);  // sent and timed out
            const int count = k.ring > 0 ? k.ring : 1 + 2 * k.levels;
            std::vector<curs*> cursors;
            std::vector<std::string> names;
            for (int i = 0; i < count; ++i) names.push_back("C" + std::to_string(i));
            for (int i = 0; i < count; ++i) cursors.push_back(add_cursor(names[i].c_str()));
            // The cursors each one reads: the next in the ring; in the diamond, both of the
            // level below (C0 on top, then C1 C2, C3 C4, ...), the first one's list too.
            std::vector<std::vector<int>> below(count);
            for (int i = 0; i < count; ++i) {
                const int level = (i + 1) / 2;
                if (k.ring > 0)
                    below[i] = {(i + 1) % count};
                else if (level < k.levels)
                    below[i] = {2 * level + 1, 2 * level + 2};
            }
            std::vector<std::string> texts(count);
            std::vector<std::vector<pre_cursor>> pres(count);
            for (int i = 0; i < count; ++i) {
                if (!below[i].empty())
                    texts[i] = "select a from t where b IN [" + names[below[i][0]] + ".LIST";
                if (k.pre)
                    for (int j : below[i]) {
                        pre_cursor p = {};
                        std::strncpy(p.cur_name, names[j].c_str(), sizeof p.cur_name - 1);
                        p.curs = cursors[j];
                        pres[i].push_back(p);
                    }
            }
            // The last one in the ring, and those at the bottom of the diamond, read the late
            // one's list too.
            for (int i = 0; i < count && fault; ++i)
                if (k.ring > 0 ? i == count - 1 : below[i].empty())
                    texts[i] += (texts[i].empty() ? "select a from t where c IN [LATE.LIST"
                                                  : " and c IN [LATE.LIST");
            for (int i = 0; i < count; ++i) {
                for (size_t j = 0; j + 1 < pres[i].size(); ++j) pres[i][j].next = &pres[i][j + 1];
                cursors[i]->pre_cursor = pres[i].empty() ? nullptr : pres[i].data();
                cursors[i]->raw_insert_select = texts[i].empty() ? nullptr : texts[i].data();
                cursors[i]->has_hvs_in_sel = texts[i].empty() ? 0 : 1;
            }
            for (curs* c : cursors) {
                SCOPED_TRACE(c->cur_name);
                EXPECT_EQ(statement_waits(c), fault);
                EXPECT_EQ(reader_waits_before_pre_cursors(c), fault);
                EXPECT_EQ(reader_waits(c), fault);
            }
            for (curs* c : cursors) {
                c->raw_insert_select = nullptr;
                c->pre_cursor = nullptr;
            }
            while (curs* c = cur_anchor) {
                cur_anchor = c->next;
                U_FREE(c);
            }
        }
    server_faults_reset();
}

// Each monitor cursor waits for a never-answered cursor its procedure reads, and for no
// other.
TEST(AnswerRule, AMonitorCursorWaitsForTheCursorsItsProcedureReads) {
    const char* const sources[] = {"SYSMON", "ZEMV", "SYSCCONF", "SYSDEV", "CACHEMAP"};
    struct monitor_case {
        const char* name;
        const char* reads;  // the sources it waits for, each followed by a blank
    };
    const monitor_case cases[] = {
        {"ZEMCACD", "SYSMON ZEMV CACHEMAP "},
        {"ZEMCACS", "SYSMON ZEMV "},
        {"ZEMSDEVD", "ZEMV SYSMON SYSDEV "},
        {"ZEMENGD", "ZEMV SYSCCONF SYSMON "},
        {"ZEMENGS", "ZEMV SYSCCONF SYSMON "},
        {"ZEMLCKD", "ZEMV SYSMON "},
        {"ZEMLCKS", "ZEMV SYSMON "},
        {"ZEMLOGD", "ZEMV SYSMON "},
        {"ZEMLOGS", "SYSMON "},
        {"ZEMSQLD", "ZEMV SYSCCONF SYSMON "},
        {"ZEMTSKD", "ZEMV SYSMON "},
        {"ZEMNONE", ""},
    };
    fetch_ex monitor_exit = {nullptr, 1, 9, "fetchxi1", 7, 0};
    for (const monitor_case& m : cases)
        for (const char* late : sources) {
            SCOPED_TRACE(std::string(m.name) + " with " + late + " never answered");
            server_faults_reset();
            cur_anchor = nullptr;
            for (const char* name : sources) {
                curs* s = add_cursor(name);
                s->count = 1;
                answer_note_run(s, std::strcmp(name, late) != 0, false);
            }
            curs* reader = add_cursor(m.name);
            std::string script = std::string("zemsmon ") + m.name;
            reader->fetch_exit = &monitor_exit;
            reader->script = script.data();
            const bool reads =
                std::string(m.reads).find(std::string(late) + " ") != std::string::npos;
            EXPECT_EQ(reader_waits(reader), reads);
            reader->fetch_exit = nullptr;
            reader->script = nullptr;
            while (curs* c = cur_anchor) {
                cur_anchor = c->next;
                U_FREE(c);
            }
        }
    server_faults_reset();
}

}  // namespace
