/*
 * Tests of the interpreter: how names bind to cursor columns, percent variables or work variables
 * at each evaluation, how operations gather their arguments, how work terms pass through the reuse
 * list, and how texts turn into numbers. Most tests build cursors and parsed expressions with the
 * shared test aids, rewrite row texts between runs of the same expression, and check the result
 * text, the fields of the bound terms and the logged message ids. Cursors, the current cursor and
 * trace levels are scoped objects, so each one is undone when its test scope ends.
 */
#include "expr/interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "expr/select_mode.h"
#include "expr/term_value.h"
#include "expr/tests/expr_test_support.h"
#include "expr/tests/interp_test_support.h"

namespace {

// Walks the reuse list through its next links and counts the terms waiting there; tests compare
// this count across evaluations to see whether work terms were given back or newly allocated.
int reuse_count() {
    int n = 0;
    for (TERM_TABLE* t = reuse_term_store; t; t = t->next) ++n;
    return n;
}

using expr_test::LogCapture;
using interp_test::CurrentCursor;
using interp_test::eval;
using interp_test::Expr;
using interp_test::Result;
using interp_test::TestCursor;
using interp_test::TraceLevel;

// The same parsed expression runs once per row, so the column must be read again at each run; the
// wanted results follow the rule that numbers less than 1 apart are equal: 1.4 against 1 gives 1,
// 2.0 gives 0, a blank field reads as 0 and is a full 1 away, so it gives 0.
TEST(Binding, PlainNameFollowsTheCurrentCursorsColumnFromRowToRow) {
    TestCursor t("T", {{"A", 2, 6}, {"B", 1, 6}});
    CurrentCursor cc(t.get());
    Expr e("A = 1");
    struct Row {
        const char* a;
        const char* want;
    } rows[] = {{"1.4", "1"}, {"2.0", "0"}, {"  0.6 ", "1"}, {"", "0"}, {"1", "1"}};
    for (const Row& row : rows) {
        t.set("A", row.a);
        Result r = e.run();
        ASSERT_TRUE(r) << row.a;
        EXPECT_EQ(r.text(), row.want) << row.a;
    }
    // After the runs the term of A is bound as a column of cursor T, and its numeric original type
    // makes it a double.
    TERM_TABLE* a = e.term("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->term_type, TERM_COLUMN);
    EXPECT_STREQ(a->cursor_name, "T");
    EXPECT_EQ(a->data_type, DT_DOUBLE);
    // The value text is the term's own copy of the field, never the row text itself.
    EXPECT_EQ(a->allocd_value, 1);
    EXPECT_NE(a->value, t.column("A")->from);
}

// A character column of length 4; leading blanks in "  12" do not stop it comparing equal to 12,
// and a text that is no number gives no result and logs INT0190.
TEST(Binding, CharacterColumnIsConvertedAfreshAtEveryEvaluation) {
    TestCursor t("T", {{"B", 1, 4}});
    CurrentCursor cc(t.get());
    Expr e("B = 12");
    t.set("B", "  12");
    EXPECT_EQ(e.run().text(), "1");
    t.set("B", "  13");
    EXPECT_EQ(e.run().text(), "0");
    t.set("B", "  12");
    EXPECT_EQ(e.run().text(), "1");
    // The capture starts here so that only the messages of the failing run are checked.
    LogCapture log;
    t.set("B", "12ab");
    EXPECT_FALSE(e.run());
    EXPECT_TRUE(log.has("INT0190")) << log.text();
}

// U.B reads cursor U even while T is current, and the plain B in the same expression still reads
// T.
TEST(Binding, QualifiedColumnOfANamedCursor) {
    TestCursor t("T", {{"B", 1, 3}});
    TestCursor u("U", {{"B", 1, 3}});
    t.set("B", "tt");
    u.set("B", "uu");
    CurrentCursor cc(t.get());
    EXPECT_EQ(eval("U.B = 'uu'").value_or("<none>"), "1");
    EXPECT_EQ(eval("B = 'tt' AND U.B = 'uu'").value_or("<none>"), "1");
    Expr e("U.B = 'uu'");
    EXPECT_EQ(e.run().text(), "1");
    // Rewriting U's row changes the result of the already parsed expression, so a qualified column
    // is also read at each run.
    u.set("B", "vv");
    EXPECT_EQ(e.run().text(), "0");
}

// No current cursor is set; an unknown cursor name logs INT0500E with its text and then INT0052.
TEST(Binding, UnknownCursorOrColumn) {
    TestCursor t("T", {{"B", 1, 3}});
    {
        LogCapture log;
        EXPECT_FALSE(eval("Q.B = 1"));
        EXPECT_TRUE(log.has("INT0500E")) << log.text();
        EXPECT_TRUE(log.has("Cursor Q not found for column B")) << log.text();
        EXPECT_TRUE(log.has("INT0052")) << log.text();
    }
    {
        TraceLevel level0(0);  // "Int0510" is a trace of level 0
        LogCapture log;
        EXPECT_FALSE(eval("T.ZZ = 1"));
        EXPECT_TRUE(log.has("Column ZZ not found for cursor T")) << log.text();
    }
}

// The columns of the cursor named %CURSOR serve as percent variables; changing %rowno from 5 to 6
// turns the result from 1 to 0 without parsing again.
TEST(Binding, PercentVariableIsReadAtEveryEvaluation) {
    TestCursor pc("%CURSOR", {{"%rowno", 2, 5}, {"%me", 1, 8}});
    pc.set("%rowno", "5");
    pc.set("%me", "node1");
    Expr e("%ROWNO = 5 AND %me = 'node1'");  // names are matched without regard to case
    EXPECT_EQ(e.run().text(), "1");
    pc.set("%rowno", "6");
    EXPECT_EQ(e.run().text(), "0");
    // A percent name that no column of %CURSOR has gives no result and logs INT0520.
    LogCapture log;
    EXPECT_FALSE(eval("%nothere = 1"));
    EXPECT_TRUE(log.has("INT0520")) << log.text();
}

// With T current, zz is no column of T, so it becomes a character work variable of TERM_NAME type
// with the final value reference, and the level 8 trace reports that assumption.
TEST(Binding, UnknownNameBecomesAWorkVariable) {
    TestCursor t("T", {{"B", 1, 3}});
    CurrentCursor cc(t.get());
    TraceLevel level8(8);
    LogCapture log;
    Expr e("zz = 'zz'");
    Result r = e.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r.text(), "1");  // a variable never assigned has its own name as its text
    TERM_TABLE* zz = e.term("zz");
    EXPECT_EQ(zz->term_type, TERM_NAME);
    EXPECT_EQ(zz->data_type, DT_CHAR);
    EXPECT_EQ(zz->value_ref, term_value_ref_final());
    EXPECT_TRUE(log.has("zz in cursor T assumed a working variable name")) << log.text();
}

// Without a current cursor, B is looked up in no cursor, so it is a variable whose text is its own
// name and equals 'B'.
TEST(Binding, WithoutCurrentCursorANameIsAVariable) {
    EXPECT_EQ(eval("B = 'B'").value_or("<none>"), "1");
}

// edit_term_table binds every term of a table without evaluating; 0 means each term got a value
// reference and a value, and B keeps its field's trailing blank because the field is 3 long.
TEST(Binding, EditTermTableBindsAllAndStopsAtTheFirstFailure) {
    TestCursor t("T", {{"B", 1, 3}});
    t.set("B", "xy");
    CurrentCursor cc(t.get());
    {
        Expr e("B = 'xy' AND v = 5 AND 1.5 > 1");
        ASSERT_EQ(edit_term_table(e.anchor()), 0);
        for (TERM_TABLE* term = e.anchor(); term; term = term->next) {
            EXPECT_NE(term->value_ref, nullptr) << term->name;
            EXPECT_NE(term->value, nullptr) << term->name;
        }
        EXPECT_STREQ(e.term("B")->value, "xy ");
        EXPECT_EQ(e.term("1.5")->num_type, 3);
        EXPECT_EQ(e.term("5")->int_val, 5);
    }
    {
        LogCapture log;
        // The unknown cursor X makes the walk return 1.
        Expr e("X.B = 1 AND w = 2");
        EXPECT_EQ(edit_term_table(e.anchor()), 1);
        EXPECT_EQ(e.term("w")->value_ref, nullptr);  // the walk stopped before it
    }
}

// The column's field pointer is cleared; at level -1, outside 0 to 9, TraceLevel leaves every
// level off, and INT0090 is logged only when level 8 is on, while evaluation fails either way.
TEST(Binding, ColumnWithoutValueCannotBeEvaluatedAtAnyTraceLevel) {
    TestCursor pc("%CURSOR", {{"%parm0", 1, 8}});
    pc.column("%parm0")->from = nullptr;
    for (int level : {-1, 8}) {
        TraceLevel trace(level);
        LogCapture log;
        EXPECT_FALSE(eval("%parm0 = 'a'")) << level;
        EXPECT_EQ(log.has("INT0090"), level == 8) << log.text();
    }
}

TEST(Gathering, NearestPrecedingUnusedValuesAreTaken) {
    set_proc_mode(PROC_FIRST_ROW);
    // SUM takes b only; a stays unused and the result is SUM's.
    EXPECT_EQ(eval("SUM(1, 2)").value_or("<none>"), "2");
    // func2 adds its two arguments, here (1 + 2) * 3 = 9; given one argument it fails with INT0056
    // and names the count it wants.
    EXPECT_EQ(eval("func2(1, 2) * 3").value_or("<none>"), "9");
    LogCapture log;
    EXPECT_FALSE(eval("func2(7)"));
    EXPECT_TRUE(log.has("INT0056")) << log.text();
    EXPECT_TRUE(log.has("function func2 should have 2 arguments")) << log.text();
}

// An array with no operation, even an empty text, gives no result and logs nothing at all.
TEST(Gathering, ArraysWithoutOperation) {
    LogCapture log;
    EXPECT_FALSE(eval("a"));
    EXPECT_FALSE(eval("'text'"));
    EXPECT_FALSE(eval(""));
    EXPECT_EQ(log.text(), "");
}

TEST(Gathering, TraceLevel8ChecksAndTracesArguments) {
    TraceLevel level8(8);
    LogCapture log;
    EXPECT_EQ(eval("'abc' = 'abc'").value_or("<none>"), "1");
    EXPECT_TRUE(log.has("variable abc value is abc")) << log.text();
}

// RPN arrays are built by hand on a scoped term table: ')' has no routine, which logs INT0125 and
// INT0030; an entry pointing at a plain integer, neither a term nor an operation table entry, logs
// INT0040; a null array gives null.
TEST(Interpreter, RowWithoutRoutineAndInvalidLexeme) {
    expr_test::TermTableScope table;
    TERM_TABLE* a = find_name_entry("a", 1);
    {
        LogCapture log;
        LEXEME rpn[] = {a, to_lexeme(&OperationTable[OPER_CLOSE_PAREN]), nullptr};
        EXPECT_EQ(interpreter(rpn), nullptr);
        EXPECT_TRUE(log.has("INT0125")) << log.text();
        EXPECT_TRUE(log.has("Procedure to perform operation ) not defined")) << log.text();
        EXPECT_TRUE(log.has("INT0030")) << log.text();
    }
    {
        LogCapture log;
        int32_t strange = 9;
        LEXEME rpn[] = {a, a, &strange, nullptr};
        EXPECT_EQ(interpreter(rpn), nullptr);
        EXPECT_TRUE(log.has("INT0040")) << log.text();
    }
    EXPECT_EQ(interpreter(nullptr), nullptr);
}

// The result of 1 + 2 + 3 + 4 comes back detached from the work chain and marked as a work term.
TEST(Interpreter, WorkTermsAreReusedAndTheResultIsDetached) {
    Expr e("1 + 2 + 3 + 4");
    Result first = e.run();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.text(), "10");
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(first->work_flag, 1);
    // The intermediate work terms wait on the reuse list with their buffers; a caller that
    // gives its results back for reuse too runs in steady state without allocating.
    ASSERT_NE(reuse_term_store, nullptr);
    EXPECT_EQ(reuse_term_store->allocd_value, 1);
    std::vector<int> counts;
    // Each run's result is given back to the reuse list and then released, so the Result does not
    // free it again; equal counts after each round show that the runs take their terms from the
    // list and return as many.
    for (int i = 0; i < 3; ++i) {
        Result again = e.run();
        EXPECT_EQ(again.text(), "10");
        TERM_TABLE* t = again.get();
        free_work_chain(&t, nullptr, 1);
        (void)again.release();
        counts.push_back(reuse_count());
    }
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[2], counts[0]);
}

// Example: with an empty reuse list before the run, three work terms are allocated and all three
// come back, giving 3; with 3 or more already waiting, they are taken and returned, so the count
// stays as it was.
TEST(Interpreter, FailedEvaluationReleasesItsWorkTerms) {
    Expr e("(1 + 2) / (3 - 3)");
    LogCapture log;
    const int before = reuse_count();
    EXPECT_FALSE(e.run());
    // The three work terms of the evaluation are back on the reuse list.
    EXPECT_EQ(reuse_count(), std::max(before, 3));
}

// alloc_work_var pushes each new term on the front, so c heads the chain; freeing with b kept
// empties the chain and cuts b loose, and a second call on the now empty chain warns with INT0070.
TEST(FreeWorkChain, KeepsOneTermAndWarnsOnAnEmptyChain) {
    TERM_TABLE* chain = nullptr;
    TERM_TABLE* a = alloc_work_var(&chain);
    TERM_TABLE* b = alloc_work_var(&chain);
    TERM_TABLE* c = alloc_work_var(&chain);
    EXPECT_EQ(chain, c);
    free_work_chain(&chain, b, 0);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(b->next, nullptr);
    (void)a;
    LogCapture log;
    free_work_chain(&chain, b, 0);
    EXPECT_TRUE(log.has("INT0070")) << log.text();
    TERM_TABLE* head = b;
    free_work_chain(&head, nullptr, 0);
    EXPECT_EQ(head, nullptr);
}

// Return 2 means an integer, 3 a double and 0 no number: leading blanks pass but trailing ones do
// not, empty text is the integer 0, values past the 32-bit range become doubles, and inf, nan and
// overflowing exponents are refused.
TEST(TermValue, TextToNumber) {
    struct C {
        const char* text;
        int32_t type;
        double value;
    } cases[] = {
        {"12", 2, 12},
        {" 12", 2, 12},
        {"12 ", 0, 0},
        {"", 2, 0},
        {"-7", 2, -7},
        {"1.25", 3, 1.25},
        {"3000000000", 3, 3e9},
        {"1e3", 3, 1000},
        {"12abc", 0, 0},
        {"inf", 0, 0},
        {"nan", 0, 0},
        {"1e999", 0, 0},
        {"abc", 0, 0},
        {".5", 3, 0.5},
        // Short digit texts, read without strtol, and their edges.
        {"+5", 2, 5},
        {"-", 0, 0},
        {"+", 0, 0},
        {"0009", 2, 9},
        {"-0", 2, 0},
        {"1-2", 0, 0},
        {"999999999", 2, 999999999},
        {"-999999999", 2, -999999999},
        {"2147483647", 2, 2147483647},
        {"-2147483648", 2, -2147483648.0},
        {"2147483648", 3, 2147483648.0},
        {"+-5", 0, 0},
    };
    for (const C& c : cases) {
        // Both outputs start at -1 and only the one that belongs to the returned type is checked.
        int32_t i = -1;
        double d = -1;
        int32_t type = text_to_number(c.text, std::strlen(c.text), &i, &d);
        EXPECT_EQ(type, c.type) << c.text;
        if (type == 2) {
            EXPECT_EQ(i, c.value) << c.text;
        } else if (type == 3) {
            EXPECT_DOUBLE_EQ(d, c.value) << c.text;
        }
    }
    // Trailing blanks are dropped, but an all-blank text keeps a length of 1, and an empty one
    // stays 0.
    EXPECT_EQ(less_blanks_len("ab  ", 4), 2u);
    EXPECT_EQ(less_blanks_len("   ", 3), 1u);
    EXPECT_EQ(less_blanks_len("", 0), 0u);
}

}  // namespace
