// The conditions of cursor versions (`if`) take the expression engine's operators, as
// docs/definitions.md lists them: not-equal is ^=, and <> is no operator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "defs/cursor_versions.h"
#include "model/cursor.h"
#include "testing/cursor_test_support.h"
#include "testing/log_capture.h"

namespace {

using curstest::column_value;
using curstest::find;
using curstest::parse;

// Cursor C1 whose version is class 1 when the condition holds, class 2 when it does not.
std::string versioned(const std::string& condition) {
    return "cursor C1;\nINSERT INTO T1 (A, B) VALUES (:A, :B);\nif " + condition +
           ";\nclass 1;\nelse;\nclass 2;\nendif;\nend;\n";
}

TEST(ConditionOperators, EveryListedOperatorSelectsItsVersion) {
    const struct {
        const char* condition;
        int klass;  // 1 the condition holds, 2 it does not
    } cases[] = {
        {"A ^= 'Y'", 1},
        {"A ^= 'N'", 2},
        {"2 ^= 2", 2},
        {"A = 'N'", 1},
        {"1 < 2", 1},
        {"2 <= 2", 1},
        {"2 > 3", 2},
        {"2 >= 3", 2},
        {"A LIKE 'N%'", 1},
        {"A like '_'", 1},
        {"A = 'N' and 2 >= 2", 1},
        {"A = 'Y' OR 1 <= 0", 2},
        {"(not A = 'Y')", 1},
        {"3 * 2 - 6 ^= 0", 2},
        {"(1 + 1) / 2 = 1", 1},
    };
    for (const auto& k : cases) {
        LogCapture log;
        ASSERT_EQ(parse(versioned(k.condition)), 0) << k.condition << "\n" << log.text();
        curs* c = find("C1");
        column_value a;
        a.set(c, "A", "N");
        EXPECT_GE(select_cursor_version(c, "20261212120000"), 0) << k.condition << log.text();
        EXPECT_EQ(c->klass, k.klass) << k.condition << "\n" << log.text();
        EXPECT_FALSE(log.has("LEX0")) << k.condition << "\n" << log.text();
    }
}

// The operators of other languages are unknown to the engine: the condition is an error
// that names them, never a silent choice of a version.
TEST(ConditionOperators, LessGreaterAndBangEqualAreNoOperators) {
    const struct {
        const char* condition;
        const char* id;
    } cases[] = {
        {"2 <> 1", "LEX0090E (*) Unknown operation <> 1"},
        {"2 != 1", "LEX0130E (*) Syntax error: invalid character sequence"},
    };
    for (const auto& k : cases) {
        const char* condition = k.condition;
        LogCapture log;
        int rc = parse(versioned(condition));
        if (rc == 0) {
            curs* c = find("C1");
            rc = select_cursor_version(c, "20261212120000") < 0 ? 1 : 0;
            if (rc == 0) rc = c->klass == 0 ? 1 : 0;
        }
        EXPECT_NE(rc, 0) << condition << "\n" << log.text();
        const std::string id(k.id, 8);
        const std::string text(std::strstr(k.id, ") ") + 2);
        EXPECT_TRUE(log.has(id)) << condition << "\n" << log.text();
        EXPECT_TRUE(log.has(text)) << condition << "\n" << log.text();
        EXPECT_TRUE(log.has("PCW0010I")) << "where: " << condition << "\n" << log.text();
    }
}

}  // namespace
