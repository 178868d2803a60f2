// Every cursor example of docs/definitions.md goes through the engine's start-up passes
// after the cursor-file reader: what its clauses name (cursors, columns, in-lists, virtual
// targets, dictionary entries) exists, so that a block copied from the page starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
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

// The column-function example, run by zemcoll on the test server at one-second intervals
// and asked by zovprobe: each answer's function row is over the runs kept, so that runs
// fetching 110, 120 and 130 answer the averages 110, 115 and 120 beside the peaks.
TEST(DefinitionsReference, TheColumnFunctionExampleAveragesTheRunsItKeeps) {
    std::string block;
    for (const doc_block& b :
         doctest_blocks::doc_blocks(doctest_blocks::read_page("definitions.md")))
        if (b.kind == "coll" && b.text.find("cursor CPUAVG;") != std::string::npos) block = b.text;
    const std::string every_minute = "interval 60;";
    const size_t at = block.find(every_minute);
    ASSERT_NE(at, std::string::npos) << block;
    block.replace(at, every_minute.size(), "interval 1;");
    const std::string scenario =
        "batch SELECT CPU_AVG = @@cpu_busy, CPU_PEAK = @@cpu_busy, CPU_HW = @@cpu_busy\n"
        "  result CPU_AVG:int CPU_PEAK:int CPU_HW:int\n"
        "  row {100+10n} {100+10n} {100+10n}\n";
    zemcoll_tds::Collector coll;
    coll.interval = 1;
    std::string error;
    ASSERT_TRUE(coll.start(scenario, block, false, 1, error)) << error;

    // The answer's row ends in the average (a double) and the peak and high-water mark
    // (4-byte integers): its last 16 bytes of the -hex dump.
    std::map<int32_t, double> average_at_peak;
    std::string all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (average_at_peak.size() < 3 && std::chrono::steady_clock::now() < end) {
        std::string out;
        ASSERT_EQ(coll.probe({"-hex", "CPUAVG"}, out), 0) << out;
        all += out;
        std::vector<unsigned char> bytes;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(": ");
            if (line.rfind("UPX0100T ", 0) != 0 || colon == std::string::npos) continue;
            std::istringstream groups(line.substr(colon + 2, line.find(" *") - colon - 2));
            for (std::string g; groups >> g;)
                for (size_t i = 0; i + 1 < g.size(); i += 2)
                    bytes.push_back(
                        static_cast<unsigned char>(std::stoi(g.substr(i, 2), nullptr, 16)));
        }
        if (bytes.size() >= 16) {
            double avg = 0;
            int32_t peak = 0;
            int32_t high = 0;
            std::memcpy(&avg, &bytes[bytes.size() - 16], 8);
            std::memcpy(&peak, &bytes[bytes.size() - 8], 4);
            std::memcpy(&high, &bytes[bytes.size() - 4], 4);
            EXPECT_EQ(high, peak) << out;
            average_at_peak[peak] = avg;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_GE(average_at_peak.size(), 3u) << all << coll.output();
    // The average of the runs 110 ... P is (110 + P) / 2, whichever runs were asked after.
    for (const auto& [peak, avg] : average_at_peak) EXPECT_EQ(avg, (110 + peak) / 2.0) << all;
}

}  // namespace
