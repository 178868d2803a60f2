/*
 * Checks the passes that bind references between cursors: the pre_cursor and iterate edit passes,
 * and the pass that resolves host variables written as CURSOR.COLUMN. Each table case reads cursor
 * text with the test reader, may change the parsed model, runs one pass, and compares its return
 * code and captured log. Some cases then inspect the bound pointers. Cursors are looked up by name
 * after reading, so each test reads its own cursors before it runs a pass. Further tests cover
 * cursors split into versions by if/else, check that a faulty name is logged once per cursor, and
 * reach the qualified pass through the installed engine hooks.
 */
#include "collector/startup/reference_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/startup/edit_passes.h"
#include "collector/startup/engine_hooks.h"
#include "defs/clause_loads.h"
#include "model/engine_globals.h"
#include "testing/case_names.h"
#include "testing/cursor_test_support.h"
#include "testing/log_capture.h"
#include "testing/reader_support.h"

namespace {

using enginetest::column;
using enginetest::cursor;

// A cursor block: columns A and the given host variable, then the statements.
std::string block(const char* name, const char* host_var, const char* statements) {
    // Example: block("A", "B.A", "") gives "cursor A;\nINSERT INTO T (A, Q) VALUES (:A, :B.A);\n".
    // The tests then find the second column by that host-variable text, as in column(cursor("A"),
    // "B.A").
    return std::string("cursor ") + name + ";\nINSERT INTO T (A, Q) VALUES (:A, :" + host_var +
           ");\n" + statements;
}

// Chooses the pass that TextToMessages runs: pre for edit_pre_cursors_pass, iter for
// edit_iterates_pass, qual for set_qualifieds_pass.
enum class pass { pre, iter, qual };

struct ref_case {
    const char* what;
    std::string text;
    pass which;
    // The expected return code: 1 in every faulty case below, 0 when all references bind.
    int rc;
    // Substrings that must each appear somewhere in the captured log, in any order. An empty list
    // checks nothing.
    std::vector<const char*> messages;
    // Runs after reading and before the pass, to change the parsed model in ways the text cannot
    // express.
    void (*fixup)();
    // Runs after the pass to inspect the bindings; the default null skips it.
    void (*check)() = nullptr;
};

class References : public ::testing::TestWithParam<ref_case> {};

TEST_P(References, TextToMessages) {
    const ref_case& k = GetParam();
    LogCapture log;
    // If reading fails, the pass would run on the wrong cursors, so the test stops and prints the
    // log.
    ASSERT_EQ(enginetest::read_cursors(k.text), 0) << log.text();
    if (k.fixup != nullptr) k.fixup();
    const int rc = k.which == pass::pre    ? edit_pre_cursors_pass()
                   : k.which == pass::iter ? edit_iterates_pass()
                                           : set_qualifieds_pass();
    EXPECT_EQ(rc, k.rc) << log.text();
    if (k.check != nullptr) k.check();
    // Each message is checked on its own, so one run reports every missing message together with
    // the full log.
    for (const char* m : k.messages) EXPECT_TRUE(log.has(m)) << m << "\n" << log.text();
}

// The first case shows the pre_cursor pass going on after cursor A's fault, so it also reports
// cursor B. The pointless-name case overwrites the second character of "B.A", giving "BXA", which
// has no point. A 26-letter cursor part is not matched to the existing cursor "ABCDEFGH". The
// aged-data case points A's age_to at B before the pass. The last case counts two resolutions: A's
// B.A and C's B.Q.
INSTANTIATE_TEST_SUITE_P(
    Texts, References,
    ::testing::Values(
        ref_case{"pre_cursor faults in two cursors both reported",
                 block("A", "B", "pre_cursor A;\n") + block("B", "B", "pre_cursor NOPE;\n"),
                 pass::pre,
                 1,
                 {"PPR3115E", "Can't pre_cursor yourself in cursor A",
                  "Pre_cursor NOPE not found for cursor B"},
                 nullptr},
        ref_case{"pre_cursor bound",
                 block("A", "B", "pre_cursor B;\n") + block("B", "Q", ""),
                 pass::pre,
                 0,
                 {},
                 nullptr,
                 [] { EXPECT_EQ(cursor("A")->pre_cursor->curs, cursor("B")); }},
        ref_case{"iterate itself",
                 block("A", "B", "iterate A;\n"),
                 pass::iter,
                 1,
                 {"PIT3130E", "Can't iterate yourself in cursor A"},
                 nullptr},
        ref_case{"iterate missing",
                 block("A", "B", "iterate NOPE;\n"),
                 pass::iter,
                 1,
                 {"PIT3135E", "Iterator NOPE not found for cursor A"},
                 nullptr},
        ref_case{"iterate bound",
                 block("A", "B", "iterate B;\n") + block("B", "Q", ""),
                 pass::iter,
                 0,
                 {},
                 nullptr,
                 [] { EXPECT_EQ(cursor("A")->iterate->curs, cursor("B")); }},
        ref_case{"qualified flag without a point",
                 block("A", "B.A", "") + block("B", "Q", ""),
                 pass::qual,
                 1,
                 {"PMG3160E", "Qualified name (BXA) is invalid", "PMG3185E"},
                 [] { column(cursor("A"), "B.A")->col_name[1] = 'X'; }},
        ref_case{"unknown cursor",
                 block("A", "NOPE.A", ""),
                 pass::qual,
                 1,
                 {"PMG3165E", "Source cursor (NOPE) not found for NOPE.A"},
                 nullptr},
        ref_case{"cursor part longer than a cursor name",
                 block("A", "ABCDEFGHIJKLMNOPQRSTUVWXYZ.A", "") + block("ABCDEFGH", "B", ""),
                 pass::qual,
                 1,
                 {"PMG3165E", "Source cursor (ABCDEFGHIJKLMNOPQRSTUVWXYZ) not found"},
                 nullptr},
        ref_case{"same cursor",
                 block("A", "A.A", ""),
                 pass::qual,
                 1,
                 {"PMG3170E", "Cant reference to the same cursor for A.A"},
                 nullptr},
        ref_case{"own aged data, resolved anyway",
                 block("A", "B.A", "") + block("B", "Q", ""),
                 pass::qual,
                 1,
                 {"PMG3175E", "Column reference (B.A) to own aged data not allowed", "PMG3185E"},
                 [] {
                     cursor("A")->age_to = cursor("B");
                     // The check runs after the pass: see QualifiedResolvedDespiteAgeTo.
                 }},
        ref_case{"unknown column",
                 block("A", "B.NOPE", "") + block("B", "Q", ""),
                 pass::qual,
                 1,
                 {"PMG3180E", "Source column (NOPE) not found for B.NOPE"},
                 nullptr},
        ref_case{"resolved",
                 block("A", "B.A", "") + block("C", "B.Q", "") + block("B", "Q", ""),
                 pass::qual,
                 0,
                 {"PMG3190I", "Qualified name resolution successful, 2 resolved"},
                 nullptr}),
    case_names(&ref_case::what));

// The age_to fault makes the pass return 1, yet the column is still bound to B's Q and to cursor
// B. So this fault does not leave the binding empty.
TEST(QualifiedNames, ResolvedDespiteAgeTo) {
    LogCapture log;
    ASSERT_EQ(enginetest::read_cursors(block("A", "B.Q", "") + block("B", "Q", "")), 0);
    cursor("A")->age_to = cursor("B");
    EXPECT_EQ(set_qualifieds_pass(), 1);
    columns* k = column(cursor("A"), "B.Q");
    EXPECT_EQ(k->base_column, column(cursor("B"), "Q"));
    EXPECT_EQ(k->base_cursor, cursor("B"));
}

// B.X where B's active version lacks X but its else version has it binds that version.
TEST(QualifiedNames, ColumnOnlyInAnElseVersionBindsThatVersion) {
    LogCapture log;
    ASSERT_EQ(
        enginetest::read_cursors(block("A", "B.X", "") +
                                 block("B", "Q", "if 1 = 1;\nclass 1;\nelse;\nclass 2;\nendif;\n")),
        0)
        << log.text();
    curs* b = cursor("B");
    // Reading splits B into one version per branch of the if/else. ring[1] is taken as the else
    // version, and the test requires that it is not b.
    std::vector<curs*> ring = curstest::versions(b);
    ASSERT_EQ(ring.size(), 2u);
    curs* other = ring[1];
    ASSERT_NE(other, b);
    columns* x = column(other, "Q");
    ASSERT_NE(x, nullptr);
    // This copies "X" and its terminator over the name and sets the length to 1, so only this
    // version has a column X.
    std::memcpy(x->col_name, "X", 2);
    x->col_name_ll = 1;
    // A return of 0 shows the lookup reached past the version that b points to and found X in the
    // other one.
    EXPECT_EQ(set_qualifieds_pass(), 0) << log.text();
    columns* k = column(cursor("A"), "B.X");
    EXPECT_EQ(k->base_column, x);
    EXPECT_EQ(k->base_cursor, other);
    EXPECT_TRUE(log.has("PMG3190I"));
}

// pre_cursor and iterate, written before the if or in its branches: every version of the
// cursor carries them, bound to the cursors they name, as the slot does.
struct version_case {
    const char* what;
    const char* statements;
    // The size expected from curstest::versions for P. The test then appends P itself as "the
    // slot" and checks it as well.
    size_t versions;
};

class EveryVersion : public ::testing::TestWithParam<version_case> {};

TEST_P(EveryVersion, BindsThePreCursorAndTheIteratorOfEachVersion) {
    const version_case& k = GetParam();
    LogCapture log;
    // B and S exist so that "pre_cursor B" and "iterate S" in P can bind. Each shape's statements
    // are appended to P.
    ASSERT_EQ(enginetest::read_cursors(block("B", "Q", "") + block("S", "Q", "") +
                                       block("P", "B", k.statements)),
              0)
        << log.text();
    EXPECT_EQ(edit_pre_cursors_pass(), 0) << log.text();
    EXPECT_EQ(edit_iterates_pass(), 0) << log.text();
    curs* p = cursor("P");
    std::vector<curs*> records = curstest::versions(p);
    ASSERT_EQ(records.size(), k.versions);
    records.push_back(p);
    for (size_t i = 0; i < records.size(); ++i) {
        const curs* v = records[i];
        SCOPED_TRACE(i == k.versions ? "the slot" : "version " + std::to_string(i + 1));
        // ASSERT ends the whole test at the first version without a pre_cursor. The inner loop
        // requires every entry of the chain to name B.
        ASSERT_NE(v->pre_cursor, nullptr);
        for (const pre_cursor* q = v->pre_cursor; q != nullptr; q = q->next)
            EXPECT_EQ(q->curs, cursor("B"));
        ASSERT_NE(v->iterate, nullptr);
        EXPECT_EQ(v->iterate->curs, cursor("S"));
    }
}

// Worked counts: an if without an else still gives 2 versions. Two sibling ifs give 2 × 2 = 4. The
// nested shape gives 3: the inner then and else inside the outer then, plus the outer else.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EveryVersion,
    ::testing::Values(
        version_case{"before_if_else",
                     "pre_cursor B;\niterate S;\nif A = 'X';\nclass 1;\nelse;\nclass 2;\nendif;\n",
                     2},
        version_case{"before_if_without_else",
                     "pre_cursor B;\niterate S;\nif A = 'X';\nclass 1;\nendif;\n", 2},
        version_case{"before_two_sibling_ifs",
                     "pre_cursor B;\niterate S;\nif A = 'X';\nclass 1;\nendif;\n"
                     "if A = 'Y';\nlimit 5;\nendif;\n",
                     4},
        version_case{"before_nested_ifs",
                     "pre_cursor B;\niterate S;\nif A = 'X';\nif A = 'Y';\nclass 1;\nelse;\n"
                     "class 2;\nendif;\nelse;\nclass 3;\nendif;\n",
                     3},
        version_case{"in_each_branch",
                     "if A = 'X';\npre_cursor B;\niterate S;\nelse;\npre_cursor B;\niterate S;\n"
                     "endif;\n",
                     2},
        version_case{"after_endif",
                     "if A = 'X';\nclass 1;\nelse;\nclass 2;\nendif;\npre_cursor B;\niterate S;\n",
                     2}),
    [](const auto& info) { return std::string(info.param.what); });

// A faulty name is found in whichever version holds it, and said once for the cursor
// however many versions repeat it.
TEST(EveryVersion, AFaultyNameIsReportedOnceWhicheverVersionHoldsIt) {
    struct fault_case {
        const char* what;
        const char* statements;
    };
    const fault_case cases[] = {
        {"before the if",
         "pre_cursor NOPE;\niterate NOPE;\nif A = 'X';\nclass 1;\nelse;\n"
         "class 2;\nendif;\n"},
        {"in the else branch only",
         "if A = 'X';\nclass 1;\nelse;\npre_cursor NOPE;\niterate NOPE;\nendif;\n"},
    };
    for (const fault_case& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        ASSERT_EQ(enginetest::read_cursors(block("P", "B", k.statements)), 0) << log.text();
        // Both passes return 1 even when the faulty name sits in a statement that every version
        // carries.
        EXPECT_EQ(edit_pre_cursors_pass(), 1) << log.text();
        EXPECT_EQ(edit_iterates_pass(), 1) << log.text();
        const std::string text = log.text();
        for (const std::string said :
             {"Pre_cursor NOPE not found for cursor P", "Iterator NOPE not found for cursor P"}) {
            // Finding the message again from at + 1 must give npos, so the message appears exactly
            // once. If the first find fails, at + 1 wraps to 0, the second find also gives npos,
            // and only the first expectation reports.
            const size_t at = text.find(said);
            EXPECT_NE(at, std::string::npos) << said << "\n" << text;
            EXPECT_EQ(text.find(said, at + 1), std::string::npos) << said << "\n" << text;
        }
    }
}

// Start-up reaches the passes through the engine's hooks.
TEST(QualifiedNames, InstalledAsTheEditPass) {
    // The hooks are installed first, so the start-up entry set_qualifieds returns the qualified
    // pass's code and logs its PMG3165E.
    install_engine_hooks();
    LogCapture log;
    ASSERT_EQ(enginetest::read_cursors(block("A", "NOPE.A", "")), 0);
    EXPECT_EQ(set_qualifieds(), 1);
    EXPECT_TRUE(log.has("PMG3165E"));
}

}  // namespace
