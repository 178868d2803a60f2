// The frame every monitor procedure runs in: its lines, its sample (elapsed seconds, the
// transactions and, where it reads them, the engines), its body's selects and lines, the
// closing cleanup_select and the chain handed to the driver; and the walk over the rows of an
// input cursor (CACHEMAP, SYSDEV) that a procedure writes one line per row of.
#pragma once

#include <cstdint>
#include <functional>

#include "acquire/monitor/smon_counter.h"

struct r_exec_chain;

namespace smon {

// What a procedure reads before its own counters.
struct sample {
    int64_t elapsed = 0;  // seconds of the sample (ZEMV)
    int64_t xacts = 0;    // transactions, 1 when 0
    int64_t numeng = 0;   // engines configured (SYSCCONF), where read
};

// How a procedure reads its sample: the ids of its messages and the order of its reads.
struct sample_reads {
    int stop_id;   // "Can't get column ZEMV.STOPTIME"
    int start_id;  // "Can't get column ZEMV.STARTTIME"
    int xacts_e, xacts_w, xacts_s;
    bool xacts_first = false;             // the transactions before ZEMV
    int numeng_id = 0;                    // NUMENG between ZEMV and the transactions; 0: none
    const char* no_engines_id = nullptr;  // NUMENG 0 ends the procedure with "0 engines"
    const char* xacts_where = kXactsWhere;
};

// The ids most procedures use: ZEMV 100 and 110, the transactions 30, 40 and 50, in that order.
inline constexpr sample_reads kUsualReads = {
    .stop_id = 100, .start_id = 110, .xacts_e = 30, .xacts_w = 40, .xacts_s = 50};

// The usual line of a count, TAB-framed: its label, its rate per second of the sample and per
// transaction, the count and its percentage of a whole (kShareFormat: the count seven wide).
inline constexpr const char* kShareFormat = "\t%s\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t";
// As kShareFormat with the count eight wide.
inline constexpr const char* kWideShareFormat = "\t%s\t\t%8.2f\t\t%8.2f\t\t%8lld\t\t%8.2f\t";

// Adds the line of count v, part of `of`, in `format` (one of the two above).
bool share_line(Lines& out, const char* label, const sample& s, int64_t v, int64_t of,
                const char* format = kShareFormat);
// Adds the line of a total v: as a share's line, the count eight wide and 100 for its
// percentage.
bool total_line(Lines& out, const char* label, const sample& s, int64_t v);

// One monitor procedure: its message prefix, its sample reads (none for a procedure that
// reads only its own counters) and the work-variable terms its sample reads keep.
class Procedure {
  public:
    Procedure(const char* prefix, const sample_reads& reads) : prefix_(prefix), reads_(reads) {}
    explicit Procedure(const char* prefix) : prefix_(prefix), reads_{}, has_sample_(false) {}
    Procedure(const Procedure&) = delete;
    Procedure& operator=(const Procedure&) = delete;

    // The body adds the procedure's lines from the sample; false after its message. The
    // lines, or null when the sample or the body failed (the lines built are released).
    r_exec_chain* run(const std::function<bool(Lines&, const sample&)>& body);

  private:
    bool read_sample(sample* s);

    const char* prefix_;
    sample_reads reads_;
    bool has_sample_ = true;
    HeldTerm stoptime_;
    HeldTerm starttime_;
    HeldTerm engine_;
};

// Runs row() on each row of the input cursor, its columns on the row: false when the cursor
// is missing (the prefix's message not_found_id), holds no row, or a row fails (row() false,
// or a fetch gives an unknown result: corrupt_id). The row cursor is closed on every path.
bool for_each_row(const char* prefix, const char* cursor, int not_found_id, int corrupt_id,
                  const std::function<bool()>& row);

}  // namespace smon
