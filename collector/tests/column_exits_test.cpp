/*
 * Tests the column exits R_JUSTIFY, L_JUSTIFY, SUBSTR, CONCAT, MINUTES, MINUTES2 and TIMESTAMP.
 * Each test builds a one-row cursor, parses a clause on its column V with parse_col_ex, binds it
 * with edit_col_exits_pass or edit_col_exits, and runs column_exit_driver over the row's text.
 * Most tests first call curstest::set_aside and then install the routines, through
 * install_column_exits or install_engine_hooks, before parsing. LogCapture collects the messages
 * so the tests can check which codes were written. Beyond the table of single exits, the tests
 * cover binary time zero, CONCAT from another cursor, the order of several exits, binding faults,
 * the hook table and binding again after reset_all.
 */
#include "collector/transforms/column_exits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collector/rows/row_store.h"
#include "collector/startup/edit_passes.h"
#include "collector/startup/engine_hooks.h"
#include "defs/clause_exits.h"
#include "defs/cursor_versions.h"
#include "model/timebase.h"
#include "testing/case_names.h"
#include "testing/clause_fixture.h"
#include "testing/cursor_builder.h"
#include "testing/log_capture.h"
#include "testing/reader_support.h"

namespace {

// 4 bytes of a binary time followed by 12 blanks.
std::string binary_time(int32_t t) {
    // The time is copied in native byte order. In the table, 946684800 stands for 2000-01-01
    // 00:00:00, since TIMESTAMP turns it into 2000010100000000, and one less gives
    // 1999123123595900.
    std::string s(16, ' ');
    std::memcpy(s.data(), &t, sizeof(t));
    return s;
}

struct exit_case {
    const char* what;
    const char* clause;  // after the column name V
    // The length L of V, which is also the length of the expected value.
    int16_t len;
    int16_t orig_type;
    std::string value;
    std::string second;  // column W of the same row (CHAR(6))
    // Copied into the global fetch_time_stamp before the run; MINUTES and MINUTES2 measure against
    // it.
    const char* fetch_time;
    // 0 where the exit succeeds; 1 where it fails and leaves the value as it was.
    int rc;
    std::string expected;
    const char* message;  // written, or null for none of "ccc"
    // The cases expect 2 after a successful MINUTES, MINUTES2 or TIMESTAMP, and after CONCAT on a
    // column that was already 2; all others keep 1.
    int16_t orig_type_after;
};

// A cursor CUR with columns V and W, one row, and the clause on V, bound and freed.
struct exit_world {
    cursortest::cursor cur;
    exit_world(int16_t len, int16_t orig_type, const std::string& value, const std::string& second)
        : cur("CUR", {cursortest::col_spec{"V", len, orig_type}, cursortest::col_spec{"W", 6, 1}}) {
        cur.add({value, second});
    }
    // Frees the exit list bound to the cursor and clears the pointer, so nothing later reaches the
    // freed list.
    ~exit_world() {
        free_col_exits(cur.get()->cxl_ptr);
        cur.get()->cxl_ptr = nullptr;
    }
    columns* v() const { return cur.get()->insert_columns; }
    std::string value() const { return enginetest::value(cur.get()->last_row, v()); }
    // Hands the driver the last row's text together with the exit list bound to V, and returns the
    // driver's code.
    int run() {
        return column_exit_driver(cur.get(), v(), cur.get()->last_row->text, v()->cxl_ptr);
    }
};

class Exits : public ::testing::TestWithParam<exit_case> {};

TEST_P(Exits, RewriteTheValue) {
    const exit_case& k = GetParam();
    curstest::set_aside();
    install_column_exits();
    LogCapture log;
    exit_world w(k.len, k.orig_type, k.value, k.second);
    clause_text text(std::string("V ") + k.clause);
    ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0) << log.text();
    ASSERT_EQ(edit_col_exits_pass(), 0) << log.text();
    // The stamp is set after binding and just before the run. Example: "m rounded" gives 23:30 on
    // 12/31/1999 against 00:00:40 on the next day, which is 30 minutes 40 seconds, rounded to 31.
    std::strncpy(fetch_time_stamp, k.fetch_time, sizeof(fetch_time_stamp) - 1);
    // The byte just past V's L bytes, kept so the test can show the exit wrote nothing beyond the
    // column.
    const char after = w.cur.get()->last_row->text[w.v()->offset + k.len];
    EXPECT_EQ(w.run(), k.rc) << log.text();
    EXPECT_EQ(w.value(), k.expected) << log.text();
    EXPECT_EQ(w.cur.get()->last_row->text[w.v()->offset + k.len], after);  // nothing past L
    EXPECT_EQ(w.v()->orig_type, k.orig_type_after);
    // With no message expected, no CCC40 or CCF45 message may appear at all.
    if (k.message != nullptr)
        EXPECT_TRUE(log.has(k.message)) << log.text();
    else
        EXPECT_FALSE(log.has("CCC40") || log.has("CCF45")) << log.text();
}

const char* const kNoon = "2000010100004000";  // 2000-01-01 00:00:40

// Example: SUBSTR (6, 5) on 8 bytes can only take bytes 6 to 8, so it keeps "FGH" padded, warns
// with CCC4060W and still returns 0. SUBSTR (9, 1) starts past the end, so it returns 1 with the
// value unchanged. CONCAT trims both values, joins them and cuts to L, so "abcd" with "123456"
// gives "abcd12".
INSTANTIATE_TEST_SUITE_P(
    Table, Exits,
    ::testing::Values(
        exit_case{"r trailing blanks", "R_JUSTIFY", 5, 1, "ab   ", "", kNoon, 0, "   ab", nullptr,
                  1},
        exit_case{"r leading kept", "R_JUSTIFY", 6, 1, " a b  ", "", kNoon, 0, "   a b", nullptr,
                  1},
        exit_case{"r all blank", "R_JUSTIFY", 5, 1, "     ", "", kNoon, 0, "     ", nullptr, 1},
        exit_case{"r full", "R_JUSTIFY", 3, 1, "abc", "", kNoon, 0, "abc", nullptr, 1},
        exit_case{"l leading blanks", "L_JUSTIFY", 5, 1, "   ab", "", kNoon, 0, "ab   ", nullptr,
                  1},
        exit_case{"l all blank", "L_JUSTIFY", 5, 1, "     ", "", kNoon, 0, "     ", nullptr, 1},
        exit_case{"l none", "L_JUSTIFY", 5, 1, "ab  c", "", kNoon, 0, "ab  c", nullptr, 1},
        exit_case{"s whole", "SUBSTR (1, 8)", 8, 1, "ABCDEFGH", "", kNoon, 0, "ABCDEFGH", nullptr,
                  1},
        exit_case{"s middle", "SUBSTR (3, 4)", 8, 1, "ABCDEFGH", "", kNoon, 0, "CDEF    ", nullptr,
                  1},
        exit_case{"s past the end cut", "SUBSTR (6, 5)", 8, 1, "ABCDEFGH", "", kNoon, 0, "FGH     ",
                  "CCC4060W", 1},
        exit_case{"s start beyond", "SUBSTR (9, 1)", 8, 1, "ABCDEFGH", "", kNoon, 1, "ABCDEFGH",
                  "CCC4056E", 1},
        exit_case{"s last byte", "SUBSTR (8, 1)", 8, 1, "ABCDEFGH", "", kNoon, 0, "H       ",
                  nullptr, 1},
        exit_case{"c character", "CONCAT W", 6, 1, "ab    ", "12    ", kNoon, 0, "ab12  ", nullptr,
                  1},
        exit_case{"c trims both", "CONCAT W", 8, 1, " ab     ", "  12  ", kNoon, 0, "ab12    ",
                  nullptr, 1},
        exit_case{"c numeric right-aligned", "CONCAT W", 6, 2, "   7  ", "12    ", kNoon, 0,
                  "   712", nullptr, 2},
        exit_case{"c cut to L", "CONCAT W", 6, 1, "abcd  ", "123456", kNoon, 0, "abcd12", nullptr,
                  1},
        exit_case{"c blank value takes w", "CONCAT W", 6, 1, "      ", " 12   ", kNoon, 0, "12    ",
                  nullptr, 1},
        exit_case{"c blank w unchanged", "CONCAT W", 6, 1, "  ab  ", "      ", kNoon, 0, "  ab  ",
                  nullptr, 1},
        exit_case{"c itself", "CONCAT V", 6, 1, "ab    ", "", kNoon, 0, "abab  ", nullptr, 1},
        exit_case{"m rounded", "MINUTES", 16, 1, "12/31/1999 23:30", "", kNoon, 0,
                  "              31", nullptr, 2},
        exit_case{"m future is 0", "MINUTES", 16, 1, "01/02/2000 00:00", "", kNoon, 0,
                  "               0", nullptr, 2},
        exit_case{"m length 10", "MINUTES", 10, 1, "12/31/1999", "", kNoon, 1, "12/31/1999",
                  "CCC4046E", 1},
        exit_case{"m not a date", "MINUTES", 16, 1, "NULL", "", kNoon, 1, "NULL            ",
                  "CCC4044E", 1},
        exit_case{"m2 binary", "MINUTES2", 16, 1, binary_time(946684800), "", "2000010100300000", 0,
                  "              30", nullptr, 2},
        exit_case{"m2 length 10", "MINUTES2", 10, 1, "abcdefghij", "", kNoon, 1, "abcdefghij",
                  "CCC4048E", 1},
        exit_case{"t binary", "TIMESTAMP", 16, 1, binary_time(946684800), "", kNoon, 0,
                  "2000010100000000", nullptr, 2},
        exit_case{"t 1999", "TIMESTAMP", 16, 1, binary_time(946684799), "", kNoon, 0,
                  "1999123123595900", nullptr, 2},
        exit_case{"t length 10", "TIMESTAMP", 10, 1, "abcdefghij", "", kNoon, 1, "abcdefghij",
                  "CCC4053E", 1}),
    case_names(&exit_case::what));

// A binary time of 0 converts the current time: MINUTES2 gives 0 against a fetch time
// stamp taken now, TIMESTAMP gives now.
TEST(ExitsOnZero, BinaryZeroIsNow) {
    curstest::set_aside();
    install_column_exits();
    LogCapture log;
    char now[15];
    get_time(now);
    // Appending "00" to the clock reading gives the same 16-digit shape as kNoon.
    std::snprintf(fetch_time_stamp, sizeof(fetch_time_stamp), "%s00", now);
    {
        exit_world w(16, 1, binary_time(0), "");
        clause_text text("V MINUTES2");
        ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0);
        ASSERT_EQ(edit_col_exits_pass(), 0);
        EXPECT_EQ(w.run(), 0);
        // Binary zero is taken as now, and the fetch stamp is also now, so the difference is 0
        // minutes.
        EXPECT_EQ(w.value(), "               0");
    }
    {
        exit_world w(16, 1, binary_time(0), "");
        clause_text text("V TIMESTAMP");
        ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0);
        ASSERT_EQ(edit_col_exits_pass(), 0);
        EXPECT_EQ(w.run(), 0);
        // Equal to the minute (the clock may tick between the two readings).
        EXPECT_EQ(w.value().substr(0, 12), std::string(fetch_time_stamp).substr(0, 12));
    }
}

// CONCAT of another cursor's column reads its last row; a cursor without rows fails.
TEST(ExitsConcat, OtherCursor) {
    curstest::set_aside();
    install_column_exits();
    LogCapture log;
    // OTHER has no rows yet, so the first run has nothing to read.
    cursortest::cursor other("OTHER", {cursortest::col_spec{"X", 4, 1}});
    exit_world w(6, 1, "ab    ", "");
    clause_text text("V CONCAT OTHER.X");
    ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0);
    ASSERT_EQ(edit_col_exits_pass(), 0) << log.text();
    EXPECT_EQ(w.run(), 1);
    EXPECT_TRUE(log.has("CCF4580W")) << log.text();
    EXPECT_TRUE(log.has("In concat, second column (X) is in cursor(OTHER) with no rows"));
    EXPECT_EQ(w.value(), "ab    ");
    // The exit bound earlier now reads the new last row, so "ab" joined with "zz" gives "abzz  "
    // within the 6 bytes.
    other.add({"zz"});
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.value(), "abzz  ");
}

// The driver runs the exits of a column in order and stops at the first failure; the row
// stays.
TEST(ExitDriver, InOrderStopsAtFirstFailure) {
    curstest::set_aside();
    install_column_exits();
    LogCapture log;
    {
        exit_world w(8, 1, "ABCDEFGH", "");
        // SUBSTR (3, 2) leaves "CD" padded to 8 bytes, and R_JUSTIFY then moves it right. The
        // result "      CD" can only come from running them in this order.
        for (const char* t : {"V SUBSTR (3, 2)", "V R_JUSTIFY"}) {
            clause_text text(t);
            ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0);
        }
        ASSERT_EQ(edit_col_exits_pass(), 0);
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(w.value(), "      CD");
        EXPECT_EQ(col_ex_l_ptr, w.v()->cxl_ptr->next_function);
    }
    {
        exit_world w(8, 1, "AB      ", "");
        // SUBSTR (9, 2) starts past the 8 bytes and fails. The driver returns 1 before R_JUSTIFY
        // runs, and count staying 1 shows that the row is kept.
        for (const char* t : {"V SUBSTR (9, 2)", "V R_JUSTIFY"}) {
            clause_text text(t);
            ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0);
        }
        ASSERT_EQ(edit_col_exits_pass(), 0);
        EXPECT_EQ(w.run(), 1);
        EXPECT_EQ(w.value(), "AB      ");  // R_JUSTIFY did not run
        EXPECT_EQ(w.cur.get()->count, 1);
    }
}

// Binding faults: each is reported, the pass fails as a whole.
TEST(EditColExits, EveryFaultReported) {
    curstest::set_aside();
    install_column_exits();
    LogCapture log;
    exit_world w(6, 1, "ab", "");
    // Parsing accepts all three clauses. Only binding finds the unknown CONCAT column and the
    // unknown columns Z and Y, and it reports each of them before the closing PCE4195E.
    for (const char* t : {"V CONCAT NOPE", "Z R_JUSTIFY", "Y L_JUSTIFY"}) {
        clause_text text(t);
        ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0);
    }
    EXPECT_EQ(edit_col_exits_pass(), 1);
    for (const char* m : {"PCE4185E", "Column (NOPE) in concatenate not found",
                          "Column Z in cursor CUR not matched for column exit",
                          "Column Y in cursor CUR not matched", "PCE4195E"})
        EXPECT_TRUE(log.has(m)) << m << log.text();
    EXPECT_FALSE(log.has("PCE4200I"));
}

// Start-up installs the exits and the pass; an emptied table still answers "ccc4010".
TEST(EditColExits, InstalledByTheEngineHooks) {
    curstest::set_aside();
    // The table is emptied first, so the checks below prove that install_engine_hooks fills it,
    // not an earlier test.
    colex_routines = {};
    install_engine_hooks();
    EXPECT_EQ(colex_routines.colex_s, &colex_s);
    EXPECT_EQ(colex_routines.colex_t, &colex_t);
    LogCapture log;
    exit_world w(5, 1, "ab   ", "");
    clause_text text("V R_JUSTIFY");
    ASSERT_EQ(parse_col_ex(w.cur.get(), text), 0);
    // Unlike edit_col_exits_pass, this call logs PCE4200I when binding succeeds.
    EXPECT_EQ(edit_col_exits(), 0);
    EXPECT_TRUE(log.has("PCE4200I"));
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.value(), "   ab");
    const col_exit_routines saved = colex_routines;
    // Emptying the table after binding makes the run fail with CCC4010E, so the routines are
    // looked up when the exit runs. The table is restored afterwards.
    colex_routines = {};
    EXPECT_EQ(w.run(), 1);
    EXPECT_TRUE(log.has("CCC4010E"));
    colex_routines = saved;
}

// After a version change every clause binds again: X to Y to X keeps the exits of both
// columns running.
TEST(EditColExits, EveryClauseBindsAgainAfterAVersionChange) {
    LogCapture log;
    install_engine_hooks();
    // The if/else around class gives C1 more than one version, so that reset_all has a version to
    // change.
    ASSERT_EQ(enginetest::read_cursors("cursor C1;\nINSERT INTO T1 (A, B) VALUES (:A, :B);\n"
                                       "column_exit A R_JUSTIFY;\ncolumn_exit B L_JUSTIFY;\n"
                                       "if 1 = 1;\nclass 1;\nelse;\nclass 2;\nendif;\n"),
              0)
        << log.text();
    curs* c = enginetest::cursor("C1");
    ASSERT_EQ(edit_col_exits(), 0) << log.text();
    // Two rounds, each of reset_all followed by binding, go X to Y to X. Both A and B must still
    // have an exit bound to their own name after each round.
    for (int round = 0; round < 2; ++round) {
        reset_all();
        ASSERT_EQ(edit_col_exits(), 0) << log.text();
        for (const char* name : {"A", "B"}) {
            columns* k = enginetest::column(c, name);
            ASSERT_NE(k->cxl_ptr, nullptr) << name << " round " << round;
            EXPECT_STREQ(k->cxl_ptr->col_name, name);
        }
    }
}

}  // namespace
