// Every cursor example of docs/definitions.md goes through the engine's start-up passes
// after the cursor-file reader: what its clauses name (cursors, columns, in-lists, virtual
// targets, dictionary entries) exists, so that a block copied from the page starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

}  // namespace
