// Every cursor example of docs/definitions.md goes through the engine's start-up passes
// after the cursor-file reader: what its clauses name (cursors, columns, in-lists, virtual
// targets, dictionary entries) exists, so that a block copied from the page starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/startup/engine_hooks.h"
#include "defs/cursor_file.h"
#include "defs/dictionary.h"
#include "defs/dictionary_file.h"
#include "defs/distrib.h"
#include "defs/process_file.h"
#include "model/engine_globals.h"
#include "testing/cursor_test_support.h"
#include "testing/def_file_support.h"
#include "testing/doc_blocks.h"
#include "testing/example_set.h"
#include "testing/in_directory.h"
#include "testing/log_capture.h"
#include "testing/reader_support.h"
#include "testing/temp_dir.h"
#include "testing/zemcoll_tds.h"

namespace fs = std::filesystem;

namespace {

using doctest_blocks::doc_block;

using deftest::in_directory;

TEST(DefinitionsReference, EveryCursorExamplePassesTheStartUpPasses) {
    const std::vector<doc_block> blocks =
        doctest_blocks::doc_blocks(doctest_blocks::read_page("definitions.md"));
    LogCapture log;
    install_engine_hooks();
    CfgTempDir dir;
    for (const doc_block& b : blocks) {
        if (b.kind == "ulv") dir.write(b.arg + ".ULV", b.text);
    }
    in_directory here(dir.path());

    // The page's process file and dictionary, which its cursors run under and name.
    distrib_free_all();
    ASSERT_EQ(enginetest::read_dict(""), 0);  // a fresh dictionary
    dict_anchor = nullptr;
    for (const doc_block& b : blocks) {
        if (b.arg == "fails") continue;
        if (b.kind == "proc") {
            ASSERT_EQ(deftest::parse_text(parse_distributor_file, b.text), 0);
        }
        if (b.kind == "dict") {
            ASSERT_EQ(deftest::parse_text(parse_dict_file, b.text), 0);
        }
    }
    int cursor_blocks = 0;
    for (const doc_block& b : blocks) {
        if (b.kind != "coll" || b.arg == "fails") continue;
        ++cursor_blocks;
        curstest::set_aside();
        ASSERT_EQ(deftest::parse_text(parse_curs_file, b.text), 0) << "line " << b.line << "\n"
                                                                   << log.text();
        EXPECT_TRUE(exampleset::run_start_up_passes())
            << "the cursor block at line " << b.line << "\n"
            << log.text();
    }
    EXPECT_GE(cursor_blocks, 10);
    curstest::set_aside();
    distrib_free_all();
}

// The column-function example, run by zemcoll on the test server at one-second intervals:
// each run's function row is over the runs kept, so that runs fetching 110, 120 and 130
// give the averages 110, 115 and 120 beside the peaks 110, 120 and 130.
TEST(DefinitionsReference, TheColumnFunctionExampleAveragesTheRunsItKeeps) {
    std::string block;
    for (const doc_block& b :
         doctest_blocks::doc_blocks(doctest_blocks::read_page("definitions.md")))
        if (b.kind == "coll" && b.text.find("cursor CPUAVG;") != std::string::npos) block = b.text;
    ASSERT_NE(block.find("history;"), std::string::npos) << block;
    const std::string every_minute = "interval 60;";
    const size_t at = block.find(every_minute);
    ASSERT_NE(at, std::string::npos) << block;
    block.replace(at, every_minute.size(), "interval 1;");
    const std::string scenario =
        "batch SELECT CPU_AVG = @@cpu_busy, CPU_PEAK = @@cpu_busy, CPU_HW = @@cpu_busy\n"
        "  result CPU_AVG:int CPU_PEAK:int CPU_HW:int\n"
        "  row {100+10n} {100+10n} {100+10n}\n";
    const std::string processes =
        "process collector;\n  type ctlib;\n  interval 1;\n  class 0;\n  sleep 1;\n"
        "process historian;\n  type local;\n  interval 1;\n  class 0;\n"
        "process ulv;\n  type local;\n  interval 1;\n  class 0;\nend;\n";
    zemcoll_tds::Collector coll;
    std::string error;
    ASSERT_TRUE(coll.start(scenario, block, false, 1, error, {{"zemproc.ctl", processes}}))
        << error;

    // Each record ends in the average, the peak and the high-water mark.
    struct record {
        double avg, peak, high;
    };
    auto records = [&] {
        std::vector<record> out;
        std::istringstream lines(zemcoll_tds::read_file(coll.dir() + "/CPUAVG.HST"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (w.size() >= 4)
                out.push_back({std::stod(w[w.size() - 3]), std::stod(w[w.size() - 2]),
                               std::stod(w[w.size() - 1])});
        }
        return out;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (records().size() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string hst = zemcoll_tds::read_file(coll.dir() + "/CPUAVG.HST");
    const std::vector<record> got = records();
    ASSERT_GE(got.size(), 3u) << hst << coll.output();
    // A pass of the historian may fall between two runs or after two: whichever runs it
    // writes, the average of runs 110 ... P is (110 + P) / 2.
    std::set<double> peaks;
    for (const record& r : got) {
        EXPECT_EQ(r.avg, (110 + r.peak) / 2) << hst;
        EXPECT_EQ(r.high, r.peak) << hst;
        peaks.insert(r.peak);
    }
    EXPECT_EQ(got.front().peak, 110) << hst;
    EXPECT_EQ(peaks.size(), got.size()) << "one record a run at most\n" << hst;
}

}  // namespace
