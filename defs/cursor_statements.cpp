// Reading the cursor file: the keywords that act on the whole statement (INSERT, fetch
// exits, the clauses) once its words are read.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "defs/clause_decode.h"
#include "defs/clause_exits.h"
#include "defs/clause_loads.h"
#include "defs/clause_math.h"
#include "defs/clause_words.h"
#include "defs/cursor_file.h"
#include "defs/cursor_file_parts.h"
#include "defs/cursor_versions.h"
#include "defs/dataset_file.h"
#include "defs/distrib.h"
#include "defs/parse_support.h"
#include "defs/select_lists.h"
#include "defs/tokenizer.h"
#include "model/column_lookup.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/timebase.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/strings.h"
#include "runtime/trace.h"

namespace cursor_file_detail {
namespace {

bool insert_statement(parse_state& ps, char* end) {
    curs* c = ps.cur;
    if (c->insert != nullptr) {
        PRINT('e', "pcc0465", "Duplicate INSERT entry\n");
        return false;
    }
    char* s = buffer;
    while (*s == ' ') ++s;
    size_t length = static_cast<size_t>(end - s);
    if (std::strncmp(s, "INSERT ", 7) == 0) {
        char* q = s + 7;
        while (*q == ' ') ++q;
        if (*q == '!') {
            if (parse_ulv(q, buffer, sizeof_buffer, c) != 0) {
                failed = 1;
                return false;
            }
            s = buffer;
            length = std::strlen(s);
            while (length > 0 && s[length - 1] == ' ') --length;
        }
    }
    c->insert = dup_text(s, length);
    if (compact_insert(c, static_cast<int32_t>(length)) != 0) {
        failed = 1;
        return false;
    }
    if (c->num_hvs != c->num_cols) {
        PRINT('e', "pcc0470", "On INSERT, num of cols (%d) is not num HVs (%d)\n", c->num_cols,
              c->num_hvs);
        int i = 0;
        for (columns* col = c->insert_columns; col != nullptr; col = col->next, ++i)
            PRINT('i', "pcc0475", "Col #%d = %s\n", i, col->col_name);
        failed = 1;
        return false;
    }
    return true;
}

// The time limit written after "t": a positive number, else 30 seconds.
int32_t timed_exit_limit(const char* text) {
    const size_t n = std::strlen(text);
    if (n == 0 || n > 9 || std::strspn(text, "0123456789") != n) return 30;
    int32_t v = number_of(text, static_cast<int32_t>(n));
    return v > 0 ? v : 30;
}

bool fetch_exit_statement(curs* c, const std::string& rest) {
    if (c->fetch_exit != nullptr) {
        PRINT('e', "pcc0480", "Duplicate fetch_exit entry\n");
        return false;
    }
    std::string word = rest.substr(0, rest.find(' '));
    const fetch_ex* row = find_fetch_exit(word.c_str());
    if (row == nullptr) {
        PRINT('e', "pcc0485", "Fetch exit routine not known\n");
        return false;
    }
    auto* copy = static_cast<fetch_ex*>(U_MALLOC(sizeof(fetch_ex)));
    *copy = *row;
    copy->prior = nullptr;
    const size_t name_len = std::strlen(row->name);
    if (word.size() > name_len) {
        const char mode = word[name_len];
        if (mode == 't') {
            copy->option = 1;
            copy->optval = timed_exit_limit(word.c_str() + name_len + 1);
        } else if (mode == 'p') {
            copy->option = 2;
        }
    }
    c->fetch_exit = copy;
    return true;
}

char* owned_rest(const std::string& rest) { return dup_text(rest.data(), rest.size()); }

// The keywords that only switch a flag on: a field of the cursor (none for trace_all, the
// process's), and whether a trace is then on somewhere.
struct flag_keyword {
    int code;
    int16_t curs::*field;
    bool traces;
};
constexpr flag_keyword flag_keywords[] = {
    {K_HISTORY, &curs::history, false},
    {K_DEMAND, &curs::demand, false},
    {K_SHOW_CURSOR, &curs::show_cursor, false},
    {K_VIRTUAL, &curs::cvirtual, false},
    {K_EMPTY, &curs::empty, false},
    {K_SHOW_ROW, &curs::show_row, false},
    {K_ONCE, &curs::once, false},
    {K_NO_SQL, &curs::no_sql, false},
    {K_DUMMY, &curs::dummy, false},
    {K_CONDITIONAL_DUMMY, &curs::conditional_dummy, false},
    {K_TRACE, &curs::trace, true},
    {K_TRACED, &curs::traced, true},
    {K_TRACEM, &curs::tracem, true},
    {K_TRACE_ALL, nullptr, true},
};

// Switches on the flag of a keyword of flag_keywords; false when code is none of them.
bool set_flag(curs* c, int code) {
    for (const flag_keyword& f : flag_keywords) {
        if (f.code != code) continue;
        if (f.field != nullptr)
            c->*f.field = 1;
        else
            trace_all = 1;
        if (f.traces) trace_something = 1;
        return true;
    }
    return false;
}

}  // namespace

// The statement-end action of a keyword. False when it failed.
bool statement_end(parse_state& ps, int code, const std::string& rest, char* end) {
    curs* c = ps.cur;
    if (set_flag(c, code)) return true;
    // Clause parsers read from a scratch copy of the rest.
    std::string scratch = rest;
    char* text = scratch.data();
    switch (code) {
        case K_HOLD:
            hold(c);
            return true;
        case K_INSERT_WHERE:
            if (c->insert_where != nullptr) {
                PRINT('e', "pcc0495", "Duplicate insert_where entry\n");
                return false;
            }
            c->insert_where = owned_rest(rest);
            return true;
        case K_INSERT_SELECT:
            if (c->raw_insert_select != nullptr) {
                PRINT('e', "pcc0500", "Duplicate insert_select entry\n");
                return false;
            }
            c->raw_insert_select = owned_rest(rest);
            if (rest.find('[') != std::string::npos) {
                c->has_hvs_in_sel = 1;
                // Its host variables are bound when it first runs: a failure then is placed.
                def_place_note("select", c->cur_name, c->raw_insert_select);
            }
            return true;
        case K_SCRIPT:
            if (c->script != nullptr) {
                PRINT('e', "pcc0490", "Duplicate script entry\n");
                return false;
            }
            c->script = owned_rest(rest);
            return true;
        case K_LOAD: {
            auto* l = static_cast<load_text*>(U_MALLOC(sizeof(load_text)));
            l->next = nullptr;
            l->text = owned_rest(rest);
            chain_append(&c->loadt, l);
            def_place_note("load", c->cur_name, l->text);  // the loads are read after the file
            return true;
        }
        // The names these clauses give are looked up once the file is read: the place of
        // each is kept for the message of a name that is not found.
        case K_PRE_CURSOR:
            if (parse_pre_cursor(c, text) != 0) return false;
            for (pre_cursor* p = c->pre_cursor; p != nullptr; p = p->next)
                if (p->next == nullptr) def_place_note("pre_cursor", c->cur_name, p->cur_name);
            return true;
        case K_ITERATE:
            if (parse_iterate(c, text) != 0) return false;
            def_place_note("iterate", c->cur_name, c->iterate->cur_name);
            return true;
        case K_IN_LIST:
            if (parse_in_list(c, text) != 0) return false;
            for (in_list* l = c->in_list; l != nullptr; l = l->next)
                if (l->next == nullptr) def_place_note("in_list", c->cur_name, def_field(l->name));
            return true;
        case K_BASE:
            if (parse_base(c, text) != 0) return false;
            for (base* b = c->base; b != nullptr; b = b->next)
                if (b->next == nullptr) def_place_note("base", c->cur_name, base_place_key(b));
            return true;
        case K_MATH:
            if (parse_math(c, text) != 0) return false;
            for (m_anch* m = c->m_anch; m != nullptr; m = m->next)
                if (m->next == nullptr) def_place_note("math", c->cur_name, def_field(m->name));
            return true;
        case K_DECODE:
            if (parse_decode(c, text) != 0) return false;
            // Each column's first decode statement stands for its rules.
            for (decode* d = c->decode; d != nullptr; d = d->next)
                def_place_note("decode", c->cur_name, d->col_name);
            return true;
        case K_COLUMN_EXIT:
            if (parse_col_ex(c, text) != 0) return false;
            // A column's first column_exit statement stands for its functions.
            for (col_ex_list* e = c->cxl_ptr; e != nullptr; e = e->next)
                def_place_note("column_exit", c->cur_name, def_field(e->col_name));
            return true;
        case K_ITERATE_WHERE:
            if (parse_iterate_where(c, text) != 0) return false;
            def_place_note("iterate_where", c->cur_name, iterate_where_place_key(c->iterate_where));
            return true;
        case K_SET_LEN:
            return parse_set_len(c, text) == 0;
        case K_ELSE:
            return parse_else(&ps.cur) == 0;
        case K_ENDIF:
            return parse_endif(&ps.cur) == 0;
        case K_FETCH_EXIT:
            return fetch_exit_statement(c, rest);
        case K_INSERT:
            return insert_statement(ps, end);
        default:
            return true;
    }
}

}  // namespace cursor_file_detail
