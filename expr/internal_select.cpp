#include "expr/internal_select.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expr/condition_plan.h"
#include "expr/interpreter.h"
#include "expr/lexer.h"
#include "expr/operation_table.h"
#include "expr/row_index.h"
#include "expr/select_cursor.h"
#include "expr/select_list_plan.h"
#include "expr/select_mode.h"
#include "expr/select_resolution.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/trace.h"

namespace {

// The bracket's term table; term_tb_invalid() outside a bracket.
TERM_TABLE* sql_term_tb_anchor = term_tb_invalid();
// The parsed select list and condition of the last perform_select.
lex_block lxb_l = {};
lex_block lxb_w = {};
const char row_func_arg[] = ",rfa";

// Set while perform_select has already reported one row it had to ignore: the messages of
// further rows are folded into one summary line.
bool quiet_rows = false;

// The interpreter writes its trace lines per term, so a trace at its level keeps every row
// on it.
constexpr int EXPR_TRACE_LEVEL = 8;

// The rows of the cursors the selects read, by the columns their conditions require equal
// to a text; kept from bracket to bracket while the cursor holds the same rows, so that the
// monitor cursors of one pass index SYSMON's rows once between them.
row_index kept_rows;

// The rows the select list's plan took in the running select.
std::vector<row_data*> taken_rows;

// The rows of the smallest key's set that other sets of the select also hold.
std::vector<row_data*> rows_of_all_keys;
std::vector<uint32_t> places_of_all_keys;

// Narrows the rows a planned condition can take, oldest first, when equalities or LIKEs it
// requires narrow them: true with *rows set, false when every row must be read. Rows it skips
// are exactly those whose field differs from a required text or does not match a required
// pattern, on which the plan answers 0, and none of them may be one the interpreter would
// write a message for (a compared field empty). The plan takes the keys applied as true on
// the rows left, and reads the others' fields itself.
//
// The first key's column is indexed (a monitor pass reads SYSMON by GROUPNAME); a later key
// is looked up in its column's index when there is one, and otherwise tested on the few rows
// left: indexing a column reads every row, which the rows of a group seldom repay.
bool candidate_rows(curs* c, condition_plan& plan, std::span<row_data* const>* rows) {
    condition_plan::Key keys[condition_plan::MAX_KEYS];
    const int n = plan.required_keys(keys, condition_plan::MAX_KEYS);
    if (n == 0) return false;
    row_index::row_set sets[condition_plan::MAX_KEYS];
    int of_key[condition_plan::MAX_KEYS];
    int used = 0;
    int smallest = 0;
    int tested[condition_plan::MAX_KEYS];
    int n_tested = 0;
    for (int i = 0; i < n; ++i) {
        const condition_plan::Key& k = keys[i];
        if (used > 0 && !kept_rows.indexed(c, k.col)) {
            tested[n_tested++] = i;
            continue;
        }
        sets[used] = k.like ? kept_rows.rows_like(c, k.col, k.text, k.len)
                            : kept_rows.rows_with(c, k.col, k.text, k.len);
        // An empty field may match a pattern, and the index holds no empty field. (Asked
        // after the index is built: its rows answer for every column.)
        if (k.like && kept_rows.has_empty(c, k.col)) continue;
        of_key[used] = i;
        if (sets[used].size() < sets[smallest].size()) smallest = used;
        ++used;
    }
    if (used == 0) return false;
    const columns* compared[condition_plan::MAX_COLUMNS];
    const int m = plan.compared_columns(compared);
    for (int i = 0; i < m; ++i)
        if (kept_rows.has_empty(c, compared[i])) return false;
    plan.holds_for_every_row(keys[of_key[smallest]]);
    row_index::row_set few = sets[smallest];
    auto apply = [&](const condition_plan::Key& k) {
        kept_rows.keep_with(c, k.col, k.text, k.len, k.like, few, rows_of_all_keys,
                            places_of_all_keys);
        few = {rows_of_all_keys, places_of_all_keys};
        plan.holds_for_every_row(k);
    };
    // Each row of the fewest is looked up by its text's number: no walk through the larger
    // sets, no pattern matched per row.
    for (int i = 0; i < used && few.size() > 0; ++i)
        if (i != smallest) apply(keys[of_key[i]]);
    for (int i = 0; i < n_tested && few.size() > 0; ++i) {
        const condition_plan::Key& k = keys[tested[i]];
        if (!(k.like && kept_rows.has_empty(c, k.col))) apply(k);
    }
    *rows = few.rows;
    return true;
}

int rpn_entries(const LEXEME* rpn) {
    int n = 0;
    while (rpn[n]) ++n;
    return n;
}

// Binds the plain names of a freshly lexed array that are columns of the cursor, as the
// interpreter would at the first row. Until then a name term is shared by every text that
// names it, and a text lexed for another cursor must not take this cursor's binding.
void bind_cursor_names(LEXEME* rpn, curs* c) {
    if (!c) return;
    for (int i = 0; rpn[i]; ++i) {
        if (lexeme_type_of(rpn[i]) != LEX_TERM) continue;
        TERM_TABLE* t = as_term(rpn[i]);
        if (t->term_type != TERM_NAME || t->value_ref != nullptr || t->work_flag != 0 ||
            t->name[0] == '%')
            continue;
        columns* col = select_lookup_column(c, t->name);
        if (!col) continue;
        // The value is read at evaluation, through the binding.
        t->value_ref = &col->from;
        t->term_type = TERM_COLUMN;
        std::strncpy(t->cursor_name, c->cur_name, sizeof t->cursor_name - 1);
        t->cursor_name[sizeof t->cursor_name - 1] = '\0';
    }
}

// Releases a result term of the interpreter, keeping it for reuse.
void release_result(TERM_TABLE** held) {
    if (*held) free_work_chain(held, nullptr, 1);
    *held = nullptr;
}

// The held result term of one perform_select, released on every path out.
class held_result {
  public:
    held_result() = default;
    ~held_result() { release_result(&term); }
    held_result(const held_result&) = delete;
    held_result& operator=(const held_result&) = delete;
    TERM_TABLE* term = nullptr;
};

void copy_rpn(LEXEME* work, const LEXEME* rpn, int bytes) {
    std::memcpy(static_cast<void*>(work), static_cast<const void*>(rpn),
                static_cast<size_t>(bytes));
}

bool text_too_long(const char* text) { return strnlen(text, SEL_TEXT_MAX + 1) > SEL_TEXT_MAX; }

}  // namespace

[[noreturn]] void select_quitting() {
    quitting(-1);
    u_exit(1);
}

void start_exec_sql(TERM_TABLE* anchor) {
    open_lexer(anchor);
    sql_term_tb_anchor = anchor;
}

void end_exec_sql(TERM_TABLE** anchor) {
    close_lexer(anchor);
    sql_term_tb_anchor = term_tb_invalid();
}

void verify_term_tb_anchor() {
    if (sql_term_tb_anchor != term_tb_invalid()) return;
    PRINT('s', "SEL1010", "SQL-like processing not initialized: quitting\n");
    select_quitting();
}

TERM_TABLE* get_active_term_tb_anchor() {
    TERM_TABLE* lexer_anchor = get_lex_term_tb_anchor();
    return lexer_anchor ? lexer_anchor : sql_term_tb_anchor;
}

const char* get_row_function_arg_part() { return row_func_arg; }

void cleanup_select() {}

void reset_internal_select() {
    forget_select_resolutions();
    kept_rows.clear();
    forget_empty_cursor_reports();
    lxb_l = {};
    lxb_w = {};
    W_EXPR_LIST::get_lx_list().free_w_list();
}

int check_lex_bl(const char* text, const char* cursor_name, B_TYPE kind, lex_block* block) {
    // The block's terms must be the caller's: a parse made on another term table names that
    // table's variables, which hold that caller's values.
    if (block->text && text && std::strcmp(block->text, text) == 0 && block->curs_name &&
        cursor_name && std::strcmp(block->curs_name, cursor_name) == 0 && block->rpn &&
        block->rpn_len > 0 && block->rpn_repl && block->term_tb &&
        block->term_tb == get_active_term_tb_anchor() && block->kind == kind)
        return 1;
    *block = {};
    return 0;
}

namespace {

// The store's parses found before, by kind, term table, cursor and text. A monitor pass
// asks for some two thousand texts among a few hundred stored ones, and the store's list is
// searched text by text; the blocks point into its nodes, so they are forgotten whenever the
// store deletes nodes.
struct parse_key_hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
std::unordered_map<std::string, lex_block, parse_key_hash, std::equal_to<>> known_parses;
uint64_t known_parses_deletions = 0;
std::string parse_key;

void make_parse_key(const char* text, const char* cursor_name, B_TYPE kind,
                    const TERM_TABLE* table) {
    parse_key.assign(1, static_cast<char>(kind));
    parse_key.append(reinterpret_cast<const char*>(&table), sizeof table);
    parse_key.append(cursor_name ? cursor_name : "");
    parse_key.push_back('\0');
    parse_key.append(text);
}

// The block of a parse found before under parse_key, or null.
const lex_block* known_parse() {
    const uint64_t deletions = W_EXPR_LIST::get_lx_list().deletions();
    if (deletions != known_parses_deletions) {
        known_parses.clear();
        known_parses_deletions = deletions;
    }
    const auto at = known_parses.find(std::string_view(parse_key));
    return at == known_parses.end() ? nullptr : &at->second;
}

// True when `block` already holds, or the store gives back, the parse of this text for
// this cursor made on the caller's term table; otherwise `block` holds only the text, cursor
// and kind, ready to parse (and parse_key names it). A stored parse that cannot be read back
// is reported under `stale_id` and parsed again.
bool reuse_parsed(const char* text, const char* cursor_name, B_TYPE kind, lex_block* block,
                  const char* stale_id) {
    if (check_lex_bl(text, cursor_name, kind, block)) return true;
    // The store matches the term table too: its variables are the caller's own. A table
    // without terms yet holds no parse.
    TERM_TABLE* own = get_active_term_tb_anchor();
    make_parse_key(text, cursor_name, kind, own);
    *block = {const_cast<char*>(text), 0, cursor_name, kind, nullptr, 0, nullptr, own};
    if (own == nullptr) return false;
    // Asked before the store: its answer for a text stays the same while it deletes no node.
    if (const lex_block* known = known_parse()) {
        *block = *known;
        return true;
    }
    switch (find_lex_block(block)) {
        case 1:
            known_parses.emplace(parse_key, *block);
            return true;
        case 2:
            PRINT('w', stale_id, "Error trying to get a parsed expression: will parse again\n");
            break;
        default:
            break;
    }
    return false;
}

// Keeps a fresh parse in the store (and among the known ones under parse_key); a store that
// refuses it ends the select.
void store_parsed(lex_block* block, const char* failed_id) {
    if (store_lex_block(block) != 0) {
        PRINT('s', failed_id, "Can not store a lexed block: quitting\n");
        select_quitting();
    }
    known_parse();
    known_parses.insert_or_assign(parse_key, *block);
}

}  // namespace

int ed_parse_sel_list(const char* select_list, const char* cursor_name, lex_block* block) {
    verify_term_tb_anchor();
    if (!select_list || std::strchr(select_list, ';') || text_too_long(select_list)) {
        // The store compares texts up to their first ";", and the lexer stops there.
        PRINT('e', "SEL0131", "Invalid select list %.64s\n", select_list ? select_list : "");
        return 1;
    }
    if (reuse_parsed(select_list, cursor_name, B_COLS, block, "SEL0130")) return 0;
    const size_t n = std::strlen(select_list);
    auto* text = static_cast<char*>(U_MALLOC(n + sizeof row_func_arg));
    std::memcpy(text, select_list, n);
    std::memcpy(text + n, row_func_arg, sizeof row_func_arg);
    const char* p = text;
    LEXEME* parsed = parse_expression(&p);
    if (!parsed) {
        U_FREE(text);
        *block = {};
        return 1;
    }
    bind_cursor_names(parsed, find_cursor(cursor_name));
    // The select list becomes the argument list of ROW, whose last argument "rfa" receives
    // the row.
    const int count = rpn_entries(parsed);
    auto* rpn = static_cast<LEXEME*>(U_MALLOC(sizeof(LEXEME) * static_cast<size_t>(count + 2)));
    std::memcpy(static_cast<void*>(rpn), static_cast<const void*>(parsed),
                sizeof(LEXEME) * static_cast<size_t>(count));
    rpn[count] = to_lexeme(get_row_func_entry());
    rpn[count + 1] = nullptr;
    U_FREE(parsed);
    *block = {text,        0,
              cursor_name, B_COLS,
              rpn,         static_cast<int>(sizeof(LEXEME)) * (count + 2),
              nullptr,     get_active_term_tb_anchor()};
    store_parsed(block, "SEL0138");
    return 0;
}

int parse_where(const char* where, const char* cursor_name, lex_block* block) {
    verify_term_tb_anchor();
    if (text_too_long(where)) {
        PRINT('e', "SEL0141", "Invalid condition %.64s\n", where);
        return 1;
    }
    if (reuse_parsed(where, cursor_name, B_COND, block, "SEL0144")) return 0;
    const char* p = where;
    LEXEME* rpn = parse_expression(&p);
    if (!rpn) {
        *block = {};
        return 1;
    }
    bind_cursor_names(rpn, find_cursor(cursor_name));
    *block = {
        const_cast<char*>(where),   0, cursor_name, B_COND, rpn, calculate_rpn_len(rpn), nullptr,
        get_active_term_tb_anchor()};
    store_parsed(block, "SEL0147");
    return 0;
}

int evaluate_row(curs* c, LEXEME* rpn) {
    verify_term_tb_anchor();
    set_current_cursor(c);
    // Once a row failed, the interpreter's own lines for the rows after it are not written:
    // the first row's lines and the summary say it all.
    const bool was_muted = u_msg_mute(quiet_rows);
    TERM_TABLE* result = interpreter(rpn);
    u_msg_mute(was_muted);
    set_current_cursor(nullptr);
    if (!result) {
        if (!quiet_rows)
            PRINT('e', "SEL0050", "Can not evaluate a row for cursor %s:       may be next time\n",
                  c->cur_name);
        return -1;
    }
    double value = 0.0;
    if (result->num_type == 2) {
        value = static_cast<double>(result->int_val);
    } else if (result->num_type == 3) {
        value = result->dbl_val;
    } else {
        if (!quiet_rows)
            PRINT('e', "SEL0060",
                  "Invalid conditional expression result for         cursor %s: will try next "
                  "time\n",
                  c->cur_name);
        free_work_chain(&result, nullptr, 0);
        return -1;
    }
    free_work_chain(&result, nullptr, 1);
    return value != 0.0 ? 1 : 0;
}

TERM_TABLE* process_row(curs* c, LEXEME* rpn) {
    verify_term_tb_anchor();
    set_current_cursor(c);
    TERM_TABLE* result = interpreter(rpn);
    set_current_cursor(nullptr);
    if (!result) {
        PRINT('e', "SEL0100", "Can not process a row for cursor %s:       may be next time\n",
              c->cur_name);
        set_row_status(ROW_FAILED);
    }
    return result;
}

namespace {

// One select over a cursor's rows: the resolution's parses and plans, the rows it reads, the
// result it holds for the target and the rows it had to ignore.
class select_run {
  public:
    // The parses are those the resolution held before the row cursor was opened.
    select_run(curs* c, row_data** rc, held_result& held, select_resolution* resolved,
               const lex_block& list, const lex_block& cond, const char* where, void* target,
               int target_type)
        : c_(c),
          rc_(*rc),
          held_(held),
          list_(list),
          cond_(cond),
          where_(where),
          target_(target),
          target_type_(target_type),
          where_plan_(resolved->cond_plan) {
        plan(resolved);
    }
    select_run(const select_run&) = delete;
    select_run& operator=(const select_run&) = delete;

    // The next row in *rc: 0, or 100 after the last, -1 when the fetch failed, another
    // value when the row cursor is corrupted.
    int next_row() {
        if (!narrowed_) return fetch_next_row(c_, &rc_);
        if (next_candidate_ == candidates_.size()) return 100;
        rc_ = candidates_[next_candidate_++];
        // Rows every key chose, for the select list's plan, need no column pointed at them:
        // the plan reads the row.
        if (!settled_ || !fast_) point_columns(c_, rc_);
        return 0;
    }

    // True when the condition (if any) takes the current row; a row it cannot evaluate is
    // ignored with a message.
    bool passes() {
        if (!where_) return true;
        int take = settled_ ? 1 : planned_ ? where_plan_.evaluate() : -1;
        if (take == -1) {
            copy_rpn(cond_.rpn_repl, cond_.rpn, cond_.rpn_len);
            take = evaluate_row(c_, cond_.rpn_repl);
        }
        if (take == 0) return false;
        if (take == -1) {
            ignore_row("SEL0320");
            return false;
        }
        if (take != 1) {
            PRINT('s', "SEL0330", "Process for cursor %s corrupted: quitting\n", c_->cur_name);
            select_quitting();
        }
        return true;
    }

    // The current row into the result: false when the select fails.
    bool take() {
        if (fast_) {
            if (fast_->take(rc_)) {
                taken_rows.push_back(rc_);
                set_row_status(ROW_CONTINUES);
                set_proc_mode(PROC_SAME_GROUP);
                return true;
            }
            if (!hand_to_interpreter()) return false;
        }
        return interpret_row();
    }

    // The select's result once every row is read: the summary of the rows ignored, the row
    // cursor closed and the result given to the target.
    int finish(select_cursor_guard& guard) {
        quiet_rows = false;
        if (ignored_ > 1)
            PRINT('w', "SEL0325", "Ignored %ld rows for cursor %s\n", ignored_, c_->cur_name);
        const int closed = guard.close();
        if (closed != 0) return closed;
        switch (get_row_status()) {
            case ROW_NONE:
                return 100;
            case ROW_FAILED:
                return 1;
            default:
                if (fast_) return store_number(3, 0, fast_->value(), target_, target_type_);
                return dispose_result(&held_.term, target_, target_type_);
        }
    }

  private:
    // The condition's plan, compiled once for the resolution and given the variables' texts
    // at each select; the rows it narrows to; the select list's plan.
    void plan(select_resolution* resolved) {
        const bool tracing = u_trace_on(EXPR_TRACE_LEVEL);
        if (where_ && !tracing) {
            planned_ = resolved->cond_planned && where_plan_.refresh(c_);
            if (!planned_) planned_ = resolved->cond_planned = where_plan_.compile(cond_.rpn, c_);
        }
        // Only the rows the equalities and patterns the condition requires leave, when it has
        // any.
        narrowed_ = planned_ && candidate_rows(c_, where_plan_, &candidates_);
        // Rows chosen by every key the condition requires, and nothing else to it: all pass.
        settled_ = narrowed_ && where_plan_.settled();
        if (resolved->list_plan_type != target_type_ || !resolved->list_plan.still_bound()) {
            resolved->list_planned = resolved->list_plan.compile(list_.rpn, c_, target_type_);
            resolved->list_plan_type = target_type_;
        }
        // The select list's plan takes the rows while it can; the rows it took are kept, so
        // that the interpreter can be given them should a later row need it.
        fast_ = resolved->list_planned && !tracing ? &resolved->list_plan : nullptr;
        if (fast_) fast_->start();
        taken_rows.clear();
        set_proc_mode(PROC_FIRST_ROW);
        set_row_status(ROW_NONE);
        quiet_rows = false;
    }

    void ignore_row(const char* id) {
        if (!quiet_rows) PRINT('w', id, "Ignoring a row for cursor %s\n", c_->cur_name);
        ++ignored_;
        quiet_rows = true;
    }

    // The select list over the current row, its result held in place of the last; false
    // when the row gave none.
    bool take_row() {
        copy_rpn(list_.rpn_repl, list_.rpn, list_.rpn_len);
        release_result(&held_.term);
        held_.term = process_row(c_, list_.rpn_repl);
        if (!held_.term) quiet_rows = false;
        return held_.term != nullptr;
    }

    // The current row, taken by the interpreter: false when the select fails.
    bool interpret_row() {
        set_row_status(ROW_CONTINUES);
        if (!take_row()) return false;
        set_proc_mode(PROC_SAME_GROUP);
        const int status = get_row_status();
        if (status == ROW_CONTINUES) return true;
        if (status == ROW_NEW_GROUP) {
            // The row begins a new group: the ended group goes to the target, and the row is
            // evaluated again as the first of its group.
            if (dispose_result(&held_.term, target_, target_type_) != 0) {
                quiet_rows = false;
                return false;
            }
            set_proc_mode(PROC_NEW_GROUP);
            if (!take_row()) return false;
            set_row_status(ROW_CONTINUES);
            set_proc_mode(PROC_SAME_GROUP);
            return true;
        }
        ignore_row("SEL0120");
        return true;
    }

    // The select list's plan refused the current row: from it on the interpreter takes the
    // rows, given first those the plan took. False when the select fails.
    bool hand_to_interpreter() {
        fast_ = nullptr;
        set_proc_mode(PROC_FIRST_ROW);
        set_row_status(ROW_NONE);
        for (row_data* r : taken_rows) {
            point_columns(c_, r);
            if (!interpret_row()) return false;
        }
        point_columns(c_, rc_);
        return true;
    }

    curs* const c_;
    row_data*& rc_;
    held_result& held_;
    const lex_block list_;
    const lex_block cond_;
    const char* const where_;
    void* const target_;
    const int target_type_;
    condition_plan& where_plan_;
    bool planned_ = false;
    bool narrowed_ = false;
    bool settled_ = false;
    std::span<row_data* const> candidates_;
    size_t next_candidate_ = 0;
    select_list_plan* fast_ = nullptr;
    long ignored_ = 0;
};

}  // namespace

int perform_select(const char* select_list, const char* cursor_name, void* target,
                   const char* where, int target_type) {
    row_data* rc = nullptr;
    held_result held;
    verify_term_tb_anchor();
    curs* c = find_cursor(cursor_name);
    if (!c) {
        PRINT('e', "SEL0290", "Cursor %s not found\n", cursor_name ? cursor_name : "");
        return 1;
    }
    select_cursor_guard guard(c, &rc);
    select_resolution* resolved = resolve_select(select_list, cursor_name, c, where);
    if (!resolved) return 1;
    lxb_l = resolved->list;
    if (where) lxb_w = resolved->cond;
    const lex_block list = resolved->list;
    const lex_block cond = resolved->cond;

    const int opened = open_select_cursor(c, &rc);
    if (opened != 0) return opened;
    select_run run(c, &rc, held, resolved, list, cond, where, target, target_type);
    for (;;) {
        const int fetched = run.next_row();
        if (fetched == 100) break;
        if (fetched == -1) return 1;
        if (fetched != 0) {
            PRINT('s', "SEL0300", "Process for cursor %s corrupted: quitting\n", c->cur_name);
            select_quitting();
        }
        if (!run.passes()) continue;
        if (!run.take()) return 1;
    }
    return run.finish(guard);
}
