// The stored password forms shown in docs/output.md read as the page says: each line of its
// "passwords" block (stored form, logon id, server id, what it reads as) goes through the
// programs' own password reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/env.h"
#include "runtime/password.h"

namespace {

struct shown_form {
    std::string stored, logon, server, reads_as;
};

// The lines of the page's fenced block tagged "passwords".
std::vector<shown_form> shown_forms() {
    std::ifstream in(std::filesystem::path(ZOV_SOURCE_DIR) / "docs" / "output.md");
    std::vector<shown_form> out;
    std::string line;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            in_block = line == "```passwords";
            continue;
        }
        if (!in_block) continue;
        std::istringstream words(line);
        shown_form f;
        words >> f.stored >> f.logon >> f.server;
        std::getline(words >> std::ws, f.reads_as);
        out.push_back(f);
    }
    return out;
}

TEST(DocsPasswordForms, EachShownFormReadsAsThePageSays) {
    const std::vector<shown_form> forms = shown_forms();
    ASSERT_GE(forms.size(), 5u) << "the page shows its stored forms";
    char* const saved_logon = env_vars.logonid;
    char* const saved_server = env_vars.serverid;
    bool older = false, newer = false;
    for (shown_form f : forms) {
        env_vars.logonid = f.logon.data();
        env_vars.serverid = f.server.data();
        const char* plain = fok(f.stored.c_str());
        EXPECT_EQ(plain != nullptr ? std::string(plain) : "(none)", f.reads_as) << f.stored;
        older = older || f.stored.size() == 64;
        newer = newer || f.stored.size() == 88;
    }
    env_vars.logonid = saved_logon;
    env_vars.serverid = saved_server;
    EXPECT_TRUE(older && newer) << "both scrambled lengths are shown";
}

}  // namespace
