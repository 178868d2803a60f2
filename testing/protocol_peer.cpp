// protocol_peer: the two ends of the shared-memory exchange written from its layout alone
// (testing/protocol_agent.h), each as a process of its own, as agents and collector sides
// outside the suite run: a test forks and execs them (a child forked from a test process
// that runs threads, without an exec, may hang in the sanitizers' allocator), and the
// collector can tell the agents apart by process.
//
//   protocol_peer agent IDFILE GETS TIMEOUT COUNT NAME:ROWS...
//     Makes GETS gets of the names, as the protocol's requester makes a get: every request
//     sent first, then one answer read for each block, whatever request id it carries,
//     each step waiting at most TIMEOUT seconds in one-second looks. Its request ids count
//     from COUNT (agents started together form ids of their own). ROWS is the row count
//     of that name's answer. Prints "own wrong total" (blocks that read their own answer
//     whole, numbered rows in order; that took an answer with their own id and other rows
//     or rows out of order; blocks in all), then
//     a line for each block that did not read its own.
//   protocol_peer collector IDFILE NAME:ROWS:LEN:FILL...
//     Creates the objects, writes IDFILE, prints "ready" and serves the named cursors by
//     the plain steps (an unknown name gets an empty answer) until SIGTERM; then prints
//     "served N" and removes the objects.
// Exit status 0; 2 on a usage error; 3 when the objects cannot be attached or created.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/protocol_agent.h"

namespace {

std::atomic<bool> g_stop{false};

void on_term(int) { g_stop = true; }

// "NAME:a:b:..." split at the colons.
std::vector<std::string> fields(const std::string& word) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t colon; (colon = word.find(':', at)) != std::string::npos; at = colon + 1)
        out.push_back(word.substr(at, colon - at));
    out.push_back(word.substr(at));
    return out;
}

// Rows numbered by their first field (a letter, then the row's number counting up from the
// first row's, as 'b{i}' makes them) are in order, none of another answer among them; rows
// of any other shape are not looked at.
bool rows_in_order(const std::string& data, int row_len) {
    auto number_at = [&data](size_t at, char letter) -> long {
        if (at + 1 >= data.size() || data[at] != letter ||
            !isdigit(static_cast<unsigned char>(data[at + 1])))
            return -1;
        return strtol(data.c_str() + at + 1, nullptr, 10);
    };
    if (row_len <= 1 || data.size() < static_cast<size_t>(row_len) ||
        !isalpha(static_cast<unsigned char>(data[0])))
        return true;
    const long first = number_at(0, data[0]);
    if (first < 0) return true;
    for (size_t row = 1; row * row_len < data.size(); ++row) {
        if (number_at(row * row_len, data[0]) != first + static_cast<long>(row)) return false;
    }
    return true;
}

int agent(int argc, char** argv) {
    if (argc < 7) return 2;
    protocol::ipc_ids ids;
    if (!protocol::read_ids(argv[2], ids)) return 3;
    const int gets = atoi(argv[3]);
    const int timeout = atoi(argv[4]);
    protocol::set_request_count(atoi(argv[5]));
    std::vector<std::pair<std::string, int>> names;
    for (int i = 6; i < argc; ++i) {
        const std::vector<std::string> f = fields(argv[i]);
        if (f.size() != 2) return 2;
        names.emplace_back(f[0], atoi(f[1].c_str()));
    }
    protocol::Requester requester;
    if (!requester.attach(ids)) return 3;
    int own = 0, wrong = 0;
    std::string notes;
    for (int g = 0; g < gets; ++g) {
        std::vector<std::pair<size_t, std::string>> sent;  // the name's index, the id
        for (size_t i = 0; i < names.size(); ++i) {
            std::string unique;
            if (requester.send_request(names[i].first, {}, unique, timeout) == protocol::kOk)
                sent.emplace_back(i, unique);
            else
                notes += "  " + names[i].first + ": not sent\n";
        }
        for (const auto& [i, unique] : sent) {
            protocol::answer a;
            a.unique = unique;
            a.result = requester.get_data(unique, a.got_unique, a.rows, a.row_len, a.data, timeout);
            const bool whole = a.rows == names[i].second &&
                               a.data.size() == static_cast<size_t>(a.rows) * a.row_len &&
                               rows_in_order(a.data, a.row_len);
            if (a.own() && whole) {
                ++own;
                continue;
            }
            if (a.own()) ++wrong;
            notes += "  " + unique + ": result " + std::to_string(a.result) + ", got " +
                     a.got_unique + " (" + std::to_string(a.rows) + " rows)\n";
        }
    }
    requester.detach();
    printf("%d %d %d\n%s", own, wrong, gets * static_cast<int>(names.size()), notes.c_str());
    return 0;
}

int collector(int argc, char** argv) {
    if (argc < 3) return 2;
    std::map<std::string, protocol::cursor_answer> cursors;
    for (int i = 3; i < argc; ++i) {
        const std::vector<std::string> f = fields(argv[i]);
        if (f.size() != 4 || f[3].size() != 1) return 2;
        cursors[f[0]] = {atoi(f[1].c_str()), atoi(f[2].c_str()), f[3][0]};
    }
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    protocol::Collector coll;
    if (!coll.create(argv[2])) return 3;
    printf("ready\n");
    fflush(stdout);
    coll.serve(cursors, g_stop);
    printf("served %d\n", coll.served());
    coll.remove();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (argc >= 2 && strcmp(argv[1], "agent") == 0) return agent(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "collector") == 0) return collector(argc, argv);
    fprintf(stderr,
            "usage: protocol_peer agent IDFILE GETS TIMEOUT COUNT NAME:ROWS...\n"
            "       protocol_peer collector IDFILE NAME:ROWS:LEN:FILL...\n");
    return 2;
}
