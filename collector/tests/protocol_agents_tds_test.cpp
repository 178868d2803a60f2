// Agents of the outside framework, written from the shared-memory layout alone (they look
// at "filled" once a second and read whatever answer is there), asking zemcoll at the same
// time as each other: each agent asks for a cursor of its own, so an answer with another
// request's id is a lost request. zemcoll must lose no
// more of them than a collector side that follows the plain steps (testing/protocol_agent.h),
// running beside it on its own segments with the same agents, alone and with zovprobe asking too.
#include <gtest/gtest.h>

#ifdef ZOVPROBE_PATH

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collector/tests/agent_cursors.h"
#include "testing/case_names.h"
#include "testing/child_support.h"
#include "testing/program_runner.h"
#include "testing/protocol_agent.h"
#include "testing/text_count.h"
#include "testing/zemcoll_tds.h"

namespace {

// AGENTk answers k rows.
const char* const kScenario = R"(
batch select n from a1
  result N:int
  row 1
batch select n from a2
  result N:int
  row 1
  row 2
batch select n from a3
  result N:int
  row 1
  row 2
  row 3
batch select n from a4
  result N:int
  row 1
  row 2
  row 3
  row 4
batch select name, num from t1
  result NAME:varchar(8) NUM:int
  row 'alpha' 1
  row 'beta' 22
batch select a, n from big
  result A:char(100) N:int
  repeat 3000
  row 'b{i}' 7
batch select a, n from mid
  result A:char(100) N:int
  repeat 1500
  row 'm{i}' 7
batch select a, n from five
  result A:char(100) N:int
  repeat 4000
  row 'f{i}' 7
)";

// Long answers: BIG, 3000 rows (four chunks), MID, 1500 (two), FIVE, 4000 (five).
constexpr int kBigRows = 3000;
constexpr int kMidRows = 1500;
constexpr int kFiveRows = 4000;

// Collected once, at the start: a cursor collected again keeps the rows of both passes
// (limit), and an agent's answer counted its rows.
std::string cursors() {
    std::string text = agent_cursors(3600);
    for (const char* table : {"big", "mid", "five"}) {
        const std::string name = table == std::string("big")   ? "BIG"
                                 : table == std::string("mid") ? "MID"
                                                               : "FIVE";
        text += "cursor " + name + ";\n  INSERT INTO " + name +
                " (A, N) VALUES (:A, :INT!N);\n  insert_select select a, n from " + table +
                ";\n  interval 3600;\n  limit 4000;\n  class 1;\n";
    }
    return text + "end;\n";
}

std::string agent_cursor(int k) { return "AGENT" + std::to_string(k); }

// The rows of each cursor's answer, on both collectors.
int expected_rows(const std::string& name) {
    if (name == "BIG") return kBigRows;
    if (name == "MID") return kMidRows;
    if (name == "FIVE") return kFiveRows;
    if (name == "RQ") return 2;
    return name.starts_with("AGENT") ? std::atoi(name.c_str() + 5) : -1;
}

// zovprobe asking for RQ every 2 seconds, `samples` times, in the configuration `env`.
testprog::program probe_of(const std::vector<std::string>& env, int samples) {
    testprog::program p;
    p.path = testprog::program_or("ZOV_TEST_ZOVPROBE", ZOVPROBE_PATH);
    p.args = {"-n", std::to_string(samples), "RQ"};
    p.env = env;
    p.deadline = std::chrono::seconds(120);
    return p;
}

struct tally {
    int own = 0, wrong = 0, total = 0;
    std::string notes;
};

// An agent of the plain protocol (protocol_peer), a process of its own as in the field:
// `gets` gets of `names` against the collector of `idfile`, each step waiting at most
// `timeout` seconds; its request ids count from `count`.
testprog::program agent_of(const std::string& idfile, const std::vector<std::string>& names,
                           int gets, int timeout, int count) {
    testprog::program p;
    p.path = PROTOCOL_PEER_PATH;
    p.args = {"agent", idfile, std::to_string(gets), std::to_string(timeout),
              std::to_string(count)};
    for (const std::string& name : names)
        p.args.push_back(name + ":" + std::to_string(expected_rows(name)));
    p.env = {"TZ=UTC", "LC_ALL=C", "ASAN_OPTIONS=detect_leaks=0"};
    p.deadline = std::chrono::seconds(300);
    return p;
}

using agents = std::vector<std::unique_ptr<testprog::started_program>>;

// Agent k makes `gets` gets of names[k], all started at once.
agents start_agents(const std::string& idfile, const std::vector<std::vector<std::string>>& names,
                    int gets, int timeout) {
    agents kids;
    int k = 0;
    for (const std::vector<std::string>& mine : names) {
        kids.push_back(std::make_unique<testprog::started_program>());
        ++k;
        kids.back()->start(agent_of(idfile, mine, gets, timeout, 1000 * k));
    }
    return kids;
}

// Their "own wrong total" lines added up, with the blocks each did not read its own.
tally end_agents(agents& kids) {
    tally t;
    for (auto& kid : kids) {
        const testprog::program_result r = kid->finish();
        int own = 0, wrong = 0, total = 0;
        if (r.status != 0 || sscanf(r.out.c_str(), "%d %d %d", &own, &wrong, &total) != 3) {
            t.notes += "agent failed (status " + std::to_string(r.status) + "): " + r.out + r.err;
            continue;
        }
        t.own += own;
        t.wrong += wrong;
        t.total += total;
        const size_t nl = r.out.find('\n');
        if (nl != std::string::npos) t.notes += r.out.substr(nl + 1);
    }
    return t;
}

// zemcoll on the scripted server, with the reference collector of the plain steps beside it
// (protocol_peer, a process of its own) on its own segments, its id file named as zemcoll's
// is.
struct collector_pair {
    zemcoll_tds::Collector coll;
    testprog::started_program ref;
    std::string zem_idfile, ref_idfile;
    std::string ref_dir;
    std::vector<std::string> ref_env;
    int ref_served = -1;

    // Empty on success, else what failed.
    std::string start() {
        std::string error;
        if (!coll.start(kScenario, cursors(), true, 10, error)) return error;
        // The collector sets up its shared objects on its first serving turn.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((zem_idfile = protocol::find_idfile(coll.dir())).empty() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        protocol::ipc_ids ids;
        if (zem_idfile.empty() || !protocol::read_ids(zem_idfile, ids)) return coll.output();
        ref_dir = make_test_dir("protocol_ref_");
        if (ref_dir.empty()) return "no directory for the reference collector";
        ref_idfile = ref_dir + "/" + std::filesystem::path(zem_idfile).filename().string();
        testprog::program p;
        p.path = PROTOCOL_PEER_PATH;
        p.args = {"collector", ref_idfile, "RQ:2:12:r",
                  "BIG:" + std::to_string(kBigRows) + ":104:b",
                  "MID:" + std::to_string(kMidRows) + ":104:m"};
        for (int k = 1; k <= 4; ++k)
            p.args.push_back(agent_cursor(k) + ":" + std::to_string(k) + ":4:n");
        p.env = {"TZ=UTC", "LC_ALL=C", "ASAN_OPTIONS=detect_leaks=0"};
        p.deadline = std::chrono::seconds(1800);
        if (!ref.start(p) || !ref.read_until("ready\n")) return "no reference collector";
        ref_env = coll.environment();
        for (auto& e : ref_env) {
            for (const char* name : {"COLL_HOME=", "COLL_OUT=", "COLL_PREFIX="})
                if (e.starts_with(name)) e = name + ref_dir;
        }
        return "";
    }

    // Stops the reference collector; the requests it took.
    int stop_reference() {
        if (ref.pid() > 0) {
            kill(ref.pid(), SIGTERM);
            const testprog::program_result r = ref.finish();
            sscanf(r.out.c_str(), "ready\nserved %d", &ref_served);
        }
        return ref_served;
    }

    ~collector_pair() {
        stop_reference();
        if (!ref_dir.empty()) remove_test_dir(ref_dir);
        std::string out;
        if (coll.pid() > 0 && coll.probe({"-n", "1", "SHUTDOWN"}, out) == 0) coll.wait_exit(30);
    }
};

struct gets_case {
    const char* name;
    std::vector<std::string> names;
    int gets;
};

void PrintTo(const gets_case& c, std::ostream* os) { *os << c.name; }

class ProtocolGets : public ::testing::TestWithParam<gets_case> {};

// Gets of several names, each block its own answer, against zemcoll as against the
// collector of the plain steps. zemcoll kept the request segment until an answer was read:
// the second request of each get waited until the first answer was cleaned away, and no
// block read its own (0 of 8). A long answer named first (two chunks) was lost whole: the
// put gave the agent 3 seconds to take each chunk while the kept segment held its next
// request back, and the agent reads nothing before its get has sent every request.
TEST_P(ProtocolGets, EachBlockOfAGetOfSeveralNamesReadsItsOwnAnswer) {
    const gets_case& c = GetParam();
    collector_pair pair;
    const std::string error = pair.start();
    ASSERT_EQ(error, "");
    agents ref_kids = start_agents(pair.ref_idfile, {c.names}, c.gets, 10);
    agents zem_kids = start_agents(pair.zem_idfile, {c.names}, c.gets, 10);
    const tally zem = end_agents(zem_kids);
    const tally ref = end_agents(ref_kids);
    const int total = c.gets * static_cast<int>(c.names.size());
    EXPECT_EQ(zem.own, total) << zem.notes << pair.coll.output();
    EXPECT_EQ(ref.own, total) << ref.notes;
}

INSTANTIATE_TEST_SUITE_P(Names, ProtocolGets,
                         ::testing::Values(gets_case{"short", {"AGENT1", "AGENT2"}, 4},
                                           gets_case{"long_first", {"MID", "AGENT1"}, 1},
                                           gets_case{"long_last", {"AGENT1", "MID"}, 1}),
                         case_names(&gets_case::name));

struct agents_case {
    const char* name;
    int agents;
    int requests;
    bool with_probe;
};

// A failing case reports its mix, not the struct's bytes.
void PrintTo(const agents_case& c, std::ostream* os) {
    *os << c.name << " (" << c.agents << " agents, " << c.requests << " requests each"
        << (c.with_probe ? ", zovprobe beside them)" : ")");
}

class ProtocolAgents : public ::testing::TestWithParam<agents_case> {};

// Fails with the collector that frees the request segment at once and gives a reader a
// quarter of a second: there two agents at once lost 9 of 20 requests, four lost 38 of 40.
TEST_P(ProtocolAgents, LoseNoMoreAnswersThanWithACollectorOfThePublishedSteps) {
    const agents_case& c = GetParam();
    collector_pair pair;
    const std::string error = pair.start();
    ASSERT_EQ(error, "");
    zemcoll_tds::Collector& coll = pair.coll;
    const int samples = c.requests;  // the probe asks as long as the agents do
    testprog::program_result zem_probe, ref_probe;
    std::vector<std::thread> probes;
    if (c.with_probe) {
        probes.emplace_back(
            [&] { zem_probe = testprog::run_program(probe_of(coll.environment(), samples)); });
        probes.emplace_back(
            [&] { ref_probe = testprog::run_program(probe_of(pair.ref_env, samples)); });
    }
    // Agent k asks for AGENTk, five seconds for each step: five looks past the first, and a
    // lost answer costs no more than that.
    std::vector<std::vector<std::string>> names;
    for (int k = 1; k <= c.agents; ++k) names.push_back({agent_cursor(k)});
    agents ref_kids = start_agents(pair.ref_idfile, names, c.requests, 5);
    agents zem_kids = start_agents(pair.zem_idfile, names, c.requests, 5);
    const tally zem = end_agents(zem_kids);
    const tally ref = end_agents(ref_kids);
    for (auto& t : probes) t.join();
    const int served = pair.stop_reference();

    const int total = c.agents * c.requests;
    const int allowed = (2 * total + 39) / 40;  // 2 in 40
    EXPECT_GE(zem.own, ref.own - allowed)
        << "own answers: zemcoll " << zem.own << "/" << total << ", reference " << ref.own << "/"
        << total << "\nlost with zemcoll:\n"
        << zem.notes << "lost with the reference:\n"
        << ref.notes << "zemcoll's log:\n"
        << coll.output();
    EXPECT_EQ(zem.wrong, 0) << zem.notes;
    std::cout << "own answers: zemcoll " << zem.own << "/" << total << ", reference " << ref.own
              << "/" << total << " (" << served << " taken)\n";
    if (c.with_probe) {
        EXPECT_EQ(zem_probe.status, 0) << zem_probe.out << zem_probe.err;
        EXPECT_NE(zem_probe.out.find("*********Cursor:RQ, Rows:2"), std::string::npos)
            << zem_probe.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, ProtocolAgents,
                         ::testing::Values(agents_case{"one", 1, 10, false},
                                           agents_case{"one_with_zovprobe", 1, 10, true},
                                           agents_case{"pairs", 2, 10, false},
                                           agents_case{"four", 4, 10, false},
                                           agents_case{"pairs_with_zovprobe", 2, 10, true},
                                           agents_case{"four_with_zovprobe", 4, 10, true}),
                         case_names(&agents_case::name));

// ---- The whole matrix of agent mixes, a measurement run by hand ----
// Every mix of 1, 2, 4 and 8 agents (each a process of its own, as in the field), with
// one, two and three names a get, a long answer (BIG, four chunks) first, last or not at
// all, alone, beside zovprobe, and beside 16 tight requesters of ours, against zemcoll and
// the collector of the plain steps at once. One line a mix on standard output; the
// targets are expected: zemcoll's own answers at least the reference's, no wrong answer,
// and the tight requesters beside zemcoll without a time-out and no get over 2 s when the
// agents ask for one name each.
//   collector_tests --gtest_also_run_disabled_tests --gtest_filter='*AgentMatrix*'
// Another build's zemcoll, zovprobe and tight requester (shm_tight_requester) are named by
// ZOV_TEST_ZEMCOLL, ZOV_TEST_ZOVPROBE and ZOV_TEST_TIGHT_REQUESTER.
struct matrix_mix {
    int agents;
    int names;
    int long_at;  // 0 none, 1 first, 2 last
    int beside;   // 0 alone, 1 zovprobe, 2 sixteen tight requesters
};

std::string mix_text(const matrix_mix& m) {
    static const char* const at[] = {"short", "long_first", "long_last"};
    static const char* const by[] = {"alone", "zovprobe", "tight16"};
    return std::to_string(m.agents) + "_agents_" + std::to_string(m.names) + "_names_" +
           at[m.long_at] + "_" + by[m.beside];
}

void PrintTo(const matrix_mix& m, std::ostream* os) { *os << mix_text(m); }

std::vector<matrix_mix> all_mixes() {
    std::vector<matrix_mix> mixes;
    for (int beside : {0, 1, 2})
        for (int agents : {1, 2, 4, 8})
            for (int names : {1, 2, 3})
                for (int long_at : {0, 1, 2})
                    if (!(names == 1 && long_at == 2))
                        mixes.push_back({agents, names, long_at, beside});
    return mixes;
}

// The names of agent k's gets in mix `m`.
std::vector<std::string> mix_names(const matrix_mix& m, int k) {
    std::vector<std::string> names;
    for (int i = 0; i < m.names; ++i) names.push_back(agent_cursor((k + i) % 4 + 1));
    if (m.long_at == 1) names.front() = "BIG";
    if (m.long_at == 2) names.back() = "BIG";
    return names;
}

// A tight requester of ours (shm_tight_requester): gets RQ through zovcomm back to back
// (WAIT_TIMEOUT 10) until SIGTERM; writes "gets time-outs failures wrong slowest_ms
// slowest_send_ms".
testprog::program tight_of(std::vector<std::string> env) {
    testprog::program p;
    p.path = testprog::program_or("ZOV_TEST_TIGHT_REQUESTER", SHM_TIGHT_REQUESTER_PATH);
    p.args = {"RQ", "2"};
    for (auto& e : env)
        if (e.starts_with("WAIT_TIMEOUT=")) e = "WAIT_TIMEOUT=10";
    p.env = env;
    p.deadline = std::chrono::seconds(900);
    return p;
}

struct tight_tally {
    long gets = 0, timeouts = 0, failures = 0, wrong = 0, slowest_ms = 0, slowest_send_ms = 0;
};

class ProtocolMatrix : public ::testing::TestWithParam<matrix_mix> {};

TEST_P(ProtocolMatrix, AgentMatrix) {
    const matrix_mix& m = GetParam();
    constexpr int kGets = 3;
    constexpr int kTight = 16;
    collector_pair pair;
    const std::string error = pair.start();
    ASSERT_EQ(error, "");
    // Both collectors have their long answer before the agents ask.
    std::string out;
    for (int i = 0; i < 60 && (pair.coll.probe({"-n", "1", "BIG"}, out) != 0 ||
                               out.find("Rows:3000") == std::string::npos);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::unique_ptr<testprog::started_program>> tight[2];
    if (m.beside == 2) {
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < kTight; ++i) {
                tight[side].push_back(std::make_unique<testprog::started_program>());
                ASSERT_TRUE(tight[side].back()->start(
                    tight_of(side == 0 ? pair.coll.environment() : pair.ref_env)));
            }
        }
    }
    testprog::program_result probe_result[2];
    std::vector<std::thread> probes;
    if (m.beside == 1) {
        probes.emplace_back(
            [&] { probe_result[0] = testprog::run_program(probe_of(pair.coll.environment(), 5)); });
        probes.emplace_back(
            [&] { probe_result[1] = testprog::run_program(probe_of(pair.ref_env, 5)); });
    }
    std::vector<std::vector<std::string>> names;
    for (int k = 0; k < m.agents; ++k) names.push_back(mix_names(m, k));
    const auto agents_begun = std::chrono::steady_clock::now();
    agents zem_kids = start_agents(pair.zem_idfile, names, kGets, 10);
    agents ref_kids = start_agents(pair.ref_idfile, names, kGets, 10);
    const tally zem = end_agents(zem_kids);
    const tally ref = end_agents(ref_kids);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - agents_begun).count();
    tight_tally tt[2];
    for (int side = 0; side < 2; ++side) {
        for (auto& kid : tight[side]) {
            kill(kid->pid(), SIGTERM);
            const testprog::program_result r = kid->finish();
            tight_tally one;
            // The tally is its last line: the lines zovcomm writes as it reads (a late answer
            // of its own read away, USH0037I) come before it on the same output, and read as
            // the tally they counted a requester that failed no get as a failure.
            const size_t end = r.out.find_last_not_of('\n');
            const size_t from = end == std::string::npos ? 0 : r.out.find_last_of('\n', end);
            const std::string last = r.out.substr(from == std::string::npos ? 0 : from + 1);
            if (sscanf(last.c_str(), "%ld %ld %ld %ld %ld %ld", &one.gets, &one.timeouts,
                       &one.failures, &one.wrong, &one.slowest_ms, &one.slowest_send_ms) != 6)
                ++tt[side].failures;
            tt[side].gets += one.gets;
            tt[side].timeouts += one.timeouts;
            tt[side].failures += one.failures;
            tt[side].wrong += one.wrong;
            if (one.slowest_ms > tt[side].slowest_ms) {
                tt[side].slowest_ms = one.slowest_ms;
                tt[side].slowest_send_ms = one.slowest_send_ms;
            }
        }
    }
    for (auto& t : probes) t.join();
    char line[400];
    snprintf(line, sizeof line, "MIX %-32s zemcoll %3d/%-3d wrong %d | reference %3d/%-3d wrong %d",
             mix_text(m).c_str(), zem.own, zem.total, zem.wrong, ref.own, ref.total, ref.wrong);
    std::string text = line;
    if (m.beside == 2) {
        snprintf(line, sizeof line,
                 " | tight zemcoll %ld gets, %ld time-outs, %ld failed, %ld wrong, slowest %ld ms"
                 " (its send %ld ms) | tight reference %ld gets, %ld time-outs, %ld failed, %ld "
                 "wrong, slowest %ld ms | %.0f s",
                 tt[0].gets, tt[0].timeouts, tt[0].failures, tt[0].wrong, tt[0].slowest_ms,
                 tt[0].slowest_send_ms, tt[1].gets, tt[1].timeouts, tt[1].failures, tt[1].wrong,
                 tt[1].slowest_ms, seconds);
        text += line;
    }
    if (m.beside == 1)
        text += std::string(" | zovprobe zemcoll ") +
                (probe_result[0].status == 0 ? "ok" : "FAILED") + ", reference " +
                (probe_result[1].status == 0 ? "ok" : "FAILED");
    std::cout << text << std::endl;
    EXPECT_GE(zem.own, ref.own) << "lost with zemcoll:\n"
                                << zem.notes << "lost with the reference:\n"
                                << ref.notes;
    EXPECT_EQ(zem.wrong, 0) << zem.notes;
    EXPECT_EQ(tt[0].wrong, 0);
    if (m.beside == 1) {
        EXPECT_EQ(probe_result[0].status, 0)
            << probe_result[0].out << probe_result[0].err << pair.coll.log() << zem.notes;
    }
    if (m.beside == 2 && m.names == 1 && m.long_at == 0) {
        EXPECT_EQ(tt[0].timeouts + tt[0].failures, 0) << pair.coll.log() << zem.notes;
        EXPECT_LE(tt[0].slowest_ms, 2000) << pair.coll.log() << zem.notes;
    }
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Mixes, ProtocolMatrix, ::testing::ValuesIn(all_mixes()),
                         [](const ::testing::TestParamInfo<matrix_mix>& info) {
                             return mix_text(info.param);
                         });

// ---- Eight agents beside four zovprobes reading a long answer, a measurement run by hand ----
// Eight agents (each a process of its own), each get naming an agent's cursor and BIG (four
// chunks), every name sent first, BIG first for half of them and last for the others, beside
// four `zovprobe -c -n 4 BIG RQ` with WAIT_TIMEOUT=20, against zemcoll alone. One line: the
// agents' own answers, the zovprobe samples that failed, any wrong answer, and each
// zovprobe's time for its four samples (its own pauses, 2 s after each, included).
//   collector_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_EightAgents*'
// Another build's zemcoll and zovprobe are named by ZOV_TEST_ZEMCOLL and ZOV_TEST_ZOVPROBE.
TEST(ProtocolMix, DISABLED_EightAgentsBesideFourZovprobesReadingALongAnswer) {
    constexpr int kAgents = 8, kProbes = 4, kSamples = 4, kGets = 3;
    collector_pair pair;
    const std::string error = pair.start();
    ASSERT_EQ(error, "");
    pair.stop_reference();
    std::string out;
    for (int i = 0; i < 60 && (pair.coll.probe({"-n", "1", "BIG"}, out) != 0 ||
                               out.find("Rows:3000") == std::string::npos);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> env = pair.coll.environment();
    for (auto& e : env)
        if (e.starts_with("WAIT_TIMEOUT=")) e = "WAIT_TIMEOUT=20";
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("WAIT_TIMEOUT="); }))
        env.push_back("WAIT_TIMEOUT=20");
    std::vector<testprog::program_result> probe(kProbes);
    std::vector<double> probe_s(kProbes);
    std::vector<std::thread> probes;
    for (int k = 0; k < kProbes; ++k) {
        probes.emplace_back([&, k] {
            testprog::program p = probe_of(env, kSamples);
            p.args = {"-c", "-n", std::to_string(kSamples), "BIG", "RQ"};
            const auto begun = std::chrono::steady_clock::now();
            probe[k] = testprog::run_program(p);
            probe_s[k] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        });
    }
    std::vector<std::vector<std::string>> names;
    for (int k = 0; k < kAgents; ++k) {
        names.push_back({agent_cursor(k % 4 + 1), "BIG"});
        if (k % 2 == 0) std::swap(names.back()[0], names.back()[1]);
    }
    agents kids = start_agents(pair.zem_idfile, names, kGets, 10);
    const tally zem = end_agents(kids);
    for (auto& t : probes) t.join();
    int failed = 0, wrong = 0;
    std::string times;
    for (int k = 0; k < kProbes; ++k) {
        const std::string& o = probe[k].out;
        const int big = static_cast<int>(count_of(o, "*********Cursor:BIG, Rows:3000\n"));
        const int rq = static_cast<int>(count_of(o, "*********Cursor:RQ, Rows:2\n"));
        const int blocks = static_cast<int>(count_of(o, "*********Cursor:"));
        wrong += blocks - big - rq;
        failed += kSamples - std::min(big, rq);
        char one[32];
        snprintf(one, sizeof one, " %.1f", probe_s[k]);
        times += one;
    }
    char line[300];
    snprintf(line, sizeof line,
             "EIGHT_AGENTS agents %d/%d wrong %d | zovprobe samples failed %d/%d, wrong %d, "
             "seconds%s",
             zem.own, zem.total, zem.wrong, failed, kProbes * kSamples, wrong, times.c_str());
    std::cout << line << std::endl;
    // The collector's lines of the transport, by id, for where the time went.
    const std::string log = pair.coll.log();
    for (const char* id :
         {"USH0030I", "USH0031I", "USH0043I", "USH0044I", "USH0045I", "USH0056I", "USH0002"})
        std::cout << " " << id << " " << count_of(log, id);
    std::cout << std::endl;
    EXPECT_EQ(zem.wrong, 0) << zem.notes;
    EXPECT_EQ(wrong, 0);
}

// ---- An agent's long answer and agents stopped and resumed beside tight requesters of ours,
// measurements run by hand ----
// A number from the environment, or `fallback`.
int env_number(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

// Tight requesters of ours (`count`, ZOV_TEST_TIGHT), the first `big` of them asking for BIG.
std::vector<std::unique_ptr<testprog::started_program>> start_tight(
    const std::vector<std::string>& env, int count, int big) {
    std::vector<std::unique_ptr<testprog::started_program>> kids;
    for (int i = 0; i < count; ++i) {
        testprog::program p = tight_of(env);
        if (i < big) p.args = {"BIG", std::to_string(kBigRows)};
        kids.push_back(std::make_unique<testprog::started_program>());
        kids.back()->start(p);
    }
    return kids;
}

// Ends them and adds up their tallies (one that printed none counts as failed).
tight_tally end_tight(std::vector<std::unique_ptr<testprog::started_program>>& kids) {
    tight_tally t;
    for (auto& kid : kids) {
        kill(kid->pid(), SIGTERM);
        const testprog::program_result r = kid->finish();
        tight_tally one;
        const size_t end = r.out.find_last_not_of('\n');
        const size_t from = end == std::string::npos ? 0 : r.out.find_last_of('\n', end);
        const std::string last = r.out.substr(from == std::string::npos ? 0 : from + 1);
        if (sscanf(last.c_str(), "%ld %ld %ld %ld %ld %ld", &one.gets, &one.timeouts, &one.failures,
                   &one.wrong, &one.slowest_ms, &one.slowest_send_ms) != 6)
            ++t.failures;
        t.gets += one.gets;
        t.timeouts += one.timeouts;
        t.failures += one.failures;
        t.wrong += one.wrong;
        if (one.slowest_ms > t.slowest_ms) {
            t.slowest_ms = one.slowest_ms;
            t.slowest_send_ms = one.slowest_send_ms;
        }
    }
    return t;
}

void print_tight(const char* what, const tally& a, const tight_tally& t, const std::string& log) {
    char line[400];
    snprintf(line, sizeof line,
             "%s agent %d/%d own whole, %d wrong or mixed | ours %ld gets, %ld time-outs, %ld "
             "failed, %ld wrong, slowest %ld ms (its send %ld ms) |",
             what, a.own, a.total, a.wrong, t.gets, t.timeouts, t.failures, t.wrong, t.slowest_ms,
             t.slowest_send_ms);
    std::cout << line;
    for (const char* id : {"USH0030I", "USH0043I", "USH0044I", "USH0059"})
        std::cout << " " << id << " " << count_of(log, id);
    std::cout << std::endl;
}

// One agent (each step 10 s, a look a second) getting FIVE (five chunks, rows 'f{i}' checked
// in order) back to back beside ZOV_TEST_TIGHT (2) tight requesters of ours (RQ,
// WAIT_TIMEOUT 10), for about ZOV_TEST_SECONDS (40): the agent's own whole answers, those
// with its id that are wrong or mixed, and ours' time-outs and failures.
//   collector_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_AnAgentsLong*'
TEST(ProtocolMix, DISABLED_AnAgentsLongAnswerBesideTightRequesters) {
    collector_pair pair;
    ASSERT_EQ(pair.start(), "");
    pair.stop_reference();
    std::string out;
    for (int i = 0; i < 60 && (pair.coll.probe({"-n", "1", "FIVE"}, out) != 0 ||
                               out.find("Rows:4000") == std::string::npos);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto tight = start_tight(pair.coll.environment(), env_number("ZOV_TEST_TIGHT", 2), 0);
    const int gets = std::max(1, env_number("ZOV_TEST_SECONDS", 40) / 6);
    agents kids = start_agents(pair.zem_idfile, {{"FIVE"}}, gets, 10);
    const tally a = end_agents(kids);
    const tight_tally t = end_tight(tight);
    print_tight("LONG_ANSWER", a, t, pair.coll.log());
    if (!a.notes.empty()) std::cout << a.notes;
    EXPECT_EQ(a.wrong, 0) << a.notes;
    EXPECT_EQ(t.timeouts + t.failures + t.wrong, 0);
}

// Four agents of one-chunk answers (AGENT1-4, each step 10 s; the fourth 1 s), each stopped
// for 0.2 to 1.5 s at a random moment of every 2 s and resumed, beside ZOV_TEST_TIGHT (16)
// tight requesters of ours (WAIT_TIMEOUT 10), the first four asking for BIG (four chunks),
// for ZOV_TEST_SECONDS (60): ours' time-outs and failures.
//   collector_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_AgentsStopped*'
TEST(ProtocolMix, DISABLED_AgentsStoppedAndResumedBesideTightRequesters) {
    collector_pair pair;
    ASSERT_EQ(pair.start(), "");
    pair.stop_reference();
    std::string out;
    for (int i = 0; i < 60 && (pair.coll.probe({"-n", "1", "BIG"}, out) != 0 ||
                               out.find("Rows:3000") == std::string::npos);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int seconds = env_number("ZOV_TEST_SECONDS", 60);
    auto tight = start_tight(pair.coll.environment(), env_number("ZOV_TEST_TIGHT", 16), 4);
    agents kids;
    for (int k = 1; k <= 4; ++k) {
        kids.push_back(std::make_unique<testprog::started_program>());
        kids.back()->start(
            agent_of(pair.zem_idfile, {agent_cursor(k)}, 100000, k == 4 ? 1 : 10, 1000 * k));
    }
    srand(static_cast<unsigned>(time(nullptr)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::thread> stoppers;
        for (auto& kid : kids) {
            const pid_t pid = kid->pid();
            const int at = rand() % 500, for_ms = 200 + rand() % 1300;
            stoppers.emplace_back([pid, at, for_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(at));
                kill(pid, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(for_ms));
                kill(pid, SIGCONT);
            });
        }
        for (auto& s : stoppers) s.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& kid : kids) kill(kid->pid(), SIGTERM);
    const tally a = end_agents(kids);
    const tight_tally t = end_tight(tight);
    print_tight("STOPPED_AGENTS", a, t, pair.coll.log());
    EXPECT_EQ(t.timeouts + t.failures + t.wrong, 0);
}

}  // namespace

#endif  // ZOVPROBE_PATH
