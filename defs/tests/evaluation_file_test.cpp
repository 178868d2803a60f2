/*
 * Checks the evaluation-file reader by feeding statement text to parse_eval_file through
 * deftest::parse_lines and inspecting what lands on two fixture cursors, SYSMON and LOCKS, chained
 * on cur_anchor. Each test asserts the return code, the evaluation records hung on each cursor's
 * evaluation list, and the messages held by a LogCapture. Table-driven tests call clear() after
 * every case so the next case starts from empty chains. TearDown clears before it frees the
 * cursors, then resets cur_anchor.
 */
#include "defs/evaluation_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "defs/evaluation.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "testing/def_file_support.h"
#include "testing/log_capture.h"

namespace {

// Cursors SYSMON and LOCKS on cur_anchor.
class EvaluationFile : public ::testing::Test {
  protected:
    // The reader resolves each cursor statement by name along cur_anchor. Names match exactly, so
    // a later test sees "sysmon" reported as not found.
    void SetUp() override {
        sysmon = make("SYSMON");
        locks = make("LOCKS");
        sysmon->next = locks;
        cur_anchor = sysmon;
    }
    void TearDown() override {
        // clear() walks the cursors' evaluation lists, so it has to run while the cursors are
        // still allocated.
        clear();
        U_FREE(sysmon);
        U_FREE(locks);
        // Resetting the anchor keeps later tests from walking freed cursors.
        cur_anchor = nullptr;
    }
    static curs* make(const char* name) {
        curs* c = curs_new();
        std::strcpy(c->cur_name, name);
        return c;
    }
    // Frees the evaluations hung on the cursors.
    void clear() {
        for (curs* c : {sysmon, locks}) {
            // The successor is saved before the node is freed. Each node's string is released on
            // its own before the node itself.
            for (evaluation* e = c->evaluation; e != nullptr;) {
                evaluation* next = e->next;
                U_FREE(e->string);
                U_FREE(e);
                e = next;
            }
            c->evaluation = nullptr;
            // has_col_funct is reset as well, so a case asserting it stays 0 cannot be misled by
            // an earlier case.
            c->has_col_funct = 0;
        }
    }
    // A file reads one statement per line: each "; " of the text ends a line.
    static int parse(const std::string& text) {
        return deftest::parse_lines(parse_eval_file, text);
    }
    // Labels run from the list head onward as name#ordinal, so the vector shows the newest
    // evaluation first.
    static std::vector<std::string> chain(const curs* c) {
        std::vector<std::string> out;
        for (evaluation* e = c->evaluation; e != nullptr; e = e->next)
            out.push_back(std::string(e->eval_name) + "#" + std::to_string(e->ordinal));
        return out;
    }

    curs* sysmon = nullptr;
    curs* locks = nullptr;
};

TEST_F(EvaluationFile, HighCpuExample) {
    LogCapture log;
    ASSERT_EQ(parse("eval HIGHCPU; cursor SYSMON; column HW!CPU_BUSY; operator >=; value 90; end;"),
              0)
        << log.text();
    evaluation* e = sysmon->evaluation;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_STREQ(e->eval_name, "HIGHCPU");
    EXPECT_STREQ(e->cur_name, "SYSMON");
    // The "HW!" prefix selects the high-water function and is cut off the name, leaving "CPU_BUSY"
    // with its length of 8.
    EXPECT_EQ(e->col_function, COLF_HIGH_WATER);
    EXPECT_STREQ(e->col_name, "CPU_BUSY");
    EXPECT_EQ(e->col_name_ll, 8);
    // ">=" sets one flag per relation it admits: EQUAL and GREATER on, LESS off.
    EXPECT_EQ(e->operatr[EVAL_LESS], 0);
    EXPECT_EQ(e->operatr[EVAL_EQUAL], 1);
    EXPECT_EQ(e->operatr[EVAL_GREATER], 1);
    // A value that reads as a number is kept both as the double 90.0 and as its text "90" with
    // length 2, and the first evaluation of the file is numbered 1.
    EXPECT_EQ(e->val_type, EVAL_NUMERIC);
    EXPECT_EQ(e->value, 90.0);
    ASSERT_NE(e->string, nullptr);
    EXPECT_STREQ(e->string, "90");
    EXPECT_EQ(e->string_ll, 2);
    EXPECT_EQ(e->ordinal, 1);
    EXPECT_EQ(e->status, 0);
    EXPECT_EQ(e->prior_status, 0);
    EXPECT_EQ(e->false_row, nullptr);
    // A column function of an evaluation leaves its cursor serving its own rows.
    EXPECT_EQ(sysmon->has_col_funct, 0);
    EXPECT_EQ(locks->evaluation, nullptr);
}

// Every case wraps its body in one evaluation on SYSMON. The table also shows that a column name
// of 32 characters is kept and one of 33 is refused, and that a second column, cursor or name
// statement inside one evaluation is refused as a duplicate.
TEST_F(EvaluationFile, SingleEvaluations) {
    struct c {
        std::string body;  // statements between "eval E; cursor SYSMON;" and "end;"
        int rc;
        const char* logged;
        std::function<void(const evaluation&)> check;  // on the evaluation, when kept
    } cases[] = {
        {"column C; operator <>; value 1;", 0, nullptr,
         [](const evaluation& e) {
             // "<>" admits two relations: it turns on LESS and GREATER and leaves EQUAL off.
             EXPECT_EQ(e.operatr[EVAL_LESS], 1);
             EXPECT_EQ(e.operatr[EVAL_EQUAL], 0);
             EXPECT_EQ(e.operatr[EVAL_GREATER], 1);
         }},
        {"column C; operator <; operator =; value 1;", 0, nullptr,
         [](const evaluation& e) {
             // Separate operator statements add up: "<" followed by "=" gives the flags of "<=".
             EXPECT_EQ(e.operatr[EVAL_LESS], 1);
             EXPECT_EQ(e.operatr[EVAL_EQUAL], 1);
             EXPECT_EQ(e.operatr[EVAL_GREATER], 0);
         }},
        {"column C; operator !=; value 1;", 1, "Invalid operator", nullptr},
        {"column C; operator gte; value 1;", 1, "Invalid operator", nullptr},
        {"column C; operator gt; value 1;", 1, "Invalid operator", nullptr},
        {"column C; operator =; value 'abc';", 0, nullptr,
         [](const evaluation& e) {
             // Quotes make the value text and are stripped, so "abc" has length 3.
             EXPECT_EQ(e.val_type, EVAL_TEXT);
             EXPECT_STREQ(e.string, "abc");
             EXPECT_EQ(e.string_ll, 3);
         }},
        {"column C; operator =; value \"a b\";", 0, nullptr,
         [](const evaluation& e) { EXPECT_STREQ(e.string, "a b"); }},
        {"column C; operator =; value idle;", 0, nullptr,
         [](const evaluation& e) {
             // An unquoted word that is not a number is text as well.
             EXPECT_EQ(e.val_type, EVAL_TEXT);
             EXPECT_STREQ(e.string, "idle");
         }},
        {"column C; operator >; value -2.5E1;", 0, nullptr,
         [](const evaluation& e) {
             // Exponent notation reads as a number: -2.5E1 becomes -25.0.
             EXPECT_EQ(e.val_type, EVAL_NUMERIC);
             EXPECT_EQ(e.value, -25.0);
         }},
        {"column C; operator >; value 1 'two';", 0, nullptr,
         [](const evaluation& e) {
             // With a number and a quoted word on one value statement, the quoted word is what
             // remains, as text.
             EXPECT_EQ(e.val_type, EVAL_TEXT);
             EXPECT_STREQ(e.string, "two");
         }},
        {"column avg!C; operator >; value 1;", 0, nullptr,
         [](const evaluation& e) { EXPECT_EQ(e.col_function, COLF_AVG); }},
        {"column WAVG!C; operator >; value 1;", 0, nullptr,
         [](const evaluation& e) { EXPECT_EQ(e.col_function, COLF_WAVG); }},
        {"column count!C; operator >; value 1;", 0, nullptr,
         [](const evaluation& e) { EXPECT_EQ(e.col_function, COLF_COUNT); }},
        {"column Avg!C; operator >; value 1;", 0, nullptr,
         [](const evaluation& e) {
             // Function prefixes match only in all upper or all lower case, as avg, WAVG and count
             // show. "Avg!" is no prefix and stays part of the column name.
             EXPECT_EQ(e.col_function, COLF_NONE);
             EXPECT_STREQ(e.col_name, "Avg!C");
         }},
        {"column " + std::string(32, 'K') + "; operator >; value 1;", 0, nullptr,
         [](const evaluation& e) { EXPECT_EQ(e.col_name_ll, 32); }},
        {"column " + std::string(33, 'K') + "; operator >; value 1;", 1, "Column Name too long",
         nullptr},
        {"column COUNT!; operator >; value 1;", 1, "No Column name", nullptr},
        {"column C; column D; operator >; value 1;", 1, "Duplicate Column Name C", nullptr},
        {"column C; operator >;", 1, "No Value specified", nullptr},
        {"column C; value 1;", 1, "No Operator", nullptr},
        {"operator >; value 1;", 1, "No Column name", nullptr},
        {"cursor LOCKS; column C; operator >; value 1;", 1, "Duplicate Cursor Name", nullptr},
        {"name OTHER; column C; operator >; value 1;", 1, "Duplicate evaluation name", nullptr},
        {"column C; operator >; value ( 1;", 1, "Parentheses do not balance", nullptr},
        {"column C; operator >; value 'abc;", 1, "Parsing failed : Syntax error", nullptr},
    };
    for (const c& k : cases) {
        SCOPED_TRACE(k.body);
        LogCapture log;
        EXPECT_EQ(parse("eval E; cursor SYSMON; " + k.body + " end;"), k.rc) << log.text();
        if (k.logged != nullptr) {
            EXPECT_TRUE(log.has(k.logged)) << log.text();
        }
        if (k.check) {
            ASSERT_NE(sysmon->evaluation, nullptr);
            k.check(*sysmon->evaluation);
        }
        // A refused evaluation is never left on the cursor.
        if (k.rc != 0) {
            EXPECT_EQ(sysmon->evaluation, nullptr);
        }
        // Clearing after each case keeps the next check looking at its own evaluation only.
        clear();
    }
}

TEST_F(EvaluationFile, ChainIsNewestFirstWithOrdinalsInFileOrder) {
    LogCapture log;
    ASSERT_EQ(parse("eval A; cursor SYSMON; column C; operator >; value 1;\n"
                    "eval B; cursor LOCKS; column C; operator >; value 1;\n"
                    "eval C; cursor SYSMON; column C; operator <; value 1;\n"
                    "end;"),
              0)
        << log.text();
    // Ordinals count evaluations across the whole file (A 1, B 2, C 3), while each cursor's list
    // gets its newest evaluation at the head, so SYSMON reads C#3 then A#1.
    EXPECT_EQ(chain(sysmon), (std::vector<std::string>{"C#3", "A#1"}));
    EXPECT_EQ(chain(locks), (std::vector<std::string>{"B#2"}));
    EXPECT_EQ(sysmon->has_col_funct, 0);
}

TEST_F(EvaluationFile, UnknownCursorDropsOnlyThatEvaluation) {
    LogCapture log;
    // An unknown cursor is logged and its evaluation skipped without failing the reading: the
    // return code stays 0.
    EXPECT_EQ(parse("eval A; cursor NOSUCH; column C; operator >; value 1;\n"
                    "eval B; cursor SYSMON; column C; operator >; value 1;\n"
                    "eval C; cursor sysmon; column C; operator >; value 1;\n"
                    "eval D; cursor SYSMON; column C; operator >; value 1;\n"
                    "end;"),
              0);
    EXPECT_TRUE(log.has("Cursor named NOSUCH not found"));
    EXPECT_TRUE(log.has("Cursor named sysmon not found"));
    // The dropped evaluations still use up their numbers.
    EXPECT_EQ(chain(sysmon), (std::vector<std::string>{"D#4", "B#2"}));
}

// The unknown cursor is the evaluation's own mistake: its line names the evaluation and the
// line of the statement that closed it (each "; " ends a line here), without pointing at an
// earlier error.
TEST_F(EvaluationFile, UnknownCursorIsReportedWithItsPlace) {
    LogCapture log;
    EXPECT_EQ(parse("eval A; cursor SYSMON; column C; operator >; value 1;\n"
                    "eval MYWAIT; cursor MYWAITX; column C; operator >; value 1;\n"
                    "end;\n"),
              0);
    EXPECT_TRUE(std::regex_search(
        log.text(), std::regex("PEV1230E \\([0-9]{6}\\) Cursor named MYWAITX not found\n"
                               "PCW0010I \\([0-9]{6}\\) In .*, line 11, eval MYWAIT\n")))
        << log.text();
    EXPECT_EQ(chain(sysmon), (std::vector<std::string>{"A#1"}));
}

TEST_F(EvaluationFile, ValueErrorSkipsLaterValueStatements) {
    LogCapture log;
    // ABCDEFGHI, nine letters, is refused as too long for a cursor name.
    EXPECT_EQ(parse("eval A; cursor ABCDEFGHI; column C; operator >; value 1;\n"
                    "eval B; cursor SYSMON; column C; operator >; value 1;\n"
                    "end;"),
              1);
    EXPECT_TRUE(log.has("Excessive length on Cursor Name"));
    // A's cursor was refused, so A is incomplete and the reading stops there.
    EXPECT_TRUE(log.has("No Cursor name"));
    // The reading stops, so B is never added even though its own statements are valid.
    EXPECT_EQ(chain(sysmon), std::vector<std::string>{});
}

TEST_F(EvaluationFile, StatementsThatStopTheReading) {
    struct c {
        std::string text;
        const char* logged;
    } cases[] = {
        {"cursor SYSMON; eval A;", "First word must be 'eval'"},
        {"end;", "First word must be 'eval'"},
        {"evaluate A;", "Unknown keyword (evaluate)"},
        {"'eval A;", "Parsing failed : Syntax error"},
        {"eval " + std::string(36, 'E') + ";", "Excessive length on evaluation name"},
        {"eval A; cursor SYSMON; column C; value 1; eval B; cursor SYSMON; column C; "
         "operator >; value 1; end;",
         "No Operator"},
    };
    for (const c& k : cases) {
        SCOPED_TRACE(k.text);
        LogCapture log;
        // Every text here makes the reader return 1 and keep nothing. The causes are a statement
        // before the first eval, an unknown keyword, an unclosed quote, a 36-character name (35
        // fits, as a later test shows), and an incomplete evaluation followed by a valid one.
        EXPECT_EQ(parse(k.text), 1);
        EXPECT_TRUE(log.has(k.logged)) << log.text();
        EXPECT_EQ(sysmon->evaluation, nullptr);
        clear();
    }
}

TEST_F(EvaluationFile, NamesAndTheEndOfTheFile) {
    LogCapture log;
    // A name of 35 characters fits; an evaluation named on its end statement opens; an
    // evaluation still open at the end of the file is dropped without a message.
    std::string name(35, 'N');
    EXPECT_EQ(parse("eval " + name +
                    "; cursor SYSMON; column C; operator >; value 1;\n"
                    "end B; cursor LOCKS; column C; operator >; value 1;\n"
                    "eval D; cursor LOCKS; column C; operator >; value 1;"),
              0)
        << log.text();
    // The 35-character name is kept whole.
    EXPECT_EQ(chain(sysmon), std::vector<std::string>{name + "#1"});
    // B, opened by "end B", gets ordinal 2 and lands on LOCKS. D is still open when the text runs
    // out and is not kept.
    EXPECT_EQ(chain(locks), (std::vector<std::string>{"B#2"}));
}

TEST_F(EvaluationFile, FileIsFoundBySearchAndMissingFileFails) {
    LogCapture log;
    deftest::definition_home home;
    // The reader fails while no eval file has been written yet.
    EXPECT_EQ(parse_eval(), 1);
    home.write("eval", "eval A;\ncursor LOCKS;\ncolumn C;\noperator =;\nvalue 0;\nend;\n");
    // Once written, the file is found and read, and one statement per real line reads the same as
    // "; "-separated text.
    EXPECT_EQ(parse_eval(), 0) << log.text();
    EXPECT_EQ(chain(locks), std::vector<std::string>{"A#1"});
}

}  // namespace
