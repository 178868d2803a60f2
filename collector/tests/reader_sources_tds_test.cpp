// A reader and the cursor it reads through zemcoll on the scripted server, one case per kind
// of that cursor (run by its own interval; sent only as the reader's pre-cursor: a demand
// cursor, a cursor of a class no process serves; `once`), kind of reader and what the server
// does to the cursor's statement. Every case checks that the reader never sends its
// statement while the cursor it reads waits to be answered, and that it holds rows within
// two passes of that cursor's first answered run: it never waits on a cursor that nothing
// will send again. A reader may also read the cursor through a middle one that reads its
// in-list or a value of it and that the reader runs as its pre-cursor: then neither the
// middle one nor the reader is sent before the cursor is answered, and no statement carries
// the placeholder of its in-list. A cursor not sent yet for a reason of its own (a hold, a
// window not open yet, a ring of cursors that read one another's in-lists or run one
// another first) holds no reader back: each runs at its turn, on the placeholder where the
// list is not built yet, and holds rows.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "testing/text_count.h"
#include "testing/zemcoll_tds.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kPass = 2;     // seconds between passes
constexpr int kTimeout = 1;  // COLL_DB_TIMEOUT
constexpr int kLateMs = 2500;

// The texts of the two statements, as the server logs them.
constexpr const char* kSrc = "FROM srctab";
constexpr const char* kRdr = "FROM rdrtab";
constexpr const char* kOther = "FROM othertab";
constexpr const char* kMid = "FROM midtab";

enum class source {
    interval,
    demand,
    unserved,
    once,
    held,    // `hold;`: never sent
    window,  // its window opens minutes later: not sent yet
};
enum class reader {
    iterate,
    base,
    in_list,
    host_var,
    pre_cursor,
    // Through MID, which reads SRC's in-list or a value of SRC and runs SRC first when SRC
    // is sent only by its readers; RDR runs MID as its pre-cursor and reads MID's in-list,
    // a value of MID, or nothing of it.
    mid_in_list,
    mid_host_var,
    mid_pre_cursor,
    // A ring: SRC reads RDR's in-list too; the same with each running the other first; SRC
    // runs MID first and reads its in-list, MID RDR, RDR SRC.
    ring_in_list,
    ring_pre_cursor,
    ring_of_three,
    demand_in_list,  // RDR is a demand cursor that reads SRC's in-list
};

bool through_mid(reader r) {
    return r == reader::mid_in_list || r == reader::mid_host_var || r == reader::mid_pre_cursor ||
           r == reader::ring_of_three;
}
bool ring(reader r) {
    return r == reader::ring_in_list || r == reader::ring_pre_cursor || r == reader::ring_of_three;
}
enum class event {
    late_first,        // its first answer comes late
    refused_at_start,  // the server refuses the first login
    late_every_pass,   // every answer comes late
    server_error,      // the server answers it with error 208
    empty_answer,      // the server answers it with no row
    not_sent_yet,      // none: the server answers everything at once
};

const char* name_of(source s) {
    switch (s) {
        case source::interval:
            return "Interval";
        case source::demand:
            return "Demand";
        case source::unserved:
            return "ClassNotServed";
        case source::held:
            return "Held";
        case source::window:
            return "WindowLater";
        default:
            return "Once";
    }
}
const char* name_of(reader r) {
    switch (r) {
        case reader::iterate:
            return "Iterate";
        case reader::base:
            return "Base";
        case reader::in_list:
            return "InList";
        case reader::host_var:
            return "HostVar";
        case reader::pre_cursor:
            return "PreCursor";
        case reader::mid_in_list:
            return "MiddleInList";
        case reader::mid_host_var:
            return "MiddleHostVar";
        case reader::ring_in_list:
            return "RingOfInLists";
        case reader::ring_pre_cursor:
            return "RingOfPreCursors";
        case reader::ring_of_three:
            return "RingOfThree";
        case reader::demand_in_list:
            return "DemandInList";
        default:
            return "MiddlePreCursor";
    }
}
const char* name_of(event e) {
    switch (e) {
        case event::late_first:
            return "LateFirstAnswer";
        case event::refused_at_start:
            return "LoginsRefusedAtStart";
        case event::late_every_pass:
            return "LateEveryPass";
        case event::server_error:
            return "ServerError";
        case event::not_sent_yet:
            return "NotSentYet";
        default:
            return "EmptyAnswer";
    }
}

struct reader_case {
    source src;
    reader rdr;
    event ev;
};

void PrintTo(const reader_case& c, std::ostream* os) {
    *os << name_of(c.src) << "_" << name_of(c.rdr) << "_" << name_of(c.ev);
}

// A window that opens some minutes from now (UTC, as the tests run), on every day.
std::string window_later(int minutes) {
    const std::time_t at = std::time(nullptr) + minutes * 60;
    std::tm tm{};
    gmtime_r(&at, &tm);
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d%02d", tm.tm_hour, tm.tm_min);
    std::string text;
    for (const char* day : {"mon_fri", "saturday", "sunday"})
        text += std::string("  ") + day + "_start " + hhmm + ";\n  " + day + "_end 2359;\n";
    return text;
}

// SRC and its reader RDR. A demand cursor and one of a class not served are sent only as
// the reader's pre-cursor, as in the documentation's SINCE and NEWDBS.
std::string cursor_file(const reader_case& k) {
    const std::string every = std::to_string(kPass);
    std::string src = "cursor SRC;\n  INSERT INTO SRC (DAY) VALUES (:DAY);\n";
    if (k.rdr == reader::ring_pre_cursor) src += "  pre_cursor RDR;\n";
    if (k.rdr == reader::ring_of_three) src += "  pre_cursor MID;\n";
    src += "  insert_select SELECT DAY = day FROM srctab";
    if (k.rdr == reader::ring_in_list || k.rdr == reader::ring_pre_cursor)
        src += " WHERE day IN [RDR.RDAYS";
    if (k.rdr == reader::ring_of_three) src += " WHERE day IN [MID.MDAYS";
    src += ";\n  limit 10;\n";
    src += k.src == source::unserved ? "  class 3;\n" : "  class 1;\n";
    if (k.src == source::demand)
        src += "  demand;\n";
    else
        src += "  interval " + every + ";\n";
    if (k.src == source::once) src += "  once;\n";
    if (k.src == source::held) src += "  hold;\n";
    if (k.src == source::window) src += window_later(3);
    if (k.rdr == reader::in_list || k.rdr == reader::mid_in_list ||
        k.rdr == reader::mid_pre_cursor || ring(k.rdr) || k.rdr == reader::demand_in_list)
        src += "  in_list DAYS using DAY;\n";

    std::string mid;
    if (through_mid(k.rdr)) {
        mid = "cursor MID;\n  INSERT INTO MID (DAY) VALUES (:DAY);\n";
        if (k.src == source::demand || k.src == source::unserved) mid += "  pre_cursor SRC;\n";
        if (k.rdr == reader::ring_of_three) mid += "  pre_cursor RDR;\n";
        mid += k.rdr == reader::mid_host_var
                   ? "  insert_select SELECT DAY = day FROM midtab WHERE day >= [SRC.DAY;\n"
               : k.rdr == reader::ring_of_three
                   ? "  insert_select SELECT DAY = day FROM midtab WHERE day IN [RDR.RDAYS;\n"
                   : "  insert_select SELECT DAY = day FROM midtab WHERE day IN [SRC.DAYS;\n";
        mid += "  in_list MDAYS using DAY;\n  interval " + every + ";\n  limit 10;\n  class 1;\n";
    }

    std::string rdr = "cursor RDR;\n  INSERT INTO RDR (DAY, N) VALUES (:DAY, :INT!N);\n";
    const bool pre =
        k.rdr == reader::pre_cursor || k.rdr == reader::ring_pre_cursor ||
        k.rdr == reader::ring_of_three ||
        (!through_mid(k.rdr) && (k.src == source::demand || k.src == source::unserved));
    if (pre) rdr += "  pre_cursor SRC;\n";
    if (through_mid(k.rdr) && !ring(k.rdr)) rdr += "  pre_cursor MID;\n";
    switch (k.rdr) {
        case reader::iterate:
            rdr +=
                "  iterate SRC;\n  insert_select SELECT DAY = day, N = num FROM rdrtab "
                "WHERE day = [SRC.DAY;\n";
            break;
        case reader::base:
            rdr +=
                "  base SRC on DAY -> DAY;\n  insert_select SELECT DAY = day, N = num FROM "
                "rdrtab;\n";
            break;
        case reader::in_list:
            rdr +=
                "  insert_select SELECT DAY = day, N = num FROM rdrtab WHERE day IN "
                "[SRC.DAYS;\n";
            break;
        case reader::host_var:
            rdr +=
                "  insert_select SELECT DAY = day, N = num FROM rdrtab WHERE day >= "
                "[SRC.DAY;\n";
            break;
        case reader::pre_cursor:
        case reader::mid_pre_cursor:
            rdr += "  insert_select SELECT DAY = day, N = num FROM rdrtab;\n";
            break;
        case reader::mid_in_list:
            rdr +=
                "  insert_select SELECT DAY = day, N = num FROM rdrtab WHERE day IN "
                "[MID.MDAYS;\n";
            break;
        case reader::mid_host_var:
            rdr +=
                "  insert_select SELECT DAY = day, N = num FROM rdrtab WHERE day >= "
                "[MID.DAY;\n";
            break;
        case reader::ring_in_list:
        case reader::ring_pre_cursor:
        case reader::ring_of_three:
        case reader::demand_in_list:
            rdr +=
                "  insert_select SELECT DAY = day, N = num FROM rdrtab WHERE day IN "
                "[SRC.DAYS;\n";
            if (ring(k.rdr)) rdr += "  in_list RDAYS using DAY;\n";
            break;
    }
    rdr += k.rdr == reader::demand_in_list ? "  demand;\n" : "  interval " + every + ";\n";
    rdr += "  limit 10;\n  class 1;\n";
    // A cursor that reads neither, after them in the file.
    const std::string other =
        "cursor OTHER;\n  INSERT INTO OTHER (N) VALUES (:INT!N);\n"
        "  insert_select SELECT N = num FROM othertab;\n  interval " +
        every + ";\n  limit 10;\n  class 1;\n";
    return src + mid + rdr + other + "end;\n";
}

// The server: SRC's statement answered as `ev` has it (late: `late`), RDR's always.
std::string scenario(event ev, bool late, bool refuse) {
    std::string text = refuse ? "login refuse\n" : "";
    text += "match SELECT DAY = day FROM srctab.*\n";
    if (late) text += "  delay " + std::to_string(kLateMs) + "\n";
    if (ev == event::server_error)
        text += "  error 208 16 1 'srctab not found.'\n";
    else if (ev == event::empty_answer)
        text += "  result DAY:varchar(8)\n";
    else
        text += "  result DAY:varchar(8)\n  row 'd1'\n  row 'd2'\n";
    text += "match .*rdrtab.*\n  result DAY:varchar(8) N:int\n  row 'd1' 7\n";
    text += "match .*midtab.*\n  result DAY:varchar(8)\n  row 'd1'\n";
    text += "match .*othertab.*\n  result N:int\n  row 1\n";
    return text;
}

// A middle cursor that waits is not run at all: no run of it or of its reader fails for want
// of the source's row (CMG3235E, CGN1521E). One that runs the source first fails with it
// when it is late, as any reader with a late pre-cursor does.
void expect_no_failed_run(const reader_case& k, const std::string& log) {
    if (!through_mid(k.rdr)) return;
    EXPECT_EQ(log.find("CMG3235E"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed for cursor RDR"), std::string::npos) << log;
    if (k.src == source::interval) {
        EXPECT_EQ(log.find("failed for cursor MID"), std::string::npos) << log;
    }
}

// Batches holding `text` among the server's first `upto` log entries (all: -1).
int batches_before(const std::vector<zovtds::LogEntry>& log, const std::string& text, long upto) {
    int n = 0;
    for (long i = 0; i < static_cast<long>(log.size()) && (upto < 0 || i < upto); ++i)
        if (log[i].kind == zovtds::LogEntry::Batch && log[i].text.find(text) != std::string::npos)
            ++n;
    return n;
}

// The log index of the n-th (from 1) batch holding `text`, or -1.
long nth_batch(const std::vector<zovtds::LogEntry>& log, const std::string& text, int n) {
    for (long i = 0; i < static_cast<long>(log.size()); ++i)
        if (log[i].kind == zovtds::LogEntry::Batch && log[i].text.find(text) != std::string::npos &&
            --n == 0)
            return i;
    return -1;
}

// The batches the server received, one a line, for a failure's message.
std::string batch_lines(const std::vector<zovtds::LogEntry>& log) {
    std::string out;
    for (const auto& e : log)
        if (e.kind == zovtds::LogEntry::Batch) out += e.text + "\n";
    return out;
}

// The rows zovprobe lists for `name` once it lists some, asked every half second until
// `seconds` have passed; 0 when it never did.
int rows_within(zemcoll_tds::Collector& coll, const char* name, int seconds, std::string& out) {
    const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (coll.probe({"-n", "1", name}, out) == 0) {
            const int rows = zemcoll_tds::rows_listed(out, name);
            if (rows > 0) return rows;
        }
        if (clock_type::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// A source not sent yet for a reason of its own (a hold, a window, a ring) on a healthy
// server: every reader runs at its turn, on the placeholder where the list it reads is not
// built yet, and holds rows; no reader waits, so none says so in the log.
void expect_readers_run(const reader_case& k, zemcoll_tds::Collector& coll) {
    std::string out;
    const int slack = 3 * kPass + 2;
    if (k.rdr == reader::demand_in_list) {
        ASSERT_EQ(coll.probe({"-n", "1", "RDR"}, out), 0) << out;
        EXPECT_GT(zemcoll_tds::rows_listed(out, "RDR"), 0) << out << coll.output();
    } else {
        EXPECT_GT(rows_within(coll, "RDR", slack, out), 0) << out << coll.output();
    }
    const auto log = coll.server().log();
    if (ring(k.rdr)) {
        EXPECT_GT(rows_within(coll, "SRC", slack, out), 0) << out << batch_lines(log);
        if (through_mid(k.rdr)) {
            EXPECT_GT(rows_within(coll, "MID", slack, out), 0) << out << batch_lines(log);
        }
        // The first statement of the ring carried the placeholder, and later ones the lists.
        EXPECT_TRUE(coll.wait_batches("'d1'", 1, slack)) << batch_lines(coll.server().log());
    } else {
        EXPECT_EQ(batches_before(log, kSrc, -1), 0) << batch_lines(log);
    }
    EXPECT_GE(batches_before(log, "'ZIP'", -1), 1) << batch_lines(log);
    EXPECT_EQ(coll.log().find("CGN1527I"), std::string::npos) << coll.log();
}

class ReaderSources : public ::testing::TestWithParam<reader_case> {};

TEST_P(ReaderSources, AReaderFollowsItsSourceAndNeverWaitsForEver) {
    const reader_case& k = GetParam();
    zemcoll_tds::Collector coll;
    coll.interval = kPass;
    coll.collector_env = {"COLL_DB_TIMEOUT=" + std::to_string(kTimeout)};
    const bool late_first = k.ev == event::late_first;
    const bool refused = k.ev == event::refused_at_start;
    const bool never = k.ev == event::late_every_pass;
    std::string error;
    ASSERT_TRUE(
        coll.start(scenario(k.ev, late_first || never, refused), cursor_file(k), false, 1, error))
        << error;
    if (k.ev == event::not_sent_yet) {
        expect_readers_run(k, coll);
        return;
    }
    // The server turns normal after the first late answer or refused login.
    if (late_first) {
        ASSERT_TRUE(coll.wait_batches(kSrc, 1, 30)) << coll.output();
        ASSERT_TRUE(coll.set_scenario(scenario(k.ev, false, false), error)) << error;
    }
    if (refused) {
        ASSERT_TRUE(coll.server().wait_for(
            [](const std::vector<zovtds::LogEntry>& log) {
                for (const auto& e : log)
                    if (e.kind == zovtds::LogEntry::LoginRefused) return true;
                return false;
            },
            30000))
            << coll.output();
        ASSERT_TRUE(coll.set_scenario(scenario(k.ev, false, false), error)) << error;
    }
    // Its first answered run: the one after the late one, or the first.
    const int answered_n = late_first ? 2 : 1;
    if (never) {
        // Three passes of a source that is never answered: its reader never sends, and from
        // the second pass on the source's time-out comes at the end of the pass, after the
        // cursor that reads neither.
        ASSERT_TRUE(coll.wait_batches(kSrc, 3, 15 * kPass)) << coll.output();
        const auto log = coll.server().log();
        EXPECT_EQ(batches_before(log, kRdr, -1), 0) << coll.output();
        EXPECT_EQ(batches_before(log, kMid, -1), 0) << batch_lines(log);
        EXPECT_EQ(batches_before(log, "'ZIP'", -1), 0) << batch_lines(log);
        EXPECT_GE(batches_before(log, kOther, -1), 2) << batch_lines(log);
        expect_no_failed_run(k, coll.log());
        // The reader says once that it waits, naming what it waits for, not once a pass; a
        // reader whose pre-cursor is sent by its readers only fails with it instead.
        const std::string waited = through_mid(k.rdr) ? "MID" : "SRC";
        const bool fails =
            k.rdr == reader::pre_cursor && (k.src == source::demand || k.src == source::unserved);
        EXPECT_EQ(count_of(coll.log(), "Cursor RDR waits for cursor " + waited + ","),
                  fails ? 0u : 1u)
            << coll.log();
        EXPECT_EQ(count_of(coll.log(), "CGN1527I"), fails                ? 0u
                                                    : through_mid(k.rdr) ? 2u
                                                                         : 1u)
            << coll.log();
        return;
    }
    ASSERT_TRUE(coll.wait_batches(kSrc, answered_n, 15 * kPass)) << coll.output();
    // A pre-cursor that fails stops its reader's run, as the file orders it: a server error
    // on SRC leaves a reader that runs it first without a run of its own.
    const bool pre =
        k.rdr == reader::pre_cursor || k.src == source::demand || k.src == source::unserved;
    if (k.ev == event::server_error && pre) {
        ASSERT_TRUE(coll.wait_batches(kSrc, answered_n + 2, 15 * kPass)) << coll.output();
        EXPECT_EQ(coll.batches(kRdr), 0) << coll.output();
        return;
    }
    // Within two passes of its source's first answered run the reader holds rows (one pass
    // more of slack for a loaded machine: the fault this catches is a reader that never
    // runs).
    const auto deadline = clock_type::now() + std::chrono::seconds(3 * kPass + 2 * kTimeout + 2);
    std::string out;
    int rows = -1;
    while (rows <= 0 && clock_type::now() < deadline) {
        if (coll.probe({"-n", "1", "RDR"}, out) == 0) rows = zemcoll_tds::rows_listed(out, "RDR");
        if (rows <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const auto log = coll.server().log();
    EXPECT_GT(rows, 0) << out << batch_lines(log) << coll.output();
    // It never sent its statement before its source was answered, nor did a middle cursor,
    // and no statement carried the placeholder of an in-list not built yet.
    const long first_answer = nth_batch(log, kSrc, answered_n);
    EXPECT_EQ(batches_before(log, kRdr, first_answer), 0) << batch_lines(log);
    EXPECT_EQ(batches_before(log, kMid, first_answer), 0) << batch_lines(log);
    EXPECT_EQ(batches_before(log, "'ZIP'", first_answer), 0) << batch_lines(log);
    expect_no_failed_run(k, coll.log());
    // A source answered with no row or an error gives an in-list reader the placeholder, at
    // each of its turns.
    if (k.rdr == reader::in_list && (k.ev == event::server_error || k.ev == event::empty_answer)) {
        EXPECT_TRUE(coll.wait_batches("'ZIP'", 2, 4 * kPass + 2)) << batch_lines(log);
    }
}

// A demand cursor read by an interval reader that does not run it: a request that timed out
// on it leaves it never answered, and the reader runs on what it holds (the placeholder of
// its in-list) instead of waiting for a request that may never come; once a request is
// answered, the reader's next run sends the list.
TEST(ReaderSourcesDemand, ARequestThatTimedOutOnADemandCursorDoesNotHoldItsReaderBack) {
    reader_case k{source::demand, reader::in_list, event::late_first};
    std::string cursors = cursor_file(k);
    const std::string pre = "  pre_cursor SRC;\n";
    cursors.erase(cursors.find(pre), pre.size());
    zemcoll_tds::Collector coll;
    coll.interval = kPass;
    coll.collector_env = {"COLL_DB_TIMEOUT=" + std::to_string(kTimeout)};
    std::string error;
    ASSERT_TRUE(coll.start(scenario(k.ev, true, false), cursors, false, 1, error)) << error;
    std::string out;
    ASSERT_EQ(coll.probe({"-n", "1", "SRC"}, out), 0) << out;
    EXPECT_EQ(zemcoll_tds::rows_listed(out, "SRC"), 0) << out;
    ASSERT_EQ(coll.batches(kSrc), 1) << coll.output();
    const int before = coll.batches(kRdr);
    EXPECT_TRUE(coll.wait_batches(kRdr, before + 1, 3 * kPass + 2)) << coll.output();
    EXPECT_EQ(coll.batches("'ZIP'"), coll.batches(kRdr)) << batch_lines(coll.server().log());
    ASSERT_TRUE(coll.set_scenario(scenario(k.ev, false, false), error)) << error;
    ASSERT_EQ(coll.probe({"-n", "1", "SRC"}, out), 0) << out;
    EXPECT_EQ(zemcoll_tds::rows_listed(out, "SRC"), 2) << out;
    EXPECT_TRUE(coll.wait_batches("'d1' , 'd2'", 1, 3 * kPass + 2))
        << batch_lines(coll.server().log());
}

std::vector<reader_case> cases() {
    std::vector<reader_case> all;
    const source sources[] = {source::interval, source::demand, source::unserved, source::once};
    const reader readers[] = {reader::iterate, reader::base, reader::in_list, reader::host_var,
                              reader::pre_cursor};
    for (source s : sources) {
        for (reader r : readers) all.push_back({s, r, event::late_first});
        for (reader r : {reader::iterate, reader::in_list, reader::pre_cursor})
            all.push_back({s, r, event::refused_at_start});
        all.push_back({s, reader::pre_cursor, event::late_every_pass});
        all.push_back({s, reader::in_list, event::server_error});
        all.push_back({s, reader::in_list, event::empty_answer});
    }
    for (source s : {source::interval, source::demand})
        for (reader r : {reader::mid_in_list, reader::mid_host_var, reader::mid_pre_cursor})
            all.push_back({s, r, event::late_first});
    for (reader r : {reader::mid_in_list, reader::mid_host_var, reader::mid_pre_cursor})
        all.push_back({source::interval, r, event::late_every_pass});
    // Sources not sent yet for a reason of their own, on a healthy server.
    for (source s : {source::held, source::window})
        for (reader r : {reader::in_list, reader::demand_in_list})
            all.push_back({s, r, event::not_sent_yet});
    for (reader r : {reader::ring_in_list, reader::ring_pre_cursor, reader::ring_of_three})
        all.push_back({source::interval, r, event::not_sent_yet});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderSources, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<reader_case>& info) {
                             return std::string(name_of(info.param.src)) + "_" +
                                    name_of(info.param.rdr) + "_" + name_of(info.param.ev);
                         });

}  // namespace

#endif  // ZOVPROBE_PATH
