// The reference of the definition files (docs/definitions.md) holds: every example in it is
// read by the real readers, and every keyword the readers accept is named in it.
//
// A fenced block tagged "proc", "dict", "coll", "trac" or "eval" is a whole file of that
// kind and must read without error; "ulv NAME" is the data-set file NAME.ULV that the
// cursor blocks may name; a tag followed by "fails ID" must fail with message ID and the
// information line that says where. The trace and evaluation blocks name cursors of the
// example set (examples/), which is read for them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "defs/clause_exits.h"
#include "defs/clause_loads.h"
#include "defs/cursor_file.h"
#include "defs/cursor_versions.h"
#include "defs/def_keywords.h"
#include "defs/dictionary.h"
#include "defs/dictionary_file.h"
#include "defs/distrib.h"
#include "defs/evaluation_file.h"
#include "defs/process_file.h"
#include "defs/select_lists.h"
#include "defs/tokenizer.h"
#include "defs/trace_file.h"
#include "model/cursor.h"
#include "runtime/trace.h"
#include "testing/cursor_test_support.h"
#include "testing/def_file_support.h"
#include "testing/doc_blocks.h"
#include "testing/in_directory.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using doctest_blocks::code_words;
using doctest_blocks::doc_block;
using doctest_blocks::doc_blocks;

std::string read_page() { return doctest_blocks::read_page("definitions.md"); }

using deftest::in_directory;

int (*reader_of(const std::string& kind))(FILE*) {
    if (kind == "proc") return parse_distributor_file;
    if (kind == "dict") return parse_dict_file;
    if (kind == "coll") return parse_curs_file;
    if (kind == "trac") return parse_trace_file;
    return parse_eval_file;
}

// Reads one block with its reader: 0 when it read as its tag says, with what went wrong.
::testing::AssertionResult read_block(const doc_block& b) {
    LogCapture log;
    int rc = deftest::parse_text(reader_of(b.kind), b.text);
    if (rc == 0 && b.kind == "coll") {
        define_vers_chain();
        rc = parse_loads();
    }
    const std::string where = "the " + b.kind + " block at line " + std::to_string(b.line);
    if (b.arg != "fails") {
        if (rc == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << where << " does not read:\n" << log.text();
    }
    if (rc == 0) return ::testing::AssertionFailure() << where << " reads without error";
    if (!log.has(b.failure + " ") || !log.has("PCW0010I "))
        return ::testing::AssertionFailure()
               << where << " does not fail with " << b.failure << " and where:\n"
               << log.text();
    return ::testing::AssertionSuccess();
}

// The example set's dictionary and cursors, which the trace and evaluation blocks name.
void read_example_cursors() {
    const fs::path dir = fs::path(ZOV_SOURCE_DIR) / "examples";
    dict_free_all();
    LogCapture log;
    FILE* d = std::fopen((dir / "zemdict.ctl").c_str(), "r");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(parse_dict_file(d), 0) << log.text();
    std::fclose(d);
    in_directory here(dir);
    FILE* c = std::fopen((dir / "zemcoll.ctl").c_str(), "r");
    ASSERT_NE(c, nullptr);
    curstest::set_aside();
    ASSERT_EQ(parse_curs_file(c), 0) << log.text();
    std::fclose(c);
}

TEST(DefinitionsReference, EveryExampleReadsAsItsTagSays) {
    const std::vector<doc_block> blocks = doc_blocks(read_page());
    std::set<std::string> kinds;
    for (const doc_block& b : blocks) kinds.insert(b.kind);
    ASSERT_EQ(kinds, (std::set<std::string>{"proc", "dict", "coll", "trac", "eval", "ulv"}))
        << "every kind has an example";

    CfgTempDir dir;
    for (const doc_block& b : blocks)
        if (b.kind == "ulv") dir.write(b.arg + ".ULV", b.text);
    in_directory here(dir.path());
    trace_something = 0;
    distrib_free_all();
    dict_free_all();
    // The dictionary blocks first: the script exits of the cursor blocks name their entries.
    for (const char* kind : {"proc", "dict", "coll"}) {
        for (const doc_block& b : blocks) {
            if (b.kind != kind) continue;
            if (b.kind == "proc") distrib_free_all();
            if (b.kind == "coll") curstest::set_aside();
            EXPECT_TRUE(read_block(b));
        }
    }
    read_example_cursors();
    for (const doc_block& b : blocks) {
        if (b.kind == "trac" || b.kind == "eval") {
            EXPECT_TRUE(read_block(b));
        }
    }
    distrib_free_all();
    dict_free_all();
    curstest::set_aside();
}

// Each keyword a reader accepts, as its own table spells it, is written as code in the page.
TEST(DefinitionsReference, NamesEveryKeywordTheReadersAccept) {
    const std::set<std::string> words = code_words(read_page());
    std::vector<std::string> missing;
    auto need = [&](const std::string& where, const std::string& word) {
        if (words.count(word) == 0) missing.push_back(where + ": " + word);
    };
    for (const keyword_entry& k : keyword_table) need("cursor file", k.word);
    const std::pair<const char*, def_keyword_list> files[] = {
        {"process file", distrib_keywords()},
        {"dictionary file", dict_keywords()},
        {"evaluation file", eval_keywords()},
        {"trace file", trace_keywords()},
    };
    for (const auto& [file, list] : files)
        for (size_t i = 0; i < list.count; ++i) need(file, list.rows[i].word);
    for (const col_ex* x = col_exits; x != nullptr; x = x->prior)
        need("column exit", x->name_upper);
    for (const fetch_ex* x = exits; x != nullptr; x = x->prior) need("fetch exit", x->name);
    for (const column_prefix_list& list : {conversion_prefixes(), function_prefixes()})
        for (int i = 0; i < list.count; ++i) need("column prefix", list.rows[i].upper);
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string all;
        for (const std::string& m : missing) all += m + "\n";
        return all;
    }();
}

// The checks above see what they should: a page without a keyword or with a bad example
// fails them.
TEST(DefinitionsReference, TheChecksCatchAMissingKeywordAndABadExample) {
    const std::string page = "A `cursor` block.\n\n```coll\ncursor A;\nintervall 1;\nend;\n```\n";
    const std::set<std::string> words = code_words(page);
    EXPECT_EQ(words.count("cursor"), 1u);
    EXPECT_EQ(words.count("intervall"), 0u) << "words in fenced blocks do not count";
    const std::vector<doc_block> blocks = doc_blocks(page);
    ASSERT_EQ(blocks.size(), 1u);
    curstest::set_aside();
    EXPECT_FALSE(read_block(blocks[0]));
    curstest::set_aside();
}

}  // namespace
