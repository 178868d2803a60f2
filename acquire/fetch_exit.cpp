// Fetch exits: command, run, output layouts, merge.
#include "acquire/fetch_exit.h"

#include <sys/wait.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/fetch_merge.h"
#include "acquire/result_sets.h"
#include "acquire/script_text.h"
#include "collector/transforms/fetch_steps.h"
#include "collector/transforms/row_builder.h"
#include "defs/parse_support.h"
#include "expr/select_cursor.h"
#include "model/column_number.h"
#include "model/cursor.h"
#include "model/row_data.h"
#include "runtime/child.h"
#include "runtime/dates.h"
#include "runtime/env.h"
#include "runtime/exec.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

namespace {

constexpr char kSqlcodeZero[] = "               0";
constexpr char kSqlcodeFail[] = "              -1";
constexpr int kFill = CVD_PAD | CVD_LEFTNUM;

void set_sqlcode(curs* c, int code) {
    c->sqlcode = code;
    if (code == -1) std::memcpy(c->ssqlcode, kSqlcodeFail, sizeof c->ssqlcode);
}

// The cursor's result set, made and described on its first use.
_anchorDBdata* result_set(fetchExitGlobal* g) {
    curs* c = g->cursor;
    auto* d = static_cast<_anchorDBdata*>(c->db_data);
    if (d != nullptr) {
        g->anchor->current = d;
        return d;
    }
    d = DB_DATA_init(g->anchor, nullptr, 1);
    c->db_data = d;
    convert_2_column_data(c, d);
    return d;
}

// After every run: the result set's rows go, the cursor's columns read its last stored row.
void finish_run(curs* c) {
    if (auto* d = static_cast<_anchorDBdata*>(c->db_data)) freeDBresults(d, 'r');
    if (c->last_row != nullptr) {
        point_columns(c, c->last_row);
        c->cols_set = 0;
    }
}

// Whether the output of a finished run may become rows. A command that overran its limit,
// failed, or printed bytes that no text holds gives none: half an answer, or noise, is no
// data. (The runners themselves still hand back what such a command printed.)
bool output_usable(const curs* c, const script_outcome& o) {
    char why[64] = "";
    const int st = o.wait_status;
    if (o.process_rc == pRC_timedout) {
        std::snprintf(why, sizeof why, "was ended at its time limit");
    } else if (o.process_rc == pRC_ok && st != -1 && WIFEXITED(st) && WEXITSTATUS(st) != 0) {
        std::snprintf(why, sizeof why, "ended with exit status %d", WEXITSTATUS(st));
    } else if (o.process_rc == pRC_ok && st != -1 && WIFSIGNALED(st)) {
        std::snprintf(why, sizeof why, "was ended by signal %d", WTERMSIG(st));
    }
    if (why[0] != '\0') {
        PRINT('e', "fxr4032", "Fetch exit of cursor %s %s: no rows are taken from this run\n",
              c->cur_name, why);
        return false;
    }
    if (o.odd_bytes > 0) {
        PRINT('w', "fxr4033",
              "Fetch exit of cursor %s printed %d bytes that are not text (NUL or control "
              "bytes): its output is refused\n",
              c->cur_name, static_cast<int>(o.odd_bytes));
        return false;
    }
    return true;
}

// Most output lines a run keeps: the runtime's own bound (30000) for a cursor without a
// row limit, else twice the limit and at most 300.
int option1_lines(const curs* c) {
    if (c->limit <= 0) return 30000;
    const int twice = c->limit * 2;
    return twice > 300 ? 300 : twice;
}

// Severity letter of a relayed message line: after the digits of "ABC1234E" or "ABCD1234W".
char message_type(const char* line) { return line[8] == ' ' ? line[7] : line[8]; }

// What an ASCII byte is to the word reader.
enum class word_byte : uint8_t { other, space, comma };
constexpr std::array<word_byte, 128> kWordBytes = [] {
    std::array<word_byte, 128> t{};
    for (char ch : {' ', '\t', '\n', '\v', '\f', '\r'})
        t[static_cast<size_t>(ch)] = word_byte::space;
    t[','] = word_byte::comma;
    return t;
}();

#if defined(__SSE2__)
// Bit i set: byte i of the 16 at p may end a word (white space, a comma, or a byte above 0x7f,
// which the locale decides).
inline unsigned stop_bits(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(4)), d);  // TAB to CR
    const __m128i stop = _mm_or_si128(ctl, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
    return static_cast<unsigned>(_mm_movemask_epi8(stop) | _mm_movemask_epi8(v));
}
#endif

// The first byte from p on (before end) that may end a word, looking at 16 bytes at a time;
// the caller goes on byte by byte from there. Near the end of a line of at least 16 bytes
// the last 16 are looked at (from text on, nothing outside the line is read); in a shorter
// line it returns p itself.
const char* word_stop(const char* text, const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const unsigned bits = stop_bits(p)) return p + __builtin_ctz(bits);
    if (p < end && end - text >= 16) {
        const char* base = end - 16;
        const unsigned bits = stop_bits(base) >> (p - base);
        return bits != 0 ? p + __builtin_ctz(bits) : end;
    }
#else
    (void)text;
    (void)end;
#endif
    return p;
}

// Length of a fixed-width field at `at`: len, or less when the line ends first.
int field_length(size_t line_len, size_t at, int len) {
    if (at >= line_len || len <= 0) return 0;
    size_t left = line_len - at;
    return static_cast<int>(left < static_cast<size_t>(len) ? left : static_cast<size_t>(len));
}

// What of one output line did not fit the cursor's columns. The row is stored as the layout
// reads it all the same; the run says so once (fxr4036), since a number column holding text
// reads as 0, one holding "1e3" as an INT! column 1, and a missing field as blank or 0, and
// a condition or a total takes that as the value.
struct line_fit {
    std::string not_numbers;    // NAME 'value', ... of number columns that read no number
    std::string other_numbers;  // NAME 'value' as N, ... of those that read another number
    std::string missing;        // the columns no field reached
    std::string left_over;      // the text beyond the last column
    bool fits() const {
        return not_numbers.empty() && other_numbers.empty() && missing.empty() && left_over.empty();
    }
};

// A blank, a tab or a line's closing carriage return: no part of a value.
bool blank_or_tab(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// How the value of a result column is read as a number once stored.
enum class number_reader : uint8_t { none, real, integer };

// Per result column, the strictest reader among the cursor's columns that take it: an INT!
// column reads an integer (the binary row's), a FLOAT! or any number column a double (the
// binary row's, or the conditions', totals' and decodes'); a column only text reads none.
std::vector<number_reader> readers_of(const curs* c, const _anchorDBdata* d) {
    std::vector<number_reader> r(d->ncols, number_reader::none);
    for (int i = 0; i < d->ncols; ++i)
        if (d->Acoldata[i].type == 2) r[static_cast<size_t>(i)] = number_reader::real;
    for (const columns* col = c->insert_columns; col != nullptr; col = col->next) {
        if (col->col_name[0] == '%' || col->base_column != nullptr || col->m_anch != nullptr)
            continue;
        const int i = col->occurance > 0
                          ? col->occurance - 1
                          : result_column_by_name(d->Acoldata, d->ncols, col->col_name,
                                                  strnlen(col->col_name, sizeof col->col_name));
        if (i < 0 || i >= d->ncols) continue;
        const number_reader k = col->convert == CONV_INT     ? number_reader::integer
                                : col->convert == CONV_FLOAT ? number_reader::real
                                                             : number_reader::none;
        if (k > r[static_cast<size_t>(i)]) r[static_cast<size_t>(i)] = k;
    }
    return r;
}

// The number as the message shows it: an integer as such, a double in its shortest form
// that reads back the same.
std::string shown_number(const row_number& n, number_reader k) {
    if (k == number_reader::integer) return std::to_string(n.integer);
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, n.real);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

// The field (len bytes at field, stored in the column at value): noted when the column's
// reader takes from what is stored no number, or another number than the field says (a
// part not read, a part cut off, a number out of range): "3.0" held as 3 is the field's own
// number, "1e3" held as 1 is not. shown: the characters of the field that the message shows.
inline void fit_value(line_fit* fit, number_reader k, const _columnData& cd, const char* field,
                      int len, const char* value, int shown) {
    if (fit == nullptr || k == number_reader::none) return;
    if (std::all_of(field, field + len, blank_or_tab)) return;  // blank or empty: 0, as missing
    const row_number held = row_read_number(
        value, cd.length,
        k == number_reader::integer ? row_number_kind::integer : row_number_kind::real);
    if (held.read) {
        const row_number said = row_read_number(field, len, row_number_kind::real);
        const double v = k == number_reader::integer ? held.integer : held.real;
        if (said.read && said.whole && (v == said.real || (std::isnan(v) && std::isnan(said.real))))
            return;
    }
    const char* shown_end = field + shown;
    while (shown_end > field && blank_or_tab(shown_end[-1])) --shown_end;  // padding
    std::string& list = held.read ? fit->other_numbers : fit->not_numbers;
    if (!list.empty()) list += ", ";
    list += std::string(cd.name) + " '" + def_visible(field, shown_end - field) + "'";
    if (held.read) list += " as " + shown_number(held, k);
}

// Columns from..n-1 got no field.
void fit_missing(line_fit* fit, const _anchorDBdata* d, int from, int n) {
    if (fit == nullptr) return;
    for (int i = from; i < n; ++i)
        fit->missing += (i > from ? ", " : "") + std::string(d->Acoldata[i].name);
}

// The text from p to end was not read into any column: noted unless blanks and tabs only.
void fit_left_over(line_fit* fit, const char* p, const char* end) {
    if (fit == nullptr || std::all_of(p, end, blank_or_tab)) return;
    fit->left_over = def_visible(p, end - p);
}

// u_getWord's body, inlined into the format-2 parser (a call a word).
[[gnu::always_inline]] inline int next_word(parsed_word* w) {
    if (w->text == nullptr) return -1;
    if (w->end == nullptr) w->end = w->text + std::strlen(w->text);
    if (w->next == nullptr) w->next = w->text;
    char* p = w->next;
    char* const end = w->end;
    w->quoted = 0;
    // ASCII bytes are classed by a table (the same in every locale), other bytes by isspace:
    // the library call per byte was the largest single cost of splitting an exit's output.
    auto space = [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return u < 0x80 ? kWordBytes[u] == word_byte::space : std::isspace(u) != 0;
    };
    auto in_word = [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return u < 0x80 ? kWordBytes[u] == word_byte::other : std::isspace(u) == 0;
    };
    while (p < end && space(*p)) ++p;
    if (p < end && *p == ',') {
        ++p;
        while (p < end && space(*p)) ++p;
    }
    if (p >= end) {
        w->next = end;
        return -1;
    }
    if (*p == '\'' || *p == '"') {
        char* close = static_cast<char*>(std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1)));
        if (close != nullptr) {
            w->start = p + 1;
            w->quoted = 1;
            w->next = close + 1 < end ? close + 1 : end;
            return static_cast<int>(close - (p + 1));
        }
        w->start = p;  // unclosed: to the end, opening quote kept
        w->next = end;
        return static_cast<int>(end - p);
    }
    char* q = p + (word_stop(w->text, p, end) - p);
    while (q < end && in_word(*q)) ++q;
    w->start = p;
    w->next = q < end ? q + 1 : end;
    return static_cast<int>(q - p);
}

}  // namespace

int u_getWord(parsed_word* w) { return next_word(w); }

namespace {

// Format 2 over a line whose end is known: the first word is read before the row is made, so
// a line without a word makes none and no word is read twice. With fit, what did not fit is
// noted there.
int simple_parsing(_anchorDBdata* d, char* line, char* end, line_fit* fit,
                   const number_reader* readers) {
    if (d->ncols == 0) return 0;
    parsed_word w{line, end, nullptr, nullptr, 0};
    int len = next_word(&w);
    if (len < 0) return 0;  // no word: no row
    _rowData* row = ROW_DATA_init(d);
    const int n = d->ncols < row->ncols ? d->ncols : row->ncols;
    int i = 0;
    while (i < n) {
        const _columnData& cd = d->Acoldata[i];
        int k = len < cd.length ? len : cd.length;
        row->col[i].length = convertData(cd.length, row->col[i].value, 1, k, w.start, 1, kFill);
        if (fit != nullptr) fit_value(fit, readers[i], cd, w.start, len, row->col[i].value, len);
        if (++i == n || (len = next_word(&w)) < 0) break;
    }
    if (fit != nullptr) {
        if (i < n)
            fit_missing(fit, d, i, n);
        else if (next_word(&w) >= 0)
            fit_left_over(fit, w.start - w.quoted, end);
    }
    return i;
}

// Formats 1 and 4: the columns side by side from the line's start.
int syntax_parsing(_anchorDBdata* d, char* line, line_fit* fit, const number_reader* readers) {
    if (d->ncols == 0) return 0;
    _rowData* row = ROW_DATA_init(d);
    const size_t line_len = std::strlen(line);
    size_t at = 0;
    for (int i = 0; i < d->ncols && i < row->ncols; ++i) {
        const _columnData& cd = d->Acoldata[i];
        const int width = cd.type == 2 ? cd.width : cd.length;
        if (width > 0 && at >= line_len && fit != nullptr && fit->missing.empty())
            fit_missing(fit, d, i, d->ncols < row->ncols ? d->ncols : row->ncols);
        const int field = field_length(line_len, at, width);
        const int k = field < cd.length ? field : cd.length;
        row->col[i].length =
            convertData(cd.length, row->col[i].value, 1, k, k > 0 ? line + at : "", 1, kFill);
        if (fit != nullptr && k > 0)
            fit_value(fit, readers[i], cd, line + at, field, row->col[i].value, k);
        at += width > 0 ? static_cast<size_t>(width) : 0;
    }
    if (at < line_len) fit_left_over(fit, line + at, line + line_len);
    return d->ncols;
}

// Format 3: fields between TABs.
int tabbed_parsing(_anchorDBdata* d, char* line, line_fit* fit, const number_reader* readers) {
    if (d->ncols == 0) return 0;
    _rowData* row = ROW_DATA_init(d);
    const char* p = line;
    bool at_end = false;
    const int n = d->ncols < row->ncols ? d->ncols : row->ncols;
    for (int i = 0; i < n; ++i) {
        const _columnData& cd = d->Acoldata[i];
        int len = 0;
        const char* field = "";
        if (!at_end) {
            const char* tab = std::strchr(p, '\t');
            size_t k = tab != nullptr ? static_cast<size_t>(tab - p) : std::strlen(p);
            field = p;
            len = static_cast<int>(k);
            if (tab != nullptr)
                p = tab + 1;
            else
                at_end = true;
        } else if (fit != nullptr && fit->missing.empty()) {
            fit_missing(fit, d, i, n);
        }
        const int k = len < cd.length ? len : cd.length;
        row->col[i].length = convertData(cd.length, row->col[i].value, 1, k, field, 1, kFill);
        if (fit != nullptr && len > 0)
            fit_value(fit, readers[i], cd, field, len, row->col[i].value, len);
    }
    if (!at_end) fit_left_over(fit, p, p + std::strlen(p));
    return d->ncols;
}

// Format 5: the whole line in every column.
int cformat_parsing(_anchorDBdata* d, char* line, line_fit* fit, const number_reader* readers) {
    if (d->ncols == 0) return 0;
    _rowData* row = ROW_DATA_init(d);
    const int line_len = static_cast<int>(std::strlen(line));
    for (int i = 0; i < d->ncols && i < row->ncols; ++i) {
        const _columnData& cd = d->Acoldata[i];
        int k = line_len < cd.length ? line_len : cd.length;
        row->col[i].length =
            convertData(cd.length, row->col[i].value, 1, k, line, 1, CVD_LEFTNUM | CVD_TRIM);
        if (fit != nullptr) fit_value(fit, readers[i], cd, line, line_len, row->col[i].value, k);
    }
    return d->ncols;
}

}  // namespace

int simpleParsing(curs* /*c*/, _anchorDBdata* d, char* line) {
    return simple_parsing(d, line, line + std::strlen(line), nullptr, nullptr);
}

int syntaxParsing(curs* /*c*/, _anchorDBdata* d, char* line) {
    return syntax_parsing(d, line, nullptr, nullptr);
}

int tabbedParsing(curs* /*c*/, _anchorDBdata* d, char* line) {
    return tabbed_parsing(d, line, nullptr, nullptr);
}

int cformatParsing(curs* /*c*/, _anchorDBdata* d, char* line) {
    return cformat_parsing(d, line, nullptr, nullptr);
}

int internal_fetchx_i1() { return 0; }
int internal_fetchx_i2() { return 0; }

int setCurs4exit(fetchExitGlobal* g, curs* c, const char* time_stamp, fetch_ex* x) {
    g->time_stamp = time_stamp;
    g->format_type = x != nullptr ? x->format_type : 0;
    g->option = x != nullptr ? x->option : 0;
    g->cursor = c;
    if (c->cur_memory == nullptr)
        c->cur_memory = DBX_init(env_vars.serverid, env_vars.logonid, env_vars.password);
    g->anchor = static_cast<_anchorDBX*>(c->cur_memory);
    g->skip = c->start_after;
    g->limit = c->stop_after;
    std::memcpy(c->ssqlcode, kSqlcodeZero, sizeof c->ssqlcode);
    if (c->show_cursor || my_trace_all[5])
        PRINT('i', "fxr5505", "Calling Fetch Exit (%.16s) for cursor %s at time %s \n",
              x != nullptr ? x->name : "", c->cur_name, u_get_time(nullptr, 2));
    return 0;
}

int formatCommand(fetchExitGlobal* g) {
    curs* c = g->cursor;
    if (build_script_command(c, c->script, hv_style::fetch_exit, fx_command_size,
                             fx_parameters_size, &g->cmd) != 0)
        return 1;
    std::snprintf(g->command, sizeof g->command, "%s", g->cmd.command.c_str());
    std::snprintf(g->parameters, sizeof g->parameters, "%s", g->cmd.parameters.c_str());
    return 0;
}

namespace {

// Most characters of an output line a message shows.
constexpr size_t kShownLine = 200;

// The first output line of a run that did not fit the columns, and how many did.
struct run_fit {
    int lines = 0;
    int line_no = 0;
    std::string line;
    line_fit first;

    void add(const line_fit& fit, int line_no_, const char* text) {
        if (fit.fits()) return;
        if (lines++ > 0) return;
        line_no = line_no_;
        const size_t len = std::strlen(text);
        line = def_visible(text, static_cast<int64_t>(std::min<size_t>(len, kShownLine)));
        if (len > kShownLine) line += " ...";
        first = fit;
    }

    // Once per run: the cursor, the first line that did not fit, and what did not.
    void report(const curs* c) const {
        if (lines == 0) return;
        std::string what;
        auto part = [&](const char* title, const std::string& text) {
            if (text.empty()) return;
            if (!what.empty()) what += "; ";
            what += title + text;
        };
        part("not a number: ", first.not_numbers);
        part("read as another number: ", first.other_numbers);
        part("fields missing: ", first.missing);
        part("fields left over: '", first.left_over.empty() ? "" : first.left_over + "'");
        std::string more;
        if (lines == 2) more = "; 1 more line of this run does not fit";
        if (lines > 2)
            more = "; " + std::to_string(lines - 1) + " more lines of this run do not fit";
        PRINT('w', "fxr4036",
              "Fetch exit of cursor %s: output line %d \"%s\" does not fit the columns (%s); "
              "its row is kept as read%s\n",
              c->cur_name, line_no, line.c_str(), what.c_str(), more.c_str());
    }
};

}  // namespace

int parseCmdResults(fetchExitGlobal* g) {
    curs* c = g->cursor;
    _anchorDBdata* d = result_set(g);
    const bool trace = c->trace || my_trace_all[5];
    int rows = 0;
    int line_no = 0;  // of what the command printed, empty lines included
    run_fit misfits;
    line_fit fit;  // of the line being parsed
    const std::vector<number_reader> readers = readers_of(c, d);
    r_exec_chain* e = g->results;
    while (e != nullptr) {
        char* line = e->line;
        line_no += 1 + e->emptyBefore;
        // A carriage return before the line end ends the line (CR LF output), whatever the
        // layout, as the definition files are read; a line of it alone is an empty line.
        if (e->size > 0 && line[e->size - 1] == '\r') line[--e->size] = '\0';
        bool data = line[0] != '\0';
        if (data && line[0] == '-' && line[1] == '>') {
            line += 2;
        } else if (data && u_ismessage(line)) {
            PRINT(static_cast<char>(std::tolower(static_cast<unsigned char>(message_type(line)))),
                  ".>", "%s\n", line);
            data = false;
        }
        if (data) {
            if (trace) PRINT('t', "fxr4026", "Exit returned:\"%.200s\"\n", line);
            if (g->skip > 0) {
                --g->skip;
            } else {
                int filled = 0;
                if (!fit.fits()) fit = line_fit{};
                switch (g->format_type) {
                    case 1:
                    case 4:
                        filled = syntax_parsing(d, line, &fit, readers.data());
                        break;
                    case 2:
                        filled = simple_parsing(d, line, e->line + e->size, &fit, readers.data());
                        break;
                    case 3:
                        filled = tabbed_parsing(d, line, &fit, readers.data());
                        break;
                    case 5:
                        filled = cformat_parsing(d, line, &fit, readers.data());
                        break;
                    default:
                        break;
                }
                if (filled > 0) {
                    misfits.add(fit, line_no, line);
                    ++rows;
                    if (g->limit != 0 && --g->limit < 1) {
                        r_exec_chain* next = e->next;
                        e->next = nullptr;
                        u_free_r_chain(e);
                        e = next;
                        break;
                    }
                }
            }
        }
        r_exec_chain* next = e->next;
        e->next = nullptr;
        u_free_r_chain(e);
        e = next;
    }
    u_free_r_chain(e);
    g->results = nullptr;
    misfits.report(c);
    if (my_trace_all[3]) PRINT('t', "fxr4028", "Exit returned %d rows\n", rows);
    return rows;
}

int merge_DB_DATA2curs(fetchExitGlobal* g, curs* c) {
    static char row_buffer[ccmr_buffer_size];
    _anchorDBdata* d = static_cast<_anchorDBdata*>(c->db_data);
    if (d == nullptr) d = DB_DATA_get_first_c(g->anchor);
    if (d == nullptr) return 0;
    int rc = 0;
    for (_rowData* row = ROW_DATA_get_first(d); row != nullptr; row = ROW_DATA_get_next(row)) {
        ++c->rowno;
        row_buffer[0] = '\0';
        if (ccmr_mergeResults(row_buffer, c, d, row, g->time_stamp) == 0) {
            PRINT('w', "fxr4035", "Time = %s For cursor %s, merge failed after = %d rows\n",
                  u_get_time(nullptr, 1), c->cur_name, c->rowno);
            PRINT('w', "fxr4040", "Holding cursor\n");
            set_sqlcode(c, -1);
            rc = 1;
            break;
        }
        ++c->totalDataRowsReturned;
        ++c->tiCount;
        if ((c->trace && c->show_row) || my_trace_all[6]) proded(c->count, row_buffer, c->length);
    }
    freeDBresults(d, 'r');
    return rc;
}

int run_cursor_fetch_exit(curs* c, const char* time_stamp) {
    static fetchExitGlobal g;
    g.results = nullptr;
    std::memset(g.parameters, 0, sizeof g.parameters);
    std::memset(g.command, 0, sizeof g.command);
    g.cmd = script_command{};
    setCurs4exit(&g, c, time_stamp, c->fetch_exit);
    const fetch_ex* x = c->fetch_exit;
    int n = 0;
    if (g.format_type != 9) {
        if (formatCommand(&g) != 0) {
            set_sqlcode(c, -1);
            finish_run(c);
            return 1;
        }
        if (c->trace || my_trace_all[5])
            PRINT('t', "fxr4024", "Call Exit %s, Parms %.200s.\n", g.command, g.parameters);
        const int limit_s = x != nullptr && x->optval > 0 ? x->optval : fx_default_limit;
        if (g.option == 2) {
            run_script_command(c, g.cmd, script_run::detached, limit_s, 0);
            n = 0;
        } else {
            script_outcome outcome;
            if (g.option == 1)
                g.results = run_script_command(c, g.cmd, script_run::timed, limit_s,
                                               option1_lines(c), &outcome);
            else
                g.results =
                    run_script_command(c, g.cmd, script_run::wait, limit_s, 10000, &outcome);
            if (!output_usable(c, outcome)) {
                // The run fails as a fetch that failed does: no rows, no dummy row.
                u_free_r_chain(g.results);
                g.results = nullptr;
                set_sqlcode(c, -1);
                finish_run(c);
                return 1;
            }
            n = parseCmdResults(&g);
        }
    } else {
        switch (g.option) {
            case 1:
                internal_fetchx_i1();
                break;
            case 2:
                internal_fetchx_i2();
                break;
            case 7:
                return parse_script_text(c, time_stamp, 9);
            default:
                PRINT('e', "fxr4025", "Invalid internal exit option %d\n", g.option);
                break;
        }
    }
    int rc;
    if (n == 0) {
        if (c->dummy_text == nullptr && (c->conditional_dummy || c->dummy)) {
            // The columns of the exit's output describe the dummy row.
            _anchorDBdata* d = result_set(&g);
            ccmr_setup_dummy(c, d->Acoldata, d->ncols);
            c->sqlcode = 100;
            // Columns the dummy row could not be laid out by (the cursor held): a failed run.
            rc = c->held == 'Y' ? 1 : 0;
        } else if (c->dummy_text != nullptr && (c->conditional_dummy || c->dummy)) {
            // An empty run after the first is no failure either: it gets its dummy row as the
            // first did, as a script text's run does.
            c->sqlcode = 100;
            rc = 0;
        } else {
            set_sqlcode(c, -1);
            rc = 1;
        }
    } else if (merge_DB_DATA2curs(&g, c) != 0) {
        set_sqlcode(c, -1);
        rc = 1;
    } else {
        c->sqlcode = 100;
        rc = 0;
    }
    finish_run(c);
    return rc;
}

void fetch_exit_release(curs* c) {
    if (c == nullptr || c->fetch_exit == nullptr) return;
    DBX_free(static_cast<_anchorDBX*>(c->cur_memory));  // its result sets with it
    c->cur_memory = nullptr;
    c->db_data = nullptr;
}
