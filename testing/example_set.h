// The bundled example definitions as tests read them: the files from the source tree's
// examples/ and the start-up passes the collector runs over them, in its order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "collector/startup/edit_passes.h"
#include "defs/cursor_file.h"

namespace exampleset {

inline std::filesystem::path examples_dir() {
    return std::filesystem::path(ZOV_SOURCE_DIR) / "examples";
}

// Reads one definition file of the set ("proc", "dict", "coll", ...) with its reader.
inline int read_example(int (*reader)(FILE*), const char* tag) {
    const std::filesystem::path path = examples_dir() / (std::string("zem") + tag + ".ctl");
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    const int rc = reader(f);
    std::fclose(f);
    return rc;
}

// The cursor file, read from examples/ as the current directory: DBSPACE's data set
// file is found there.
inline int read_example_cursors() {
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(examples_dir());
    const int rc = read_example(parse_curs_file, "coll");
    std::filesystem::current_path(saved);
    return rc;
}

// The passes that follow the cursor file at start-up, from the collector's own list and in
// its order, but for the percent cursor and the age-to copies, which the tests that read
// the set make for themselves where they need them; the first that fails is named.
inline ::testing::AssertionResult run_start_up_passes() {
    for (const edit_pass& p : edit_pass_steps()) {
        const std::string name = p.name;
        if (name == "create_percent_cursor" || name == "edit_age_to") continue;
        if (p.run() != 0) return ::testing::AssertionFailure() << name;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace exampleset
