// The editing passes over the parsed cursors, in one list for start-up and for a change of
// cursor versions.
#include "collector/startup/edit_passes.h"

#include <vector>

#include "collector/rows/percent_cursor.h"
#include "collector/rows/virtual_cursors.h"
#include "collector/startup/reference_passes.h"
#include "collector/transforms/age_to.h"
#include "collector/transforms/bases.h"
#include "collector/transforms/clause_binding.h"
#include "collector/transforms/column_exits.h"
#include "collector/transforms/decode.h"
#include "collector/transforms/host_vars.h"
#include "collector/transforms/in_lists.h"
#include "collector/transforms/math.h"
#include "defs/clause_loads.h"
#include "defs/cursor_versions.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/strings.h"

int edit_decode() { return bind_decodes(); }
int edit_in_lists() { return edit_in_lists_pass(); }
int edit_bases() { return edit_bases_pass(); }
int edit_math() { return edit_math_pass(); }
int edit_col_exits() { return edit_col_exits_pass(); }
int edit_iterate_where() { return bind_iterate_where(); }
int edit_loads() { return bind_load_predicates(); }
int set_qualifieds() { return set_qualifieds_pass(); }
int create_percent_cursor() { return build_percent_cursor(); }
int init_virtuals() { return init_virtuals_pass(); }
int edit_age_to() { return edit_age_to_pass(); }
int edit_pre_cursors() { return edit_pre_cursors_pass(); }
int edit_iterates() { return edit_iterates_pass(); }

namespace {

// The version chain is built once, after the age-to copies exist; its result is not tested.
int vers_chain_step() {
    define_vers_chain();
    return 0;
}

constexpr bool again = true;
constexpr bool once = false;

const edit_pass built_in[] = {
    {"create_percent_cursor", create_percent_cursor, once},
    {"init_virtuals", init_virtuals, once},
    {"edit_age_to", edit_age_to, once},
    {"define_vers_chain", vers_chain_step, once},
    {"edit_decode", edit_decode, again},
    {"edit_pre_cursors", edit_pre_cursors, once},
    {"edit_in_lists", edit_in_lists, again},
    {"edit_bases", edit_bases, again},
    {"edit_math", edit_math, again},
    {"edit_col_exits", edit_col_exits, again},
    {"edit_iterates", edit_iterates, once},
    {"edit_iterate_where", edit_iterate_where, again},
    {"parse_loads", parse_loads, again},
    {"edit_loads", edit_loads, again},
    {"set_qualifieds", set_qualifieds, again},
};

bool is_percent_cursor(const curs* c) { return u_strnicmp(c->cur_name, "%CURSOR", 9) == 0; }

// Drops the selection pieces of a cursor's slot and of every version in its ring: the
// version that left the slot took the slot's piece with it, and a piece is rebuilt after
// every change anyway. Each distinct piece is released once.
void drop_sel_pieces(curs* x) {
    std::vector<sel_piece*> pieces;
    auto take = [&pieces](curs* v) {
        if (v->sel_piece == nullptr) return;
        bool seen = false;
        for (sel_piece* p : pieces) seen = seen || p == v->sel_piece;
        if (!seen) pieces.push_back(v->sel_piece);
        v->sel_piece = nullptr;
    };
    take(x);
    if (x->if_tree != nullptr) each_version(x, take);
    for (sel_piece* p : pieces) free_sel_pieces(p);
}

}  // namespace

std::span<const edit_pass> edit_pass_steps() { return built_in; }

std::span<const edit_pass> edit_pass_list = built_in;

int edit_passes_at_start_up() {
    for (const edit_pass& p : edit_pass_list) {
        const int rc = p.run();
        if (rc != 0) return rc;
    }
    return 0;
}

int edit_passes_after_version_change() {
    bool failed_any = false;
    for (const edit_pass& p : edit_pass_list)
        if (p.again_after_version_change && p.run() != 0) failed_any = true;
    for (curs* x = cur_anchor; x != nullptr; x = x->next) {
        if (is_percent_cursor(x)) continue;
        x->cols_set = 0;
        drop_sel_pieces(x);
    }
    return failed_any ? 1 : 0;
}
