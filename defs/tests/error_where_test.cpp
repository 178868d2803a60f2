// A definition error is followed by one information line naming the file, the statement's
// lines and the block being read; the error message itself is unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "defs/cursor_file.h"
#include "defs/dictionary_file.h"
#include "defs/distrib.h"
#include "defs/evaluation_file.h"
#include "defs/process_file.h"
#include "defs/trace_file.h"
#include "testing/cursor_test_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// Writes the text as a definition file and reads it with the reader; the log.
std::string read_file(int (*reader)(FILE*), const std::string& text, std::string* path) {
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
};

class ErrorWhere : public ::testing::TestWithParam<where_case> {};

TEST_P(ErrorWhere, CursorFileErrorNamesFileLineAndCursor) {
    const where_case& k = GetParam();
    std::string path;
    const std::string log = read_file(parse_curs_file, k.text, &path);
    ASSERT_NE(log.find(k.message), std::string::npos) << log;
    const std::vector<std::string> lines = where_lines(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0], "In " + path + k.where) << log;
    // The information line follows the error it locates.
    EXPECT_LT(log.find(k.message), log.find("PCW0010I")) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorWhere, ::testing::ValuesIn(cursor_cases),
                         [](const ::testing::TestParamInfo<where_case>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(ErrorWhere, TheErrorLineItselfIsUnchanged) {
    std::string path;
    const std::string log = read_file(parse_curs_file,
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
        const std::string log = read_file(k.reader, k.text, &path);
        const std::vector<std::string> lines = where_lines(log);
        ASSERT_FALSE(lines.empty()) << k.text << log;
        EXPECT_EQ(lines[0], "In " + path + k.where) << log;
    }
    distrib_free_all();
}

}  // namespace
