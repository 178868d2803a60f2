/*
 * Compiles a select list's array into a plan when it is a numeric column term of the cursor, an
 * optional SUM operation, the row argument term, ROW and a null end, then reads each row's field
 * text straight into a double. A caller compiles once, calls start before a select's rows, then
 * take per row, reading value once any is true. still_bound checks that the compiled term still
 * points at the compiled column.
 */
#include "expr/select_list_plan.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "expr/group_functions.h"
#include "expr/internal_select.h"
#include "expr/interpreter.h"
#include "expr/operation_table.h"
#include "expr/term_table.h"
#include "expr/term_value.h"
#include "model/cursor.h"
#include "model/row_data.h"

namespace {

// True only when the operation's routine is that very function pointer.
bool is_operation(LEXEME lexeme, int16_t (*routine)(TERM_TABLE**, TERM_TABLE*)) {
    return lexeme && lexeme_type_of(lexeme) == LEX_OPERATION &&
           as_operation(lexeme)->routine == routine;
}

// The numeric column of the cursor a term of the list is bound to, or null.
const columns* numeric_column(LEXEME lexeme, const curs* c) {
    if (!lexeme || lexeme_type_of(lexeme) != LEX_TERM) return nullptr;
    const TERM_TABLE* t = as_term(lexeme);
    // Work terms, other term kinds, unbound terms and declared variables (bound for good) have no
    // column to read.
    if (t->work_flag != 0 || (t->term_type != TERM_COLUMN && t->term_type != TERM_NAME) ||
        t->value_ref == nullptr || t->value_ref == term_value_ref_final())
        return nullptr;
    const columns* col = bound_column(t);
    if (col->orig_type != 2) return nullptr;
    // Only a column the cursor holds now is planned.
    for (const columns* k = c->insert_columns; k; k = k->next)
        if (k == col) return col;
    return nullptr;
}

bool is_row_argument(LEXEME lexeme) {
    return lexeme && lexeme_type_of(lexeme) == LEX_TERM &&
           strcasecmp(as_term(lexeme)->name, get_row_function_arg_part() + 1) == 0;
}

}  // namespace

bool select_list_plan::compile(const LEXEME* rpn, const curs* c, int target_type) {
    // A failed compile leaves no column, for which still_bound answers true.
    col_ = nullptr;
    term_ = nullptr;
    if (!rpn || !c) return false;
    if (target_type != SEL_TARGET_INT && target_type != SEL_TARGET_INT64 &&
        target_type != SEL_TARGET_FLOAT)
        return false;
    const columns* col = numeric_column(rpn[0], c);
    if (!col) return false;
    int at = 1;
    sum_ = is_operation(rpn[at], sum_func);
    if (sum_) ++at;
    // For "SUM(col)" the array is col, SUM, argument, ROW, null: at is 2, so rpn[2] to rpn[4] are
    // checked; for plain "col", at stays 1.
    if (!is_row_argument(rpn[at]) || !is_operation(rpn[at + 1], row_func) || rpn[at + 2])
        return false;
    exact_ = target_type == SEL_TARGET_INT64;
    col_ = col;
    term_ = as_term(rpn[0]);
    return true;
}

bool select_list_plan::still_bound() const { return !col_ || term_->value_ref == &col_->from; }

bool select_list_plan::take(const row_data* row) {
    // As a numeric column's term reads its field: blanks around the number are padding, a
    // blank field is 0.
    if (!row) return false;
    const char* text = row->text + col_->offset;
    // Up to its first NUL: a counter field is short, and a library call costs more.
    const size_t width = col_->len > 0 ? static_cast<size_t>(col_->len) : 0;
    size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    // Example: width 5 and field "  42 " give n 5, then "42 " with n 3, then n 2.
    while (n > 0 && text[0] == ' ') {
        ++text;
        --n;
    }
    while (n > 0 && text[n - 1] == ' ') --n;
    double v = 0.0;
    if (n > 0) {
        int32_t i = 0;
        double d = 0.0;
        const int32_t type = text_to_number(text, n, &i, &d);
        if (type == 0) return false;
        v = type == 2 ? static_cast<double>(i) : d;
    }
    if (sum_) {
        const double total = taken_ ? v + value_ : v;
        if (!std::isfinite(total)) return false;
        value_ = total;
    } else {
        // NaN fails the comparison, so it is refused as well.
        if (exact_ && !(std::fabs(std::trunc(v)) <= 9007199254740992.0)) return false;
        value_ = v;
    }
    taken_ = true;
    return true;
}
