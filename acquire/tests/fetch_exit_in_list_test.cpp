// zemcoll running a fetch exit whose script names an in-list of another cursor: each value
// of the list reaches the exit as one argument, blanks and commas inside it included.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "testing/zemcoll_tds.h"

namespace {

const char* const kScenario = R"(batch select name from names
  result NAME:varchar(16)
  row 'q w,e'
  row 'x'
)";

// One row per argument.
const char* const kArgs = "#!/bin/sh\nfor a; do echo \"arg:$a\"; done\n";

std::string cursors(const std::string& dir) {
    return "cursor NAMES;\n  INSERT INTO NAMES (NAME) VALUES (:NAME);\n"
           "  insert_select select name from names;\n  in_list ALL using NAME;\n"
           "  interval 60;\n  limit 10;\n  class 1;\n\n"
           "cursor ARGS;\n  INSERT INTO ARGS (LINE) VALUES (:LINE);\n  fetch_exit fetchx5;\n"
           "  script " +
           dir + "/args [NAMES.ALL];\n  insert_select SELECT LINE FROM script;\n" +
           "  interval 60;\n  limit 10;\n  class 1;\nend;\n";
}

TEST(FetchExitInList, EachValueIsOneArgument) {
    zemcoll_tds::Collector coll;
    std::string error;
    const std::string dict =
        "name SITE;\n  type CHAR(16);\n  initial test;\nname LINE;\n  type CHAR(24);\nend;\n";
    ASSERT_TRUE(coll.start(kScenario, "", false, 1, error, {{"zemdict.ctl", dict}},
                           [](const std::string& d) {
                               std::ofstream(d + "/args") << kArgs;
                               ASSERT_EQ(chmod((d + "/args").c_str(), 0755), 0);
                               std::ofstream(d + "/zemcoll.ctl") << cursors(d);
                           }))
        << error;
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        ASSERT_EQ(coll.probe({"-n", "1", "ARGS"}, out), 0) << out;
    } while (out.find("arg:x") == std::string::npos && std::chrono::steady_clock::now() < end);
    EXPECT_NE(out.find("Cursor:ARGS, Rows:2\n"), std::string::npos) << out << coll.output();
    // zovprobe shows a blank as a point.
    EXPECT_NE(out.find("arg:q.w.e."), std::string::npos) << out;
    EXPECT_NE(out.find("arg:x"), std::string::npos) << out;
    EXPECT_EQ(out.find('\''), std::string::npos) << out;
}

}  // namespace

#endif  // ZOVPROBE_PATH
