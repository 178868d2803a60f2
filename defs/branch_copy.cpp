// The copies a cursor version's branch is made of: the record whole, and private copies of
// every clause chain and owned text it inherits.
#include <cstring>

#include "defs/clause_decode.h"
#include "defs/clause_exits.h"
#include "defs/clause_loads.h"
#include "defs/clause_math.h"
#include "defs/clause_words.h"
#include "defs/cursor_versions_parts.h"
#include "model/chain_copy.h"
#include "model/cursor.h"
#include "runtime/alloc.h"

namespace {

// A null text stays null; otherwise the copy includes the terminating zero.
char* dup_text(const char* s) { return s == nullptr ? nullptr : dup_block(s, std::strlen(s) + 1); }

// Each operand is a fixed block of OPERANDLL bytes, so it is copied whole with memcpy and not as a
// string.
and_part* dup_and_parts(const and_part* head) {
    return dup_chain(head, [](const and_part* a) {
        and_part* c = dup_block(a);
        if (a->operand != nullptr) {
            c->operand = static_cast<char*>(U_MALLOC(OPERANDLL));
            std::memcpy(c->operand, a->operand, OPERANDLL);
        }
        return c;
    });
}

// Copies the decode chain, and within each decode its decode_op chain, giving each op its own
// operand block and and-part chain.
decode* dup_decodes(const decode* head) {
    return dup_chain(head, [](const decode* d) {
        decode* c = dup_block(d);
        c->decode_op = dup_chain(d->decode_op, [](const decode_op* op) {
            decode_op* o = dup_block(op);
            // Operand and replacement share one block of 2 * OPERANDLL bytes: operand in the first
            // half, replacement in the second. When replacement is set, the block start is found
            // by stepping back OPERANDLL from it.
            const char* block =
                op->replacement != nullptr ? op->replacement - OPERANDLL : op->operand;
            if (block != nullptr) {
                char* copy = static_cast<char*>(U_MALLOC(2 * OPERANDLL));
                std::memcpy(copy, block, 2 * OPERANDLL);
                // A null operand stays null in the copy. Whenever a block is copied, replacement
                // is set to the second half of the copy.
                o->operand = op->operand != nullptr ? copy : nullptr;
                o->replacement = copy + OPERANDLL;
            }
            o->and_ = dup_and_parts(op->and_);
            // The copy starts with no curslist; none is shared with the source op.
            o->curslist = nullptr;
            return o;
        });
        return c;
    });
}

m_anch* dup_math(const m_anch* head) {
    return dup_chain(head, [](const m_anch* a) {
        m_anch* c = dup_block(a);
        c->math_in = dup_plain_chain(a->math_in);
        // The math array holds word_count entries. A null array or a count of zero or less leaves
        // the copy with no array.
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

// dup_chain copies the per-column entries. The lambda then rebuilds each entry's next_function
// chain node by node, so that the further exits of a column also belong to the branch.
col_ex_list* dup_col_exits(const col_ex_list* head) {
    return dup_chain(head, [](const col_ex_list* l) {
        col_ex_list* c = dup_block(l);
        col_ex_list** tail = &c->next_function;
        *tail = nullptr;
        for (const col_ex_list* f = l->next_function; f != nullptr; f = f->next_function) {
            col_ex_list* g = dup_block(f);
            g->next_function = nullptr;
            *tail = g;
            tail = &g->next_function;
        }
        return c;
    });
}

}  // namespace

namespace vers {

// Expects c's pointers still to be those of the record it was copied from (copy_record). Each
// chain field is overwritten with a private copy, and the source record's chains are left
// untouched.
void own_copies(curs* c) {
    curs_copy_definition(c);
    c->loadt = dup_chain(c->loadt, [](const load_text* l) {
        load_text* t = dup_block(l);
        t->text = dup_text(l->text);
        return t;
    });
    c->pre_cursor = dup_plain_chain(c->pre_cursor);
    c->iterate = dup_block(c->iterate);
    c->in_list = dup_chain(c->in_list, [](const in_list* l) {
        in_list* t = dup_block(l);
        // default_in_list is shared text and is never duplicated; any other text gets its own
        // copy.
        if (l->text != nullptr && l->text != default_in_list) t->text = dup_text(l->text);
        return t;
    });
    c->base = dup_plain_chain(c->base);
    c->m_anch = dup_math(c->m_anch);
    c->decode = dup_decodes(c->decode);
    c->cxl_ptr = dup_col_exits(c->cxl_ptr);
    if (c->iterate_where != nullptr) {
        it_where* w = dup_block(c->iterate_where);
        w->decode = dup_decodes(c->iterate_where->decode);
        c->iterate_where = w;
    }
    c->set_len = dup_plain_chain(c->set_len);
}

// The new record shares every pointer with from until own_copies replaces them.
curs* copy_record(const curs* from) {
    curs* c = static_cast<curs*>(U_MALLOC(sizeof(curs)));
    std::memcpy(static_cast<void*>(c), static_cast<const void*>(from), sizeof(curs));
    return c;
}

void copy_whole(curs* to, const curs* from) {
    // memcpy onto itself would be undefined, so copying a record onto itself is skipped.
    if (to != from)
        std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(curs));
}

}  // namespace vers
