// The evaluator: evaluation rules against a cursor's current rows.
#include "collector/distributors/evaluator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "collector/distributors/log_distributors.h"
#include "collector/rows/cluster.h"
#include "collector/rows/column_functions.h"
#include "collector/rows/row_format.h"
#include "collector/run/cursor_answer.h"
#include "defs/distrib.h"
#include "defs/evaluation.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/row_data.h"
#include "model/timebase.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"

namespace {

// A class index outside 0 to distrib_max_classes - 1 counts as not in the distributor's classes,
// so the classes array is never read out of range.
bool in_classes(const distrib* d, const curs* c) {
    return c->klass >= 0 && c->klass < distrib_max_classes && d->classes[c->klass] != 0;
}

// This records that an entry will be sent by send_marked, with the reason and the rule that marked
// it. It overwrites any earlier status, and the rule's ordinal is cut to 16 bits.
void mark(predicate_stuff* e, int16_t status, const evaluation* r) {
    e->stat_set = 1;
    e->status = status;
    e->ordinal = static_cast<int16_t>(r->ordinal);
}

// The rules already reported as naming no column of their cursor.
std::set<std::string>& reported_rules() {
    // The set is a function-local static, so it lasts across passes until evaluator_forget_reports
    // clears it.
    static std::set<std::string> rules;
    return rules;
}

// True the first time the rule of this cursor is reported.
bool first_report(const curs* c, const evaluation* r) {
    // The key joins cursor name, rule name and ordinal with '/', for example "A/R/3". The insert's
    // second member is true only when that key was not yet in the set.
    return reported_rules()
        .insert(std::string(c->cur_name) + '/' + r->eval_name + '/' + std::to_string(r->ordinal))
        .second;
}

// Names match only when their lengths are equal and the first col_name_ll bytes agree, so neither
// name needs a terminator.
bool same_name(const columns* k, const evaluation* r) {
    return k->col_name_ll == r->col_name_ll &&
           std::memcmp(k->col_name, r->col_name, static_cast<size_t>(r->col_name_ll)) == 0;
}

// A plain rule, row by row over the stored rows.
void test_rows(curs* c, predicate_stuff* list, const columns* k, evaluation* r,
               const char* marked_id) {
    // The loop stops at the kind-2 entry, so only stored rows are tested. An entry already marked
    // by an earlier rule keeps its first mark. A failing row becomes false_row, and of several
    // failing rows the last one is kept.
    for (predicate_stuff* e = list; e != nullptr && e->kind == 1; e = e->next) {
        if (e->stat_set != 0) {
            if (c->trace != 0) PRINT('t', marked_id, "Row stat set before %s\n", r->eval_name);
            continue;
        }
        if (do_compare(k, e->text + k->offset, r) != 0) {
            mark(e, 3, r);
            r->status = 1;
        } else {
            r->false_row = e;
        }
    }
}

// The list must not be null. get_predicate_rows always ends it with the kind-2 entry, so that
// entry is what this returns.
predicate_stuff* last_entry(predicate_stuff* list) {
    predicate_stuff* e = list;
    while (e->next != nullptr) e = e->next;
    return e;
}

// A function rule on the column of that function: the value in the last entry.
void test_function(curs* c, predicate_stuff* list, const columns* k, evaluation* r) {
    predicate_stuff* last = last_entry(list);
    const char* value = last->text + k->offset;
    // For functions other than MIN and MAX, the kind-2 entry is both tested and, when the rule
    // holds, sent.
    if (r->col_function != COLF_MIN && r->col_function != COLF_MAX) {
        if (last->stat_set != 0) {
            if (c->trace != 0) PRINT('t', "cev1720", "Col stat set before %s\n", r->eval_name);
        } else if (do_compare(k, value, r) != 0) {
            mark(last, 3, r);
            r->status = 1;
        } else {
            r->false_row = last;
        }
        return;
    }
    // For MIN or MAX, a value that fails leaves false_row on the last entry and marks nothing.
    if (do_compare(k, value, r) == 0) {
        r->false_row = last;
        return;
    }
    // The stored row the MIN or MAX came from is the one sent.
    for (predicate_stuff* e = list; e != nullptr && e->kind == 1; e = e->next) {
        if (e->stat_set != 0) {
            if (c->trace != 0) PRINT('t', "cev1715", "Col stat set before %s\n", r->eval_name);
            continue;
        }
        if (std::memcmp(e->text + k->offset, value, static_cast<size_t>(k->len)) == 0) {
            mark(e, r->col_function == COLF_MIN ? 2 : 1, r);
            r->status = 1;
            return;
        }
    }
}

// A function rule on a column without that function: computed now over the rows.
int test_on_the_fly(curs* c, predicate_stuff* list, const columns* k, evaluation* r) {
    // The column is copied so the function can be computed without changing the cursor's own
    // column. The work area is at least 256 blanks, or the column length if that is larger: length
    // 10 gives 256 bytes, length 300 gives 300.
    columns work = *k;
    work.col_function = static_cast<int16_t>(r->col_function);
    std::string area(static_cast<size_t>(k->len > 256 ? k->len : 256), ' ');
    // When col_function fails, the rule's status stays 0 and no entry is marked.
    if (col_function(c, &work, area.data()) != 0) return 1;
    if (do_compare(&work, area.data(), r) != 0) {
        // Every entry, including the kind-2 one, is marked, even entries already marked by earlier
        // rules.
        for (predicate_stuff* e = list; e != nullptr; e = e->next) mark(e, 3, r);
        r->status = 1;
    }
    return 0;
}

// Sends the marked entries, each as the row a requester would get.
int send_marked(curs* c, predicate_stuff* list) {
    // The row size is computed once and cached in c->row_size. A negative size sends nothing.
    if (c->row_size == 0) {
        const int size = get_row_size(c);
        if (size < 0) return 1;
        c->row_size = size;
    }
    std::vector<char> row(static_cast<size_t>(c->row_size) + 1);
    for (predicate_stuff* e = list; e != nullptr; e = e->next) {
        if (e->stat_set == 0) continue;
        // The buffer is cleared before each row, so bytes from the previous row cannot remain in
        // the next one.
        std::fill(row.begin(), row.end(), '\0');
        make_row(c, row.data(), e->text);
        // The first send that fails stops the loop, so the marked entries after it go unsent.
        if (send_a_row(c, row.data()) != 0) return 1;
    }
    return 0;
}

int evaluate_cursor(curs* c, const distrib* d) {
    predicate_stuff* list = nullptr;
    const int built = get_predicate_rows(c, &list);
    if (built == 2) PRINT('e', "cev1680", "Unable to get memory for predicate eval\n");
    // A 1 or 2 from get_predicate_rows returns before any rule's status or prior_status is
    // touched.
    if (built != 0) return built;
    int rc = 0;
    for (evaluation* r = c->evaluation; r != nullptr; r = r->next) {
        r->false_row = nullptr;
        // prior_status lets the send_false step find a rule that held last pass and fails now. It
        // also lets the statuses be restored if sending fails.
        r->prior_status = r->status;
        r->status = 0;
        if (c->trace != 0)
            PRINT('t', "cev1685", "for eval: funct = %d, col_ll = %d , col = %s\n", r->col_function,
                  r->col_name_ll, r->col_name);
        const columns* k = c->insert_columns;
        for (; k != nullptr; k = k->next) {
            if (c->trace != 0)
                PRINT('t', "cev1695", "for col: funct = %d, col_ll = %d , col = %s\n",
                      k->col_function, k->col_name_ll, k->col_name);
            if (k->col_function == r->col_function && same_name(k, r)) break;
        }
        if (k != nullptr) {
            if (r->col_function == COLF_NONE)
                test_rows(c, list, k, r, "cev1730");
            else
                test_function(c, list, k, r);
            continue;
        }
        if (c->trace != 0)
            PRINT('t', "cev1740", "No column/col-funct match for eval %s\n", r->eval_name);
        // The second search ignores the function and looks only at names. A column with this name
        // but another function gets the rule's function computed on the fly.
        for (k = c->insert_columns; k != nullptr && !same_name(k, r);) k = k->next;
        if (k == nullptr) {
            // The text goes on to name the evaluation, cursor and column, and it is written
            // once a rule rather than at every pass: the rule cannot match until a restart.
            if (first_report(c, r))
                PRINT('w', "cev1750", "Can't match for eval %d (%s): cursor %s has no column %s\n",
                      r->ordinal, r->eval_name, c->cur_name, r->col_name);
        } else if (r->col_function == COLF_NONE) {
            test_rows(c, list, k, r, "cev1755");
        } else if (test_on_the_fly(c, list, k, r) != 0) {
            rc = 1;
        }
    }
    // A rule that held last pass (prior 1) and fails now has its false row sent with status 4,
    // unless another rule already marked that row.
    if (d->send_false != 0) {
        for (evaluation* r = c->evaluation; r != nullptr; r = r->next)
            if (r->status == 0 && r->prior_status == 1 && r->false_row != nullptr &&
                r->false_row->stat_set == 0)
                mark(r->false_row, 4, r);
    }
    if (send_marked(c, list) != 0) {
        // After a failed send, the statuses go back to those of the previous pass, so the same
        // transitions are found again next pass.
        for (evaluation* r = c->evaluation; r != nullptr; r = r->next) r->status = r->prior_status;
    }
    // false_row points into the block freed next. Clearing it leaves no rule holding a dangling
    // pointer.
    for (evaluation* r = c->evaluation; r != nullptr; r = r->next) r->false_row = nullptr;
    free_predicate_rows(list);
    // rc reports only on-the-fly function failures. A failed send does not change it.
    return rc;
}

}  // namespace

int get_predicate_rows(curs* c, predicate_stuff** list) {
    *list = nullptr;
    cluster* cl = open_cursor(c);
    // A cluster that cannot be opened means the cursor has no answer.
    if (cl == nullptr) return 1;
    close_cur(cl);
    // A cursor with column functions and a column-data row takes that row as its kind-2 entry.
    // Otherwise a last row must exist.
    const bool synthetic = c->has_col_funct != 0 && c->column_data != nullptr;
    // A demand cursor without staleness gives its rows up once they were answered.
    if (!synthetic && c->last_row == nullptr) return 1;
    size_t n = 0;
    for (row_data* r = c->first_row; r != nullptr; r = r->next) ++n;
    const size_t align = alignof(predicate_stuff);
    // Each entry holds the header, the row and one NUL byte, rounded up to the alignment. With
    // text at offset 16, length 30 and alignment 8, that is (16+30+1+7)/8*8 = 48.
    const size_t size =
        (offsetof(predicate_stuff, text) + static_cast<size_t>(c->length) + 1 + align - 1) / align *
        align;
    // One block holds n+1 entries: the stored rows plus the last entry. Zeroing it leaves every
    // stat_set at 0 and the last entry's next null.
    auto* block = static_cast<char*>(U_MALLOC(static_cast<long>(size * (n + 1))));
    std::memset(block, 0, size * (n + 1));
    auto entry = [&](size_t i) { return reinterpret_cast<predicate_stuff*>(block + i * size); };
    size_t i = 0;
    for (row_data* r = c->first_row; r != nullptr; r = r->next, ++i) {
        predicate_stuff* e = entry(i);
        e->kind = 1;
        e->next = entry(i + 1);
        std::memcpy(e->text, r->text, static_cast<size_t>(c->length));
    }
    predicate_stuff* last = entry(n);
    last->kind = 2;
    std::memcpy(last->text, synthetic ? c->column_data->text : c->last_row->text,
                static_cast<size_t>(c->length));
    *list = entry(0);
    return 0;
}

void free_predicate_rows(predicate_stuff* list) { U_FREE(list); }

int do_compare(const columns* column, const char* value, const evaluation* rule) {
    const water* w = column->water_ptr;
    // A high- or low-water column whose mark is set is compared by its mark instead of the row's
    // value.
    if ((column->col_function == COLF_HIGH_WATER || column->col_function == COLF_LOW_WATER) &&
        w != nullptr && w->is_set != 0)
        value = w->value.s_value;
    const int len = column->len;
    // Lengths over 255 only produce a warning; the comparison still goes ahead.
    if (len > 255) PRINT('w', "cev1795", "Improper length on column string %s\n", column->col_name);
    if (rule->string_ll > 255)
        PRINT('w', "cev1800", "Improper length on constant string %s\n",
              rule->string != nullptr ? rule->string : "");
    int outcome = EVAL_EQUAL;
    if (rule->val_type == EVAL_NUMERIC && column->orig_type == 2) {
        // The copy adds a terminator for atof. Leading blanks are skipped, so " 42.5" against a
        // value of 40 gives EVAL_GREATER.
        std::string text(value, static_cast<size_t>(len > 0 ? len : 0));
        const char* p = text.c_str();
        while (*p == ' ') ++p;
        const double x = std::atof(p);
        outcome = x == rule->value ? EVAL_EQUAL : (x < rule->value ? EVAL_LESS : EVAL_GREATER);
    } else {
        // The shorter side is read as padded with blanks.
        const int ll = rule->string != nullptr ? rule->string_ll : 0;
        const int span = len > ll ? len : ll;
        for (int i = 0; i < span; ++i) {
            const auto a = static_cast<unsigned char>(i < len ? value[i] : ' ');
            const auto b = static_cast<unsigned char>(i < ll ? rule->string[i] : ' ');
            if (a != b) {
                outcome = a > b ? EVAL_GREATER : EVAL_LESS;
                break;
            }
        }
    }
    // operatr is a table indexed by outcome. The rule holds when its entry for the outcome is
    // nonzero.
    return rule->operatr[outcome] != 0 ? 1 : 0;
}

int do_evaluator(const char* now, distrib* d) {
    const int64_t t = relative_sec(now);
    int rc = 0;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        // An expired window is moved on before the start test, so a cursor can enter its new
        // window in this same pass.
        if (c->window_end <= t) set_window_c(c, t);
        if (c->window_start > t || c->held == 'Y' || !in_classes(d, c) || c->evaluation == nullptr)
            continue;
        const int r = evaluate_cursor(c, d);
        if (rc == 0) rc = r;  // the first failure, not the latest: a later success hid it
    }
    return rc;
}

// After clearing, every rule that names no column of its cursor is warned of once more.
void evaluator_forget_reports() { reported_rules().clear(); }
