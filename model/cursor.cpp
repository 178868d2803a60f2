/*
 * Creates cursor and column records, and frees or copies the blocks a cursor owns. curs_free_owned
 * and curs_copy_definition walk curs_for_each_owned and call, for each field, the free_block or
 * dup_owned overload chosen by the field's type. A template catch-all returns false for a type
 * without an overload, so such a field is left as it is. Window chains end in the shared full_day,
 * which is never freed or copied.
 */
#include "model/cursor.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "model/chain_copy.h"
#include "model/engine_globals.h"
#include "model/row_data.h"
#include "runtime/alloc.h"

// Its null next ends every chain that reaches it; free_operates and dup_owned stop there, so
// copies share it.
operate full_day = {nullptr, 0, 86400};

void free_operates(operate* o) {
    while (o != nullptr && o != &full_day) {
        operate* next = o->next;
        U_FREE(o);
        o = next;
    }
}

curs* curs_new() {
    auto* c = static_cast<curs*>(U_MALLOC(sizeof(curs)));
    // Zeroing first makes every pointer null and every count 0 before the two self-links are set.
    std::memset(c, 0, sizeof(curs));
    std::memcpy(c->last_time, base_time, sizeof(base_time));
    c->cur_version_list = c;
    c->if_tree_place = c;
    return c;
}

void curs_set_sqlcode(curs* c, int32_t code) {
    c->sqlcode = code;
    char text[24];
    // The width is 16, and an int needs at most 11 characters, so the 24-byte buffer always holds
    // the padded text and its NUL. For example, -204 becomes 12 blanks followed by "-204". The
    // memcpy takes the 16 characters without the NUL.
    std::snprintf(text, sizeof text, "%*d", static_cast<int>(sizeof c->ssqlcode),
                  static_cast<int>(code));
    std::memcpy(c->ssqlcode, text, sizeof c->ssqlcode);
}

const char* curs_name_control(const curs* c) {
    // The bound keeps a name with no NUL in its 9 bytes inside the array.
    for (size_t i = 0; i < sizeof c->cur_name && c->cur_name[i] != '\0'; ++i) {
        const auto ch = static_cast<unsigned char>(c->cur_name[i]);
        if (ch < 0x20 || ch == 0x7f) return &c->cur_name[i];
    }
    return nullptr;
}

columns* columns_new() {
    auto* col = static_cast<columns*>(U_MALLOC(sizeof(columns)));
    std::memset(col, 0, sizeof(columns));
    return col;
}

namespace {

// ---- freeing one owned block by its type --------------------------------------------------
// Each returns true; the catch-all answers false for a type the record does not free.

bool free_block(char*& p) {
    // Each overload takes the field by reference, so the field itself ends up null.
    U_FREE(p);
    p = nullptr;
    return true;
}
bool free_block(sel*& p) {
    U_FREE(p);
    p = nullptr;
    return true;
}
bool free_block(fetch_ex*& p) {
    U_FREE(p);
    p = nullptr;
    return true;
}
bool free_block(int16_t*& p) {
    U_FREE(p);
    p = nullptr;
    return true;
}
bool free_block(operate*& p) {
    free_operates(p);
    p = nullptr;
    return true;
}
bool free_block(columns*& p) {
    for (columns* col = p; col != nullptr;) {
        columns* next = col->next;
        U_FREE(col->water_ptr);
        U_FREE(col);
        col = next;
    }
    p = nullptr;
    return true;
}
template <class T>
void free_chain(T*& p) {
    for (T* r = p; r != nullptr;) {
        T* next = r->next;
        U_FREE(r);
        r = next;
    }
    p = nullptr;
}
bool free_block(host_cols*& p) {
    free_chain(p);
    return true;
}
bool free_block(row_data*& p) {
    free_chain(p);
    return true;
}
bool free_block(load_text*& p) {
    // The owned texts are freed before the records that point to them.
    for (load_text* l = p; l != nullptr; l = l->next) U_FREE(l->text);
    free_chain(p);
    return true;
}
template <class T>
bool free_block(T*&) {
    return false;
}

// ---- copying one definition block by its type -------------------------------------------

bool dup_owned(char*& p) {
    // The copy includes the terminating NUL.
    if (p != nullptr) p = dup_block(p, std::strlen(p) + 1);
    return true;
}
bool dup_owned(sel*& p) {
    // len is the text length + 1, so the extra byte also copies the second zero. For "AB", len is
    // 3 and offsetof + 4 bytes are copied: A, B, 0, 0.
    if (p != nullptr) p = dup_block(p, offsetof(sel, text) + static_cast<size_t>(p->len) + 1);
    return true;
}
bool dup_owned(fetch_ex*& p) {
    p = dup_block(p);
    return true;
}
bool dup_owned(host_cols*& p) {
    p = dup_plain_chain(p);
    return true;
}
// A copied column starts without a water mark and unbound: the editing passes bind it.
bool dup_owned(columns*& p) {
    // Only the first five pointer fields of a column are changed, and next is relinked by
    // dup_chain.
    p = dup_chain(p, [](const columns* r) {
        columns* d = dup_block(r);
        d->water_ptr = nullptr;
        d->decode_op = nullptr;
        d->m_anch = nullptr;
        d->cxl_ptr = nullptr;
        return d;
    });
    return true;
}
// The windows up to full_day, which the copy shares.
bool dup_owned(operate*& p) {
    operate* head = nullptr;
    operate** tail = &head;
    for (const operate* o = p; o != nullptr; o = o->next) {
        if (o == &full_day) {
            *tail = &full_day;
            break;
        }
        operate* d = dup_block(o);
        d->next = nullptr;
        *tail = d;
        tail = &d->next;
    }
    p = head;
    return true;
}
template <class T>
bool dup_owned(T*&) {
    return false;
}

}  // namespace

void curs_free_owned(curs* c) {
    // The clause hook runs before the record's own frees, so it still sees fields such as
    // fetch_exit.
    del_curs_clauses_hook(c);
    curs_for_each_owned([c](auto field, const curs_owned& how) {
        // Blocks that belong to the clause code or the engine are not touched here.
        if (how.freer == curs_freer::record) free_block(c->*field);
    });
    // last_row pointed into the rows that were just freed.
    c->last_row = nullptr;
}

void curs_copy_definition(curs* c) {
    curs_for_each_owned([c](auto field, const curs_owned& how) {
        // Clause blocks are neither copied nor cleared; they stay shared with the source until the
        // caller deals with them.
        if (how.life == curs_life::definition)
            dup_owned(c->*field);
        else if (how.life == curs_life::run)
            c->*field = nullptr;
    });
    c->last_row = nullptr;  // it pointed into the rows, which stay with the source
}
