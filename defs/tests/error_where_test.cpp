// A definition error is followed by one information line naming the file, the statement's
// lines and the block being read; the error message itself is unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "defs/cursor_file.h"
#include "defs/dictionary.h"
#include "defs/dictionary_file.h"
#include "defs/distrib.h"
#include "defs/evaluation_file.h"
#include "defs/process_file.h"
#include "defs/trace_file.h"
#include "testing/case_names.h"
#include "testing/cursor_test_support.h"
#include "testing/file_text.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// Writes the text as a definition file and reads it with the reader; the log.
std::string log_of_reading(int (*reader)(FILE*), const std::string& text, std::string* path) {
    CfgTempDir here;
    *path = std::filesystem::canonical(here.write("ZEMcoll.ctl", text)).string();
    LogCapture log;
    curstest::set_aside();
    FILE* f = std::fopen(path->c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return "";
    reader(f);
    std::fclose(f);
    return log.text();
}

// The lines of the log that carry the information id.
std::vector<std::string> where_lines(const std::string& log) {
    std::vector<std::string> out;
    std::regex re("PCW0010I \\([0-9]{6}\\) (.*)");
    for (std::sregex_iterator i(log.begin(), log.end(), re), e; i != e; ++i)
        out.push_back((*i)[1].str());
    return out;
}

struct where_case {
    const char* name;
    const char* text;     // the cursor file
    const char* message;  // the error, as it always was
    const char* where;    // what follows the file name on the information line
};

const where_case cursor_cases[] = {
    {"misspelled keyword",
     "cursor C1;\nINSERT INTO T1 (A) VALUES (:A);\ncursor C2;\n"
     "INSERT INTO T2 (B) VALUES (:B);\n\nintervall 15;\nend;\n",
     "PCC0315E", ", line 6, cursor C2"},
    {"unbalanced parenthesis over two lines",
     "cursor C1;\nINSERT INTO T1 (A, B)\n  VALUES (:A, :B;\nend;\n", "PCC0725E",
     ", lines 2-3, cursor C1"},
    {"closing check names the closed block",
     "cursor C1;\ninterval 30;\ncursor C2;\nINSERT INTO T2 (B) VALUES (:B);\nend;\n", "PCC0360E",
     ", line 3, cursor C1"},
    {"before the first cursor", "interval 10;\nend;\n", "PCC0320E", ", line 1"},
    {"missing end, at the file's last line", "cursor C1;\nINSERT INTO T1 (A) VALUES (:A);\n\n",
     "PCC0730E", ", line 3, cursor C1"},
};

class ErrorWhere : public ::testing::TestWithParam<where_case> {};

TEST_P(ErrorWhere, CursorFileErrorNamesFileLineAndCursor) {
    const where_case& k = GetParam();
    std::string path;
    const std::string log = log_of_reading(parse_curs_file, k.text, &path);
    ASSERT_NE(log.find(k.message), std::string::npos) << log;
    const std::vector<std::string> lines = where_lines(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0], "In " + path + k.where) << log;
    // The information line follows the error it locates.
    EXPECT_LT(log.find(k.message), log.find("PCW0010I")) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorWhere, ::testing::ValuesIn(cursor_cases),
                         case_names(&where_case::name));

TEST(ErrorWhere, TheErrorLineItselfIsUnchanged) {
    std::string path;
    const std::string log =
        log_of_reading(parse_curs_file,
                       "cursor C1;\nINSERT INTO T1 (A) VALUES (:A);\nintervall 15;\n"
                       "end;\n",
                       &path);
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\nPCC0315E \\([0-9]{6}\\) Unknown keyword \\(intervall\\)\nPCW0010I ")))
        << log;
}

TEST(ErrorWhere, CleanFileHasNoInformationLine) {
    CfgTempDir here;
    const std::string path =
        here.write("ZEMcoll.ctl", "cursor C1;\n" + std::string(curstest::body()) + "end;\n");
    LogCapture log;
    curstest::set_aside();
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(parse_curs_file(f), 0) << log.text();
    std::fclose(f);
    EXPECT_TRUE(where_lines(log.text()).empty()) << log.text();
}

TEST(ErrorWhere, OtherFilesNameTheirBlock) {
    struct other {
        int (*reader)(FILE*);
        const char* text;
        const char* where;
    };
    distrib_free_all();
    const other cases[] = {
        {parse_distributor_file,
         "process collector;\ntype ctlib;\ninterval 10;\ninterval 20;\nend;\n",
         ", line 4, process collector"},
        {parse_dict_file, "name N1;\ntype CHAR(8);\nbogus 1;\nend;\n", ", line 3, name N1"},
        {parse_trace_file, "trace NOSUCH;\nend;\n", ", line 1"},
    };
    for (const other& k : cases) {
        std::string path;
        const std::string log = log_of_reading(k.reader, k.text, &path);
        const std::vector<std::string> lines = where_lines(log);
        ASSERT_FALSE(lines.empty()) << k.text << log;
        EXPECT_EQ(lines[0], "In " + path + k.where) << log;
    }
    distrib_free_all();
}

}  // namespace

namespace {

// The example cursor file with one line changed (the first line holding from, replaced by
// to), read by the cursor-file reader; the log and the file's path.
std::string read_changed_example(const std::string& from, const std::string& to,
                                 std::string* path) {
    std::string text = read_file(std::string(ZOV_SOURCE_DIR) + "/examples/zemcoll.ctl");
    EXPECT_FALSE(text.empty()) << "no example cursor file";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return log_of_reading(parse_curs_file, text, path);
}

struct first_error_case {
    const char* name;
    const char* from;   // a line of the example file
    const char* to;     // what it becomes
    const char* error;  // the first error
    const char* where;  // its place
};

const first_error_case first_error_cases[] = {
    {"decode with a doubled equals sign", "decode STATUS = 'runnable'",
     "decode STATUS == 'runnable'", "PDE", "line 66, cursor PROCS"},
    {"math out of order", "math decimal 1 PCT_BUSY CPU_BUSY * 100",
     "math decimal 1 PCT_BUSY CPU_BUSY * * 100", "PMA", "line 13, cursor SRVSTAT"},
    {"cursor name over eight characters", "cursor SRVINFO;", "cursor SRVINFOXX;", "PCC0450E",
     "line 21"},
};

class FirstError : public ::testing::TestWithParam<first_error_case> {};

// After the first error, the reader only checks keywords; the checks of the blocks it then
// closes say that they follow from that error, and none sends the user to another block.
TEST_P(FirstError, LaterLinesPointAtTheFirstError) {
    const first_error_case& k = GetParam();
    std::string path;
    const std::string log = read_changed_example(k.from, k.to, &path);
    ASSERT_NE(log.find(k.error), std::string::npos) << log;
    const std::vector<std::string> lines = where_lines(log);
    ASSERT_FALSE(lines.empty()) << log;
    EXPECT_EQ(lines[0], "In " + path + ", " + k.where) << log;
    const std::string follows = std::string(", following from the first error (") + k.where + ")";
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_GT(lines[i].size(), follows.size()) << log;
        EXPECT_EQ(lines[i].substr(lines[i].size() - follows.size()), follows) << log;
    }
    EXPECT_EQ(log.find("Missing end statement"), std::string::npos) << log;
    EXPECT_NE(log.find("PCC0755E"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Example, FirstError, ::testing::ValuesIn(first_error_cases),
                         case_names(&first_error_case::name));

}  // namespace

namespace {

// A cursor file of one block whose body is followed by the text tail (and "end;").
std::string block_then(const std::string& tail) {
    return "cursor C1;\nINSERT INTO T1 (A) VALUES (:A);\n" + tail + "end;\n";
}

// n nested IFs, one a line from line 3 on, each closed again.
std::string nested_ifs(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "if C1.A > " + std::to_string(i) + ";\n";
    for (int i = 0; i < n; ++i) t += "endif;\n";
    return t;
}

struct refusal_case {
    const char* name;
    std::string text;
    const char* message;  // the error, with its own line where it has one
    const char* where;    // what follows the file name on the information line
};

// A fault of the file itself is reported at the line where the reader meets it, and the
// reader does not first read on.
TEST(ErrorWhere, ReaderFaultsAreReportedWhereTheyAre) {
    const refusal_case cases[] = {
        {"zero byte", block_then(std::string("cursor X\0Y;\n", 12) + "cursor C2;\n"), "PCC0307E",
         ", line 3, cursor C1"},
        {"statement too long, spread over lines",
         block_then("insert_select SELECT\n" +
                    [] {
                        std::string s;
                        for (int i = 0; i < 400; ++i) s += "  A" + std::string(96, 'x') + ",\n";
                        return s;
                    }() +
                    "  B FROM T;\n"),
         "PCC0306E", ", lines 3-165, cursor C1"},
        {"fifty nested IFs", block_then(nested_ifs(60)), "PIF0130S", ", line 52, cursor C1"},
        {"ten thousand nested IFs", block_then(nested_ifs(10000)), "PIF0130S",
         ", line 52, cursor C1"},
    };
    for (const refusal_case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string path;
        const std::string log = log_of_reading(parse_curs_file, k.text, &path);
        ASSERT_NE(log.find(k.message), std::string::npos) << log.substr(0, 4000);
        const std::vector<std::string> lines = where_lines(log);
        ASSERT_FALSE(lines.empty()) << log.substr(0, 4000);
        EXPECT_EQ(lines[0], "In " + path + k.where) << log.substr(0, 4000);
        EXPECT_NE(log.find("PCC0755E"), std::string::npos);
    }
}

// A zero byte ended the line's text silently, so the statement ran on into the next one
// and a cursor vanished; now it is refused, and the statements after it read as written.
TEST(ErrorWhere, FortyNineNestedIfsAreWithinTheLimit) {
    std::string path;
    const std::string log = log_of_reading(parse_curs_file, block_then(nested_ifs(49)), &path);
    EXPECT_EQ(log.find("PIF0130S"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("PCC0755E"), std::string::npos) << log.substr(0, 4000);
}

TEST(ErrorWhere, ZeroByteDoesNotSwallowTheNextStatement) {
    std::string path;
    const std::string log =
        log_of_reading(parse_curs_file,
                       std::string("cursor C1;\nINSERT INTO T1 (A) VALUES (:A);\ninter") + '\0' +
                           "val 5;\nintervall 15;\nend;\n",
                       &path);
    EXPECT_NE(log.find("PCC0307E"), std::string::npos) << log;
    EXPECT_NE(log.find("(0x00) at column 6"), std::string::npos) << log;
    // After the refused statement the reader goes on: the misspelled keyword is found.
    EXPECT_NE(log.find("Unknown keyword (intervall)"), std::string::npos) << log;
}

TEST(ErrorWhere, WordsAfterTheEndAreWarnedOf) {
    const struct {
        std::string tail;
        const char* want;  // "" when no warning is due
    } cases[] = {
        {"", ""},
        {"; a comment\n\n   \n", ""},
        {"\ncursor C2;\nINSERT INTO T2 (B) VALUES (:B);\n", "line 5 follows the end statement"},
    };
    for (const auto& k : cases) {
        std::string path;
        const std::string log = log_of_reading(
            parse_curs_file, "cursor C1;\n" + std::string(curstest::body()) + "end;\n" + k.tail,
            &path);
        if (*k.want == '\0') {
            EXPECT_EQ(log.find("PCC0731W"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("PCC0731W"), std::string::npos) << log;
            EXPECT_NE(log.find("In " + path + ", " + k.want), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("PCC0755E"), std::string::npos) << log;
    }
}

}  // namespace

namespace {

// Where the reader goes on reading after an error (the dictionary's values, an evaluation's
// unknown cursor), a later block's checks are its own: their line names that block alone.
TEST(ErrorWhere, ChecksAfterAnErrorThatSkipsNothingAreTheirOwn) {
    const struct {
        int (*reader)(FILE*);
        const char* text;
        const char* second;  // the second information line, past the file name
    } cases[] = {
        {parse_dict_file, "name N1;\ntype CHAR(8);\nname N1;\ntype CHAR(8);\nname N2;\nend;\n",
         ", line 6, name N2"},
        {parse_eval_file,
         "eval E1;\ncursor NOSUCH;\ncolumn C;\noperator >;\nvalue 1;\neval E2;\ncolumn C;\n"
         "end;\n",
         ", line 8, eval E2"},
    };
    for (const auto& k : cases) {
        dict_free_all();  // the entries read stay on the list otherwise
        std::string path;
        const std::string log = log_of_reading(k.reader, k.text, &path);
        dict_free_all();
        const std::vector<std::string> lines = where_lines(log);
        ASSERT_EQ(lines.size(), 2u) << log;
        EXPECT_EQ(lines[1], "In " + path + k.second) << log;
    }
}

}  // namespace
