// The tree of a cursor's versions: at the end of its block the IF nodes are multiplied so
// that every path decides each IF once, every leaf is completed from its ancestors and the
// leaves are ringed as the versions; at start-up every version gets its slot's place in the
// chain.
#include <cstdint>
#include <cstring>

#include "defs/cursor_versions.h"
#include "defs/cursor_versions_parts.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

using vers::copy_record;
using vers::copy_whole;
using vers::select_text;
using vers::tracing;

namespace vers {

const char* select_text(const curs* c) {
    return c->insert_select != nullptr ? c->insert_select->text : "NULL";
}

}  // namespace vers

namespace {

// Versions made so far for the cursor whose tree is being multiplied.
int versions_made = 0;

}  // namespace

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
    if (++versions_made > max_cursor_versions) {
        PRINT('e', "PIF0150", "Cursor %s has more than %d versions\n", w->cur_name,
              max_cursor_versions);
        return false;
    }
    return true;
}

// A copied IF chain hung as the only IF node of record w.
bool hang_copy(curs* w, const IF_NODE* source) {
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

int multiply_tree(curs* w, IF_NODE** stack, int pos) {
    if (tracing()) {
        PRINT('t', "QWBIF500", "Current stack position: %i\n", pos);
        PRINT('t', "QWBIF510", "Curs if_chain: %p\n", static_cast<void*>(w->if_chain));
    }
    if (pos > if_stack_size - 1) {
        PRINT('s', "PIF0130", "Current stack position: %i- exceeds stack size: %i\n", pos,
              if_stack_size);
        return 1;
    }
    stack[pos] = w->if_chain;
    IF_NODE* local[if_stack_size];
    std::memcpy(local, stack, sizeof(local));

    if (w->if_chain == nullptr) {
        int at = update_stack(local, pos);
        if (at < 0) return count_version(w) ? 0 : 1;
        if (!hang_copy(w, local[at])) return 1;
    }
    IF_NODE* n = w->if_chain;
    if (n->if_cursor != nullptr && multiply_tree(n->if_cursor, local, pos + 1) != 0) return 1;
    if (n->else_cursor != nullptr) return multiply_tree(n->else_cursor, local, pos + 1);

    int at = update_stack(local, pos + 1);
    if (at < 0) return count_version(w) ? 0 : 1;
    curs* f = copy_record(w);
    f->parent_if = n;
    n->else_cursor = f;
    if (!hang_copy(f, local[at])) return 1;
    return multiply_tree(f, local, pos + 1);
}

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
    if (static_cast<signed char>(b->age_to_name[0]) <= 32)
        std::memcpy(b->age_to_name, a->age_to_name, sizeof(b->age_to_name));
}

void edit_if_tree(curs* w, curs*** tail) {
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
    if (w->parent_if != nullptr) {
        PRINT('e', "PIF0100", "Cursor %s end encountered before expected ENDIF\n", w->cur_name);
        return 1;
    }
    if (w->if_chain == nullptr) {
        w->cur_version_list = w;
        w->if_tree_place = w;
        return 0;
    }
    IF_NODE* stack[if_stack_size] = {};
    versions_made = 0;
    if (multiply_tree(w, stack, 0) != 0) return 1;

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
        v->if_tree = root;
        v->if_tree_place = v;
        v = v->cur_version_list;
    } while (v != first);

    copy_whole(w, first);
    if (tracing())
        PRINT('t', "QWBIF060", "Slot cursor %s : %x, vers_list %x, SQL %s, tree place %x\n",
              w->cur_name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(w)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(w->cur_version_list)),
              select_text(w), static_cast<unsigned>(reinterpret_cast<uintptr_t>(w->if_tree_place)));
    return 0;
}

void define_vers_chain() {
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
