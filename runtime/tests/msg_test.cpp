/*
 * Tests the u_msg and PRINT writers by checking the exact text that reaches the log, standard
 * output and standard error, and the count each call returns. The MsgWriters fixture points the
 * global log stream stder at a temporary file, or at null for no log. It captures both standard
 * streams around a single call and then reads the temporary file back. Two parameter tables,
 * MsgRoute and PrintRoute, drive the routing cases by option letter. Other tests cover the message
 * prefix, channel mode, muting, failed log writes and aborting. All of them share global state:
 * stder, NumberOfCollectors, my_trace_all and the message prefix.
 */
#include "runtime/msg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "runtime/trace.h"
#include "testing/case_names.h"
#include "testing/clock_fixture.h"
#include "testing/file_text.h"
#include "testing/runtime_state_fixture.h"
#include "testing/temp_dir.h"

namespace {

// What one run() collected: the bytes of each stream, and the writer's return value.
struct Output {
    std::string log;
    std::string out;
    std::string err;
    // For u_msg this is the formatted body's length, not the whole line's: 56 in the worked
    // example. For PRINT it is the whole line's length: 22 in the PRINT table.
    int result = 0;
};

// Runs one writer call with or without an open log and collects what reached the log,
// standard output and standard error.
class MsgWriters : public zovtest::FixedClock {
  protected:
    void SetUp() override {
        FixedClock::SetUp();
        // With no collectors counted, a collector name passed to u_msg is left out of the header.
        NumberOfCollectors = 0;
    }
    void TearDown() override {
        NumberOfCollectors = 0;
        PRINT('@', "", "%s", "");  // a case that set a message prefix must not leave it
        FixedClock::TearDown();
    }

    // stder is the log the writers use, and null means there is none. Capture starts before the
    // call so nothing it writes escapes. The log is flushed and rewound before it is read, because
    // the writers leave it positioned at the end.
    Output run(bool with_log, const std::function<int()>& call) {
        Output o;
        // tmpfile opens for update and removes the file when it is closed, so nothing is left
        // behind.
        FILE* log = with_log ? std::tmpfile() : nullptr;
        stder = log;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        o.result = call();
        // Output the writer left in the stdio buffer would otherwise miss the capture.
        std::fflush(stdout);
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        if (log) {
            std::fflush(log);
            std::rewind(log);
            // Only the first 9000 bytes of the log are read back. Every expected log here is
            // shorter, including the cut lines, which are under 7088 bytes.
            char buf[9000];
            size_t n = std::fread(buf, 1, sizeof buf, log);
            o.log.assign(buf, n);
            std::fclose(log);
        }
        // Reset so that later code does not write to the closed temporary file.
        stder = nullptr;
        return o;
    }
};

// Option "t" gives severity T with the time as HHMMSS. The file name is upper-cased with its
// extension dropped, and the id is upper-cased. The result is the body's length: a 20-character
// quoted name, plus 35 characters of text, plus the newline, gives 56.
TEST_F(MsgWriters, WorkedExampleByteForByte) {
    // 09:30:15 local time (TZ=UTC).
    zovtest::ClockFixedAt clock(1796895015);  // 2026-12-10 09:30:15
    Output o = run(true, [] {
        return u_msg(nullptr, "zovutil.c", 1676, "t", "uen0021",
                     "'%s' not set, using default of %d\n", "MAXREADSZ_ERRORLOG", 20480000);
    });
    EXPECT_EQ(o.log,
              "UEN0021T (093015) ZOVUTIL(1676) 'MAXREADSZ_ERRORLOG' not set, using default of "
              "20480000\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.result, 56);
}

// ---- Routing of u_msg ----

struct MsgRoute {
    // Option string passed to u_msg; null routes like "t".
    const char* options;
    bool log_open;
    int trace_level;  // level switched on for the call, -1 none
    // Exact text expected in the log; an empty string means nothing reached it.
    const char* to_log;
    const char* to_out;
    const char* to_err;
};

class MsgRouting : public MsgWriters, public ::testing::WithParamInterface<MsgRoute> {};

TEST_P(MsgRouting, Routes) {
    const MsgRoute& c = GetParam();
    // Left switched on; the call's trace option decides whether it matters.
    if (c.trace_level >= 0) my_trace_all[c.trace_level] = 1;
    Output o = run(c.log_open, [&] {
        // The directory in the path is dropped, so the header shows ZOVUTIL(12).
        return u_msg(nullptr, "/src/zovutil.c", 12, c.options, "abc1234", "hello %s\n", "x");
    });
    EXPECT_EQ(o.log, c.to_log) << "options " << (c.options ? c.options : "null");
    EXPECT_EQ(o.out, c.to_out) << "options " << (c.options ? c.options : "null");
    EXPECT_EQ(o.err, c.to_err) << "options " << (c.options ? c.options : "null");
}

// Trace line with the fixture's fixed time shown as 143005.
#define T_LINE "ABC1234T (143005) ZOVUTIL(12) hello x\n"
// Rules read from the table. t or null goes to the log with the time; i and w go without it. e, s,
// a and q also go to standard error, with a shown as I. L after e keeps it off standard error, and
// l after i adds it. hN shows a T line only at trace level N, and a bare h needs level 0. A bare -
// writes only the body, and i- writes nothing. P drops file(line), p adds the time, T drops it, u
// keeps the id's case and H drops the header. Without a log, standard output takes the line, or
// standard error alone for echoed errors.
INSTANTIATE_TEST_SUITE_P(
    Table, MsgRouting,
    ::testing::Values(MsgRoute{nullptr, true, -1, T_LINE, "", ""},
                      MsgRoute{"t", true, -1, T_LINE, "", ""},
                      MsgRoute{"i", true, -1, "ABC1234I ZOVUTIL(12) hello x\n", "", ""},
                      MsgRoute{"w", true, -1, "ABC1234W ZOVUTIL(12) hello x\n", "", ""},
                      MsgRoute{"e", true, -1, "ABC1234E ZOVUTIL(12) hello x\n", "",
                               "ABC1234E ZOVUTIL(12) hello x\n"},
                      MsgRoute{"eL", true, -1, "ABC1234E ZOVUTIL(12) hello x\n", "", ""},
                      MsgRoute{"s", true, -1, "ABC1234S ZOVUTIL(12) hello x\n", "",
                               "ABC1234S ZOVUTIL(12) hello x\n"},
                      MsgRoute{"a", true, -1, "ABC1234I ZOVUTIL(12) hello x\n", "",
                               "ABC1234I ZOVUTIL(12) hello x\n"},
                      MsgRoute{"q", true, -1, "ABC1234Q ZOVUTIL(12) hello x\n", "",
                               "ABC1234Q ZOVUTIL(12) hello x\n"},
                      MsgRoute{"il", true, -1, "ABC1234I ZOVUTIL(12) hello x\n", "",
                               "ABC1234I ZOVUTIL(12) hello x\n"},
                      MsgRoute{"h3", true, -1, "", "", ""}, MsgRoute{"h3", true, 3, T_LINE, "", ""},
                      MsgRoute{"h3", true, 2, "", "", ""}, MsgRoute{"h", true, -1, "", "", ""},
                      MsgRoute{"h", true, 0, T_LINE, "", ""},
                      MsgRoute{"-", true, -1, "hello x\n", "", ""},
                      MsgRoute{"i-", true, -1, "", "", ""},
                      MsgRoute{"iP", true, -1, "ABC1234I hello x\n", "", ""},
                      MsgRoute{"itp", true, -1, "ABC1234I (143005) ZOVUTIL(12) hello x\n", "", ""},
                      MsgRoute{"tT", true, -1, "ABC1234T ZOVUTIL(12) hello x\n", "", ""},
                      MsgRoute{"iu", true, -1, "abc1234I zovutil(12) hello x\n", "", ""},
                      MsgRoute{"iH", true, -1, "hello x\n", "", ""},
                      MsgRoute{"-h", true, -1, "ABC1234- ZOVUTIL(12) hello x\n", "", ""},
                      // No log: standard output, or standard error alone when echoed.
                      MsgRoute{"i", false, -1, "", "ABC1234I ZOVUTIL(12) hello x\n", ""},
                      MsgRoute{"t", false, -1, "", T_LINE, ""},
                      MsgRoute{"e", false, -1, "", "", "ABC1234E ZOVUTIL(12) hello x\n"},
                      MsgRoute{"el", false, -1, "", "", "ABC1234E ZOVUTIL(12) hello x\n"},
                      MsgRoute{"eL", false, -1, "", "ABC1234E ZOVUTIL(12) hello x\n", ""}),
    case_names(&MsgRoute::options));
#undef T_LINE

// A written message returns the body's length (5). A trace line that is not shown returns 1. Both
// i- and the @ prefix call return 0.
TEST_F(MsgWriters, MsgResults) {
    EXPECT_EQ(run(true, [] { return u_msg(nullptr, "f.c", 1, "i", "a", "12345"); }).result, 5);
    EXPECT_EQ(run(true, [] { return u_msg(nullptr, "f.c", 1, "h4", "a", "x"); }).result, 1);
    EXPECT_EQ(run(true, [] { return u_msg(nullptr, "f.c", 1, "i-", "a", "x"); }).result, 0);
    EXPECT_EQ(run(true, [] { return u_msg(nullptr, "f.c", 1, "@", "", "x"); }).result, 0);
}

// A leading dot is dropped and the rest upper-cased. An id that starts with a blank, is empty or
// is null leaves only the body, with no header. d/f.cpp shows as F(3).
TEST_F(MsgWriters, MsgIdForms) {
    struct Case {
        const char* id;
        const char* expected;
    } cases[] = {
        {".abc1234", "ABC1234I F(3) t\n"}, {" abc1234", "t\n"}, {"", "t\n"}, {nullptr, "t\n"}};
    for (const Case& c : cases) {
        Output o = run(true, [&] { return u_msg(nullptr, "d/f.cpp", 3, "i", c.id, "t"); });
        EXPECT_EQ(o.log, c.expected) << (c.id ? c.id : "null");
    }
}

// The collector name follows the header only when NumberOfCollectors is 2 here, or when trace
// level 6 is on. With no collectors and no trace it is omitted.
TEST_F(MsgWriters, CollectorNameWhenSeveralOrTraced) {
    auto call = [] { return u_msg("coll1", "f.c", 3, "i", "abc1234", "t\n"); };
    EXPECT_EQ(run(true, call).log, "ABC1234I F(3) t\n");
    NumberOfCollectors = 2;
    EXPECT_EQ(run(true, call).log, "ABC1234I F(3) coll1 t\n");
    NumberOfCollectors = 0;
    my_trace_all[6] = 1;
    EXPECT_EQ(run(true, call).log, "ABC1234I F(3) coll1 t\n");
}

// With option x, a body that begins with a message id and severity, such as CAT1234E, routes by
// that severity. E therefore also reaches standard error, and the header is the caller's id joined
// to the ready one. The result, 10, is the length of "ready body". An H ready line under x2
// returns 1 unless trace level 2 is on.
TEST_F(MsgWriters, ReadyTextTakesItsSeverity) {
    Output o =
        run(true, [] { return u_msg(nullptr, "f.c", 3, "x", "abc1234", "CAT1234E ready body"); });
    EXPECT_EQ(o.log, "ABC1234CAT1234E F(3) ready body\n");
    EXPECT_EQ(o.err, "ABC1234CAT1234E F(3) ready body\n");
    EXPECT_EQ(o.result, 10);
    // A ready trace line is shown only at its level.
    o = run(true, [] { return u_msg(nullptr, "f.c", 3, "x2", "abc1234", "CAT1234H traced"); });
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(o.result, 1);
    my_trace_all[2] = 1;
    o = run(true, [] { return u_msg(nullptr, "f.c", 3, "x2", "abc1234", "CAT1234H traced"); });
    EXPECT_EQ(o.log, "ABC1234CAT1234H (143005) F(3) traced\n");
    // Without a header the ready text is the whole body.
    o = run(true, [] { return u_msg(nullptr, "f.c", 3, "x", "", "CAT1234I ready"); });
    EXPECT_EQ(o.log, "CAT1234I ready\n");
}

TEST_F(MsgWriters, PrefixGoesBeforeStandardOutputLinesOnly) {
    run(false, [] { return u_msg(nullptr, nullptr, 0, "@", "pfx> ", "%s", ""); });
    ASSERT_NE(msgPrefix, nullptr);
    Output o = run(false, [] { return u_msg(nullptr, nullptr, 0, "i", "abc1234", "t\n"); });
    EXPECT_EQ(o.out, "pfx> ABC1234I t\n");
    o = run(true, [] { return u_msg(nullptr, nullptr, 0, "i", "abc1234", "t\n"); });
    EXPECT_EQ(o.log, "ABC1234I t\n");
    o = run(false, [] { return PRINT('i', "tag0001", "p\n"); });
    EXPECT_EQ(o.out, "pfx> TAG0001I (143005) p\n");
    run(false, [] { return PRINT('@', "", "x"); });
    EXPECT_EQ(msgPrefix, nullptr);
    o = run(false, [] { return u_msg(nullptr, nullptr, 0, "i", "abc1234", "t\n"); });
    EXPECT_EQ(o.out, "ABC1234I t\n");
}

// A body that formats to nothing is written as a vsprintf error text. u_msg adds the newline and
// PRINT does not.
TEST_F(MsgWriters, FormatErrorAndCutLine) {
    Output o = run(true, [] { return u_msg(nullptr, nullptr, 0, "i", "abc1234", "%s", ""); });
    EXPECT_EQ(o.log, "ABC1234I  *** vsprintf error **** \n");
    o = run(true, [] { return PRINT('i', "abc1234", "%s", ""); });
    EXPECT_EQ(o.log, "ABC1234I (143005)  *** vsprintf error **** ");

    // 9000 bytes are over both cut lengths. u_msg still returns the full 9000, but its line ends
    // in "..." under 7088 bytes, and PRINT's under 4050.
    std::string big(9000, 'b');
    o = run(true, [&] { return u_msg(nullptr, nullptr, 0, "i", "abc1234", "%s", big.c_str()); });
    EXPECT_EQ(o.result, 9000);
    EXPECT_LT(o.log.size(), 7000u + 88u);
    EXPECT_EQ(o.log.substr(o.log.size() - 5), "b...\n");
    o = run(true, [&] { return PRINT('i', "abc1234", "%s", big.c_str()); });
    EXPECT_LT(o.log.size(), 4000u + 50u);
    EXPECT_EQ(o.log.substr(o.log.size() - 5), "b...\n");
}

// In channel mode every message without a log, errors too, is one line on standard output
// only: control characters as blanks, cut to a record with "..." at its end.
TEST_F(MsgWriters, ChannelModeWritesOneLinePerMessage) {
    // The prefix is the same header pcc_format gives an M record.
    run(false, [] { return PRINT('@', "!M ", "%s", ""); });
    // u_msg_channel returns the previous setting, which is restored at the end of the test.
    const bool old = u_msg_channel(true);
    Output o = run(false, [] { return PRINT('e', "abc1234", "one\ntwo\tthree\n"); });
    EXPECT_EQ(o.out, "!M ABC1234E (143005) one two three\n");
    EXPECT_EQ(o.err, "");
    o = run(false, [] { return u_msg(nullptr, nullptr, 0, "s", "abc1235", "severe\r\n"); });
    EXPECT_EQ(o.out, "!M ABC1235S severe\n");
    EXPECT_EQ(o.err, "");
    std::string big(3500, 'b');
    o = run(false, [&] { return PRINT('w', "abc1236", "%s\n", big.c_str()); });
    // A 3000-character record plus the newline; its last three characters are replaced by "...".
    EXPECT_EQ(o.out.size(), 3001u);
    EXPECT_EQ(o.out.substr(2994), "bbb...\n");
    // With a log the log takes the message, as always.
    o = run(true, [] { return PRINT('e', "abc1237", "logged\n"); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.log, "ABC1237E (143005) logged\n");
    u_msg_channel(old);
    // Clears the prefix so that it does not reach later tests.
    run(false, [] { return PRINT('@', "", "%s", ""); });
}

// Muted writers drop everything but severe and always messages, and say "suppressed".
TEST_F(MsgWriters, MutedWritersKeepOnlySevereAndAlways) {
    // Returns the previous state, so false means writers were not muted before.
    ASSERT_FALSE(u_msg_mute(true));
    Output o = run(true, [] {
        int r = PRINT('e', "err0001", "dropped\n");
        r += u_msg(nullptr, "f.c", 1, "w", "wrn0001", "dropped\n");
        PRINT('s', "sev0001", "kept\n");
        PRINT('a', "alw0001", "kept\n");
        return r;
    });
    EXPECT_TRUE(u_msg_mute(false));
    // Each dropped call returns 1. The kept calls' results are not added to r.
    EXPECT_EQ(o.result, 2);
    EXPECT_EQ(o.log.find("dropped"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("SEV0001S"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("ALW0001I"), std::string::npos) << o.log;
    // Once unmuted, errors reach the log again.
    EXPECT_NE(run(true, [] { return PRINT('e', "err0001", "back\n"); }).log.find("back"),
              std::string::npos);
}

// Writes to a stream opened for reading fail. Each writer then puts the same line on standard
// error behind "+ ".
TEST_F(MsgWriters, FailedLogWriteFallsBackToStandardError) {
    FILE* readonly = std::fopen("/dev/null", "r");
    ASSERT_NE(readonly, nullptr);
    stder = readonly;
    testing::internal::CaptureStderr();
    u_msg(nullptr, nullptr, 0, "i", "abc1234", "lost\n");
    PRINT('i', "tag0001", "lost too\n");
    std::string err = testing::internal::GetCapturedStderr();
    stder = nullptr;
    std::fclose(readonly);
    EXPECT_EQ(err, "+ ABC1234I lost\n+ TAG0001I (143005) lost too\n");
}

TEST_F(MsgWriters, LinesLostOnAClosedStreamAreNotReportedOnTheNextOne) {
    // freopen keeps the FILE address, as a new stream may take a closed one's: the lines
    // the read-only stream lost are not the new file's to report.
    FILE* stream = std::fopen("/dev/null", "r");
    ASSERT_NE(stream, nullptr);
    stder = stream;
    testing::internal::CaptureStderr();
    // This line is lost on the read-only stream; its fallback copy on standard error is captured
    // and discarded.
    PRINT('i', "tag0001", "lost\n");
    testing::internal::GetCapturedStderr();
    std::string name = test_temp_template("msglost");
    // mkstemp replaces the template's X characters in place, which is why name.data() is writable
    // here.
    int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // The same FILE address now writes to a real file. The file must hold only the new line, with
    // no "+ " report of the earlier loss.
    ASSERT_EQ(std::freopen(name.c_str(), "w+", stream), stream);
    PRINT('i', "tag0002", "kept\n");
    std::fflush(stream);
    std::fclose(stream);
    stder = nullptr;
    const std::string content = read_file(name);
    std::remove(name.c_str());
    EXPECT_EQ(content, "TAG0002I (143005) kept\n");
}

// The * option aborts with SIGABRT before any output. The log is opened inside the death-test
// child, so the parent can check afterwards that the file is still empty.
TEST(MsgWritersDeathTest, StarOptionAbortsBeforeWriting) {
    std::string templ = test_temp_template("msgabort");
    char* name = templ.data();
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EXIT(
        {
            stder = std::fopen(name, "w");
            u_msg(nullptr, nullptr, 0, "i*", "abc1234", "never\n");
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(read_file(name), "");
    std::remove(name);
}

// ---- Routing of PRINT ----

struct PrintRoute {
    // PRINT's type letter.
    char type;
    const char* tag;
    bool log_open;
    // Whether trace level 0 is on; only the h cases depend on it.
    bool level0;
    const char* to_log;
    const char* to_out;
    const char* to_err;
    // Whole line length, for example 22 for "CGN0100I (143005) v=7\n".
    int result;
};

class PrintRouting : public MsgWriters, public ::testing::WithParamInterface<PrintRoute> {};

TEST_P(PrintRouting, Routes) {
    const PrintRoute& c = GetParam();
    my_trace_all[0] = c.level0 ? 1 : 0;
    Output o = run(c.log_open, [&] { return PRINT(c.type, c.tag, "v=%d\n", 7); });
    EXPECT_EQ(o.log, c.to_log) << "type " << c.type;
    EXPECT_EQ(o.out, c.to_out) << "type " << c.type;
    EXPECT_EQ(o.err, c.to_err) << "type " << c.type;
    EXPECT_EQ(o.result, c.result) << "type " << c.type;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintRouting,
    ::testing::Values(
        PrintRoute{'i', "cgn0100", true, false, "CGN0100I (143005) v=7\n", "", "", 22},
        PrintRoute{'w', "cgn0100", true, false, "CGN0100W (143005) v=7\n", "", "", 22},
        PrintRoute{'t', "cgn0100", true, false, "CGN0100T (143005) v=7\n", "", "", 22},
        PrintRoute{'e', "cgn0100", true, false, "CGN0100E (143005) v=7\n", "",
                   "CGN0100E (143005) v=7\n", 22},
        PrintRoute{'s', "cgn0100", true, false, "CGN0100S (143005) v=7\n", "",
                   "CGN0100S (143005) v=7\n", 22},
        PrintRoute{'a', "cgn0100", true, false, "CGN0100I (143005) v=7\n", "",
                   "CGN0100I (143005) v=7\n", 22},
        PrintRoute{'z', "cgn0100", true, false, "CGN0100Z (143005) v=7\n", "",
                   "CGN0100Z (143005) v=7\n", 22},
        PrintRoute{'h', "cgn0100", true, false, "", "", "", 1},
        PrintRoute{'h', "cgn0100", true, true, "CGN0100T (143005) v=7\n", "", "", 22},
        PrintRoute{'-', "cgn0100", true, false, "v=7\n", "", "", 4},
        PrintRoute{'i', ".abc", true, false, "abcv=7\n", "", "", 7},
        PrintRoute{'e', ".abc", true, false, "abcv=7\n", "", "abcv=7\n", 7},
        PrintRoute{'i', "cgn0100", false, false, "", "CGN0100I (143005) v=7\n", "", 22},
        PrintRoute{'e', "cgn0100", false, false, "", "", "CGN0100E (143005) v=7\n", 22},
        PrintRoute{'@', "cgn0100", false, false, "", "", "", 0}),
    case_names(&PrintRoute::tag));

// PRINT adds no newline, so a following - call continues the same line.
TEST_F(MsgWriters, PrintAddsNoNewline) {
    Output o = run(true, [] {
        PRINT('i', "abc0001", "part one, ");
        return PRINT('-', "abc0001", "part two\n");
    });
    EXPECT_EQ(o.log, "ABC0001I (143005) part one, part two\n");
    run(false, [] { return PRINT('@', "", "%s", ""); });
}

}  // namespace
