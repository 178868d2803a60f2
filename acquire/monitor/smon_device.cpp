// Device I/O: ZEMSDEVD one line per device of SYSDEV.
#include <string>

#include "acquire/monitor/smon_counter.h"
#include "acquire/monitor/smon_driver.h"
#include "acquire/monitor/smon_procedure.h"
#include "expr/internal_select.h"
#include "runtime/msg.h"

namespace {

// Reads the sample with smon::kUsualReads; message ids begin with DEVD.
smon::Procedure devd("DEVD", smon::kUsualReads);
smon::HeldTerm devname_term;
smon::HeldTerm osname_term;
smon::HeldTerm diskmon_term;

// A text column of the current SYSDEV row, copied (the engine reuses its text).
bool text_column(const char* column, int id, const char* var, TERM_TABLE** slot,
                 std::string* value) {
    char* text = nullptr;
    // A nonzero return means the column could not be read: the message is written and the row gets
    // no line.
    if (select_column(column, "SYSDEV", &text, SEL_TARGET_CHAR, var, slot) != 0) {
        PRINT('e', smon::msg_id("DEVD", id).c_str(), "Can't get column SYSDEV.%s\n", column);
        return false;
    }
    value->assign(text ? text : "");
    return true;
}

// One line of the current SYSDEV row's device.
bool device_line(smon::Lines& out, const smon::sample& s, int64_t all) {
    const int64_t e = s.elapsed;
    const int64_t x = s.xacts;
    std::string devname;
    std::string osname;
    std::string diskmon;
    // The first failed column stops the row. The DISKMON select also sets the work variable
    // diskmon, which the counter conditions below compare GROUPNAME with.
    if (!text_column("DEVNAME", 135, "devname", devname_term.slot(), &devname) ||
        !text_column("OSNAME", 140, "osname", osname_term.slot(), &osname) ||
        !text_column("DISKMON", 140, "diskmon", diskmon_term.slot(), &diskmon))
        return false;
    // Built once. The labels name the counters in the no-row warning, where each read that finds
    // no row counts 1.
    static const smon::counter_read kDeviceCounters[4] = {
        {"FLDVALUE", "GROUPNAME = diskmon AND FLDNAME = 'total_reads'", "tmp1", 160},
        {"FLDVALUE", "GROUPNAME = diskmon AND FLDNAME = 'total_writes'", "tmp2", 160},
        {"FLDVALUE", "GROUPNAME = diskmon AND FLDNAME = 'p_hits'", "tmp3", 190},
        {"FLDVALUE", "GROUPNAME = diskmon AND FLDNAME = 'p_misses'", "tmp4", 220},
    };
    int64_t v[4] = {};
    if (!smon::counters("DEVD", kDeviceCounters, v)) return false;
    const int64_t reads = v[0];
    const int64_t writes = v[1];
    const int64_t hits = v[2];
    const int64_t misses = v[3];
    // Guarded divisors: with no reads or writes, io is 1 and both percents are 0.
    const int64_t io = smon::guard(reads + writes);
    const int64_t sem = smon::guard(hits + misses);
    using smon::ll;
    using smon::percent;
    using smon::ratio;
    // Reads, writes, io, hits and misses each give a rate per second, a rate per transaction, a
    // count and a percent. Reads and writes are percents of io, io is a percent of all devices'
    // total, and hits and misses are percents of sem.
    return out.add(
        "\t%s\t\t%s\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%"
        "8.2f\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t\t%"
        "8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t",
        devname.c_str(), osname.c_str(), ratio(reads, e), ratio(reads, x), ll(reads),
        percent(reads, io), ratio(writes, e), ratio(writes, x), ll(writes), percent(writes, io),
        ratio(io, e), ratio(io, x), ll(io), percent(io, all), ratio(hits, e), ratio(hits, x),
        ll(hits), percent(hits, sem), ratio(misses, e), ratio(misses, x), ll(misses),
        percent(misses, sem));
}

bool devd_lines(smon::Lines& out, const smon::sample& s) {
    int64_t all = 0;
    // Read once per call, before the rows: total reads and writes summed over every disk_% group.
    // It is guarded so that each device's io percent has a nonzero divisor.
    if (!smon::counter("DEVD", "SUM(FLDVALUE)",
                       "GROUPNAME LIKE 'disk_%' AND ( FLDNAME = 'total_reads' OR FLDNAME = "
                       "'total_writes')",
                       "tot1", 370, &all))
        return false;
    all = smon::guard(all);
    // Calls device_line for the SYSDEV rows, with 120 and 130 as ids for its own messages.
    return smon::for_each_row("DEVD", "SYSDEV", 120, 130, [&] { return device_line(out, s, all); });
}

}  // namespace

// The chained lines of the run, as ZEMSDEVD's result.
r_exec_chain* devd_proc() { return devd.run(devd_lines); }
