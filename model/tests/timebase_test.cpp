/*
 * Checks the timebase conversions against an independent civil-date computation and against
 * hand-worked points. Day numbers count from 1992-03-01 as day 1, and seconds are derived from
 * them; the reverse conversions, stamps from a stepped clock and the search for collection windows
 * are checked too. Window chains are built as the definition readers build them: operate records
 * are appended, and a day's chain is replaced when it still points at the shared full_day. The
 * chains helper frees what was appended and never full_day.
 */
#include "model/timebase.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/cursor.h"
#include "model/row_data.h"
#include "runtime/alloc.h"
#include "runtime/platform.h"
#include "testing/clock_fixture.h"
#include "testing/log_capture.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March so the leap day ends a year. Worked example for 1992-03-01: y
    // stays 1992, era 4, yoe 392, doy 0, doe 143080+98-3 = 143175. The result is
    // 584388+143175-719468 = 8095.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Builds the 14-character YYYYMMDDhhmmss text the conversions read; the time defaults to midnight.
std::string stamp(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", y, m, d, hh, mm, ss);
    return buf;
}

TEST(RelativeDate, MatchesTheCivilCalendarFrom1992To2060) {
    const int64_t origin = days_from_civil(1992, 3, 1);
    const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int checked = 0;
    for (int y = 1992; y <= 2060; ++y) {
        for (int m = 1; m <= 12; ++m) {
            // Every fourth year alone is right for 1992 to 2060: 2000 is divisible by 400, and no
            // skipped century year lies in the span.
            int last = month_days[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);
            for (int d = 1; d <= last; ++d) {
                // January and February of 1992 come before day 1 and are left out.
                if (y == 1992 && m < 3) continue;
                int64_t want = days_from_civil(y, m, d) - origin + 1;
                // A time late in the day checks that relative_date reads only the date fields. The
                // seconds round trip through secs_to_date must still give back the whole stamp.
                std::string s = stamp(y, m, d, 23, 59, 58);
                ASSERT_EQ(relative_date(s.c_str()), want) << s;
                char back[9];
                ASSERT_EQ(std::string(real_date(back, static_cast<int32_t>(want))), s.substr(0, 8));
                char full[15];
                ASSERT_EQ(std::string(secs_to_date(full, relative_sec(s.c_str()))), s);
                // The weekday follows from the day number: 0 Saturday, 1 Sunday.
                int64_t weekday_1970 = (days_from_civil(y, m, d) + 4) % 7;  // 0 Sunday
                // 1992-03-01, day 1, was a Sunday, so a day number mod 7 is 0 for Saturday. The
                // 1970 count starts on a Thursday, hence +4, and +1 aligns the two. Check for day
                // 1: (8095+4) % 7 = 0, and 1 % 7 = 1.
                ASSERT_EQ(want % 7, (weekday_1970 + 1) % 7) << s;
                ++checked;
            }
        }
    }
    // Just under 69 years of days, a little over 25000, shows the loop covered the whole span.
    EXPECT_GT(checked, 25000);
}

TEST(RelativeDate, DocumentedPoints) {
    EXPECT_EQ(relative_date("19920301"), 1);
    // March 1992 to February 1993 has 365 days, so 1993-03-01 is day 366. The four-year cycle ends
    // on its leap day: 4*365+1 = 1461.
    EXPECT_EQ(relative_date("19930301"), 366);
    EXPECT_EQ(relative_date("19960229"), 1461);
    char buf[9];
    EXPECT_STREQ(real_date(buf, 1461), "19960229");
    EXPECT_STREQ(real_date(buf, 365), "19930228");
    // Seconds count from day 0, so day 1 at midnight is 86400, and 01:02:03 adds 3723.
    EXPECT_EQ(relative_sec("19920301000000"), 86400);
    EXPECT_EQ(relative_sec("19920301010203"), 86400 + 3723);
    // Years written below 1900 are two-digit years.
    EXPECT_EQ(relative_date("00920301"), 1);
    // A written year below 81 gains 2000, and 81 to 99 gain 1900.
    EXPECT_EQ(relative_date("00200301"), relative_date("20200301"));
    EXPECT_EQ(relative_date("00810301"), relative_date("19810301"));
}

TEST(RelativeSec, ComputesPast2038In64Bits) {
    int64_t s = relative_sec("20700101000000");
    // A value past INT32_MAX shows that relative_sec keeps 64 bits and that secs_to_date reads
    // such a value back.
    EXPECT_GT(s, static_cast<int64_t>(INT32_MAX));
    char buf[15];
    EXPECT_STREQ(secs_to_date(buf, s), "20700101000000");
}

TEST(SecsToHour, WholeHoursAndSecondsOfTheMinute) {
    // Expected values are whole hours times 100 plus the seconds within the minute, with whole
    // minutes dropped. Worked example: 5430 is 1 h 30 min 30 s and gives 130.
    struct {
        int64_t secs, want;
    } cases[] = {{3600, 100}, {-3600, -100}, {5400, 100}, {5430, 130}, {0, 0}, {59, 59}};
    for (auto c : cases) EXPECT_EQ(secs_to_hour(c.secs), c.want) << c.secs;
}

TEST(GetTime, FormatsTheLocalTime) {
    char t[15];
    char f[20];
    {
        // The clock stays at 14:23:05 on that day while the block runs; both texts are formed
        // before it is restored.
        zovtest::SteppingClock clock(
            static_cast<time_t>(days_from_civil(2026, 12, 10) * 86400 + 14 * 3600 + 23 * 60 + 5));
        EXPECT_EQ(get_time(t), 0);
        EXPECT_EQ(form_time(f), 0);
    }
    EXPECT_STREQ(t, "20261210142305");  // tests run with TZ=UTC
    EXPECT_STREQ(f, "2026/12/10 14:23:05");
}

// Time texts are read as atoi reads each field: blanks, a sign, digits, and the field ends
// at its width, a NUL or the first other character.
TEST(RelativeSec, ReadsEachFieldAsAtoiDoes) {
    // (A text is read to its 14th character: a shorter one ends in a NUL by the 13th.)
    const char* texts[] = {"20261211093000", "2026121109300",       "2026 2 1 9 3 0",
                           "2026-1+1 x5 7 ", "2026\t1\n1\v9\f3\r0", "+2026121109ab00"};
    // Each field is decoded on its own by atoi over its fixed width. The March-based day formula
    // then follows. For "20261211093000": m = 9, (9*306+5)/10 = 275, 34*36525/100 = 12418, plus 11
    // gives day 12704.
    for (const char* text : texts) {
        const std::string t(text);
        auto at = [&t](size_t from, size_t n) { return std::atoi(t.substr(from, n).c_str()); };
        int64_t year = at(0, 4), month = at(4, 2);
        if (year < 1900) year += year < 81 ? 2000 : 1900;
        int64_t m = month - 3;
        if (month < 3) {
            m = month + 9;
            year -= 1;
        }
        const int64_t days = (m * 306 + 5) / 10 + ((year - 1992) * 36525) / 100 + at(6, 2);
        EXPECT_EQ(relative_sec(text), days * 86400 + at(8, 2) * 3600 + at(10, 2) * 60 + at(12, 2))
            << text;
    }
}

// The stamp of a second is kept: it follows the clock each second, forward and back (a
// clock set back must not leave the later stamp standing), and over midnight.
TEST(GetTime, FollowsTheClockEverySecond) {
    const time_t day = static_cast<time_t>(days_from_civil(2026, 12, 10) * 86400);
    zovtest::SteppingClock clock(day);
    const struct {
        time_t at;
        const char* want;
    } steps[] = {
        {day + 86399, "20261210235959"}, {day + 86399, "20261210235959"},
        {day + 86400, "20261211000000"}, {day + 86401, "20261211000001"},
        {day + 86399, "20261210235959"}, {day, "20261210000000"},
    };
    for (const auto& step : steps) {
        // Setting the shared clock value moves the time that get_time reads.
        zovtest::stepping_clock_state::now = step.at;
        char t[15];
        ASSERT_EQ(get_time(t), 0);
        EXPECT_STREQ(t, step.want) << step.at - day;
        // now_relative_sec must agree with the stamp at every step, including the steps back.
        EXPECT_EQ(now_relative_sec(), relative_sec(step.want)) << step.at - day;
    }
}

// Day chains built the way the definition readers build them.
// A window appended to a day chain as the definition files add them: an end before the
// start runs over midnight, and a chain still on the shared whole day starts afresh.
void add_window(operate** chain, int32_t start, int32_t end) {
    // An end before the start is carried into the next day: 22:00 to 02:00 is kept as 79200 to
    // 93600.
    if (end < start) end += 86400;
    auto* o = static_cast<operate*>(U_MALLOC(sizeof(operate)));
    *o = operate{nullptr, start, end};
    // A chain still on the shared full_day is replaced by its first own window, so full_day is
    // never extended.
    if (*chain == &full_day) *chain = nullptr;
    while (*chain != nullptr) chain = &(*chain)->next;
    *chain = o;
}

struct chains {
    operate* sat = nullptr;
    operate* sun = nullptr;
    operate* monfri = nullptr;
    ~chains() {
        for (operate* o : {sat, sun, monfri}) {
            // Stopping at full_day keeps the shared record from being freed.
            while (o != nullptr && o != &full_day) {
                operate* n = o->next;
                U_FREE(o);
                o = n;
            }
        }
    }
};

constexpr int64_t H = 3600;

// Relative seconds of a date and hour.
int64_t at(int y, int m, int d, int64_t hours) {
    // An hour of 24 gives the next midnight, which is the end a full weekend day yields.
    return relative_date(stamp(y, m, d).c_str()) * int64_t{86400} + hours * H / 1;
}

TEST(FindWindow, WeekdaysWeekendsAndHolidays) {
    // 2026-12-11 is a Friday.
    ASSERT_EQ(relative_date("20261211") % 7, 6);
    chains office;
    add_window(&office.monfri, 8 * H, 17 * H);
    // A 0 to 0 window is empty, a closed day.
    add_window(&office.sat, 0, 0);  // closed
    add_window(&office.sun, 0, 0);
    chains open_weekend;
    add_window(&open_weekend.monfri, 8 * H, 17 * H);
    open_weekend.sat = open_weekend.sun = &full_day;
    chains split;
    add_window(&split.monfri, 0, 6 * H);
    add_window(&split.monfri, 12 * H, 18 * H);
    split.sat = split.sun = &full_day;
    chains night;
    add_window(&night.monfri, 22 * H, 2 * H);
    night.sat = night.sun = &full_day;

    // Although counted as 100 entries, this list is read only up to its 0.
    int32_t monday_holiday[2] = {relative_date("20261214"), 0};
    int32_t friday_holiday[1] = {relative_date("20261211")};

    // Each case expects the window that contains now, or else the next one to open. After Friday
    // 18:00 with the weekend closed, that is Monday 08:00 to 17:00; with the weekend open, it is
    // Saturday 00:00 to 24:00.
    struct c {
        const char* what;
        chains* ch;
        const int32_t* holidays;
        int count;
        int64_t now, start, end;
    } cases[] = {
        {"after Friday's window, weekend closed", &office, nullptr, 0, at(2026, 12, 11, 18),
         at(2026, 12, 14, 8), at(2026, 12, 14, 17)},
        {"after Friday's window, weekend open", &open_weekend, nullptr, 0, at(2026, 12, 11, 18),
         at(2026, 12, 12, 0), at(2026, 12, 12, 24)},
        {"inside the window", &office, nullptr, 0, at(2026, 12, 10, 9), at(2026, 12, 10, 8),
         at(2026, 12, 10, 17)},
        {"before the window", &office, nullptr, 0, at(2026, 12, 10, 6), at(2026, 12, 10, 8),
         at(2026, 12, 10, 17)},
        {"holiday on Monday", &office, monday_holiday, 100, at(2026, 12, 11, 18),
         at(2026, 12, 15, 8), at(2026, 12, 15, 17)},
        {"holiday today", &open_weekend, friday_holiday, 1, at(2026, 12, 11, 9),
         at(2026, 12, 12, 0), at(2026, 12, 12, 24)},
        {"between two windows", &split, nullptr, 0, at(2026, 12, 10, 7), at(2026, 12, 10, 12),
         at(2026, 12, 10, 18)},
        {"after both windows", &split, nullptr, 0, at(2026, 12, 8, 19), at(2026, 12, 9, 0),
         at(2026, 12, 9, 6)},
        {"window over midnight", &night, nullptr, 0, at(2026, 12, 8, 23), at(2026, 12, 8, 22),
         at(2026, 12, 9, 2)},
    };
    for (const c& k : cases) {
        // Starting at -1 makes a call that leaves either output unset fail the check.
        int32_t start = -1, end = -1;
        EXPECT_EQ(find_window(k.ch->sat, k.ch->sun, k.ch->monfri, k.holidays, k.count, k.now,
                              &start, &end),
                  0)
            << k.what;
        EXPECT_EQ(start, k.start) << k.what;
        EXPECT_EQ(end, k.end) << k.what;
    }
}

TEST(FindWindow, GivesUpAfterTheSearchSpan) {
    chains closed;
    add_window(&closed.sat, 0, 0);
    add_window(&closed.sun, 0, 0);
    int32_t start = 0, end = 0;
    int64_t now = at(2026, 12, 10, 12);
    // With both weekend days closed and no weekday chain, no window opens within
    // window_search_days. The call returns 1, with start and end both at midnight that many days
    // after now's day.
    EXPECT_EQ(find_window(closed.sat, closed.sun, nullptr, nullptr, 0, now, &start, &end), 1);
    EXPECT_EQ(start, end);
    EXPECT_EQ(start, (now / 86400 + window_search_days) * 86400);
}

TEST(SetWindowC, SkipsDemandHeldAndFilledOnceCursors) {
    LogCapture log;
    chains office;
    add_window(&office.monfri, 8 * H, 17 * H);
    office.sat = office.sun = &full_day;
    curs* c = curs_new();
    c->saturday_start = office.sat;
    c->sunday_start = office.sun;
    c->mon_fri_start = office.monfri;
    int64_t now = at(2026, 12, 10, 9);

    EXPECT_EQ(set_window_c(c, now), 0);
    EXPECT_EQ(c->window_start, at(2026, 12, 10, 8));
    EXPECT_EQ(c->window_end, at(2026, 12, 10, 17));

    int64_t later = at(2026, 12, 10, 18);
    // demand, held 'Y', and once with a first row each leave the old window standing, although
    // 18:00 is past its end.
    c->demand = 1;
    set_window_c(c, later);
    EXPECT_EQ(c->window_end, at(2026, 12, 10, 17));
    c->demand = 0;
    c->held = 'Y';
    set_window_c(c, later);
    EXPECT_EQ(c->window_end, at(2026, 12, 10, 17));
    c->held = 'N';
    c->once = 1;
    row_data* r = row_data_new(0);
    c->first_row = r;
    set_window_c(c, later);
    EXPECT_EQ(c->window_end, at(2026, 12, 10, 17));
    c->first_row = nullptr;
    set_window_c(c, later);
    // With none of those set, the window moves on to Friday 08:00.
    EXPECT_EQ(c->window_start, at(2026, 12, 11, 8));

    c->mon_fri_start = nullptr;
    c->saturday_start = c->sunday_start = office.sat = nullptr;
    add_window(&office.sat, 0, 0);
    c->saturday_start = c->sunday_start = office.sat;
    // With no window on any day, the call returns 1 and logs the warning.
    EXPECT_EQ(set_window_c(c, later), 1);
    EXPECT_TRUE(log.has("No collection window of cursor"));
    U_FREE(r);
    U_FREE(c);
}

// The fields of a distributor that its window uses, as the process file lays them out.
struct test_distrib {
    char distrib_name[25];
    operate* saturday_start;
    operate* sunday_start;
    operate* mon_fri_start;
    // Read up to the first 0 entry, or all 100 entries when none is 0.
    int32_t holiday[100];
    int32_t window_start;
    int32_t window_end;
};

TEST(SetWindow, DistributorSkipsItsHolidays) {
    LogCapture log;
    chains office;
    add_window(&office.monfri, 8 * H, 17 * H);
    add_window(&office.sat, 0, 0);
    office.sun = office.sat;
    test_distrib d{};
    std::strcpy(d.distrib_name, "collector");
    d.saturday_start = office.sat;
    d.sunday_start = office.sat;
    d.mon_fri_start = office.monfri;
    d.holiday[0] = relative_date("20261214");
    d.holiday[1] = relative_date("20261215");
    d.holiday[3] = relative_date("20261216");  // after the first 0: not a holiday
    // 12-14 and 12-15 are holidays and the weekend is closed, so from Friday evening the window is
    // Wednesday 12-16. The entry at index 3 lies past the 0 and is not read.
    EXPECT_EQ(set_window(&d, at(2026, 12, 11, 18)), 0);
    EXPECT_EQ(d.window_start, at(2026, 12, 16, 8));
    EXPECT_EQ(d.window_end, at(2026, 12, 16, 17));

    // A hundred weekday holidays push the window past them.
    int n = 0;
    int32_t day = relative_date("20261214");
    // All 100 entries are filled with consecutive weekdays from 12-14, since day % 7 >= 2 skips
    // Saturday and Sunday. day then moves past any weekend to the first weekday after them.
    for (; n < 100; ++day)
        if (day % 7 >= 2) d.holiday[n++] = day;
    while (day % 7 < 2) ++day;
    EXPECT_EQ(set_window(&d, at(2026, 12, 11, 18)), 0);
    EXPECT_EQ(d.window_start, int64_t{day} * 86400 + 8 * H);

    // No weekday list and the weekend closed: a warning, not an endless search.
    d.mon_fri_start = nullptr;
    // With no weekday list and a closed weekend, the call returns 1 and writes a warning that
    // names the distributor.
    EXPECT_EQ(set_window(&d, at(2026, 12, 11, 18)), 1);
    EXPECT_TRUE(log.has("No collection window of process collector opens within 400 days"));
    // office.sun shared office.sat's chain; it is cleared so the destructor frees that chain only
    // once, through sat.
    office.sun = nullptr;
}

}  // namespace
