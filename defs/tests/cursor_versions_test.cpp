/*
 * Checks that a cursor block containing IF, ELSE and ENDIF becomes a ring of cursor versions, one
 * for each path of decisions, and that a version is picked at run time from the values of its
 * conditions. Each test parses definition text with curstest::parse, looks the cursor up by name
 * with find, and walks its versions with versions(). The slot found by name carries the fields of
 * the version in use, and if_tree_place points at that version. select_cursor_version and
 * tune_up_cursor_versions take an activation timestamp and switch versions, and the tests check
 * which fields travel with a version and which stay on the slot. Errors are checked by the message
 * ids and texts that LogCapture records.
 */
#include "defs/cursor_versions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "defs/clause_decode.h"
#include "defs/clause_exits.h"
#include "defs/dictionary.h"
#include "defs/dictionary_file.h"
#include "defs/distrib.h"
#include "defs/trace_file.h"
#include "defs/xsqlda.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/row_data.h"
#include "runtime/trace.h"
#include "testing/cursor_test_support.h"
#include "testing/log_capture.h"

namespace {

using curstest::column_value;
using curstest::find;
using curstest::parse;
using curstest::versions;

// A block of cursor C1 with the INSERT first, then the given statements.
std::string c1(const std::string& statements) {
    // The INSERT binds columns A and B, so conditions such as "if A = 'Y'" can refer to them.
    // c1("") gives a block holding only the INSERT.
    return std::string("cursor C1;\nINSERT INTO T1 (A, B) VALUES (:A, :B);\n") + statements +
           "end;\n";
}

// The values of two fields of each version in ring order.
std::vector<std::pair<int, int>> class_and_samples(curs* slot) {
    // Pairs klass with samples so that a whole ring can be compared with a single EXPECT_EQ.
    std::vector<std::pair<int, int>> out;
    for (curs* v : versions(slot)) out.emplace_back(v->klass, v->samples);
    return out;
}

// With no IF the slot is its own only version: both links point back at it, and select returns 0
// without writing activation_time.
TEST(CursorVersions, WithoutIfTheCursorIsItsOnlyVersion) {
    LogCapture log;
    ASSERT_EQ(parse(c1("")), 0) << log.text();
    curs* c = find("C1");
    EXPECT_EQ(c->cur_version_list, c);
    EXPECT_EQ(c->if_tree_place, c);
    EXPECT_EQ(c->if_tree, nullptr);
    EXPECT_EQ(count_cursor_versions(c), 1);
    EXPECT_EQ(select_cursor_version(c, "20261210120000"), 0);
    EXPECT_EQ(c->activation_time[0], '\0');
}

struct shape_case {
    const char* statements;
    std::vector<std::pair<int, int>> versions;  // class and samples of each, in ring order
};

// Each case is traced as a product of decisions. Two sibling IFs give 2 × 2 = 4 versions. An IF
// nested in the true branch splits only that branch, giving 2 + 1 = 3. Within each pair, the true
// branch always comes before the false one.
TEST(CursorVersions, CountAndOrderOfVersions) {
    const shape_case cases[] = {
        // if without else: the branch, then the cursor as the block left it.
        {"if 1 = 1;\nclass 1;\nendif;\n", {{1, 0}, {0, 0}}},
        {"if 1 = 1;\nclass 1;\nelse;\nsamples 2;\nendif;\n", {{1, 0}, {0, 2}}},
        // Two sibling IFs: A and B, A and not B, not A and B, neither.
        {"if 1 = 1;\nclass 1;\nendif;\nif 2 = 2;\nsamples 2;\nendif;\n",
         {{1, 2}, {1, 0}, {0, 2}, {0, 0}}},
        // Nested: A and B, A and not B, not A.
        {"if 1 = 1;\nclass 1;\nif 2 = 2;\nsamples 2;\nendif;\nendif;\n", {{1, 2}, {1, 0}, {0, 0}}},
        // Nested inside the else branch.
        {"if 1 = 1;\nclass 1;\nelse;\nclass 3;\nif 2 = 2;\nsamples 2;\nendif;\nendif;\n",
         {{1, 0}, {3, 2}, {3, 0}}},
    };
    for (const shape_case& k : cases) {
        LogCapture log;
        ASSERT_EQ(parse(c1(k.statements)), 0) << k.statements << log.text();
        curs* c = find("C1");
        ASSERT_NE(c->if_tree, nullptr);
        EXPECT_EQ(count_cursor_versions(c), static_cast<int>(k.versions.size())) << k.statements;
        EXPECT_EQ(class_and_samples(c), k.versions) << k.statements;
        // The slot holds the first version and is not itself in the ring.
        std::vector<curs*> ring = versions(c);
        // The slot starts out as a copy of the first version (its klass is checked below), but it
        // is not a member of the ring.
        EXPECT_EQ(c->if_tree_place, ring.front());
        for (curs* v : ring) {
            EXPECT_NE(v, c);
            EXPECT_EQ(v->if_tree_place, v);
            EXPECT_EQ(v->if_tree, c->if_tree);
            EXPECT_STREQ(v->cur_name, "C1");
            ASSERT_NE(v->insert_select, nullptr);
        }
        EXPECT_EQ(c->klass, ring.front()->klass);
    }
}

// Siblings nested in the branch of a later sibling: each path still decides every IF once.
TEST(CursorVersions, SiblingsInsideASiblingsBranch) {
    // The count is 10, traced as follows. The first IF gives 2 outcomes. Under the second IF, the
    // true branch holds two sibling IFs, which give 4 paths, and the false branch gives 1, so 2 ×
    // (4 + 1) = 10. Each string is klass, samples and start_after. "100" appears twice: once for
    // the second IF true with both inner IFs false, and once for the second IF false.
    LogCapture log;
    ASSERT_EQ(parse(c1("if 1 = 1;\nclass 1;\nendif;\nif 2 = 2;\nif 3 = 3;\nsamples 2;\nendif;\n"
                       "if 4 = 4;\nstart_after 3;\nendif;\nendif;\n")),
              0)
        << log.text();
    std::vector<curs*> ring = versions(find("C1"));
    ASSERT_EQ(ring.size(), 10u);
    std::vector<std::string> seen;
    for (curs* v : ring)
        seen.push_back(std::to_string(v->klass) + std::to_string(v->samples) +
                       std::to_string(v->start_after));
    const std::vector<std::string> expected = {"123", "120", "103", "100", "100",
                                               "023", "020", "003", "000", "000"};
    EXPECT_EQ(seen, expected);
}

TEST(CursorVersions, SettingsAfterEndifFillEveryBranchThatLeftThemUnset) {
    LogCapture log;
    // interval 60 after ENDIF reaches only the false version, because the true one already set 30.
    // class 7 reaches both versions. limit 5 exists only in the else branch, so the true version
    // keeps 200.
    ASSERT_EQ(parse(c1("if 1 = 1;\ninterval 30;\nelse;\nlimit 5;\nendif;\ninterval 60;\n"
                       "class 7;\n")),
              0)
        << log.text();
    std::vector<curs*> ring = versions(find("C1"));
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0]->interval, 30);  // the branch's own setting wins
    EXPECT_EQ(ring[0]->klass, 7);
    EXPECT_EQ(ring[0]->limit, 200);
    EXPECT_EQ(ring[1]->interval, 60);
    EXPECT_EQ(ring[1]->klass, 7);
    EXPECT_EQ(ring[1]->limit, 5);
}

TEST(CursorVersions, SetLenAndInterfaceIdsAfterEndifReachTheBranches) {
    LogCapture log;
    // set_len, objid and uuidbase written after ENDIF have to land on every version, not only on
    // the slot.
    ASSERT_EQ(parse(c1("if 1 = 1;\nclass 1;\nendif;\nset_len B 16;\nobjid 12;\nuuidbase a-b;\n")),
              0)
        << log.text();
    for (curs* v : versions(find("C1"))) {
        ASSERT_NE(v->set_len, nullptr) << v->klass;
        EXPECT_EQ(v->set_len->len, 16);
        EXPECT_EQ(v->objid, 12);
        EXPECT_STREQ(v->uuidbase, "a-b");
    }
}

TEST(CursorVersions, AClauseInsideABranchStaysInThatBranch) {
    LogCapture log;
    // decode A comes before the IF and so reaches both versions. decode B exists only in the true
    // version. The two chains are distinct (checked last), so appending B did not alter the false
    // version's list.
    ASSERT_EQ(parse(c1("decode A = 1 , 'one';\nif 1 = 1;\ndecode B = 2 , 'two';\nendif;\n")), 0)
        << log.text();
    std::vector<curs*> ring = versions(find("C1"));
    ASSERT_EQ(ring.size(), 2u);
    auto names = [](curs* v) {
        std::string s;
        for (decode* d = v->decode; d != nullptr; d = d->next) s += std::string(d->col_name) + ";";
        return s;
    };
    EXPECT_EQ(names(ring[0]), "A;B;");
    EXPECT_EQ(names(ring[1]), "A;");
    EXPECT_NE(ring[0]->decode, ring[1]->decode);
}

// Clauses after endif reach only the versions that hold none of their kind: one decode of a
// branch, or one before the if, keeps the common decodes out of that version.
TEST(CursorVersions, ABranchsOwnClausesReplaceTheCommonOnesOfTheirKind) {
    const struct {
        const char* block;
        const char* first;   // the decoded columns of the true version
        const char* second;  // and of the false one
    } cases[] = {
        {"if 1 = 1;\ndecode A = 1 , 'one';\nelse;\nclass 2;\nendif;\ndecode B = 2 , 'two';\n", "A;",
         "B;"},
        {"if 1 = 1;\nclass 1;\nelse;\nclass 2;\nendif;\ndecode B = 2 , 'two';\n", "B;", "B;"},
        {"decode A = 1 , 'one';\nif 1 = 1;\nclass 1;\nelse;\nclass 2;\nendif;\n"
         "decode B = 2 , 'two';\n",
         "A;", "A;"},
    };
    for (const auto& k : cases) {
        LogCapture log;
        ASSERT_EQ(parse(c1(k.block)), 0) << k.block << log.text();
        std::vector<curs*> ring = versions(find("C1"));
        ASSERT_EQ(ring.size(), 2u) << k.block;
        auto names = [](curs* v) {
            std::string s;
            for (decode* d = v->decode; d != nullptr; d = d->next)
                s += std::string(d->col_name) + ";";
            return s;
        };
        EXPECT_EQ(names(ring[0]), k.first) << k.block;
        EXPECT_EQ(names(ring[1]), k.second) << k.block;
    }
}

TEST(CursorVersions, EveryVersionGetsTheDistributor) {
    LogCapture log;
    // Parsing copies the global collector_at into dist_ptr on the slot and on each version. The
    // global is saved and then restored so that later tests see it unchanged.
    distrib* saved = collector_at;
    distrib* d = distrib_new();
    collector_at = d;
    ASSERT_EQ(parse(c1("if 1 = 1;\nclass 1;\nendif;\n")), 0) << log.text();
    curs* c = find("C1");
    EXPECT_EQ(c->dist_ptr, d);
    for (curs* v : versions(c)) EXPECT_EQ(v->dist_ptr, d);
    collector_at = saved;
    distrib_free(d);
    // The pointers are cleared after distrib_free so that no cursor is left pointing at the freed
    // distributor.
    for (curs* v : versions(c)) v->dist_ptr = nullptr;
    c->dist_ptr = nullptr;
}

struct error_case {
    const char* statements;
    const char* id;
    const char* message;
};

// parse returns 1 on each error. The doubled ELSE checks only a prefix of its message. Two spaces
// appear in the PIF0030 text because the expression part of the message is empty there.
TEST(CursorVersions, StructureErrors) {
    const error_case cases[] = {
        {"else;\n", "PIF0050", "ELSE has no matching IF for cursor C1"},
        {"endif;\n", "PIF0070", "ENDIF has no matching IF for cursor C1"},
        {"if 1 = 1;\nendif;\nendif;\n", "PIF0070", "ENDIF has no matching IF for cursor C1"},
        {"if 1 = 1;\nelse;\nelse;\nendif;\n", "PIF0050", "ELSE has no matching IF"},
        {"if 1 = 1;\nclass 1;\n", "PIF0100", "Cursor C1 end encountered before expected ENDIF"},
        {"if 1 = = ;\nendif;\n", "PIF0030",
         "Syntax error in conditional expression  for cursor C1"},
    };
    for (const error_case& k : cases) {
        LogCapture log;
        EXPECT_EQ(parse(c1(k.statements)), 1) << k.statements;
        EXPECT_TRUE(log.has(k.id)) << k.statements << "\n" << log.text();
        EXPECT_TRUE(log.has(k.message)) << k.statements << "\n" << log.text();
    }
}

// Each nested IF splits only the innermost true branch, so n nested IFs give n + 1 versions. For
// example, 49 IFs give 50.
std::string nested_ifs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "if " + std::to_string(i) + " = 1;\n";
    for (int i = 0; i < n; ++i) s += "endif;\n";
    return s;
}

// A path can hold at most 49 decisions. The 50th nested IF reaches position 50 of a stack of 50
// and is rejected with PIF0130.
TEST(CursorVersions, FortyNineDecisionsOnAPathAreAcceptedFiftyAreNot) {
    {
        LogCapture log;
        ASSERT_EQ(parse(c1(nested_ifs(49))), 0) << log.text();
        EXPECT_EQ(count_cursor_versions(find("C1")), 50);
    }
    {
        LogCapture log;
        EXPECT_EQ(parse(c1(nested_ifs(50))), 1);
        EXPECT_TRUE(log.has("PIF0130")) << log.text();
        EXPECT_TRUE(log.has("Current stack position: 50- exceeds stack size: 50")) << log.text();
    }
}

TEST(CursorVersions, SiblingIfsAreCappedBeforeMemoryRunsOut) {
    std::string eight, forty;
    // Eight siblings give 2^8 = 256 versions, which is exactly at the cap. Forty siblings would
    // give 2^40 versions, so parsing stops with PIF0150 instead of building them.
    for (int i = 0; i < 8; ++i) eight += "if " + std::to_string(i) + " = 1;\nendif;\n";
    for (int i = 0; i < 40; ++i) forty += "if " + std::to_string(i) + " = 1;\nendif;\n";
    {
        LogCapture log;
        ASSERT_EQ(parse(c1(eight)), 0) << log.text();
        EXPECT_EQ(count_cursor_versions(find("C1")), 256);
    }
    {
        LogCapture log;
        EXPECT_EQ(parse(c1(forty)), 1);
        EXPECT_TRUE(log.has("PIF0150")) << log.text();
        EXPECT_TRUE(log.has("Cursor C1 has more than 256 versions")) << log.text();
    }
}

// ---- choosing the version -------------------------------------------------------------------

TEST(CursorVersions, ConditionValues) {
    // A nonzero value selects the true branch: 0.25 + 0.25 = 0.5 gives class 1, and 1 - 1 = 0
    // gives class 2. The return is 0 when the version already in use (the true one, first in the
    // ring) is kept, and 1 after a switch. activation_time is written in both cases.
    struct value_case {
        const char* condition;
        int klass;  // 1 for the true branch, 2 for the false
    };
    const value_case cases[] = {
        {"0.25 + 0.25", 1},
        {"1 - 1", 2},
        {"2 > 1", 1},
        {"2 < 1", 2},
    };
    for (const value_case& k : cases) {
        LogCapture log;
        ASSERT_EQ(
            parse(c1(std::string("if ") + k.condition + ";\nclass 1;\nelse;\nclass 2;\nendif;\n")),
            0)
            << log.text();
        curs* c = find("C1");
        int rc = select_cursor_version(c, "20261210120000");
        EXPECT_EQ(rc, k.klass == 1 ? 0 : 1) << k.condition << log.text();
        EXPECT_EQ(c->klass, k.klass) << k.condition;
        EXPECT_STREQ(c->activation_time, "20261210120000");
    }
}

TEST(CursorVersions, AValueNotFetchedYetKeepsTheVersion) {
    LogCapture log;
    // A has no fetched value, so select returns -1. The version stays, activation_time stays
    // empty, and tune_up reports 1 for the pass.
    ASSERT_EQ(parse(c1("if A = 'Y';\nclass 1;\nelse;\nclass 2;\nendif;\n")), 0) << log.text();
    curs* c = find("C1");
    curs* before = c->if_tree_place;
    EXPECT_EQ(select_cursor_version(c, "20261210120000"), -1);
    EXPECT_EQ(c->if_tree_place, before);
    EXPECT_EQ(c->klass, 1);
    EXPECT_EQ(c->activation_time[0], '\0');
    EXPECT_EQ(tune_up_cursor_versions("20261210120000"), 1);
    EXPECT_EQ(c->klass, 1);
}

// A value not fetched yet is no mistake: nothing beyond the engine's trace is said.
TEST(CursorVersions, AValueNotFetchedYetIsNotReportedAsAFailure) {
    LogCapture log;
    // The -1 case must not produce the CSL0015E failure message.
    ASSERT_EQ(parse(c1("if A = 'Y';\nclass 1;\nendif;\n")), 0) << log.text();
    EXPECT_EQ(select_cursor_version(find("C1"), "20261210120000"), -1);
    EXPECT_FALSE(log.has("CSL0015E")) << log.text();
}

// A condition naming an unknown cursor fails at every pass; the engine's messages, which do
// not say whose condition it is, come once, and once the cursor, the term and the IF's line
// are named.
TEST(CursorVersions, AConditionThatFailsIsNamedOnceWithItsIf) {
    LogCapture log;
    ASSERT_EQ(parse(c1("interval 60;\nif NOSUCH.CONNS <= 25;\nclass 1;\nendif;\n")), 0)
        << log.text();
    curs* c = find("C1");
    EXPECT_EQ(select_cursor_version(c, "20261210120000"), -1);
    EXPECT_EQ(select_cursor_version(c, "20261210120100"), -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("INT0500E"), std::string::npos) << text;
    EXPECT_EQ(text.find("INT0500E"), text.rfind("INT0500E")) << text;  // not at each pass
    EXPECT_EQ(text.find("CSL0015E"), text.rfind("CSL0015E")) << text;  // once
    EXPECT_NE(text.find("Cursor C1 keeps its version: the condition of its IF failed on "
                        "NOSUCH.CONNS\n"
                        "PCW0010I"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(", line 4, cursor C1\n"), std::string::npos) << text;
}

// Switching X -> Y -> X: X's rows and counters come back, the slot keeps its times and
// hold states.
TEST(CursorVersions, SwitchingBackRestoresTheVersionAndKeepsTheSlotsTimes) {
    LogCapture log;
    ASSERT_EQ(parse(c1("if A = 'X';\nclass 1;\nelse;\nclass 2;\nendif;\n")), 0) << log.text();
    curs* c = find("C1");
    // column_value supplies the fetched value of A for that cursor, which is what the conditions
    // read.
    column_value a;
    a.set(c, "A", "X");
    // A = X picks the first version, which is already in use, so select returns 0 and no switch
    // happens.
    ASSERT_EQ(select_cursor_version(c, "20261210120000"), 0) << log.text();
    curs* x = c->if_tree_place;
    row_data* x_row = row_data_new(4);
    c->first_row = c->last_row = x_row;
    c->sampleno = 17;
    c->held_stat[H_CUR] = 1;
    c->held = 'Y';
    std::strcpy(c->last_time, "20261210120000");
    // Evaluations hang on the slot (the evaluation file is read after the versions exist).
    static char evaluations[8];
    c->evaluation = reinterpret_cast<evaluation*>(evaluations);
    c->next_time = 1234;

    // The switch to the class 2 version moves rows and sampleno into x, and the slot starts empty.
    // last_time, held, held_stat[H_CUR], evaluation and next_time stay on the slot, and x's
    // held_stat[H_CUR] stays 0.
    a.set(c, "A", "Z");
    ASSERT_EQ(select_cursor_version(c, "20261210120100"), 1) << log.text();
    EXPECT_EQ(c->klass, 2);
    EXPECT_NE(c->if_tree_place, x);
    EXPECT_EQ(c->first_row, nullptr);
    EXPECT_EQ(c->sampleno, 0);
    EXPECT_STREQ(c->last_time, "20261210120000");
    EXPECT_EQ(c->held_stat[H_CUR], 1);
    EXPECT_EQ(c->held, 'Y');
    EXPECT_EQ(x->held_stat[H_CUR], 0);
    EXPECT_EQ(x->first_row, x_row);
    EXPECT_EQ(c->evaluation, reinterpret_cast<evaluation*>(evaluations));
    EXPECT_EQ(c->next_time, 1234);
    row_data* y_row = row_data_new(4);
    c->first_row = c->last_row = y_row;
    std::strcpy(c->last_time, "20261210120100");

    // Going back to x restores x_row and sampleno 17, while last_time keeps the newer value the
    // slot was given under Y.
    a.set(c, "A", "X");
    ASSERT_EQ(select_cursor_version(c, "20261210120200"), 1) << log.text();
    EXPECT_EQ(c->klass, 1);
    EXPECT_EQ(c->if_tree_place, x);
    EXPECT_EQ(c->first_row, x_row);
    EXPECT_EQ(c->sampleno, 17);
    EXPECT_STREQ(c->last_time, "20261210120100");
    EXPECT_EQ(c->held_stat[H_CUR], 1);
    EXPECT_STREQ(c->activation_time, "20261210120200");
    EXPECT_EQ(c->evaluation, reinterpret_cast<evaluation*>(evaluations));
}

TEST(CursorVersions, EachCursorsConditionsBindToItsOwnColumns) {
    LogCapture log;
    // Both cursors name a column A and use the same condition. Each must read its own value: N
    // sends C1 to class 2, and Y sends C2 to class 1.
    ASSERT_EQ(parse(std::string("cursor C1;\nINSERT INTO T1 (A) VALUES (:A);\n"
                                "if A = 'Y';\nclass 1;\nelse;\nclass 2;\nendif;\n"
                                "cursor C2;\nINSERT INTO T2 (A) VALUES (:A);\n"
                                "if A = 'Y';\nclass 1;\nelse;\nclass 2;\nendif;\nend;\n")),
              0)
        << log.text();
    curs* one = find("C1");
    curs* two = find("C2");
    column_value a1, a2;
    a1.set(one, "A", "N");
    a2.set(two, "A", "Y");
    EXPECT_EQ(tune_up_cursor_versions("20261210120000"), 0) << log.text();
    EXPECT_EQ(one->klass, 2);
    EXPECT_EQ(two->klass, 1);
}

// A change is reported to the caller, which reruns the editing passes
// (collector/tests/edit_passes_test.cpp).
TEST(CursorVersions, AChangeIsReportedToTheCaller) {
    LogCapture log;
    ASSERT_EQ(parse(c1("if A = 'X';\nclass 1;\nelse;\nclass 2;\nendif;\n")), 0) << log.text();
    curs* c = find("C1");
    column_value a;
    a.set(c, "A", "X");
    // changed starts out true, so the first check proves that tune_up writes false when the
    // version is kept. The switch to Q sets it, and repeating Q clears it again.
    bool changed = true;
    EXPECT_EQ(tune_up_cursor_versions("20261210120000", &changed), 0);
    EXPECT_FALSE(changed);
    a.set(c, "A", "Q");
    EXPECT_EQ(tune_up_cursor_versions("20261210120100", &changed), 0) << log.text();
    EXPECT_TRUE(changed);
    EXPECT_EQ(c->klass, 2);
    a.set(c, "A", "Q");
    EXPECT_EQ(tune_up_cursor_versions("20261210120200", &changed), 0);
    EXPECT_FALSE(changed);
}

TEST(CursorVersions, TuneUpWithoutCursorsFails) {
    // With the cursor list set aside there is nothing to tune, and the pass returns 1.
    curstest::set_aside();
    EXPECT_EQ(tune_up_cursor_versions("20261210120000"), 1);
}

TEST(CursorVersions, DefineVersChainLinksEveryVersionToTheSlotsNext) {
    LogCapture log;
    ASSERT_EQ(parse(std::string("cursor C1;\nINSERT INTO T1 (A) VALUES (:A);\nhold;\n"
                                "if 1 = 1;\nclass 1;\nendif;\n"
                                "cursor C2;\nINSERT INTO T2 (A) VALUES (:A);\nend;\n")),
              0)
        << log.text();
    // Every version of C1 must link to the slot's successor C2. The hold statement on C1 shows up
    // as held_stat[H_VER] 1 on the slot and on each version.
    define_vers_chain();
    curs* one = find("C1");
    EXPECT_EQ(one->held_stat[H_VER], 1);
    for (curs* v : versions(one)) {
        EXPECT_EQ(v->next, find("C2"));
        EXPECT_EQ(v->held_stat[H_VER], 1);
    }
}

TEST(CursorVersions, ResetAllClearsTheColumnLinks) {
    LogCapture log;
    ASSERT_EQ(parse(c1("decode A = 1 , 'one';\n")), 0) << log.text();
    curs* c = find("C1");
    // The link is set by hand, copied from the decode, so that reset_all has something to clear.
    c->insert_columns->decode_op = c->decode->decode_op;
    reset_all();
    EXPECT_EQ(c->insert_columns->decode_op, nullptr);
}

// A retrace reads the trace file again: its switches reach every version.
TEST(CursorVersions, TraceFileSetsTheSwitchesOnEveryVersion) {
    LogCapture log;
    ASSERT_EQ(parse(c1("if 1 = 1;\nclass 1;\nelse;\nclass 2;\nendif;\n")), 0) << log.text();
    curs* c = find("C1");
    // traced is cleared before each read, so the second pass proves that a repeated read sets it
    // on the versions again.
    for (int pass = 0; pass < 2; ++pass) {
        c->traced = 0;
        for (curs* v : versions(c)) v->traced = 0;
        ASSERT_EQ(deftest::parse_text(parse_trace_file, "traced C1;\nend;\n"), 0) << log.text();
        EXPECT_EQ(c->traced, 1);
        for (curs* v : versions(c)) EXPECT_EQ(v->traced, 1);
    }
}

}  // namespace

namespace {

// The script-exit descriptor is cut out of the select text: versions that got the text
// from their parent each cut a copy of their own.
TEST(CursorVersions, EachScriptExitVersionCutsItsOwnSelectText) {
    LogCapture log;
    // The dictionary is emptied before and after, so SX_NAME and SX_KB are the only entries and
    // none are left behind for other tests.
    dict_free_all();  // the entries below are this test's own
    ASSERT_EQ(
        deftest::parse_text(parse_dict_file,
                            "name SX_NAME;\ntype CHAR(8);\nname SX_KB;\ntype INTEGER;\nend;\n"),
        0)
        << log.text();
    ASSERT_EQ(parse("cursor C1;\nINSERT INTO T1 (SX_NAME, SX_KB) VALUES (:SX_NAME, :INT!SX_KB);\n"
                    "fetch_exit fetchx1;\nscript df -kP;\nif 1 = 1;\nclass 1;\nendif;\n"
                    "insert_select SELECT SX_NAME, SX_KB FROM script;\nend;\n"),
              0)
        << log.text();
    std::vector<curs*> ring = versions(find("C1"));
    ASSERT_EQ(ring.size(), 2u);
    // Each version owns its own select text. The descriptor names point into that copy, which lies
    // within the 34 characters of "SELECT SX_NAME, SX_KB FROM script", and so within 40 bytes of
    // its start.
    EXPECT_NE(ring[0]->raw_insert_select, ring[1]->raw_insert_select);
    for (curs* v : ring) {
        auto* d = static_cast<xSQLDA*>(v->xlda);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->N, 2);
        EXPECT_STREQ(d->S[0], "SX_NAME");
        EXPECT_STREQ(d->S[1], "SX_KB");
        EXPECT_GE(d->S[0], v->raw_insert_select);
        EXPECT_LT(d->S[0], v->raw_insert_select + 40);
    }
    dict_free_all();
}

TEST(CursorFileSearch, ParseCursFindsTheCursorFile) {
    LogCapture log;
    // parse_curs returns 1 while no cursor file exists. set_aside is called again after writing
    // the "coll" file so that the second parse starts from an empty cursor list; it then finds C1
    // with 2 versions.
    curstest::set_aside();
    deftest::definition_home home;
    EXPECT_EQ(parse_curs(), 1);  // no file yet
    home.write("coll", c1("if 1 = 1;\nclass 1;\nendif;\n"));
    curstest::set_aside();
    EXPECT_EQ(parse_curs(), 0) << log.text();
    ASSERT_NE(find("C1"), nullptr);
    EXPECT_EQ(count_cursor_versions(find("C1")), 2);
}

}  // namespace
