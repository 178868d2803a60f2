// The operand prologue of the database access programs: what it keeps, and what its trace
// of the command line never shows.
#include "dbaccess/common/program_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "testing/trace_levels.h"

namespace {

TEST(ProgramArgs, TheTraceOfTheCommandLineShowsNoPassword) {
    struct Case {
        std::vector<std::string> argv;
        const char* password;  // what must not show
        const char* operand;   // the first operand kept
    } cases[] = {
        {{"zemsql", "-password", "s3cretA", "-serverid", "S1", "SQL"}, "s3cretA", "SQL"},
        {{"zemsql", "-pass", "s3cretB", "SQL"}, "s3cretB", "SQL"},
        {{"zemsql", "-PASSWORDs3cretC", "SPACE"}, "s3cretC", "SPACE"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        std::vector<std::string> words = c.argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        zovtest::trace_levels levels;
        levels.level(0, 1);
        LogCapture log;
        dbap_operands operands(static_cast<int>(words.size()), argv.data(), "tst");
        ASSERT_FALSE(operands.text.empty()) << c.password;
        EXPECT_EQ(operands.text[0], c.operand);
        EXPECT_TRUE(log.has("TST0098")) << log.text();
        EXPECT_EQ(log.text().find(c.password), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("********"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("value: " + c.argv.back()), std::string::npos) << log.text();
    }
}

}  // namespace
