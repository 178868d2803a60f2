// The IF, ELSE and ENDIF statements of a cursor block: each IF hangs a node with a branch
// copy of the record being filled, ELSE a copy of the record outside the branch, ENDIF
// returns to the enclosing record; the conditions are lexed onto the cursor's own table.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "defs/clause_words.h"
#include "defs/cursor_versions.h"
#include "defs/cursor_versions_parts.h"
#include "defs/parse_support.h"
#include "expr/interpreter.h"
#include "expr/lexer.h"
#include "expr/term_table.h"
#include "model/cursor.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

IF_NODE* current_if = nullptr;

namespace {

constexpr int expr_trace_level = 8;

// The condition tables, one per cursor name. Kept for the life of the process.
struct condition_table {
    char name[9];
    TERM_TABLE* anchor;
};
std::vector<condition_table> condition_tables;

}  // namespace

namespace vers {

bool tracing() { return u_trace_on(expr_trace_level); }

TERM_TABLE** condition_table_of(const char* name) {
    for (condition_table& t : condition_tables)
        if (std::strncmp(t.name, name, sizeof(t.name)) == 0) return &t.anchor;
    condition_table t = {};
    std::strncpy(t.name, name, sizeof(t.name) - 1);
    condition_tables.push_back(t);
    return &condition_tables.back().anchor;
}

std::string condition_key(const LEXEME* condition) {
    char key[32];
    std::snprintf(key, sizeof key, "%p", static_cast<const void*>(condition));
    return key;
}

void unbind_condition_columns() {
    for (condition_table& t : condition_tables) {
        for (TERM_TABLE* term = t.anchor; term != nullptr; term = term->next) {
            if (term->term_type == TERM_COLUMN && term->value_ref != nullptr &&
                term->value_ref != term_value_ref_final())
                term->value_ref = nullptr;
        }
    }
}

}  // namespace vers

using vers::copy_record;
using vers::own_copies;
using vers::tracing;

void reset_version_parse_state() {
    current_if = nullptr;
    current_cursor = nullptr;
}

LEXEME* parse_condition(char** scan) {
    const char* text = *scan;
    LEXEME* rpn = parse_expression(&text);
    *scan = const_cast<char*>(text);
    return rpn;
}

bool if_nesting_passed(const curs* r) {
    const curs* top = current_cursor != nullptr ? current_cursor : r;
    if (top != r) return false;  // parse_if reports the incomplete structure
    // Every IF of the records on the way up is decided on some path through the new one.
    int decisions = 1;
    for (const curs* c = r; c != nullptr;) {
        for (const IF_NODE* n = c->if_chain; n != nullptr; n = n->next) ++decisions;
        c = c->parent_if != nullptr ? c->parent_if->parent_cursor : nullptr;
    }
    if (decisions < if_stack_size) return false;
    // Found here, at the IF that passes the limit, rather than when the finished block's
    // versions are built: a file of thousands of nested IFs is not read to its end first.
    PRINT('s', "PIF0130", "Current stack position: %i- exceeds stack size: %i\n", decisions,
          if_stack_size);
    return true;
}

int parse_if(curs** p, char** scan) {
    curs* r = *p;
    if (current_cursor == nullptr) current_cursor = r;
    if (r != current_cursor) {
        PRINT('e', "PIF0010", "IF-ELSE srtucture not complete for cursor %s\n", r->cur_name);
        return 1;
    }
    auto* node = static_cast<IF_NODE*>(U_MALLOC(sizeof(IF_NODE)));
    std::memset(node, 0, sizeof(IF_NODE));
    node->parent_cursor = current_cursor;
    if (tracing()) PRINT('t', "QWBIF030", "condition: %.30s\n", *scan);

    TERM_TABLE** table = vers::condition_table_of(current_cursor->cur_name);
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

    // Conditions are evaluated before each collection: a failure then is placed.
    def_place_note("if", current_cursor->cur_name, vers::condition_key(node->condition));

    curs* branch = copy_record(current_cursor);
    own_copies(branch);
    branch->if_chain = nullptr;
    branch->parent_if = node;
    node->if_cursor = branch;

    chain_append(&current_cursor->if_chain, node);

    current_if = node;
    current_cursor = branch;
    *p = branch;
    *scan -= 1;
    return 0;
}

int parse_else(curs** p) {
    curs* r = *p;
    if (current_cursor != nullptr && current_cursor == r && current_if != nullptr &&
        current_if->else_cursor == nullptr) {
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
    if (current_cursor != nullptr && current_cursor == r && current_if != nullptr) {
        current_cursor = current_if->parent_cursor;
        current_if = current_cursor->parent_if;
        *p = current_cursor;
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
