// The fixture of the process tests of the database-access programs (zemsql, zem2sql): the
// scripted server started with the test file's scenario, each run of the program with the
// connection's configuration in its environment (the password only in COLL_PASSWORD), and
// after every test the check that no output and no server log line holds the password.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "tests/tds/tds_scenario.h"
#include "tests/tds/tds_testenv.h"

extern char** environ;

namespace testprog {

inline const char* const dbaccess_password = "Pw_s3cret_xyz";

// The program a fixture runs and what differs between the two.
struct dbaccess_program {
    const char* path;  // the program file
    const char* name;  // for messages
    // Variables of the test's own environment left out besides COLL_* and DSQUERY: those
    // that would point the program's other paths (isql, the client library) elsewhere.
    std::vector<std::string> also_dropped;
    int channel_status;              // the exit status after a channel run that went well
    zovtds::Scenario (*scenario)();  // what the server answers
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Scenario text of one result, an int column named `column` with the rows from to to.
inline std::string int_result(const char* column, int from, int to) {
    std::string text = std::string("  result ") + column + ":int\n";
    for (int i = from; i <= to; ++i) text += "  row " + std::to_string(i) + "\n";
    return text;
}

// Scenario text of "select wide": twelve columns of 255 characters, wider than a record.
inline std::string wide_row_batch() {
    std::string text = "batch select wide\n  result";
    for (int i = 1; i <= 12; ++i) text += " c" + std::to_string(i) + ":varchar(255)";
    text += "\n  row";
    for (int i = 1; i <= 12; ++i) text += " 'v'";
    return text + "\n";
}

// Parses scenario text; every value `marker` becomes `value`, a text (with a newline or a
// TAB) that the scenario language does not hold.
inline zovtds::Scenario parse_marked(const std::string& text, const std::string& marker,
                                     const std::string& value) {
    zovtds::Scenario sc;
    std::string error;
    EXPECT_TRUE(zovtds::parse_scenario(text, sc, error)) << error;
    for (auto& e : sc.entries)
        for (auto& st : e.answer.steps)
            for (auto& row : st.rows)
                for (auto& v : row)
                    if (v.text == marker) v.text = value;
    return sc;
}

class dbaccess_test : public ::testing::Test {
  protected:
    explicit dbaccess_test(dbaccess_program program) : program_(std::move(program)) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(env.start("server TESTSERV\n", error)) << error;
        env.server.set_scenario(program_.scenario());
    }
    void TearDown() override {
        for (const auto& r : runs) {
            EXPECT_EQ(r.out.find(dbaccess_password), std::string::npos);
            EXPECT_EQ(r.err.find(dbaccess_password), std::string::npos);
        }
        for (const auto& e : env.server.log())
            EXPECT_EQ(zovtds::log_line(e).find(dbaccess_password), std::string::npos);
    }

    // The test's environment without the program's configuration, then the configuration
    // of the test server; `env_over` entries "NAME=value" replace (or with "NAME=" remove)
    // a configuration entry.
    std::vector<std::string> program_env(const std::vector<std::string>& env_over) const {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            auto starts = [&](const std::string& p) { return v.rfind(p, 0) == 0; };
            if (starts("COLL_") || starts("DSQUERY=") ||
                std::any_of(program_.also_dropped.begin(), program_.also_dropped.end(), starts))
                continue;
            envs.push_back(v);
        }
        std::vector<std::string> mine = {"COLL_HOME=" + env.dir, "COLL_SERVERID=" + env.section,
                                         "COLL_LOGON=sa",
                                         std::string("COLL_PASSWORD=") + dbaccess_password};
        for (const auto& o : env_over) {
            std::string name = o.substr(0, o.find('=') + 1);
            std::erase_if(mine, [&](const std::string& m) { return m.rfind(name, 0) == 0; });
            if (o.size() > name.size()) mine.push_back(o);
        }
        envs.insert(envs.end(), mine.begin(), mine.end());
        return envs;
    }

    // Runs the program with `args` and `input` on standard input; `env_over` as for
    // program_env.
    program_result run(const std::vector<std::string>& args, const std::string& input = "",
                       const std::vector<std::string>& env_over = {}) {
        program p;
        p.path = program_.path;
        p.args = args;
        p.env = program_env(env_over);
        p.input = input;
        p.deadline = std::chrono::seconds(60);
        program_result r = run_program(p);
        if (r.timed_out) ADD_FAILURE() << program_.name << " did not end";
        runs.push_back(r);
        return r;
    }
    // The channel: requests (each line as sent), then its standard output as lines.
    std::vector<std::string> channel(const std::vector<std::string>& requests,
                                     program_result* run_out = nullptr) {
        std::string input;
        for (const auto& l : requests) input += l + "\n";
        program_result r = run({"I"}, input);
        if (run_out) *run_out = r;
        EXPECT_EQ(r.status, program_.channel_status) << r.err;
        return lines_of(r.out);
    }
    std::vector<std::string> log_of(zovtds::LogEntry::Kind kind) {
        std::vector<std::string> out;
        for (const auto& e : env.server.log())
            if (e.kind == kind) out.push_back(e.text);
        return out;
    }
    static int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
        int n = 0;
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // The last call of procedure `name` the server received, or null; it stays valid up to
    // the next look-up.
    const zovtds::LogEntry* last_call(const char* name) {
        logged_ = env.server.log();
        return zovtds::last_rpc(logged_, name);
    }
    // The server's last call of procedure `name` came with `count` parameters, the one at
    // `index` being `value`.
    void expect_call_param(const char* name, size_t count, size_t index, const std::string& value) {
        const zovtds::LogEntry* call = last_call(name);
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(call->params.size(), count);
        EXPECT_EQ(call->params[index].value, value);
    }
    // The lines of the space report (call type 1) over `databases`; the run must end well.
    std::vector<std::string> space_report(const std::vector<std::string>& databases) {
        std::vector<std::string> args = {"1", "x", "sp_helpdb"};
        args.insert(args.end(), databases.begin(), databases.end());
        program_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        return lines_of(r.out);
    }
    // Call type 2 sends every operand after the procedure name, beyond 20 too: the scenario
    // answers "manyparms" with the row 25.
    void expect_every_operand_sent() {
        std::vector<std::string> args = {"2", "master", "manyparms"};
        for (int i = 1; i <= 25; ++i) args.push_back(std::to_string(i));
        program_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_NE(r.out.find("25"), std::string::npos) << r.out;
        const zovtds::LogEntry* call = last_call("manyparms");
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(call->params.size(), 25u);
        EXPECT_EQ(call->params[0].value, "1");
        EXPECT_EQ(call->params[24].value, "25");
    }

    zovtds::TestEnv env;
    std::vector<program_result> runs;

  private:
    dbaccess_program program_;
    std::vector<zovtds::LogEntry> logged_;
};

}  // namespace testprog
