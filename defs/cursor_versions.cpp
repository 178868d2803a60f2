// Cursor versions: the IF tree of a cursor block, its ring of versions, and the choice of
// the active version before each interval collection.
#include "defs/cursor_versions.h"

#include <cstring>
#include <string>
#include <vector>

#include "defs/clause_decode.h"
#include "defs/clause_exits.h"
#include "defs/clause_loads.h"
#include "defs/clause_math.h"
#include "defs/clause_words.h"
#include "expr/interpreter.h"
#include "expr/lexer.h"
#include "expr/term_table.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/strings.h"
#include "runtime/trace.h"

// The IF node whose branch is being filled while the file is read. Together with current_cursor it
// forms the position that parse_if, parse_else and parse_endif move, and it is null outside any
// IF.
IF_NODE* current_if = nullptr;

namespace {

constexpr int expr_trace_level = 8;
bool tracing() { return u_trace_on(expr_trace_level); }

// The condition tables, one per cursor name. Kept for the life of the process.
struct condition_table {
    // The cursor name, cut to at most 8 characters plus a NUL.
    char name[9];
    // The terms of every condition of that cursor. open_lexer takes them and close_lexer hands
    // them back, and select_cursor_version evaluates against the same table.
    TERM_TABLE* anchor;
};
std::vector<condition_table> condition_tables;

// Finds the table of a name, or appends an empty one for it. The returned pointer points into the
// vector, so it stays valid only until another name is added.
TERM_TABLE** table_of(const char* name) {
    for (condition_table& t : condition_tables)
        if (std::strncmp(t.name, name, sizeof(t.name)) == 0) return &t.anchor;
    condition_table t = {};
    std::strncpy(t.name, name, sizeof(t.name) - 1);
    condition_tables.push_back(t);
    return &condition_tables.back().anchor;
}

// Versions made so far for the cursor whose tree is being multiplied.
int versions_made = 0;

// ---- private copies of what a branch inherits -------------------------------------------

template <typename T>
T* dup_rec(const T* r) {
    // Shallow copy: pointers inside the new record still name the source's blocks until the caller
    // replaces them.
    if (r == nullptr) return nullptr;
    T* c = static_cast<T*>(U_MALLOC(sizeof(T)));
    std::memcpy(static_cast<void*>(c), static_cast<const void*>(r), sizeof(T));
    return c;
}

// Unlike dup_text of cursor_file_parts.h, this copies a NUL-terminated text and passes null
// through.
char* dup_text(const char* s) {
    if (s == nullptr) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* c = static_cast<char*>(U_MALLOC(n));
    std::memcpy(c, s, n);
    return c;
}

// Copies a chain linked through `next`, each record by `each` (which copies the record and
// whatever it owns).
template <typename T, typename F>
T* dup_chain(const T* head, F each) {
    // tail always addresses the link the next copy goes into, so the copies keep their order with
    // no pass to find the end.
    T* first = nullptr;
    T** tail = &first;
    for (const T* r = head; r != nullptr; r = r->next) {
        T* c = each(r);
        c->next = nullptr;
        *tail = c;
        tail = &c->next;
    }
    return first;
}

template <typename T>
T* dup_plain_chain(const T* head) {
    return dup_chain(head, [](const T* r) { return dup_rec(r); });
}

// Each and_part's operand is a fixed block of OPERANDLL bytes, copied whole.
and_part* dup_and_parts(const and_part* head) {
    return dup_chain(head, [](const and_part* a) {
        and_part* c = dup_rec(a);
        if (a->operand != nullptr) {
            c->operand = static_cast<char*>(U_MALLOC(OPERANDLL));
            std::memcpy(c->operand, a->operand, OPERANDLL);
        }
        return c;
    });
}

decode* dup_decodes(const decode* head) {
    return dup_chain(head, [](const decode* d) {
        decode* c = dup_rec(d);
        c->decode_op = dup_chain(d->decode_op, [](const decode_op* op) {
            decode_op* o = dup_rec(op);
            // A decode_op's operand and replacement live in one block of 2 * OPERANDLL bytes, with
            // the replacement in the second half. The block start is found from whichever pointer
            // is set, and the copy is split the same way.
            const char* block =
                op->replacement != nullptr ? op->replacement - OPERANDLL : op->operand;
            if (block != nullptr) {
                char* copy = static_cast<char*>(U_MALLOC(2 * OPERANDLL));
                std::memcpy(copy, block, 2 * OPERANDLL);
                o->operand = op->operand != nullptr ? copy : nullptr;
                o->replacement = copy + OPERANDLL;
            }
            o->and_ = dup_and_parts(op->and_);
            // curslist is not copied: the copy starts with none.
            o->curslist = nullptr;
            return o;
        });
        return c;
    });
}

m_anch* dup_math(const m_anch* head) {
    return dup_chain(head, [](const m_anch* a) {
        m_anch* c = dup_rec(a);
        c->math_in = dup_plain_chain(a->math_in);
        // math is an array of word_count entries. With no entries the copy gets a null array.
        if (a->math != nullptr && a->word_count > 0) {
            size_t n = sizeof(math) * static_cast<size_t>(a->word_count);
            c->math = static_cast<math*>(U_MALLOC(n));
            std::memcpy(static_cast<void*>(c->math), a->math, n);
        } else {
            c->math = nullptr;
        }
        return c;
    });
}

col_ex_list* dup_col_exits(const col_ex_list* head) {
    return dup_chain(head, [](const col_ex_list* l) {
        col_ex_list* c = dup_rec(l);
        // A column's functions hang off next_function, a second chain inside each entry. It is
        // rebuilt with its own tail, so the copy shares no function records with the source.
        col_ex_list** tail = &c->next_function;
        *tail = nullptr;
        for (const col_ex_list* f = l->next_function; f != nullptr; f = f->next_function) {
            col_ex_list* g = dup_rec(f);
            g->next_function = nullptr;
            *tail = g;
            tail = &g->next_function;
        }
        return c;
    });
}

// Gives a branch record private copies of every chain and owned text it was copied with,
// so that what the branch adds or replaces never reaches the record it came from.
void own_copies(curs* c) {
    curs_copy_definition(c);
    c->loadt = dup_chain(c->loadt, [](const load_text* l) {
        load_text* t = dup_rec(l);
        t->text = dup_text(l->text);
        return t;
    });
    c->pre_cursor = dup_plain_chain(c->pre_cursor);
    // iterate is a single record, not a chain.
    c->iterate = dup_rec(c->iterate);
    c->in_list = dup_chain(c->in_list, [](const in_list* l) {
        in_list* t = dup_rec(l);
        // default_in_list is a shared text and stays shared; only a text of the list's own is
        // copied.
        if (l->text != nullptr && l->text != default_in_list) t->text = dup_text(l->text);
        return t;
    });
    c->base = dup_plain_chain(c->base);
    c->m_anch = dup_math(c->m_anch);
    c->decode = dup_decodes(c->decode);
    c->cxl_ptr = dup_col_exits(c->cxl_ptr);
    // iterate_where carries its own decode chain, which is copied the same way as the record's.
    if (c->iterate_where != nullptr) {
        it_where* w = dup_rec(c->iterate_where);
        w->decode = dup_decodes(c->iterate_where->decode);
        c->iterate_where = w;
    }
    c->set_len = dup_plain_chain(c->set_len);
}

// Whole-record copy: the new record shares every pointer of from, including its chains and its IF
// chain.
curs* copy_record(const curs* from) {
    curs* c = static_cast<curs*>(U_MALLOC(sizeof(curs)));
    std::memcpy(static_cast<void*>(c), static_cast<const void*>(from), sizeof(curs));
    return c;
}

// The guard skips copying a record onto itself, which memcpy does not allow.
void copy_whole(curs* to, const curs* from) {
    if (to != from)
        std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(curs));
}

const char* select_text(const curs* c) {
    return c->insert_select != nullptr ? c->insert_select->text : "NULL";
}

// A cursor matching this name is skipped by tune_up_cursor_versions.
bool is_percent_cursor(const curs* c) { return u_strnicmp(c->cur_name, "%CURSOR", 9) == 0; }

// Forgets the columns the conditions were bound to, so that after a version change they
// bind to the columns of the versions now active.
void unbind_condition_columns() {
    // Terms that point at term_value_ref_final() keep their value. Every other bound column term
    // is unbound.
    for (condition_table& t : condition_tables) {
        for (TERM_TABLE* term = t.anchor; term != nullptr; term = term->next) {
            if (term->term_type == TERM_COLUMN && term->value_ref != nullptr &&
                term->value_ref != term_value_ref_final())
                term->value_ref = nullptr;
        }
    }
}

}  // namespace

// Clears the IF position, so that no IF counts as open.
void reset_version_parse_state() {
    current_if = nullptr;
    current_cursor = nullptr;
}

// parse_expression advances its own copy of the pointer, which is written back so the caller goes
// on after the expression. parse_if treats a null result as a syntax error.
LEXEME* parse_condition(char** scan) {
    const char* text = *scan;
    LEXEME* rpn = parse_expression(&text);
    *scan = const_cast<char*>(text);
    return rpn;
}

int parse_if(curs** p, char** scan) {
    curs* r = *p;
    // The first IF of a block anchors current_cursor to the record being filled. Every later IF,
    // nested or not, must be given that same record, the innermost open branch, or the structure
    // is reported incomplete.
    if (current_cursor == nullptr) current_cursor = r;
    if (r != current_cursor) {
        PRINT('e', "PIF0010", "IF-ELSE srtucture not complete for cursor %s\n", r->cur_name);
        return 1;
    }
    auto* node = static_cast<IF_NODE*>(U_MALLOC(sizeof(IF_NODE)));
    std::memset(node, 0, sizeof(IF_NODE));
    node->parent_cursor = current_cursor;
    if (tracing()) PRINT('t', "QWBIF030", "condition: %.30s\n", *scan);

    // The condition is lexed against the cursor's own term table, which close_lexer hands back
    // updated.
    TERM_TABLE** table = table_of(current_cursor->cur_name);
    open_lexer(*table);
    node->condition = parse_condition(scan);
    close_lexer(table);
    if (tracing()) PRINT('t', "QWBIF040", "condition parsed\n");
    if (node->condition == nullptr) {
        PRINT('e', "PIF0030", "Syntax error in conditional expression  for cursor %s\n",
              current_cursor->cur_name);
        U_FREE(node);
        return 1;
    }

    // The IF branch starts as a copy of the record as read so far, with private chains, so its
    // statements add to what the parent has without changing the parent. Its IF chain is cleared
    // because nested IFs belong to the branch alone.
    curs* branch = copy_record(current_cursor);
    own_copies(branch);
    branch->if_chain = nullptr;
    branch->parent_if = node;
    node->if_cursor = branch;

    // A second IF at the same level is appended after the first as a sibling; multiply_tree later
    // turns siblings into nesting.
    chain_append(&current_cursor->if_chain, node);

    current_if = node;
    current_cursor = branch;
    *p = branch;
    *scan -= 1;
    return 0;
}

int parse_else(curs** p) {
    curs* r = *p;
    // ELSE is accepted only while the innermost IF's branch is the current record and that IF has
    // no ELSE yet, so a second ELSE fails.
    if (current_cursor != nullptr && current_cursor == r && current_if != nullptr &&
        current_if->else_cursor == nullptr) {
        // The ELSE branch copies the record that holds the IF, not the IF branch, so it inherits
        // only what came before the IF.
        curs* branch = copy_record(current_if->parent_cursor);
        own_copies(branch);
        branch->if_chain = nullptr;
        branch->parent_if = current_if;
        current_if->else_cursor = branch;
        current_cursor = branch;
        *p = branch;
        return 0;
    }
    PRINT('e', "PIF0050", "ELSE has no matching IF for cursor %s\n", r->cur_name);
    return 1;
}

int parse_endif(curs** p) {
    curs* r = *p;
    // ENDIF goes back to the record that holds the IF, and to that record's own enclosing IF.
    if (current_cursor != nullptr && current_cursor == r && current_if != nullptr) {
        current_cursor = current_if->parent_cursor;
        current_if = current_cursor->parent_if;
        *p = current_cursor;
        // At the outermost level the position is cleared, so the next IF anchors to whatever
        // record is then being filled.
        if (current_if == nullptr) current_cursor = nullptr;
        if (tracing()) {
            curs* c = current_cursor;
            PRINT('w', "QWBIF045",
                  "current curs %x,                            current IF   %x,            "
                  "                current curs parent if %x\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(current_if)),
                  static_cast<unsigned>(
                      reinterpret_cast<uintptr_t>(c != nullptr ? c->parent_if : nullptr)));
        }
        return 0;
    }
    PRINT('e', "PIF0070", "ENDIF has no matching IF for cursor %s\n", r->cur_name);
    return 1;
}

// Scans from level count-1 down to 0 for the deepest node with a following sibling, advances that
// entry to the sibling and returns its level, or -1 when no level has one. Example: with stack {A,
// null} and A->next = B, level 1 is skipped, level 0 becomes B, and 0 is returned.
int update_stack(IF_NODE** stack, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (stack[i] != nullptr && stack[i]->next != nullptr) {
            stack[i] = stack[i]->next;
            return i;
        }
    }
    return -1;
}

namespace {

// Counts one more version of the cursor being multiplied; false (after a message) when
// the cap is passed.
bool count_version(const curs* w) {
    // The count covers the whole tree of one cursor; edit_curs_version_set resets it before
    // calling multiply_tree.
    if (++versions_made > max_cursor_versions) {
        PRINT('e', "PIF0150", "Cursor %s has more than %d versions\n", w->cur_name,
              max_cursor_versions);
        return false;
    }
    return true;
}

// A copied IF chain hung as the only IF node of record w.
bool hang_copy(curs* w, const IF_NODE* source) {
    // The copy's next is cleared so it stands alone on w, while the source sibling stays on the
    // stack as a template.
    IF_NODE* copy = copy_if_tree(source);
    if (copy == nullptr) return false;
    copy->next = nullptr;
    copy->parent_cursor = w;
    w->if_chain = copy;
    return true;
}

// A whole copy of a branch record under the copied node; its IF chain is copied from its
// first node (whose next still names the source's sibling: siblings serve as templates
// that multiply_tree copies as it goes).
curs* copy_branch(const curs* branch, IF_NODE* node) {
    // The copy shares everything but its IF chain with branch. When branch has nested IFs, the
    // chain's first node is copied deeply and re-parented to the copy.
    curs* c = copy_record(branch);
    c->parent_if = node;
    if (branch->if_chain != nullptr) {
        c->if_chain = copy_if_tree(branch->if_chain);
        if (c->if_chain == nullptr) return nullptr;
        c->if_chain->parent_cursor = c;
    }
    return c;
}

}  // namespace

// Copies one node, and through copy_branch both of its branches with their nested trees; next is
// copied as is. Returns nullptr when a nested copy fails.
IF_NODE* copy_if_tree(const IF_NODE* node) {
    auto* copy = static_cast<IF_NODE*>(U_MALLOC(sizeof(IF_NODE)));
    *copy = *node;
    if (node->if_cursor != nullptr) {
        copy->if_cursor = copy_branch(node->if_cursor, copy);
        if (copy->if_cursor == nullptr) return nullptr;
    }
    if (node->else_cursor != nullptr) {
        copy->else_cursor = copy_branch(node->else_cursor, copy);
        if (copy->else_cursor == nullptr) return nullptr;
    }
    return copy;
}

// Turns sequential IFs into nesting, so each path from the top ends at exactly one version record;
// stack[pos] holds the node walked at each depth. When a record has no IF of its own, or its IF
// has no ELSE, the next sibling found by update_stack is copied onto that record, or onto a new
// ELSE record, and the walk goes on there. Example: top-level IFs A then B, neither with ELSE,
// give four versions: both true, A only, B only and neither.
int multiply_tree(curs* w, IF_NODE** stack, int pos) {
    if (tracing()) {
        PRINT('t', "QWBIF500", "Current stack position: %i\n", pos);
        PRINT('t', "QWBIF510", "Curs if_chain: %p\n", static_cast<void*>(w->if_chain));
    }
    // Each depth takes one stack entry, so a depth past if_stack_size - 1 stops the build.
    if (pos > if_stack_size - 1) {
        PRINT('s', "PIF0130", "Current stack position: %i- exceeds stack size: %i\n", pos,
              if_stack_size);
        return 1;
    }
    stack[pos] = w->if_chain;
    // Each call works on its own copy of the stack, so advancing to a sibling deeper down leaves
    // the callers' positions as they were when the walk returns to them.
    IF_NODE* local[if_stack_size];
    std::memcpy(local, stack, sizeof(local));

    // A record with no IF ends a path, unless an enclosing level still has an untaken sibling;
    // that sibling is then hung on this record.
    if (w->if_chain == nullptr) {
        int at = update_stack(local, pos);
        if (at < 0) return count_version(w) ? 0 : 1;
        if (!hang_copy(w, local[at])) return 1;
    }
    IF_NODE* n = w->if_chain;
    if (n->if_cursor != nullptr && multiply_tree(n->if_cursor, local, pos + 1) != 0) return 1;
    // With an ELSE, the two branches cover every path, so any remaining siblings are handled
    // inside them.
    if (n->else_cursor != nullptr) return multiply_tree(n->else_cursor, local, pos + 1);

    // No ELSE means the false path falls through. If a sibling remains, a copy of w becomes the
    // ELSE branch and carries it; otherwise w itself is a version.
    int at = update_stack(local, pos + 1);
    if (at < 0) return count_version(w) ? 0 : 1;
    curs* f = copy_record(w);
    f->parent_if = n;
    n->else_cursor = f;
    if (!hang_copy(f, local[at])) return 1;
    return multiply_tree(f, local, pos + 1);
}

// Fills branch b from its parent a. The name, schedule, last_time and held always come from the
// parent, and a numeric field b left at 0 takes the parent's value, so a statement after ENDIF
// reaches every branch that lacks its own value.
void merge_curs(curs* b, const curs* a) {
    std::memcpy(b->cur_name, a->cur_name, sizeof(b->cur_name));
    std::memcpy(b->last_time, a->last_time, sizeof(b->last_time));
    b->window_start = a->window_start;
    b->window_end = a->window_end;
    b->next_time = a->next_time;
    b->held = a->held;
    // The blocks the record owns, as their list says (cur_memory is always the parent's).
    curs_for_each_owned([b, a](auto field, const curs_owned& how) {
        if (how.merge == curs_merge::parent ||
            (how.merge == curs_merge::inherit && b->*field == nullptr))
            b->*field = a->*field;
    });
#define FILL(f) \
    if (!b->f) b->f = a->f
    FILL(stale);
    FILL(stale_time);
    FILL(interval);
    FILL(bypass);
    FILL(demand);
    FILL(has_col_funct);
    FILL(has_min_max);
    FILL(min_max_row);
    FILL(limit);
    FILL(time_limit);
    FILL(history);
    FILL(needs_history);
    FILL(klass);
    FILL(evaluation);
    FILL(show_cursor);
    FILL(num_hvs);
    FILL(num_cols);
    FILL(fetch_routine);
    FILL(build_routine);
    FILL(row_routine);
    FILL(cvirtual);
    FILL(empty);
    FILL(has_hvs_in_sel);
    FILL(samples);
    FILL(current_interval);
    FILL(show_row);
    FILL(start_after);
    FILL(stop_after);
    FILL(once);
    FILL(no_sql);
    FILL(dummy);
    FILL(conditional_dummy);
    FILL(trace);
    FILL(traced);
    FILL(tracem);
    // Not in the original list (nor were set_len and the interface identifiers, inherited
    // through the owned list), so a value written after "endif" never reached a branch.
    FILL(rpc_version);
    FILL(objid);
    FILL(set);
#undef FILL
    // A first byte of 32 or less (NUL, a blank or a control character) counts as no age_to name.
    if (static_cast<signed char>(b->age_to_name[0]) <= 32)
        std::memcpy(b->age_to_name, a->age_to_name, sizeof(b->age_to_name));
}

void edit_if_tree(curs* w, curs*** tail) {
    // Depth-first walk that merges each branch with its parent and appends the versions at *tail:
    // the IF side first, then the ELSE side. A record whose IF has no ELSE is appended itself
    // after its IF side, as the false path.
    auto append = [&](curs* v) {
        **tail = v;
        *tail = &v->cur_version_list;
    };
    IF_NODE* n = w->if_chain;
    if (n == nullptr) {
        append(w);
        return;
    }
    if (n->if_cursor != nullptr) {
        merge_curs(n->if_cursor, w);
        edit_if_tree(n->if_cursor, tail);
    }
    if (n->else_cursor != nullptr) {
        merge_curs(n->else_cursor, w);
        edit_if_tree(n->else_cursor, tail);
    } else {
        append(w);
    }
}

int edit_curs_version_set(curs* w) {
    // A record still under an IF means an IF block was left open when the cursor ended.
    if (w->parent_if != nullptr) {
        PRINT('e', "PIF0100", "Cursor %s end encountered before expected ENDIF\n", w->cur_name);
        return 1;
    }
    // A cursor with no IF forms a ring of one, itself.
    if (w->if_chain == nullptr) {
        w->cur_version_list = w;
        w->if_tree_place = w;
        return 0;
    }
    IF_NODE* stack[if_stack_size] = {};
    versions_made = 0;
    if (multiply_tree(w, stack, 0) != 0) return 1;

    // The tree's top is a copy of w, because w becomes the slot that holds the active version; the
    // top IF chain is re-parented to that copy.
    curs* root = copy_record(w);
    for (IF_NODE* n = root->if_chain; n != nullptr; n = n->next) n->parent_cursor = root;

    curs* first = nullptr;
    curs** link = &first;
    edit_if_tree(root, &link);
    if (tracing()) {
        PRINT('t', "QWBIF010", "Cursor %s : %x is being edited, vers_list %x, SQL %s\n",
              w->cur_name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(first)), select_text(w));
        PRINT('t', "QWBIF011", "New root : %x\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(root)));
    }
    if (first == nullptr) {
        PRINT('e', "PIF0120", "IF-tree for cursor %s not valid\n", w->cur_name);
        return 1;
    }
    *link = first;
    curs* v = first;
    do {
        // Each version gets the tree top to evaluate from, and itself as its own place.
        v->if_tree = root;
        v->if_tree_place = v;
        v = v->cur_version_list;
    } while (v != first);

    // The slot starts as the first version in list order; in the four-version example, that is the
    // one with both conditions true.
    copy_whole(w, first);
    if (tracing())
        PRINT('t', "QWBIF060", "Slot cursor %s : %x, vers_list %x, SQL %s, tree place %x\n",
              w->cur_name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(w->cur_version_list)),
              select_text(w), static_cast<unsigned>(reinterpret_cast<uintptr_t>(w->if_tree_place)));
    return 0;
}

void define_vers_chain() {
    // Marks held records with a version hold, and gives every ring member the slot's next, so the
    // anchor chain goes on correctly after whichever version is copied into the slot.
    for (curs* x = cur_anchor; x != nullptr; x = x->next) {
        if (x->held == 'Y') x->held_stat[H_VER] = 1;
        if (x->cur_version_list == x || x->cur_version_list == nullptr) continue;
        curs* start = x->cur_version_list;
        curs* v = start;
        do {
            if (v->held == 'Y') v->held_stat[H_VER] = 1;
            v->next = x->next;
            v = v->cur_version_list;
        } while (v != nullptr && v != start);
    }
}

// Evaluates the conditions from the tree top down and makes slot s hold the chosen version.
// Returns 1 when the version changed, 0 when it did not or s has no IF tree, and -1 when a
// condition could not be evaluated. The activation time is set only on 0 or 1 after an evaluation.
int select_cursor_version(curs* s, const char* now) {
    if (s->if_tree == nullptr) return 0;
    TERM_TABLE** table = table_of(s->cur_name);
    open_lexer(*table);
    curs* chosen = s->if_tree;
    IF_NODE* n = chosen->if_chain;
    int rc = 0;
    while (n != nullptr) {
        // The interpreter runs on a copy of the RPN, so the stored condition stays as parsed for
        // every later selection.
        auto* copy = static_cast<LEXEME*>(U_MALLOC(sizeof(LEXEME) * RPN_ENTRIES));
        std::memcpy(copy, n->condition, sizeof(LEXEME) * RPN_ENTRIES);
        curs* saved = current_cursor;
        // Terms read slot s as the current cursor while the condition is evaluated; the previous
        // current cursor is then put back.
        set_current_cursor(s);
        TERM_TABLE* result = interpreter(copy);
        set_current_cursor(saved);
        U_FREE(copy);
        if (result == nullptr) {
            PRINT('t', "CSL0010", "Can not determine cursor %s version:         may be next time\n",
                  s->cur_name);
            rc = -1;
            break;
        }
        double value = 0.0;
        bool numeric = true;
        // num_type 2 is read as int_val and 3 as dbl_val. Any other result type fails the
        // selection for this time.
        if (result->num_type == 2)
            value = result->int_val;
        else if (result->num_type == 3)
            value = result->dbl_val;
        else
            numeric = false;
        free_work_chain(&result, nullptr, 0);
        if (!numeric) {
            PRINT('t', "CSL0020",
                  "Invalid conditional expression result for           cursor %s: will try next "
                  "time\n",
                  s->cur_name);
            rc = -1;
            break;
        }
        if (tracing()) PRINT('t', "QWBIF200", "Conditional expression result %lf\n", value);
        // False takes the ELSE branch or, without one, stops at the record that holds this IF,
        // which is the fall-through version. True needs an IF branch.
        if (value == 0.0) {
            if (n->else_cursor == nullptr) {
                chosen = n->parent_cursor;
                break;
            }
            chosen = n->else_cursor;
        } else {
            if (n->if_cursor == nullptr) {
                PRINT('e', "CSL0030", "Something wrong with IF-tree for cursor %s\n", s->cur_name);
                rc = -1;
                break;
            }
            chosen = n->if_cursor;
        }
        // Only the first node of each chain is tested, since multiply_tree has moved later
        // siblings inside the branches.
        n = chosen->if_chain;
    }
    close_lexer(table);
    if (rc < 0) return -1;
    if (tracing())
        PRINT('t', "QWBIF210",
              "Slot %x, slot tree place %x, slot SQL %s, selected cursor %x, selected tree place "
              "%x, selected SQL %s\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->if_tree_place)), select_text(s),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(chosen)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(chosen->if_tree_place)),
              select_text(chosen));

    // o is the ring record the slot last took its content from.
    curs* o = s->if_tree_place;
    if (chosen != o) {
        const char h = o->held;
        // The slot's runtime state is saved back into o before the slot is overwritten, so o
        // resumes from it when it is chosen again.
        copy_whole(o, s);
        curs* g = nullptr;
        // The slot of the age_to target is saved the same way into its own ring place, and o is
        // pointed at that place.
        if (s->age_to != nullptr) {
            g = s->age_to;
            curs* place = g->if_tree_place != nullptr ? g->if_tree_place : g;
            copy_whole(place, g);
            o->age_to = place;
        }
        copy_whole(s, chosen);
        // Global and current holds stay with the slot: if the slot had either, s keeps the slot's
        // held value, and o gets its own held back and loses those flags.
        if (o->held_stat[H_GLB] != 0 || o->held_stat[H_CUR] != 0) s->held = o->held;
        o->held = h;
        s->held_stat[H_GLB] = o->held_stat[H_GLB];
        s->held_stat[H_CUR] = o->held_stat[H_CUR];
        o->held_stat[H_GLB] = 0;
        o->held_stat[H_CUR] = 0;
        // last_time stays with the slot, taken from the copy saved in o.
        std::memcpy(s->last_time, o->last_time, sizeof(s->last_time));
        // The schedule, the evaluations and the chain position belong to the slot.
        s->window_start = o->window_start;
        s->window_end = o->window_end;
        s->next_time = o->next_time;
        s->stale_time = o->stale_time;
        s->evaluation = o->evaluation;
        s->dist_ptr = o->dist_ptr;
        s->next = o->next;
        // If the new version names an age_to record, that record's content goes into the age_to
        // slot g, and s points at g again.
        if (s->age_to != nullptr && g != nullptr) {
            copy_whole(g, s->age_to);
            s->age_to = g;
        }
        rc = 1;
    }
    std::strncpy(s->activation_time, now, sizeof(s->activation_time) - 1);
    s->activation_time[sizeof(s->activation_time) - 1] = '\0';
    return rc;
}

// Clears the column bindings of the decode, math and column-exit clauses on every cursor that has
// any of them, skipping cursors whose aged_to is set.
void reset_all() {
    for (curs* x = cur_anchor; x != nullptr; x = x->next) {
        if (x->aged_to != 0) continue;
        if (x->decode == nullptr && x->m_anch == nullptr && x->cxl_ptr == nullptr) continue;
        // Every clause binds again, not only the first: a version that returns must run
        // all of its exits.
        for (col_ex_list* e = x->cxl_ptr; e != nullptr; e = e->next) e->matched = 0;
        for (columns* col = x->insert_columns; col != nullptr; col = col->next) {
            col->decode_op = nullptr;
            col->m_anch = nullptr;
            col->cxl_ptr = nullptr;
        }
    }
}

// Chooses the active version of each cursor, skipping virtual cursors, %CURSOR and cursors whose
// aged_to is set. Returns 1 when the chain is empty or any selection failed, and 0 otherwise.
// *changed_any reports whether any version changed, in which case condition columns and clause
// bindings have already been cleared.
int tune_up_cursor_versions(const char* now, bool* changed_any) {
    if (changed_any != nullptr) *changed_any = false;
    if (cur_anchor == nullptr) return 1;
    bool failed_any = false;
    bool changed = false;
    for (curs* x = cur_anchor; x != nullptr; x = x->next) {
        if (x->cvirtual != 0 || is_percent_cursor(x) || x->aged_to != 0) continue;
        // current_cursor names the cursor being selected while its conditions are evaluated, and
        // is cleared after the loop.
        current_cursor = x;
        int rc = select_cursor_version(x, now);
        if (rc < 0) failed_any = true;
        if (rc == 1) {
            changed = true;
            if (trace_all) PRINT('i', "CSL0100", "Cursor %s version changed\n", x->cur_name);
        }
    }
    current_cursor = nullptr;
    if (changed) {
        if (trace_all)
            PRINT('i', "CSL0110", "There was cursor version change: redoing some edits\n");
        unbind_condition_columns();
        reset_all();
        // The editing passes are the collector's: its caller reruns them, so that the
        // definition reader makes no call up into the engine.
        if (changed_any != nullptr) *changed_any = true;
    }
    return failed_any ? 1 : 0;
}

// Returns 1 for a cursor with no IF tree, otherwise the ring's length. The loop stops at null or
// after max_cursor_versions + 1 steps.
int count_cursor_versions(const curs* slot) {
    if (slot == nullptr) return 0;
    if (slot->if_tree == nullptr) return 1;
    const curs* start = slot->cur_version_list;
    const curs* v = start;
    int n = 0;
    do {
        ++n;
        v = v->cur_version_list;
    } while (v != nullptr && v != start && n <= max_cursor_versions);
    return n;
}
