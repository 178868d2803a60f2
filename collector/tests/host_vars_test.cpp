// Host variables in select statements: the first execution that parses and binds, and the
// replay of the kept chain.
#include "collector/transforms/host_vars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collector/transforms/in_lists.h"
#include "defs/clause_loads.h"
#include "runtime/alloc.h"
#include "testing/cursor_builder.h"
#include "testing/engine_state_fixture.h"
#include "testing/log_capture.h"

namespace {

// A consumer cursor with its statement text; frees its pieces and text at the end.
struct Consumer {
    // The cursor has no columns: it only carries the statement text, the has_hvs_in_sel flag and
    // the sel_piece chain that set_hvs_in_sel builds on the first run and replays on later ones.
    cursortest::cursor rc{"Q", {}};
    // The text is copied with its NUL into a U_MALLOC buffer, because the destructor hands it back
    // with U_FREE.
    explicit Consumer(const std::string& sql) {
        curs* c = rc.get();
        c->raw_insert_select = static_cast<char*>(U_MALLOC(sql.size() + 1));
        std::memcpy(c->raw_insert_select, sql.c_str(), sql.size() + 1);
        c->has_hvs_in_sel = 1;
    }
    // The piece chain goes first, then the text, so each test that parses leaves nothing allocated
    // behind.
    ~Consumer() {
        free_sel_pieces(rc.get()->sel_piece);
        U_FREE(rc.get()->raw_insert_select);
    }
    curs* get() { return rc.get(); }
    // One execution: its result and the statement when it succeeded.
    std::pair<int, std::string> run() {
        // The buffer is filled with 0x7f rather than zeros, so the text read back ends only at a
        // NUL that set_hvs_in_sel wrote itself.
        std::vector<char> out(hv_statement_size, '\x7f');
        const int n = set_hvs_in_sel(get(), out.data());
        // Only a positive count gives text. The tests below show 0 for an unbound reference and -1
        // for a refused value or an empty cursor.
        return {n, n > 0 ? std::string(out.data()) : std::string()};
    }
};

// PROCS.SPID and %CURSOR.%rowno are numeric columns (type 2), stored right-aligned. LOGIN, DBNAME,
// %me and NAME are character columns that the '[' form quotes.
struct HostVars : ::testing::Test {
    cursortest::cursor procs{"PROCS", {{"SPID", 6, 2}, {"LOGIN", 10, 1}, {"DBNAME", 8, 1}}};
    cursortest::cursor pct{"%CURSOR", {{"%me", 8, 1}, {"%rowno", 16, 2}}};
    cursortest::cursor nums{"NUMS", {{"F", 24, 2}}};
    cursortest::cursor dbs{"DBLIST", {{"NAME", 8, 1}}};
    in_list list{};
    HostVars() {
        procs.add({"    42", "sa", "master"});
        pct.add({"SRV1", std::string(15, ' ') + "7"});
        std::strcpy(list.name, "USERDBS");
        std::strcpy(list.column, "NAME");
        list.column_ll = 4;
        // The default text is 9 characters, the "( 'ZIP' )" the in-list test expects while the
        // list is not yet built.
        list.text = default_in_list;
        list.len = 9;
        dbs.get()->in_list = &list;
    }
    // The list is a member, so the cursor is unhooked from it here. Its text is freed only when
    // build_in_list has replaced the default.
    ~HostVars() override {
        if (list.text != default_in_list) U_FREE(list.text);
        dbs.get()->in_list = nullptr;
    }
    // A numeric value as stored: right-aligned in its 24 characters.
    void set_number(const std::string& v) {
        nums.clear_rows();
        nums.add({std::string(24 - v.size(), ' ') + v});
    }
    // Overwrites LOGIN in the last PROCS row, blank-padded to 10. It relies on LOGIN being the
    // second column, and memcpy copies only 10 bytes even if replace grew the string.
    void set_login(const char* v) {
        std::string field(10, ' ');
        field.replace(0, std::strlen(v), v);
        std::memcpy(procs.get()->last_row->text + procs.get()->insert_columns->next->offset,
                    field.data(), 10);
    }
};

// The '[' form quotes text with its trailing blanks cut, doubling any quote, and leaves numbers as
// stored. The '!' form writes the bare value. Text between '[' and '%' is skipped, and a bracket
// with no cursor reference passes through unchanged.
TEST_F(HostVars, ValuesInTheirThreeFormsAndReplayGivesTheSame) {
    const struct {
        const char* login;  // PROCS.LOGIN in the last row
        const char* sql;
        const char* expected;
    } cases[] = {
        {"sa", "where spid = [PROCS.SPID and x", "where spid =     42 and x"},
        {"sa", "where login = [PROCS.LOGIN or 1", "where login = 'sa' or 1"},
        {"sa", "exec ![PROCS.LOGIN,1", "exec sa,1"},
        {"", "where login = [PROCS.LOGIN", "where login = ' '"},
        {"", "exec ![PROCS.LOGIN)", "exec )"},
        {"sa", "x([PROCS.3)", "x('master')"},
        {"sa", "x([ PROCS . 0)", "x(    42)"},
        {"sa", "a[1] and b[xxxxxxxxxxxxx", "a[1] and b[xxxxxxxxxxxxx"},
        {"sa", "me = [%me", "me = 'SRV1'"},
        {"sa", "me = [ignored%me end", "me = 'SRV1' end"},
        {"o'neil", "where login = [PROCS.LOGIN", "where login = 'o''neil'"},
    };
    for (const auto& k : cases) {
        set_login(k.login);
        Consumer q(k.sql);
        // The first run parses and keeps sel_piece. The second run replays that chain and must
        // give the same text and count.
        auto [n, text] = q.run();
        EXPECT_EQ(text, k.expected) << k.sql;
        EXPECT_EQ(n, static_cast<int>(std::strlen(k.expected))) << k.sql;
        ASSERT_NE(q.get()->sel_piece, nullptr) << k.sql;
        auto [n2, replay] = q.run();
        EXPECT_EQ(replay, k.expected) << "replay of " << k.sql;
        EXPECT_EQ(n2, n);
    }
}

// Numbers go in unquoted in every shape the server and the client library write them:
// right-aligned with their leading blanks, signed, with a decimal point or an exponent; the
// '!' form drops the trailing blanks only.
TEST_F(HostVars, NumbersInEveryShapeGoInUnquoted) {
    // The empty case shows the contrast: with '[' the 24 blanks stay, while '!' leaves nothing,
    // because it drops trailing blanks only.
    const struct {
        const char* number;  // NUMS.F in the last row
        const char* sql;
        const char* expected;
    } cases[] = {
        {"1.0000000000000001e-05", "f = [NUMS.F and x", "f =   1.0000000000000001e-05 and x"},
        {"1.0000000000000001e-05", "exec p ![NUMS.F, 2", "exec p   1.0000000000000001e-05, 2"},
        {"-3.5E+10", "f>[NUMS.F)", "f>                -3.5E+10)"},
        {"+.5", "exec p ![NUMS.F", "exec p                      +.5"},
        {"12", "x = [NUMS.F", "x =                       12"},
        {"", "x = [NUMS.F", "x =                         "},
        {"", "exec p ![NUMS.F", "exec p "},
        {"1", "exec p ![PROCS.SPID)", "exec p     42)"},
        {"1", "r = ![%rowno and", "r =                7 and"},
        {"1", "r = [%rowno and", "r =                7 and"},
    };
    for (const auto& k : cases) {
        // The rows are cleared first, so the new value is in the last row, the one a reference
        // reads.
        set_number(k.number);
        Consumer q(k.sql);
        LogCapture log;
        auto [n, text] = q.run();
        EXPECT_EQ(text, k.expected) << k.sql << "\n" << log.text();
        EXPECT_EQ(n, static_cast<int>(std::strlen(k.expected))) << k.sql;
        EXPECT_EQ(q.run().second, k.expected) << "replay of " << k.sql;
    }
}

// Row values are any client's data: one that would change the statement is refused, for
// this run only.
TEST_F(HostVars, AValueThatIsNoSafeTextIsRefused) {
    // Every case has one value that is neither a plain word nor a well-formed number: a separator,
    // a blank, a quote, a comment sign, an operator, a broken exponent or an embedded NUL.
    const struct {
        const char* login;
        const char* spid;
        const char* sql;
    } cases[] = {
        {"a;drop", "    42", "exec ![PROCS.LOGIN"},   {"a b", "    42", "exec ![PROCS.LOGIN"},
        {"  a'b", "    42", "exec ![PROCS.LOGIN"},    {"a--", "    42", "exec ![PROCS.LOGIN"},
        {"sa", "1 or 1", "where spid = [PROCS.SPID"}, {"sa", "1 or 1", "exec ![PROCS.SPID"},
        {"sa", "  1-1 ", "where spid = [PROCS.SPID"}, {"sa", "  --1 ", "where spid = [PROCS.SPID"},
        {"sa", "   1e ", "where spid = [PROCS.SPID"}, {"sa", "  1e5x", "where spid = [PROCS.SPID"},
        {"sa", "    .e", "where spid = [PROCS.SPID"}, {"sa", "  4\0 2", "where spid = [PROCS.SPID"},
    };
    for (const auto& k : cases) {
        set_login(k.login);
        // SPID is the first column at offset 0. All 6 bytes of the literal are copied, so "  4\0
        // 2" puts a NUL inside the field.
        std::memcpy(procs.get()->last_row->text, k.spid, 6);
        Consumer q(k.sql);
        LogCapture log;
        EXPECT_EQ(q.run().first, -1) << k.sql;
        EXPECT_TRUE(log.has("CMG3237")) << log.text();
        // A refusal throws away the parsed chain, so the next run parses from the start again.
        EXPECT_EQ(q.get()->sel_piece, nullptr) << "the next run parses again";
    }
}

// A datetime column comes as the server's text of it, which is no number: refused. What to
// write instead: the value converted in the cursor that fetches it, to a character column
// (quoted) or to a number of seconds (as it stands).
TEST_F(HostVars, ADatetimeIsRefusedItsTextOrSecondsGoIn) {
    // WHEN is numeric but holds the server's date text, which no number check accepts. DAY as
    // characters and SECS as plain digits go in.
    cursortest::cursor since{"SINCE", {{"WHEN", 30, 2}, {"DAY", 8, 1}, {"SECS", 11, 2}}};
    since.add({std::string(11, ' ') + "Dec 12 2026 10:10AM", "20261212", " 1797070200"});
    const struct {
        const char* sql;
        const char* expected;  // null: refused
    } cases[] = {
        {"WHERE crdate >= [SINCE.WHEN", nullptr},
        {"exec p ![SINCE.WHEN", nullptr},
        {"WHERE crdate >= [SINCE.DAY", "WHERE crdate >= '20261212'"},
        {"WHERE datediff(ss, '19700101', crdate) > [SINCE.SECS",
         "WHERE datediff(ss, '19700101', crdate) >  1797070200"},
    };
    for (const auto& k : cases) {
        Consumer q(k.sql);
        LogCapture log;
        auto [n, text] = q.run();
        if (k.expected == nullptr) {
            EXPECT_EQ(n, -1) << k.sql;
            EXPECT_TRUE(log.has("CMG3237E")) << k.sql << "\n" << log.text();
        } else {
            EXPECT_EQ(text, k.expected) << k.sql << "\n" << log.text();
        }
    }
}

TEST_F(HostVars, UnboundReferencesGiveZeroAndNoRowsFailTheRunOnly) {
    const struct {
        const char* sql;
        const char* id;
    } unbound[] = {
        {"x = [NOPE.SPID", "CMG3205"},
        {"x = [PROCS.NOPE", "CMG3230"},
        {"x = [%nope", "CMG3232"},
    };
    // A reference to an unknown cursor, column or % name gives 0, not -1, and logs its own message
    // id.
    for (const auto& k : unbound) {
        Consumer q(k.sql);
        LogCapture log;
        EXPECT_EQ(q.run().first, 0) << k.sql;
        EXPECT_TRUE(log.has(k.id)) << log.text();
    }

    // With no row to read, the first run fails with -1 and keeps no chain. Once a row exists, the
    // same consumer parses and binds.
    procs.clear_rows();
    Consumer q("x = [PROCS.LOGIN y");
    {
        LogCapture log;
        EXPECT_EQ(q.run().first, -1);
        EXPECT_TRUE(log.has("CMG3235")) << log.text();
        EXPECT_EQ(q.get()->sel_piece, nullptr);
    }
    procs.add({"1", "bob"});
    EXPECT_EQ(q.run().second, "x = 'bob' y");
    // An empty cursor on replay logs a different id, CMG3245, and leaves the bound chain in place.
    procs.clear_rows();
    LogCapture log;
    EXPECT_EQ(q.run().first, -1);  // the replay
    EXPECT_TRUE(log.has("CMG3245")) << log.text();
    EXPECT_NE(q.get()->sel_piece, nullptr) << "a bound chain is kept";
}

TEST_F(HostVars, AnInListNotYetBuiltHoldsTheCursorAndALaterRunSendsTheList) {
    // The in-list pass runs first. Until build_in_list fills the list, the statement carries the
    // default text and the consumer is marked held.
    ASSERT_EQ(edit_in_lists_pass(), 0);
    Consumer q("select * from t where db in [DBLIST.USERDBS order by 1");
    {
        LogCapture log;
        EXPECT_EQ(q.run().second, "select * from t where db in ( 'ZIP' ) order by 1");
        EXPECT_EQ(q.get()->held, 'Y');
        EXPECT_TRUE(log.has("CMG3220")) << log.text();
    }
    dbs.add({"pubs2"});
    dbs.add({"model"});
    build_in_list(dbs.get());
    EXPECT_EQ(q.run().second, "select * from t where db in ( 'pubs2' , 'model' ) order by 1");

    // A list that makes the statement longer than its buffer fails the run.
    for (int i = 0; i < 4000; ++i) dbs.add({"database"});
    build_in_list(dbs.get());
    LogCapture log;
    EXPECT_EQ(q.run().first, -1);
    EXPECT_TRUE(log.has("YPP0207")) << log.text();
}

TEST(ExtractColName, StopsAtATerminatorAndCutsLongNames) {
    char text[] = "col_a+1";
    char* p = text;
    char name[300] = {};
    // The pointer is advanced onto the first character that cannot belong to a name, and that
    // character is not consumed.
    extract_col_name(&p, name);
    EXPECT_STREQ(name, "col_a");
    EXPECT_EQ(*p, '+');

    std::string longname(400, 'x');
    longname += ")";
    p = longname.data();
    char cut[300] = {};
    // The name is cut to 299 characters plus its NUL, yet the pointer still moves past all 400
    // letters to the ')'.
    extract_col_name(&p, cut);
    EXPECT_EQ(std::strlen(cut), 299u);
    EXPECT_EQ(*p, ')');
}

}  // namespace
