// Agents of the outside framework, written from the shared-memory layout alone (they look
// at "filled" once a second and read whatever answer is there), asking zemcoll at the same
// time as each other: each agent asks for a cursor of its own, so an answer with another
// request's id is a lost request. zemcoll must lose no more of them than a collector side
// that follows the plain steps (testing/protocol_agent.h), running beside it on its
// own segments with the same agents, alone and with zovprobe asking too.
#include <gtest/gtest.h>

#ifdef ZOVPROBE_PATH

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collector/tests/agent_cursors.h"
#include "testing/case_names.h"
#include "testing/child_support.h"
#include "testing/program_runner.h"
#include "testing/protocol_agent.h"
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
)";

std::string cursors() { return agent_cursors(60) + "end;\n"; }

std::string agent_cursor(int k) { return "AGENT" + std::to_string(k); }

// `agents` agents attached to `ids` ask `requests` times each for their own cursor, all at
// once; the number of answers that were their own.
int own_answers(const protocol::ipc_ids& ids, int agents, int requests, std::string& notes) {
    std::vector<std::unique_ptr<protocol::Requester>> attached;
    for (int k = 1; k <= agents; ++k) {
        attached.push_back(std::make_unique<protocol::Requester>());
        if (!attached.back()->attach(ids)) {
            notes += "agent " + std::to_string(k) + " could not attach\n";
            return 0;
        }
    }
    std::atomic<int> own{0};
    std::vector<std::string> lost(static_cast<size_t>(agents));
    std::vector<std::thread> threads;
    for (int k = 1; k <= agents; ++k) {
        threads.emplace_back([&, k] {
            protocol::Requester& agent = *attached[static_cast<size_t>(k - 1)];
            for (int i = 0; i < requests; ++i) {
                // Five seconds for each step: five looks past the first, and a lost answer
                // costs no more than that.
                const protocol::answer a = agent.ask(agent_cursor(k), {}, 5);
                if (a.own() && a.rows == k) {
                    ++own;
                } else {
                    lost[static_cast<size_t>(k - 1)] += "  " + a.unique + ": result " +
                                                        std::to_string(a.result) + ", got " +
                                                        a.got_unique + "\n";
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& l : lost) notes += l;
    return own.load();
}

// zovprobe asking for RQ every 2 seconds, `samples` times, in the configuration `env`.
testprog::program probe_of(const std::vector<std::string>& env, int samples) {
    testprog::program p;
    p.path = ZOVPROBE_PATH;
    p.args = {"-n", std::to_string(samples), "RQ"};
    p.env = env;
    p.deadline = std::chrono::seconds(120);
    return p;
}

// A get of several names as the protocol's requester makes it: every request sent first,
// then one answer read per block; `gets` such gets of `names`. The number of blocks that
// read their own answer.
int own_blocks(const protocol::ipc_ids& ids, const std::vector<std::string>& names, int gets,
               std::string& notes) {
    protocol::Requester agent;
    if (!agent.attach(ids)) {
        notes += "could not attach\n";
        return 0;
    }
    int own = 0;
    for (int g = 0; g < gets; ++g) {
        std::vector<std::string> sent;
        for (const std::string& name : names) {
            std::string unique;
            if (agent.send_request(name, {}, unique, 5) == protocol::kOk) sent.push_back(unique);
        }
        for (const std::string& unique : sent) {
            protocol::answer a;
            a.unique = unique;
            a.result = agent.get_data(unique, a.got_unique, a.rows, a.row_len, a.data, 5);
            if (a.own()) {
                ++own;
            } else {
                notes += "  " + unique + ": result " + std::to_string(a.result) + ", got " +
                         a.got_unique + "\n";
            }
        }
    }
    return own;
}

// zemcoll on the scripted server, with the reference collector of the plain steps beside it
// on its own segments, its id file named as zemcoll's is.
struct collector_pair {
    zemcoll_tds::Collector coll;
    protocol::Collector ref;
    protocol::ipc_ids zem_ids;
    std::string ref_dir;
    std::vector<std::string> ref_env;
    std::atomic<bool> stop{false};
    std::thread ref_thread;

    // Empty on success, else what failed.
    std::string start() {
        std::string error;
        if (!coll.start(kScenario, cursors(), true, 10, error)) return error;
        // The collector sets up its shared objects on its first serving turn.
        std::string idfile;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((idfile = protocol::find_idfile(coll.dir())).empty() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (idfile.empty() || !protocol::read_ids(idfile, zem_ids)) return coll.output();
        ref_dir = make_test_dir("protocol_ref_");
        if (ref_dir.empty() ||
            !ref.create(ref_dir + "/" + std::filesystem::path(idfile).filename().string()))
            return "no reference collector";
        ref.finished_look_ms = 100;
        ref_thread = std::thread([this] {
            std::map<std::string, protocol::cursor_answer> answers;
            for (int k = 1; k <= 4; ++k) answers[agent_cursor(k)] = {k, 4, 'n'};
            answers["RQ"] = {2, 12, 'r'};
            ref.serve(answers, stop);
        });
        ref_env = coll.environment();
        for (auto& e : ref_env) {
            for (const char* name : {"COLL_HOME=", "COLL_OUT=", "COLL_PREFIX="})
                if (e.starts_with(name)) e = name + ref_dir;
        }
        return "";
    }

    ~collector_pair() {
        stop = true;
        if (ref_thread.joinable()) ref_thread.join();
        ref.remove();
        if (!ref_dir.empty()) remove_test_dir(ref_dir);
        std::string out;
        if (coll.pid() > 0 && coll.probe({"-n", "1", "SHUTDOWN"}, out) == 0) coll.wait_exit(30);
    }
};

// Gets of several names, each block its own answer, against zemcoll as against the
// collector of the plain steps. zemcoll kept the request segment until an answer was read:
// the second request of each get waited until the first answer was cleaned away, and no
// block read its own (0 of 8).
TEST(ProtocolGets, EachBlockOfAGetOfSeveralNamesReadsItsOwnAnswer) {
    collector_pair pair;
    const std::string error = pair.start();
    ASSERT_EQ(error, "");
    const std::vector<std::string> names = {agent_cursor(1), agent_cursor(2)};
    constexpr int kGets = 4;
    std::string zem_notes, ref_notes;
    int ref_own = 0;
    std::thread ref_get([&] { ref_own = own_blocks(pair.ref.ids(), names, kGets, ref_notes); });
    const int zem_own = own_blocks(pair.zem_ids, names, kGets, zem_notes);
    ref_get.join();
    const int total = kGets * static_cast<int>(names.size());
    EXPECT_EQ(zem_own, total) << zem_notes;
    EXPECT_EQ(ref_own, total) << ref_notes;
}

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
    protocol::Collector& ref = pair.ref;
    const int samples = c.requests;  // the probe asks as long as the agents do
    testprog::program_result zem_probe, ref_probe;
    std::vector<std::thread> probes;
    if (c.with_probe) {
        probes.emplace_back(
            [&] { zem_probe = testprog::run_program(probe_of(coll.environment(), samples)); });
        probes.emplace_back(
            [&] { ref_probe = testprog::run_program(probe_of(pair.ref_env, samples)); });
    }
    std::string zem_notes, ref_notes;
    int zem_own = 0, ref_own = 0;
    std::thread ref_agents(
        [&] { ref_own = own_answers(ref.ids(), c.agents, c.requests, ref_notes); });
    zem_own = own_answers(pair.zem_ids, c.agents, c.requests, zem_notes);
    ref_agents.join();
    for (auto& t : probes) t.join();
    const int served = ref.served();

    const int total = c.agents * c.requests;
    const int allowed = (2 * total + 39) / 40;  // 2 in 40
    EXPECT_GE(zem_own, ref_own - allowed)
        << "own answers: zemcoll " << zem_own << "/" << total << ", reference " << ref_own << "/"
        << total << "\nlost with zemcoll:\n"
        << zem_notes << "lost with the reference:\n"
        << ref_notes;
    std::cout << "own answers: zemcoll " << zem_own << "/" << total << ", reference " << ref_own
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

}  // namespace

#endif  // ZOVPROBE_PATH
