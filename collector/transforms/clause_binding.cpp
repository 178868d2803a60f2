// Load predicates and ITERATE_WHERE filters bound to columns.
#include "collector/transforms/clause_binding.h"

#include <cstring>
#include <vector>

#include "collector/rows/column_lookup.h"
#include "collector/transforms/decode.h"
#include "defs/clause_decode.h"
#include "defs/clause_exits.h"
#include "defs/clause_loads.h"
#include "defs/parse_support.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/msg.h"

namespace {

// The column of c whose 50-byte name equals name (NUL-padded).
columns* column_named(curs* c, const char* name, size_t n) {
    // The name is copied into a zero-filled field of 50 bytes, cut at 50. A column matches only
    // when its whole 50-byte name equals that name followed by NULs. Only insert_columns is
    // searched, and the first match wins.
    char field[50] = {};
    std::memcpy(field, name, n < sizeof field ? n : sizeof field);
    for (columns* col = c->insert_columns; col != nullptr; col = col->next)
        if (std::memcmp(col->col_name, field, sizeof field) == 0) return col;
    return nullptr;
}

// Binds the column operands of a chain of AND parts; false after "id" for the first miss.
bool bind_and_parts(curs* c, and_part* a, const char* id) {
    // Every part is tried even after a miss, so each missing column gets its own message. Parts
    // whose operand is not a column are left alone.
    bool ok = true;
    for (; a != nullptr; a = a->next) {
        if (a->operand_type != DOK_COLUMN) continue;
        if (find_col(c, a->operand_column, &a->op_col, &a->op_curs) != 0) {
            PRINT('e', id, "'And' column(%s) not in cursor %s\n", a->operand_column, c->cur_name);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

namespace {

// The text of the load statement that made each record of the cursor's loadp chain: the
// statements in order, when every one of them made its record (else none is known).
std::vector<const char*> load_statements(const curs* c) {
    std::vector<const char*> texts;
    for (const load_text* t = c->loadt; t != nullptr; t = t->next)
        if (t->text != nullptr) texts.push_back(t->text);
    // Each non-null text stands for one statement. When their count differs from the number of
    // records, the pairing is unknown, so every record gets an empty text instead. The result
    // therefore always has one entry per loadp record: 3 records with 2 texts give 3 empty
    // strings.
    size_t made = 0;
    for (const load_process* l = c->loadp; l != nullptr; l = l->next) ++made;
    if (made != texts.size()) texts.assign(made, "");
    return texts;
}

}  // namespace

int bind_load_predicates() {
    bool ok = true;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        const std::vector<const char*> texts = load_statements(c);
        // i walks the texts in step with the loadp chain, which load_statements sized to match.
        size_t i = 0;
        for (load_process* l = c->loadp; l != nullptr; l = l->next) {
            // Found after reading: the errors are followed by the place of the statement.
            const def_place_on_error place("load", c->cur_name, texts[i++]);
            for (decode* d = l->decode_ptr; d != nullptr; d = d->next) {
                // strnlen stops at 50 because the stored name need not end in a NUL.
                columns* col = column_named(c, d->col_name, strnlen(d->col_name, 50));
                if (col == nullptr) {
                    PRINT('e', "pde4215", "Load Column (%.50s) not found in cursor %s\n",
                          d->col_name, c->cur_name);
                    ok = false;
                    // A missing column skips only this decode's operands, not the rest, so every
                    // fault of the pass is reported before it fails.
                    continue;
                }
                l->test_column = col;
                // A missing IN list fails the pass without a message of its own here.
                if (bind_decode_in_lists(d->decode_op) != 0) ok = false;
                for (decode_op* op = d->decode_op; op != nullptr; op = op->next) {
                    if (op->operand_type == DOK_COLUMN &&
                        find_col(c, op->operand_column, &op->op_col, &op->op_curs) != 0) {
                        PRINT('e', "pde4205", "Operand column(%s) not in cursor %s\n",
                              op->operand_column, c->cur_name);
                        ok = false;
                    }
                    if (!bind_and_parts(c, op->and_, "pde4210")) ok = false;
                }
            }
        }
    }
    if (ok) {
        PRINT('i', "pde4225", "Load predicate editing successful\n");
        return 0;
    }
    PRINT('e', "pde4220", "Load predicate editing failed\n");
    return 1;
}

int bind_iterate_where() {
    bool ok = true;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        it_where* w = c->iterate_where;
        if (w == nullptr || c->aged_to != 0) continue;
        // Column names are looked up in the iterated cursor, not in c; when there is none, every
        // decode is reported as not found.
        curs* src = c->iterate != nullptr ? c->iterate->curs : nullptr;
        // Found after reading: the errors are followed by the place of the statement.
        const def_place_on_error place("iterate_where", c->cur_name, iterate_where_place_key(w));
        for (decode* d = w->decode; d != nullptr; d = d->next) {
            const char* name = d->col_name;
            size_t n = strnlen(d->col_name, 50);
            const char* dot = static_cast<const char*>(std::memchr(name, '.', n));
            if (dot != nullptr && src != nullptr) {
                size_t prefix = static_cast<size_t>(dot - name);
                // A qualifier is dropped only when it is the iterated cursor's whole name and at
                // most 20 characters long. With src "HOSTS", "HOSTS.name" becomes "name" with n 4,
                // while "HOST.name" keeps its dot and is looked up as written.
                if (prefix <= 20 && prefix < sizeof src->cur_name &&
                    std::strncmp(name, src->cur_name, prefix) == 0 &&
                    src->cur_name[prefix] == '\0') {
                    n -= prefix + 1;
                    name = dot + 1;
                }
            }
            columns* col = src != nullptr ? column_named(src, name, n) : nullptr;
            if (col == nullptr) {
                PRINT('e', "pit4485", "ITERATE_WHERE Column (%.50s) not found in cursor %s\n",
                      d->col_name,
                      src != nullptr ? src->cur_name
                                     : (c->iterate != nullptr ? c->iterate->cur_name : "?"));
                ok = false;
                continue;
            }
            w->col_ptr = col;
            if (bind_decode_in_lists(d->decode_op) != 0) ok = false;
            // Only the first rule's and-parts are bound here; the in-lists of every rule are bound
            // on the line above.
            if (d->decode_op != nullptr && !bind_and_parts(c, d->decode_op->and_, "pit4480"))
                ok = false;
        }
    }
    if (ok) {
        PRINT('i', "pit4495", "ITERATE_WHERE edits successful\n");
        return 0;
    }
    PRINT('e', "pit4490", "ITERATE_WHERE edits failed\n");
    return 1;
}
