// Log distributors: "nulv", the row lines, and the others.
#include "collector/distributors/log_distributors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "collector/rows/cluster.h"
#include "collector/run/cursor_answer.h"
#include "defs/distrib.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/timebase.h"
#include "runtime/msg.h"

// Remembers which cursor's rows were logged last, so that send_a_row prints a cursor's INSERT text
// once for each run of its rows rather than before every row.
log_distributor_state log_distributors;

namespace {

// A class number outside 0..distrib_max_classes-1 counts as not selected, which keeps the index
// into d->classes in range.
bool in_classes(const distrib* d, const curs* c) {
    return c->klass >= 0 && c->klass < distrib_max_classes && d->classes[c->klass] != 0;
}

}  // namespace

int send_a_row(curs* c, const char* row) {
    if (c != log_distributors.last_curs) {
        log_distributors.last_curs = c;
        PRINT('i', "cpr1890", "%s\n", c->insert != nullptr ? c->insert : "");
    }
    int k = 0;
    for (const columns* col = c->insert_columns; col != nullptr; col = col->next) {
        ++k;
        const char* at = row + col->row_offset;
        // A nonzero caret_ll overrides the column length. w keeps the raw byte width, which is
        // printed as ll.
        int l = col->caret_ll != 0 ? col->caret_ll : col->len;
        int w = l;
        std::string value;
        switch (col->convert) {
            // Trailing blanks are trimmed, but at least one byte is kept: "ab  " with l=4 gives
            // "ab" (l=2), while "   " gives " " (l=1).
            case CONV_NONE:
                while (l > 1 && at[l - 1] == ' ') --l;
                value.assign(at, static_cast<size_t>(l > 0 ? l : 0));
                break;
            // The 4 row bytes become decimal text. l becomes the text length and w the bytes read,
            // so -12 logs l=3, ll=4.
            case CONV_INT: {
                int32_t v = 0;
                std::memcpy(&v, at, sizeof v);  // cluster rows need not be aligned
                value = std::to_string(v);
                l = static_cast<int>(value.size());
                w = 4;
                break;
            }
            case CONV_FLOAT: {
                double v = 0;
                std::memcpy(&v, at, sizeof v);
                char text[400];
                std::snprintf(text, sizeof text, "%f", v);
                value = text;
                l = static_cast<int>(value.size());
                w = 8;
                break;
            }
            // No bytes are read from the row; the column is logged as "ZIP" with width 0.
            case CONV_NOSEND:
                value = "ZIP";
                l = 3;
                w = 0;
                break;
            default:
                value.assign(at, static_cast<size_t>(l > 0 ? l : 0));
                break;
        }
        PRINT('i', "cpr1895", "#=%d,n=%s,l=%d,o=%d,ll=%d:%s\n", k, col->col_name, l,
              col->row_offset, w, value.c_str());
    }
    return 0;
}

int do_nulv(distrib* d, const char* now) {
    const int64_t t = relative_sec(now);
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        if (c->evaluation != nullptr || c->aged_to != 0) continue;
        // An expired window is moved to t before its start is tested, so a cursor whose window
        // just ended can still qualify.
        if (c->window_end <= t) set_window_c(c, t);
        if (c->window_start > t || !in_classes(d, c) || c->held == 'Y') continue;
        PRINT('i', "cir1650", "Nulv for %s\n", c->cur_name);
        cluster* cl = open_cursor(c);
        if (cl == nullptr) continue;
        while (fetch_cur(cl) == 0) {
            // A nonzero result ends the whole pass, and the cluster is closed first so that it
            // leaves the registry.
            if (send_a_row(c, cl->next_row) != 0) {
                close_cur(cl);
                return 0;
            }
        }
        close_cur(cl);
    }
    return 0;
}

int distribute(distrib* d, const char* now) {
    PRINT('i', "cir1625", "Dist for %s at %s\n", d->distrib_name, now);
    return 0;
}
