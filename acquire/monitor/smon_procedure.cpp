/*
 * Runs one monitor procedure from start to finish. run builds its lines, reads the sample unless
 * the procedure was built without sample reads, then calls the body, cleanup_select, and hands the
 * chain over. A failure in the sample or the body returns null before cleanup_select is reached.
 * read_sample reads ZEMV, NUMENG and the transactions in the order that sample_reads sets.
 * share_line and total_line write the common count lines, and for_each_row opens an input cursor
 * and calls a callback once per fetched row.
 */
#include "acquire/monitor/smon_procedure.h"

#include "expr/internal_select.h"
#include "expr/select_cursor.h"
#include "model/cursor.h"
#include "runtime/msg.h"

namespace smon {

bool Procedure::read_sample(sample* s) {
    const sample_reads& r = reads_;
    auto transactions = [&] {
        return xacts(prefix_, r.xacts_e, r.xacts_w, r.xacts_s, &s->xacts, r.xacts_where);
    };
    // With xacts_first set, the transactions are read before ZEMV. Otherwise they come last, after
    // ZEMV and NUMENG.
    if (r.xacts_first && !transactions()) return false;
    if (!elapsed(prefix_, r.stop_id, r.start_id, stoptime_.slot(), starttime_.slot(), &s->elapsed))
        return false;
    if (r.numeng_id != 0) {
        if (!int_column(prefix_, r.numeng_id, "NUMENG", "SYSCCONF", "engine", engine_.slot(),
                        &s->numeng))
            return false;
        // Zero engines is an error only when no_engines_id is set. Without it, the procedure goes
        // on with numeng 0.
        if (r.no_engines_id && s->numeng == 0) {
            PRINT('e', r.no_engines_id, "0 engines\n");
            return false;
        }
    }
    // The short-circuit keeps the transactions from being read a second time when they were read
    // first.
    return r.xacts_first || transactions();
}

r_exec_chain* Procedure::run(const std::function<bool(Lines&, const sample&)>& body) {
    Lines out(prefix_);
    sample s;
    // Lines built so far are left to out when this returns null.
    if ((has_sample_ && !read_sample(&s)) || !body(out, s)) return nullptr;
    cleanup_select();
    return out.take();
}

bool share_line(Lines& out, const char* label, const sample& s, int64_t v, int64_t of,
                const char* format) {
    return out.add(format, label, ratio(v, s.elapsed), ratio(v, s.xacts), ll(v), percent(v, of));
}

bool total_line(Lines& out, const char* label, const sample& s, int64_t v) {
    return out.add("\t%s\t\t%8.2f\t\t%8.2f\t\t%8lld\t\t%8d\t", label, ratio(v, s.elapsed),
                   ratio(v, s.xacts), ll(v), 100);
}

bool for_each_row(const char* prefix, const char* cursor, int not_found_id, int corrupt_id,
                  const std::function<bool()>& row) {
    curs* c = find_cursor(cursor);
    if (c == nullptr) {
        PRINT('e', msg_id(prefix, not_found_id).c_str(), "Cursor %s not found \n", cursor);
        return false;
    }
    row_data* rc = nullptr;
    select_cursor_guard keep(c, &rc);
    if (open_select_cursor(c, &rc) != 0) return false;
    for (;;) {
        const int more = fetch_next_row(c, &rc);
        // Fetch results: 0 is a row, 100 is the end, -1 is a failure with no message here, and any
        // other value gets the corrupt message.
        if (more == 100) break;
        if (more == -1) return false;
        if (more != 0) {
            PRINT('s', msg_id(prefix, corrupt_id).c_str(), "Process for cursor %s corrupted\n",
                  c->cur_name);
            return false;
        }
        if (!row()) return false;
    }
    // The guard closes the cursor on the early returns. The normal path closes it here, so the
    // close result decides the return value.
    return keep.close() == 0;
}

}  // namespace smon
