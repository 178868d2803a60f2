// Binary rows of clusters.
#include "collector/rows/row_format.h"

#include <cstdint>
#include <cstring>

#include "collector/rows/small_copy.h"
#include "model/column_number.h"
#include "model/cursor.h"
#include "runtime/dates.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

namespace {

constexpr int max_row_size = 32767;

// Width of a text or time-stamp column in the binary row.
int send_width(const columns* col) { return col->caret_ll != 0 ? col->caret_ll : col->len; }

// Logs each insert column's offset, send width, conversion kind and its source text, then clears
// show_row so a cursor's layout is logged only once.
void trace_row(curs* c, const char* src) {
    PRINT('t', "dmk3725", "Formatted row data for %s\n", c->cur_name);
    int n = 0;
    for (const columns* col = c->insert_columns; col != nullptr; col = col->next) {
        const char* kind;
        int width;
        switch (col->convert) {
            case CONV_INT:
                kind = "Converted to integer", width = 4;
                break;
            case CONV_FLOAT:
                kind = "Converted to float", width = 8;
                break;
            case CONV_NOSEND:
                kind = "Will not be sent", width = 0;
                break;
            case CONV_TS:
                kind = "Converted TIMESTAMP", width = send_width(col);
                break;
            default:
                kind = "UnConverted text", width = send_width(col);
                break;
        }
        // Lengths outside 0..255 print nine '?' instead of reading the source text.
        bool shown = col->len >= 0 && col->len <= 255;
        PRINT('t', "dmk3730", "#%d = %s(%d,%d) %s : %.*s\n", ++n, col->col_name, col->row_offset,
              width, kind, shown ? static_cast<int>(col->len) : 9,
              shown ? src + col->offset : "?????????");
    }
    c->show_row = 0;
}

// With no caret_ll the value is copied at its own length; otherwise it fills exactly caret_ll
// bytes. Numeric columns (orig_type 2) whose value starts with a blank are right-aligned: s=6,
// len=4 gives two blanks and then the value, and s=3, len=5 keeps the last three characters.
void put_text(char* out, const columns* col, const char* value) {
    // A negative length counts as 0, so nothing is copied.
    size_t len = col->len > 0 ? static_cast<size_t>(col->len) : 0;
    if (col->caret_ll == 0) {
        copy_value(out, value, len);
        return;
    }
    size_t s = static_cast<size_t>(col->caret_ll);
    bool right = col->orig_type == 2 && len > 0 && value[0] == ' ';
    if (s >= len) {
        std::memset(out, ' ', s);
        std::memcpy(right ? out + (s - len) : out, value, len);
    } else {
        std::memcpy(out, right ? value + (len - s) : value, s);
    }
}

}  // namespace

// Padding needed before an aligned field. For n=5 and align=4, rest is 1 and the result is 3, so
// the field starts at 8; align of 0 or less gives 0.
int slk_bytes(int n, int align) {
    if (align <= 0) return 0;
    int rest = n % align;
    return rest == 0 ? 0 : align - rest;
}

// Offsets are assigned in column order. For example, an INT! column goes at 0 (size 4), then a
// FLOAT! column is padded by 4 to offset 8 (size 16), then a 10-byte text column goes at 16 (size
// 26).
int get_row_size(curs* c) {
    int32_t size = 0;
    for (columns* col = c->insert_columns; col != nullptr; col = col->next) {
        int32_t at = size;
        switch (col->convert) {
            case CONV_INT:
                at = size + slk_bytes(size, 4);
                size = at + 4;
                col->caret_ll = 0;
                break;
            case CONV_FLOAT:
                at = size + slk_bytes(size, 8);
                size = at + 8;
                col->caret_ll = 0;
                break;
            case CONV_NOSEND:
                // NS! columns take no space; their offset 0 is never written by make_row.
                at = 0;
                col->caret_ll = 0;
                break;
            default:
                // TS! and text columns land at the size reached before them, without alignment; a
                // width of 0 or less adds nothing.
                size += send_width(col) > 0 ? send_width(col) : 0;
                break;
        }
        // The limit is checked after each column. On -1, the failing column and those after it
        // keep their old offsets.
        if (size > max_row_size) {
            PRINT('e', "dmk3740", "Row of cursor %s passes %d bytes at column %s\n", c->cur_name,
                  max_row_size, col->col_name);
            return -1;
        }
        col->row_offset = static_cast<int16_t>(at);
    }
    return size;
}

int make_row(curs* c, char* dst, const char* src) {
    // The trace reads the source text before any column is converted.
    if (c->show_row != 0) trace_row(c, src);
    for (const columns* col = c->insert_columns; col != nullptr; col = col->next) {
        const char* value = src + col->offset;
        char* out = dst + col->row_offset;
        switch (col->convert) {
            case CONV_NOSEND:
                break;
            case CONV_INT: {
                int32_t v = row_read_number(value, col->len, row_number_kind::integer).integer;
                std::memcpy(out, &v, sizeof v);
                break;
            }
            case CONV_FLOAT: {
                double v = row_read_number(value, col->len, row_number_kind::real).real;
                std::memcpy(out, &v, sizeof v);
                break;
            }
            case CONV_TS: {
                char ts[17];
                // Prefilled with '0', so a value of length 0 or less is stored as zeros.
                std::memset(ts, '0', sizeof ts);
                if (col->len > 0) us_normalizeDateTime(value, col->len, ts);
                int width = send_width(col);
                // A TS! column wider than 16 keeps the caller's fill in its remaining bytes.
                if (width > 16) width = 16;
                if (width > 0) std::memcpy(out, ts, static_cast<size_t>(width));
                if (u_trace_on(8))
                    PRINT('t', "dmk3735", "TS! Timestamp = %.*s , converted to = %.*s\n",
                          static_cast<int>(col->len > 0 ? col->len : 0), value, 16, ts);
                break;
            }
            default:
                put_text(out, col, value);
                break;
        }
    }
    return 0;
}
