/*
 * Keeps lexed expressions (a text, its reverse Polish array, its term table and a cursor name) in
 * one doubly linked list so that the internal select can reuse them: find_lex_block looks a text
 * up and store_lex_block adds one. Nodes of the same text sit side by side, grouped by cursor and
 * then by kind in ascending order, which is what find_curs and find_class rely on when they walk
 * forward from current. The allocd_expr and allocd_rpn flags say whether an expression owns its
 * text and array, and derive_obj makes a node of another kind from the one current points at.
 */
#include "expr/expression_store.h"

#include <cstring>
#include <new>

#include "expr/operation_table.h"
#include "runtime/alloc.h"

// The single list shared by find_lex_block and store_lex_block.
W_EXPR_LIST W_EXPR_LIST::lx_expr_list;
// Returned by find_node when an allocation fails; it differs from null and from any real node, and
// callers test it only by identity.
W_EXPR_NODE* const W_EXPR_LIST::kFindError = reinterpret_cast<W_EXPR_NODE*>(~uintptr_t{0});

namespace {

// Entries before the null terminator; 0 for a null array.
int count_entries(const LEXEME* rpn) {
    int n = 0;
    while (rpn && rpn[n]) ++n;
    return n;
}

// A new array of the first n entries of source followed by extra (when set) and the null.
LEXEME* new_rpn(const LEXEME* source, int n, LEXEME extra) {
    // For n = 3 with extra set, total is 5: three copied entries, extra, then the terminator.
    const int total = n + (extra ? 1 : 0) + 1;
    auto* rpn = static_cast<LEXEME*>(U_MALLOC(sizeof(LEXEME) * static_cast<size_t>(total)));
    if (n > 0) std::memcpy(rpn, source, sizeof(LEXEME) * static_cast<size_t>(n));
    if (extra) rpn[n++] = extra;
    rpn[n] = nullptr;
    return rpn;
}

// For n = 4 and a two-byte suffix, 7 bytes are allocated: the 4 bytes, the suffix and a
// terminating zero.
char* new_text(const char* text, size_t n, const char* suffix) {
    const size_t extra = suffix ? std::strlen(suffix) : 0;
    auto* out = static_cast<char*>(U_MALLOC(n + extra + 1));
    std::memcpy(out, text, n);
    if (extra) std::memcpy(out + n, suffix, extra);
    out[n + extra] = '\0';
    return out;
}

}  // namespace

// Length of the text up to and including its first ";", else its whole length.
static int expr_text_len(const char* text) {
    // For "a=b; c" the length is 4, the semicolon included; a null text gives 0 and a length past
    // INT32_MAX is clamped to it.
    if (!text) return 0;
    const char* semi = std::strchr(text, ';');
    const size_t n = semi ? static_cast<size_t>(semi - text) + 1 : std::strlen(text);
    return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
}

// A size in bytes that counts the terminator: an array of 3 entries gives 4 * sizeof(LEXEME).
int calculate_rpn_len(const LEXEME* rpn) {
    return rpn ? (count_entries(rpn) + 1) * static_cast<int>(sizeof(LEXEME)) : 0;
}

// W_EXPRESSION

void W_EXPRESSION::set_the_expr(const char* text) {
    // Keeps its own copy, cut after the first semicolon, and marks it owned so that
    // delete_the_expr frees it.
    delete_the_expr();
    if (!text) return;
    const int n = expr_text_len(text);
    the_expr = new_text(text, static_cast<size_t>(n), nullptr);
    if (!the_expr) return;
    expr_len = n;
    allocd_expr = 1;
}

// Borrows the caller's text without taking ownership; a length of 0 or less is measured with
// expr_text_len.
void W_EXPRESSION::set_the_expr(char* text, int length) {
    delete_the_expr();
    the_expr = text;
    expr_len = length > 0 ? length : expr_text_len(text);
    allocd_expr = 0;
}

void W_EXPRESSION::delete_the_expr() {
    // Only an owned text is freed; a borrowed one is just forgotten.
    if (allocd_expr && the_expr) U_FREE(the_expr);
    the_expr = nullptr;
    expr_len = 0;
    allocd_expr = 0;
}

// Returns 0 on a match and 1 otherwise, with a null on either side counting as a mismatch; own_len
// lets a select list compare only the part before its suffix.
int W_EXPRESSION::compare_expr(const char* text, int length, int own_len) const {
    if (!text || !the_expr) return 1;
    const int own = own_len > 0 ? own_len : expr_len;
    const int theirs = length > 0 ? length : expr_text_len(text);
    if (own != theirs) return 1;
    return std::memcmp(the_expr, text, static_cast<size_t>(own)) == 0 ? 0 : 1;
}

// W_LEXED_EXPR

W_LEXED_EXPR::W_LEXED_EXPR(const char* text, LEXEME* rpn, TERM_TABLE* table)
    : rpn_ptr(rpn), allocd_rpn(1), term_tb(table) {
    // The constructor takes ownership of rpn (allocd_rpn is 1), so the destructor frees it.
    set_the_expr(text);
    caculate_rpn_len();
}

W_LEXED_EXPR::~W_LEXED_EXPR() {
    // A shared array (allocd_rpn 0) stays with its owner.
    if (allocd_rpn && rpn_ptr) U_FREE(rpn_ptr);
    rpn_ptr = nullptr;
}

bool W_LEXED_EXPR::copy_src_expr(const W_LEXED_EXPR* source) {
    // Any kind but a select list shares the source's text without owning it.
    if (source->what_class() != B_COLS) {
        set_the_expr(source->get_the_expr(), source->get_expr_len());
        return true;
    }
    // A select list's text without its ",rfa" suffix.
    const int n = source->get_expr_len() - rfa_suffix_len;
    // A source text shorter than the suffix cannot be a select list's, so nothing is copied.
    if (n < 0) return false;
    char* text = new_text(source->get_the_expr(), static_cast<size_t>(n), nullptr);
    if (!text) return false;
    set_the_expr(text, n);
    allocd_expr = 1;
    return true;
}

bool W_LEXED_EXPR::set_RPN(const W_LEXED_EXPR* source) {
    // The old array is released before the new one is taken, and ownership is cleared until an own
    // copy is made.
    if (allocd_rpn && rpn_ptr) U_FREE(rpn_ptr);
    rpn_ptr = nullptr;
    allocd_rpn = 0;
    if (source->what_class() != B_COLS) {
        rpn_ptr = source->get_rpn_ptr();
        rpn_len = source->get_rpn_len();
        return true;
    }
    // A select list's array without its last entry, the ROW operation.
    const int n = count_entries(source->get_rpn_ptr());
    // An empty array has no ROW entry to drop.
    if (n < 1) return false;
    // The copy keeps entries 0 to n-2 and adds the terminator, so for 4 entries it holds 3.
    rpn_ptr = new_rpn(source->get_rpn_ptr(), n - 1, nullptr);
    if (!rpn_ptr) return false;
    allocd_rpn = 1;
    caculate_rpn_len();
    return true;
}

// W_LEXED_EXPR_CURS

W_LEXED_EXPR_CURS::W_LEXED_EXPR_CURS(const char* text, LEXEME* rpn, TERM_TABLE* table,
                                     const char* cursor)
    : W_LEXED_EXPR(text, rpn, table) {
    // The base constructor has run with its own kind, so the kind is set here, after it.
    b_type = B_CURS;
    set_curs_name(cursor);
}

void W_LEXED_EXPR_CURS::set_curs_name(const char* name) {
    // Cleared first so that every byte past a shorter name is zero before compare_curs_name reads
    // up to MAX_CURSOR_LEN bytes.
    std::memset(curs_name, 0, sizeof curs_name);
    if (name) std::strncpy(curs_name, name, MAX_CURSOR_LEN);
}

int W_LEXED_EXPR_CURS::compare_curs_name(const char* name) const {
    // A null name compares as the empty name.
    return std::strncmp(name ? name : "", curs_name, MAX_CURSOR_LEN) == 0 ? 0 : 1;
}

// W_LEXED_EXPR_SELECT

W_LEXED_EXPR_SELECT::~W_LEXED_EXPR_SELECT() {
    if (rpn_repl) U_FREE(rpn_repl);
    rpn_repl = nullptr;
}

// A zeroed buffer the size of the array, terminator included; none is made when rpn_len is 0.
void W_LEXED_EXPR_SELECT::make_rpn_repl() {
    if (rpn_repl) U_FREE(rpn_repl);
    rpn_repl = nullptr;
    if (rpn_len > 0) {
        rpn_repl = static_cast<LEXEME*>(U_MALLOC(static_cast<size_t>(rpn_len)));
        if (rpn_repl) std::memset(static_cast<void*>(rpn_repl), 0, static_cast<size_t>(rpn_len));
    }
}

// W_LEXED_EXPR_COLS

W_LEXED_EXPR_COLS::W_LEXED_EXPR_COLS(char* text, LEXEME* rpn, TERM_TABLE* table,
                                     const char* cursor) {
    b_type = B_COLS;
    set_curs_name(cursor);
    set_the_expr(text, 0);
    // The array is taken over as well (allocd_rpn 1) and freed with the expression.
    allocd_expr = 1;  // the internal select's buffer is the store's from now on
    rpn_ptr = rpn;
    allocd_rpn = 1;
    term_tb = table;
    caculate_rpn_len();
    make_rpn_repl();
}

int W_LEXED_EXPR_COLS::compare_src_expr(const char* text, int length) const {
    // The stored text carries the rfa suffix, which a looked-up text lacks, so only the part
    // before it is compared.
    const int own = expr_len - rfa_suffix_len;
    if (own <= 0) return 1;
    return compare_expr(text, length, own);
}

bool W_LEXED_EXPR_COLS::copy_src_expr(const W_LEXED_EXPR* source) {
    // A select list derives only from another select list and shares its whole text, suffix
    // included.
    if (source->what_class() != B_COLS) return false;
    set_the_expr(source->get_the_expr(), source->get_expr_len());
    return true;
}

bool W_LEXED_EXPR_COLS::set_RPN(const W_LEXED_EXPR* source) {
    if (source->what_class() != B_COLS) return false;
    if (allocd_rpn && rpn_ptr) U_FREE(rpn_ptr);
    // The source's array is shared, not copied, so the select list's ROW entry is kept.
    rpn_ptr = source->get_rpn_ptr();
    rpn_len = source->get_rpn_len();
    allocd_rpn = 0;
    return true;
}

// W_LEXED_EXPR_COND

W_LEXED_EXPR_COND::W_LEXED_EXPR_COND(const char* text, LEXEME* rpn, TERM_TABLE* table,
                                     const char* cursor)
    : W_LEXED_EXPR_SELECT(text, rpn, table, cursor) {
    b_type = B_COND;
    // A condition gets its own zeroed replacement array, as a select list does.
    make_rpn_repl();
}

// W_EXPR_NODE

int W_EXPR_NODE::copy_node_expr(const W_EXPR_NODE* source) {
    // Returns 1 only when a derivation was tried and failed; no source or an unknown kind leaves
    // the node as it is and returns 0.
    if (!source || !source->its_expr) return 0;
    const B_TYPE kind = source->its_expr->what_class();
    if (kind != B_LEXED && kind != B_CURS && kind != B_COLS && kind != B_COND) return 0;
    W_EXPR_LIST scratch;
    // The scratch list serves only to have derive_obj read the source through current.
    scratch.set_current(const_cast<W_EXPR_NODE*>(source));
    W_LEXED_EXPR* copy = scratch.derive_obj(kind);
    // Cleared so that the scratch list holds no pointer to the source when it goes out of scope.
    scratch.set_current(nullptr);
    if (!copy) return 1;
    delete its_expr;
    its_expr = copy;
    return 0;
}

// W_EXPR_LIST

W_EXPR_NODE* W_EXPR_LIST::create_node(W_LEXED_EXPR* expr) {
    // Null on allocation failure; each caller checks it.
    return new (std::nothrow) W_EXPR_NODE(expr);
}

W_EXPR_NODE* W_EXPR_LIST::find_expr(const char* text, int length) {
    // Cleared first, so a miss leaves current null and a hit leaves it on the first node of the
    // text.
    current = nullptr;
    for (W_EXPR_NODE* n = first; n; n = n->next) {
        if (n->its_expr->compare_src_expr(text, length) == 0) {
            current = n;
            return n;
        }
    }
    return nullptr;
}

W_EXPR_NODE* W_EXPR_LIST::find_curs(const char* text, int length, const char* cursor, bool* found,
                                    const TERM_TABLE* table) {
    *found = false;
    // Walks forward from the node find_expr left in current, staying within the run of the same
    // text.
    for (W_EXPR_NODE* n = current; n; n = n->next) {
        if (n->its_expr->compare_src_expr(text, length) != 0) {
            // Leaving the run returns its last node, where an entry for this cursor would go.
            current = n->prev;
            return current;
        }
        if (n->its_expr->compare_curs_name(cursor) == 0 &&
            (!table || n->its_expr->get_term_tb() == table)) {
            current = n;
            *found = true;
            return n;
        }
    }
    // The run reached the end of the list, so the list's last node is the insertion point.
    current = last;
    return last;
}

W_EXPR_NODE* W_EXPR_LIST::find_class(const char* text, int length, const char* cursor, B_TYPE kind,
                                     bool* found, const TERM_TABLE* table) {
    *found = false;
    // With no cursor, nodes are told apart by text and kind only.
    const bool by_cursor = cursor && *cursor;
    for (W_EXPR_NODE* n = current; n; n = n->next) {
        if (n->its_expr->compare_src_expr(text, length) != 0 ||
            (by_cursor && n->its_expr->compare_curs_name(cursor) != 0) ||
            (by_cursor && table && n->its_expr->get_term_tb() != table)) {
            current = n->prev;
            return current;
        }
        const B_TYPE k = n->its_expr->what_class();
        // Kinds are kept in ascending order within a group, so a lower kind is skipped and a
        // higher one ends the search with the node before it as the insertion point.
        if (k < kind) continue;
        if (k > kind) {
            current = n->prev;
            return current;
        }
        current = n;
        *found = true;
        return n;
    }
    current = last;
    return last;
}

W_LEXED_EXPR* W_EXPR_LIST::derive_obj(B_TYPE kind) {
    // Derives from the node current points at, so a find must have set it.
    if (!current || !current->its_expr) return nullptr;
    const W_LEXED_EXPR* source = current->its_expr;
    W_LEXED_EXPR* copy = nullptr;
    switch (kind) {
        case B_LEXED:
            copy = new (std::nothrow) W_LEXED_EXPR();
            break;
        case B_CURS:
            copy = new (std::nothrow) W_LEXED_EXPR_CURS();
            break;
        case B_COLS:
            // A select list's array needs ROW's holder term, which another kind lacks.
            if (source->what_class() != B_COLS) return nullptr;
            copy = new (std::nothrow) W_LEXED_EXPR_COLS();
            break;
        case B_COND:
            copy = new (std::nothrow) W_LEXED_EXPR_COND();
            break;
        default:
            return nullptr;
    }
    if (!copy) return nullptr;
    copy->set_term_tb(source->get_term_tb());
    copy->set_curs_name(source->get_curs_name());
    // The copy's own copy_src_expr and set_RPN decide whether the text and the array are shared or
    // copied for its kind.
    if (!copy->copy_src_expr(source) || !copy->set_RPN(source)) {
        delete copy;
        return nullptr;
    }
    if (kind == B_COLS || kind == B_COND) {
        auto* select = static_cast<W_LEXED_EXPR_SELECT*>(copy);
        select->make_rpn_repl();
        // A select list or a condition without its replacement array is discarded.
        if (!select->get_rpn_repl()) {
            delete copy;
            return nullptr;
        }
    }
    return copy;
}

W_EXPR_NODE* W_EXPR_LIST::add_node_after(W_EXPR_NODE* after, W_EXPR_NODE* node) {
    if (!node) return nullptr;
    node->prev = after;
    // With no node before it, the new node goes in front of first.
    node->next = after ? after->next : first;
    if (node->next)
        node->next->prev = node;
    else
        last = node;
    if (after)
        after->next = node;
    else
        first = node;
    // current moves to the new node, so the next lookup starts there.
    current = node;
    return node;
}

W_EXPR_NODE* W_EXPR_LIST::add_node(W_EXPR_NODE* node) {
    if (!node) return nullptr;
    if (!first) {
        node->prev = node->next = nullptr;
        first = current = last = node;
        return node;
    }
    // Inserts after current, or at the end when nothing is current, and then restores current
    // unless it was null.
    W_EXPR_NODE* after = current ? current : last;
    W_EXPR_NODE* keep = current;
    add_node_after(after, node);
    current = keep ? keep : node;
    return node;
}

W_EXPR_NODE* W_EXPR_LIST::locate(const char* text, int length, const char* cursor, B_TYPE kind,
                                 bool* append, const TERM_TABLE* table) {
    *append = false;
    // A text not yet stored is appended after the list's last node.
    if (!find_expr(text, length)) {
        *append = true;
        current = last;
        return last;
    }
    bool found = false;
    // A plain lexed expression is not bound to a cursor, so the cursor name is ignored for it.
    const bool by_cursor = kind != B_LEXED && cursor && *cursor;
    if (by_cursor) {
        W_EXPR_NODE* at = find_curs(text, length, cursor, &found, table);
        if (!found) return at;
    }
    // Returns the match or the node after which a node of this kind belongs.
    W_EXPR_NODE* at = find_class(text, length, by_cursor ? cursor : nullptr, kind, &found, table);
    return at;
}

W_EXPR_NODE* W_EXPR_LIST::find_node(const char* text, int length, const char* cursor, B_TYPE kind,
                                    const TERM_TABLE* table) {
    if (!find_expr(text, length)) return nullptr;
    bool found = false;
    const bool by_cursor = kind != B_LEXED && cursor && *cursor;
    if (by_cursor) {
        find_curs(text, length, cursor, &found, table);
        // The text is stored for other cursors only: their arrays read those cursors'
        // columns, so the caller lexes the text again for this one.
        if (!found) return nullptr;
    }
    W_EXPR_NODE* at = find_class(text, length, by_cursor ? cursor : nullptr, kind, &found, table);
    if (found) return at;
    // Another kind of the same text (and cursor): current stands on a node of it.
    if (!at) return nullptr;
    // Never derived for a select list: the caller lexes the text again.
    if (kind == B_COLS) return nullptr;  // lexed again (see derive_obj)
    W_LEXED_EXPR* copy = derive_obj(kind);
    if (!copy) return kFindError;
    W_EXPR_NODE* node = create_node(copy);
    if (!node) {
        delete copy;
        return kFindError;
    }
    // The derived node is placed next to its group, so the next lookup of this kind finds it
    // directly.
    return add_node_after(at, node);
}

void W_EXPR_LIST::free_w_list() {
    W_EXPR_NODE* n = first;
    while (n) {
        W_EXPR_NODE* next = n->next;
        delete n;
        n = next;
    }
    first = current = last = nullptr;
    // Counts each emptying of the list.
    ++deletions_;
}

int W_EXPR_LIST::count() const {
    int n = 0;
    for (W_EXPR_NODE* p = first; p; p = p->next) ++n;
    return n;
}

// The interface of the internal select.

int find_lex_block(lex_block* block) {
    // Returns 2 on an error, 0 when the text is not stored and 1 when the block has been filled
    // from the stored expression.
    if (!block || !block->text) return 2;
    if (block->text_len <= 0) block->text_len = expr_text_len(block->text);
    W_EXPR_LIST& list = W_EXPR_LIST::get_lx_list();
    W_EXPR_NODE* node =
        list.find_node(block->text, block->text_len, block->curs_name, block->kind, block->term_tb);
    if (node == W_EXPR_LIST::kFindError) return 2;
    if (!node) return 0;
    // The block's pointers now name the store's text, array and replacement array, which stay
    // owned by the store.
    const W_LEXED_EXPR* e = node->get_its_expr();
    block->text = e->get_the_expr();
    block->curs_name = e->get_curs_name();
    block->rpn = e->get_rpn_ptr();
    block->rpn_len = e->get_rpn_len();
    block->term_tb = e->get_term_tb();
    block->rpn_repl = e->get_rpn_repl();
    return 1;
}

int store_lex_block(lex_block* block) {
    // Returns 0 once stored and 1 on failure, with the caller keeping its array.
    if (!block || !block->text || !block->rpn) return 1;
    W_LEXED_EXPR* e = nullptr;
    switch (block->kind) {
        case B_LEXED:
            e = new (std::nothrow) W_LEXED_EXPR(block->text, block->rpn, block->term_tb);
            break;
        case B_CURS:
            e = new (std::nothrow)
                W_LEXED_EXPR_CURS(block->text, block->rpn, block->term_tb, block->curs_name);
            break;
        case B_COLS:
            e = new (std::nothrow)
                W_LEXED_EXPR_COLS(block->text, block->rpn, block->term_tb, block->curs_name);
            break;
        case B_COND:
            e = new (std::nothrow)
                W_LEXED_EXPR_COND(block->text, block->rpn, block->term_tb, block->curs_name);
            break;
        default:
            return 1;
    }
    W_EXPR_NODE* node = nullptr;
    // A select list or a condition also needs its replacement array to be complete.
    const bool complete = e && e->get_the_expr() &&
                          ((block->kind != B_COLS && block->kind != B_COND) || e->get_rpn_repl());
    if (complete) node = W_EXPR_LIST::create_node(e);
    if (!node) {
        // The array (and a select list's text) stay the caller's.
        if (e) {
            // Clearing ownership keeps delete from freeing the caller's array, and for a select
            // list the caller's text too.
            e->set_allocd_rpn(0);
            if (block->kind == B_COLS) e->set_allocd_expr(0);
            delete e;
        }
        return 1;
    }
    W_EXPR_LIST& list = W_EXPR_LIST::get_lx_list();
    // A select list is located by its text without the suffix, as find_node later looks it up.
    const int length =
        block->kind == B_COLS ? e->get_expr_len() - rfa_suffix_len : e->get_expr_len();
    bool append = false;
    W_EXPR_NODE* at = list.locate(e->get_the_expr(), length, e->get_curs_name(), block->kind,
                                  &append, block->term_tb);
    // When locate reports a new text, at is the last node, so the node goes at the end.
    list.add_node_after(at, node);
    // From here on the caller reads the stored text, cursor name and replacement array.
    block->text = e->get_the_expr();
    block->curs_name = e->get_curs_name();
    block->rpn_repl = e->get_rpn_repl();
    block->rpn_len = e->get_rpn_len();
    return 0;
}
