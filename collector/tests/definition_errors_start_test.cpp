// What zemcoll's start-up says about mistakes in the definition files, as a user reads it
// in the log: each error followed by the file and line it came from, an evaluation whose
// cursor is unknown dropped without stopping the collector, and words after the cursor
// file's end warned of.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <filesystem>
#include <regex>
#include <string>

#include "testing/zemcoll_tds.h"

namespace {

const char* const kScenario = zemcoll_tds::one_row_scenario;
const std::string kCursors = std::string(zemcoll_tds::rq_block) + "end;\n";

// The collector's processes with an evaluator, which reads zemeval.ctl.
const char* const kProcessesWithEvaluator = zemcoll_tds::processes_with_evaluator;

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The collector's log (every file it wrote).
std::string started_log(zemcoll_tds::Collector& coll) { return coll.output(); }

// An evaluation naming a cursor that does not exist is dropped on its own: the collector
// starts, and the log names the evaluation file, the line and the evaluation.
TEST(DefinitionErrorsAtStart, AnEvaluationOfAnUnknownCursorIsDroppedAndTheCollectorStarts) {
    zemcoll_tds::Collector coll;
    std::string error;
    const std::string evals =
        "eval MYWAIT;\n  cursor MYWAITX;\n  column NUM;\n  operator >;\n  value 5;\n"
        "eval BIGNUM;\n  cursor RQ;\n  column NUM;\n  operator >;\n  value 5;\nend;\n";
    ASSERT_TRUE(coll.start(kScenario, kCursors, false, 1, error,
                           {{"zemproc.ctl", kProcessesWithEvaluator}, {"zemeval.ctl", evals}}))
        << error;
    const std::string log = started_log(coll);
    const std::string file = canonical(coll.dir() + "/zemeval.ctl");
    EXPECT_TRUE(
        std::regex_search(log, std::regex("PEV1230E \\([0-9]{6}\\) Cursor named MYWAITX not found\n"
                                          "PCW0010I \\([0-9]{6}\\) In " +
                                          file + ", line 6, eval MYWAIT\n")))
        << log;
    ASSERT_TRUE(coll.stop(error)) << error;
}

struct start_case {
    const char* name;
    const char* file;   // the definition file written
    std::string text;   // its text
    const char* said;   // the message, at the start of its line
    const char* where;  // the information line after it, past the file name
    bool starts;        // the collector goes on to its schedule
};

class DefinitionErrorsAtStart : public ::testing::TestWithParam<start_case> {};

TEST_P(DefinitionErrorsAtStart, TheMessageIsFollowedByItsFileAndLine) {
    const start_case& k = GetParam();
    zemcoll_tds::Collector coll;
    std::string error;
    const bool started = coll.start(kScenario, kCursors, false, 1, error, {{k.file, k.text}});
    EXPECT_EQ(started, k.starts) << error;
    if (!started) {
        EXPECT_NE(coll.wait_exit(30), -1);
    }
    const std::string log = started_log(coll);
    const std::string file = canonical(coll.dir() + "/" + k.file);
    const size_t said = log.find(std::string(k.said));
    ASSERT_NE(said, std::string::npos) << log;
    const size_t next = log.find('\n', said) + 1;
    EXPECT_EQ(log.substr(next, log.find('\n', next) - next).substr(18),
              std::string("In ") + file + k.where)
        << log;
    if (started) {
        EXPECT_TRUE(coll.stop(error)) << error;
    }
}

// The example's RQ cursor followed by a second cursor with the statement given (on line 9).
std::string with_cursor_after(const std::string& statement) {
    return std::string(zemcoll_tds::rq_block) +
           "cursor RQ2;\n  INSERT INTO RQ2 (NAME, NUM) VALUES (:NAME, :INT!NUM);\n" + statement +
           "\n  insert_select select name, num from t1;\n  interval 60;\n  class 1;\nend;\n";
}

const start_case start_cases[] = {
    {"qualified column of an unknown cursor", "zemcoll.ctl",
     std::string(zemcoll_tds::rq_block) +
         "cursor RQ2;\n  INSERT INTO RQ2 (NAME, NUM)\n"
         "    VALUES (:NAME, :INT!RQX.NUM);\n  insert_select select name, num from t1;\nend;\n",
     "PMG3165E", ", lines 8-9, cursor RQ2", false},
    {"load onto a cursor that is not virtual", "zemcoll.ctl",
     with_cursor_after("  load COUNT NAME -> RQ.NUM;"), "PLO3040E", ", line 9, cursor RQ2", false},
    {"process file cut short", "zemproc.ctl",
     "process collector;\n  type ctlib;\n  interval 60;\n  continuous Y;\n  class 1;\n"
     "process ulv;\n  type local;\n",
     "PPC1185E", ", line 7, process ulv", false},
    {"zero byte in the cursor file", "zemcoll.ctl",
     std::string("cursor RQ;\n  INSERT INTO RQ (NAME) VALUES (:NAME);\ncursor X") + '\0' +
         "Y;\nend;\n",
     "PCC0307E", ", line 3, cursor RQ", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, DefinitionErrorsAtStart, ::testing::ValuesIn(start_cases),
                         [](const ::testing::TestParamInfo<start_case>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Names that the Parts bind when a statement first runs: an unknown cursor in a condition
// and an unknown column in a select's host variable. The collector starts; when the name
// fails, the message names the cursor whose statement it is, and the statement's file and
// line follow.
TEST(DefinitionErrorsAtRun, AFailingNameIsPlacedInItsFile) {
    const struct {
        const char* name;
        std::string cursors;
        const char* said;
        const char* where;
    } cases[] = {
        {"unknown cursor in a condition",
         with_cursor_after("  if NOSUCH.NUM <= 25;\n  limit 10;\n  endif;"), "CSL0015E",
         ", line 9, cursor RQ2"},
        {"unknown column in a host variable",
         std::string(zemcoll_tds::rq_block) +
             "cursor RQ2;\n  INSERT INTO RQ2 (NAME, NUM) VALUES (:NAME, :INT!NUM);\n"
             "  pre_cursor RQ;\n  insert_select select name, num from t1\n"
             "    where num < [RQ.MAXNUM;\n  interval 60;\n  class 1;\nend;\n",
         "CMG3230E", ", lines 10-11, cursor RQ2"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        zemcoll_tds::Collector coll;
        std::string error;
        ASSERT_TRUE(coll.start(kScenario, k.cursors, false, 1, error)) << error;
        ASSERT_TRUE(coll.wait_for(k.said, 30)) << coll.output();
        const std::string log = started_log(coll);
        const std::string file = canonical(coll.dir() + "/zemcoll.ctl");
        const size_t said = log.find(k.said);
        EXPECT_NE(log.substr(said, log.find('\n', said) - said).find("RQ2"), std::string::npos)
            << log;
        const size_t next = log.find('\n', said) + 1;
        EXPECT_EQ(log.substr(next, log.find('\n', next) - next).substr(18), "In " + file + k.where)
            << log;
        ASSERT_TRUE(coll.stop(error)) << error;
    }
}

// A cursor added below the end statement is not read: the collector starts without it and
// says where the words it did not read begin.
TEST(DefinitionErrorsAtStartWarning, WordsAfterTheCursorFilesEndAreNamed) {
    zemcoll_tds::Collector coll;
    std::string error;
    ASSERT_TRUE(coll.start(kScenario,
                           std::string(kCursors) + "\n; added later\ncursor LATE;\n"
                                                   "  INSERT INTO LATE (NAME) VALUES (:NAME);\n",
                           false, 1, error))
        << error;
    const std::string log = started_log(coll);
    const std::string file = canonical(coll.dir() + "/zemcoll.ctl");
    EXPECT_NE(log.find("PCC0731W"), std::string::npos) << log;
    EXPECT_NE(log.find("In " + file + ", line 10 follows the end statement and is not read"),
              std::string::npos)
        << log;
    ASSERT_TRUE(coll.stop(error)) << error;
}

}  // namespace

#endif
