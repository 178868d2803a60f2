/*
 * Evaluates math columns: expressions of constants, operators, parentheses and names, the names
 * read from the row being built or from other cursors' rows, with the answer written as
 * right-aligned text into the column. edit_math_pass must run first: it binds each name word to a
 * cursor and column, gives each column named like a math its fixed length, numeric type and
 * position, and refuses a math that reads a math column that does not stand before its own.
 * do_math then, for each row and math column, fills the m->math array from the word list, do_arith
 * folds it one parenthesised group at a time, multiplication and division before addition and
 * subtraction, and the answer passes through the watermark, the rounder and the decimal cut into
 * the row.
 */
#include "collector/transforms/math.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collector/rows/run_notes.h"
#include "collector/transforms/bases.h"
#include "defs/clause_math.h"
#include "defs/parse_support.h"
#include "model/column_lookup.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/row_data.h"
#include "runtime/msg.h"

namespace {

// Passed with both notes cma3530 and cma3580 when run_note_first is asked whether to print them.
const char* const count_id = "cma3531";

// Longest source text a math word may read.
constexpr int max_source_len = 256;

// Appends to a bounded trace text.
struct trace_text {
    char buf[512];
    size_t used = 0;
    trace_text() { buf[0] = '\0'; }
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        // Once the buffer is full, further pieces are dropped; used is clamped to 511, so the
        // final byte stays the NUL that vsnprintf wrote even when a piece was cut.
        if (used + 1 >= sizeof(buf)) return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + used, sizeof(buf) - used, fmt, ap);
        va_end(ap);
        if (n > 0) used = std::min(sizeof(buf) - 1, used + static_cast<size_t>(n));
    }
};

// Prints the whole array as do_math filled it, one token per word; a content with no symbol shows
// its code and value between question marks.
void trace_array(const m_anch* m) {
    trace_text t;
    for (int i = 0; i < m->word_count; ++i) {
        const math& e = m->math[i];
        const char symbol = math_symbol(e.content);
        if (e.content == MW_CONSTANT)
            t.add(" %f ", e.value);
        else if (e.content == MW_LEFT)
            t.add(" (");
        else if (e.content == MW_RIGHT)
            t.add(") ");
        else if (symbol != '\0')
            t.add(" %c ", symbol);
        else
            t.add(" ?%d-%f? ", e.content, e.value);
    }
    PRINT('t', "cma3565", "Math: %.150s\n", t.buf);
}

// Prints one range before it is folded; slots already cleared to 0 show as nil.
void trace_range(const m_anch* m, int lo, int hi) {
    trace_text t;
    for (int i = lo; i < hi; ++i) {
        const math& e = m->math[i];
        const char symbol = math_symbol(e.content);
        if (e.content == MW_CONSTANT)
            t.add(" %f", e.value);
        else if (symbol != '\0')
            t.add(" %c", symbol);
        else
            t.add(" nil");
    }
    PRINT('t', "cma3595", "do_arith: %.150s\n", t.buf);
}

// One pass over [lo, hi) for the operators of one level. A number with no operator pending
// becomes the left operand; an operator of this level waits for the next number, which is
// folded into the left operand. An operator with no left operand is a sign. False on a
// division by zero.
bool fold(m_anch* m, curs* c, int lo, int hi, bool multiplicative) {
    math* a = m->math;
    int left = -1;
    int16_t op = 0;
    for (int i = lo; i < hi; ++i) {
        math& e = a[i];
        const bool mine = multiplicative ? (e.content == MW_MULTIPLY || e.content == MW_DIVIDE)
                                         : (e.content == MW_ADD || e.content == MW_SUBTRACT);
        // Each consumed operator is cleared to 0, so later passes and repetitions no longer see
        // it.
        if (mine) {
            op = e.content;
            e.content = 0;
            continue;
        }
        if (e.content != MW_CONSTANT) continue;
        // A constant with no operator of this level pending starts a new left operand: in 2 + 3 *
        // 4 the multiplicative pass takes 3 as left and folds 4 into it, giving 12, and the
        // additive pass then folds 12 into 2, giving 14.
        if (op == 0) {
            left = i;
            continue;
        }
        // The sign case: in -5 * 2 the multiplicative pass leaves 10 in the slot of the 5, and the
        // additive pass then meets '-' with no left operand and negates it to -10.
        if (left < 0) {
            if (op == MW_SUBTRACT) e.value = -e.value;
            left = i;
            op = 0;
            continue;
        }
        double& l = a[left].value;
        const double r = e.value;
        switch (op) {
            case MW_MULTIPLY:
                if (c->tracem) PRINT('t', "cma3645", "%f * %f = %f\n", l, r, l * r);
                l *= r;
                break;
            case MW_DIVIDE:
                // Returning false makes do_arith return 0.0, which do_math writes as the answer.
                if (r == 0.0) {
                    if (c->tracem)
                        PRINT('t', "cma3650",
                              "Attempted divide by zero - forcing answer of 0 in %s\n", m->name);
                    return false;
                }
                if (c->tracem) PRINT('t', "cma3655", "%f / %f = %f\n", l, r, l / r);
                l /= r;
                break;
            case MW_ADD:
                if (c->tracem) PRINT('t', "cma3660", "%f + %f = %f\n", l, r, l + r);
                l += r;
                break;
            default:
                if (c->tracem) PRINT('t', "cma3665", "%f - %f = %f\n", l, r, l - r);
                l -= r;
                break;
        }
        // The right operand's slot is cleared, so a folded range ends with one constant where its
        // first left operand stood.
        e.content = 0;
        op = 0;
    }
    return true;
}

// The answer as "%f" writes it (six decimals), cut after the decimals kept (at the point for
// none); "0" for an empty text. Returns the text's length; text is not NUL-terminated.
int format_answer(char (&text)[400], double ans, int decimals) {
    // to_chars writes what "%f" writes, without the format parsing and the locale.
    const auto [end, ec] =
        std::to_chars(text, text + sizeof(text), ans, std::chars_format::fixed, 6);
    // A failed conversion leaves an empty text, which becomes "0" below.
    int tl = ec == std::errc() ? static_cast<int>(end - text) : 0;
    if (const void* at = std::memchr(text, '.', static_cast<size_t>(tl))) {
        const int dot = static_cast<int>(static_cast<const char*>(at) - text);
        // Decimals are cut, not rounded: with decimals 2, 3.14159 is written "3.141590", the point
        // is at 1, and the text is cut to "3.14". Rounding comes only from the rounder added in
        // do_math.
        if (decimals <= 0)
            tl = dot;
        else if (tl - dot - 1 > decimals)
            tl = dot + 1 + decimals;
    }
    if (tl == 0) {
        text[0] = '0';
        tl = 1;
    }
    return tl;
}

// Writes the answer as text right-aligned in the column.
void put_answer(curs* c, columns* col, const m_anch* m, char* row, double ans) {
    char text[400];  // "%f" of any double fits (1e308 gives 316 characters)
    const int tl = format_answer(text, ans, m->decimals);
    const int len = col->len;
    char* dst = row + col->offset;
    // An answer wider than the column keeps its rightmost characters: "12345.67" into six bytes
    // gives "345.67".
    if (tl > len) {
        if (run_note_first(m, "cma3580", count_id, c))
            PRINT('w', "cma3580", "Glopping off answer for %s in %s Source= %s, target= %d bytes\n",
                  col->col_name, c->cur_name, std::string(text, static_cast<size_t>(tl)).c_str(),
                  len);
        std::memcpy(dst, text + tl - len, static_cast<size_t>(len));
    } else {
        // A shorter answer is padded with blanks on its left.
        std::memset(dst, ' ', static_cast<size_t>(len - tl));
        std::memcpy(dst + len - tl, text, static_cast<size_t>(tl));
    }
    if (c->tracem)
        PRINT('t', "cma3590", "ans= %f , len= %d, len2= %d, offset= %d, row= %d\n", ans, len, tl,
              col->offset, c->length);
}

}  // namespace

int edit_math_pass() {
    bool failed = false;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        if (c->m_anch == nullptr) continue;
        for (m_anch* m = c->m_anch; m != nullptr; m = m->next) {
            // Found after reading: each error is followed by the place of its statement.
            const def_place_on_error place("math", c->cur_name, def_field(m->name));
            for (math_in* w = m->math_in; w != nullptr; w = w->next) {
                // Only name words are bound; a column of the own cursor with exactly that name is
                // taken before any qualified reading.
                if (w->content != MW_NAME) continue;
                w->curs = nullptr;
                w->col_ptr = nullptr;
                columns* own = nullptr;
                for (columns* col = c->insert_columns; col != nullptr; col = col->next) {
                    if (std::strncmp(col->col_name, w->word, sizeof(col->col_name)) == 0) {
                        own = col;
                        break;
                    }
                }
                if (own != nullptr) {
                    w->col_ptr = own;
                    continue;
                }
                // A name that is no column of the own cursor must be written as cursor.column.
                const char* dot = std::strchr(w->word, '.');
                if (dot == nullptr) {
                    PRINT('e', "pma3475", "In math, variable (%s) not matched\n", w->word);
                    failed = true;
                    continue;
                }
                char part[sizeof(curs::cur_name)] = {};
                const size_t part_len = static_cast<size_t>(dot - w->word);
                curs* named = nullptr;
                // A qualifier longer than eight characters is never looked up: only its first
                // eight go into the message, and it is reported as not found.
                if (part_len <= 8) {
                    std::memcpy(part, w->word, part_len);
                    named = find_cursor(part);
                } else {
                    std::memcpy(part, w->word, 8);
                }
                if (named == nullptr) {
                    PRINT('e', "pma3490", "Cursor (%s) not found in text '%s'\n", part, w->word);
                    failed = true;
                    continue;
                }
                if (named == c->age_to)
                    PRINT('i', "pma3480",
                          "Note -- referencing age_to cursor in (%s) for math (%s)\n", c->cur_name,
                          w->word);
                // A qualified reference to the own cursor is reported, but the column lookup still
                // runs, so a missing column is reported as well.
                if (named == c) {
                    PRINT('e', "pma3495", "Qualified reference to own table in math, text = %s\n",
                          w->word);
                    failed = true;
                }
                columns* col = nullptr;
                curs* holder = nullptr;
                if (search_curs_vers_insert(named, dot + 1, &col, &holder) != 0) {
                    PRINT('e', "pma3500", "Column (%s) not found in %s\n", dot + 1, w->word);
                    failed = true;
                    continue;
                }
                // The value is read from the rows of the cursor in the chain; a column that
                // only an inactive version holds is absent from them.
                w->curs = named;
                w->col_ptr = holder == named ? col : nullptr;
            }
        }
        // k counts every insert column from 1; only columns named like a math get col_no, the
        // length (caret_ll, else 16) and the numeric types, and col->m_anch is what do_math reads
        // to find the math.
        int16_t k = 0;
        for (columns* col = c->insert_columns; col != nullptr; col = col->next) {
            ++k;
            for (m_anch* m = c->m_anch; m != nullptr; m = m->next) {
                if (std::strncmp(col->col_name, m->name, sizeof(col->col_name)) != 0) continue;
                col->len = col->caret_ll != 0 ? col->caret_ll : 16;
                col->m_anch = m;
                col->col_no = k;
                col->orig_type = 2;
                col->data_type = 1;
                break;
            }
        }
        for (m_anch* m = c->m_anch; m != nullptr; m = m->next) {
            const columns* referring = nullptr;
            for (columns* col = c->insert_columns; col != nullptr; col = col->next)
                if (col->m_anch == m) {
                    referring = col;
                    break;
                }
            if (referring == nullptr) continue;
            const def_place_on_error place("math", c->cur_name, def_field(m->name));
            for (const math_in* w = m->math_in; w != nullptr; w = w->next) {
                if (w->content != MW_NAME || w->curs != nullptr || w->col_ptr == nullptr ||
                    w->col_ptr->m_anch == nullptr)
                    continue;
                // A math may read a math column only if that column stands before its own; an
                // equal col_no means the math reads itself. A math on column 3 that reads the math
                // column at position 5 fails.
                if (referring->col_no <= w->col_ptr->col_no) {
                    PRINT('e', "pma3510", "Math expression for col %s uses later math column %s\n",
                          referring->col_name, w->col_ptr->col_name);
                    failed = true;
                }
            }
        }
    }
    if (failed) {
        PRINT('s', "pma3515", "Math editing failed\n");
        return 1;
    }
    PRINT('i', "pma3520", "Math editing successful\n");
    return 0;
}

int do_math(curs* c, columns* col, char* row) {
    m_anch* m = col->m_anch;
    if (m == nullptr || m->math == nullptr) return 0;
    if (c->tracem) PRINT('t', "cma3525", "Doing math for %s.%s\n", c->cur_name, m->name);
    // The array is rebuilt for every row because folding clears its slots.
    std::memset(m->math, 0, sizeof(math) * static_cast<size_t>(m->word_count));
    int i = 0;
    for (const math_in* w = m->math_in; w != nullptr && i < m->word_count; w = w->next, ++i) {
        math& e = m->math[i];
        if (w->content != MW_NAME) {
            e.content = w->content;
            e.value = w->content == MW_CONSTANT ? w->value : 0.0;
            continue;
        }
        e.content = MW_CONSTANT;
        curs* q = w->curs;
        const columns* src_col = w->col_ptr;
        // A source that is the age-to cursor, once post_age is set, gives the math's initial value
        // as the answer and nothing is evaluated.
        if (q != nullptr && q == c->age_to && c->post_age != 0) {
            put_answer(c, col, m, row, m->initial);
            return 0;
        }
        const char* text = nullptr;
        // A column of the own cursor is read from the row being built, as it stands at this point.
        if (q == nullptr || q == c) {
            // An unbound own name stays a constant 0 from the memset above.
            if (src_col == nullptr) continue;  // unbound: the editing pass said so
            text = row + src_col->offset;
        } else if (q->count > 0 && src_col != nullptr && src_col->offset >= 0 &&
                   src_col->offset + src_col->len <= row_text_extent(q)) {
            if (c->base != nullptr)
                text = locate_base(q, c, src_col->offset);
            else if (q->last_row != nullptr)
                text = q->last_row->text + src_col->offset;
        }
        // Reached only for another cursor with no rows, an unbound or out-of-range column, or no
        // way to find a row, so q is not null here.
        if (text == nullptr) {
            if (q->aged_to == 0 && run_note_first(m, "cma3530", count_id, c))
                PRINT('e', "cma3530",
                      "Math statement %s for cursor %s references %s which has no rows, setting "
                      "answer to 0\n",
                      m->name, c->cur_name, q->cur_name);
            put_answer(c, col, m, row, 0.0);
            return 0;
        }
        const int len = src_col->len;
        if (c->tracem)
            PRINT('t', "cma3540", "Math: name = %s %.*s Len= %d, offset= %d\n", src_col->col_name,
                  len < 0 ? 0 : len, text, len, src_col->offset);
        // A source wider than 256 characters fills the target with blanks and a final '0', and the
        // math is skipped.
        if (len > max_source_len) {
            PRINT('e', "cma3560", "Excessive size for math sending field %s\n", w->word);
            char* dst = row + col->offset;
            if (col->len > 0) {
                std::memset(dst, ' ', static_cast<size_t>(col->len));
                dst[col->len - 1] = '0';
            }
            return 0;
        }
        char buf[max_source_len + 1];
        const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
        std::memcpy(buf, text, n);
        buf[n] = '\0';
        // strtod reads the leading number of the text; text that starts with none gives 0.
        e.value = std::strtod(buf, nullptr);
    }
    if (c->tracem) trace_array(m);

    double ans = do_arith(m, c);
    // hi_low 1 keeps the highest answer seen so far, any other nonzero value the lowest; the first
    // answer only sets the mark. With hi_low 1 and answers 5, 3, 7, the column gets 5, 5, 7.
    if (m->hi_low != 0) {
        if (m->water_set == 0) {
            m->water_set = 1;
        } else if (m->hi_low == 1) {
            if (m->water > ans) ans = m->water;
        } else {
            if (m->water < ans) ans = m->water;
        }
        m->water = ans;
    }
    // The rounder moves the answer away from zero before format_answer cuts the decimals: with a
    // rounder of 0.005 and two decimals, 2.346 becomes 2.351, written 2.35, and -2.346 is written
    // -2.35.
    if (ans > 0.0)
        ans += m->rounder;
    else if (ans < 0.0)
        ans -= m->rounder;
    put_answer(c, col, m, row, ans);
    return 0;
}

double do_arith(m_anch* m, curs* c) {
    math* a = m->math;
    const int n = m->word_count;
    // Each of the first left_parens repetitions folds one parenthesised group; the last repetition
    // folds the whole array.
    for (int rep = 0; rep <= m->left_parens; ++rep) {
        int lo = 0;
        int hi = n;
        if (rep < m->left_parens) {
            int open = -1;
            // The last '(' has no '(' after it, so the first ')' after it is its own: in (1+2)*3
            // the first repetition folds 1+2 to 3 and clears both parentheses, and the last
            // repetition gives 9.
            for (int i = n - 1; i >= 0; --i)
                if (a[i].content == MW_LEFT) {
                    open = i;
                    break;
                }
            if (open >= 0) {
                a[open].content = 0;
                lo = open + 1;
                for (int i = lo; i < n; ++i)
                    if (a[i].content == MW_RIGHT) {
                        a[i].content = 0;
                        hi = i;
                        break;
                    }
            }
        }
        if (c->tracem) trace_range(m, lo, hi);
        if (!fold(m, c, lo, hi, true)) return 0.0;
        if (!fold(m, c, lo, hi, false)) return 0.0;
    }
    // After folding, the first constant left is the answer; when none is left, the array held no
    // number.
    for (int i = 0; i < n; ++i)
        if (a[i].content == MW_CONSTANT) return a[i].value;
    PRINT('e', "cma3670", "Math execution error (%s)\n", c->cur_name);
    return 0.0;
}
