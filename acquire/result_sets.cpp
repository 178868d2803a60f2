// Result-set anchors, their rows and the value converters.
#include "acquire/result_sets.h"

#include <malloc.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "defs/xsqlda.h"
#include "model/cursor.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

namespace {

// Every record is handed out zero-filled, so fields the callers below leave unset start as null or
// zero. n is a byte count, not an element count.
template <class T>
T* zalloc(size_t n) {
    void* p = U_MALLOC(n);
    std::memset(p, 0, n);
    return static_cast<T*>(p);
}

// A record with a null top is taken as its own top.
_anchorDBdata* family_top(_anchorDBdata* d) { return d->top != nullptr ? d->top : d; }

// Siblings of a family in order: the top, then the members linked on its sibling anchor.
_anchorDBdata* sibling_after(_anchorDBdata* d) {
    _anchorDBdata* top = family_top(d);
    // The top is not on its own sibling list. The sibling after the top is therefore the list's
    // first entry, and after that the walk follows the links until null ends the family.
    if (d == top) return static_cast<_anchorDBdata*>(g_getFirst(&top->sibling_link));
    return static_cast<_anchorDBdata*>(g_getNext(&d->sibling_link));
}

_anchorDBdata* sibling_before(_anchorDBdata* d) {
    _anchorDBdata* top = family_top(d);
    if (d == top) return nullptr;
    // The first member has no prior on the list, so its predecessor is the top; the top itself has
    // none.
    auto* p = static_cast<_anchorDBdata*>(g_getPrior(&d->sibling_link));
    return p != nullptr ? p : top;
}

void free_rows(_anchorDBdata* d) {
    // Each call frees the first row and returns the next, so the loop ends when the list is empty.
    // The counters are reset afterwards so DB_DATA_init may reuse the set for any type.
    while (ROW_DATA_freeFirst_getNext(d) != nullptr) {
    }
    d->rows_held = 0;
    d->counter = 0;
    d->has_rows = 0;
}

void free_columns(_anchorDBdata* d) {
    U_FREE(d->Acoldata);
    d->Acoldata = nullptr;
    d->ncols = 0;
}

// Unlinks d from its anchor and its family and frees it with rows and columns.
void free_result_set(_anchorDBdata* d) {
    free_rows(d);
    free_columns(d);
    if (d->owner != nullptr) g_dlink(&d->owner->result_sets, &d->anchor_link, 'x');
    // The owner's current pointer is cleared so it never refers to the freed record.
    if (d->owner != nullptr && d->owner->current == d) d->owner->current = nullptr;
    _anchorDBdata* top = family_top(d);
    // Only members are linked on the top's sibling list; the top itself is not on it.
    if (d != top) g_dlink(&top->sibling_link, &d->sibling_link, 'x');
    U_FREE(d);
}

// A binary number of len bytes (2, 4 or 8; wider as 4, narrower as 1) as decimal text with
// precision len.
std::string number_text(int len, const char* src) {
    // The precision is a minimum digit count, so short values gain leading zeros: a 2-byte 5
    // prints as 05 and a 4-byte 7 as 0007. memcpy reads the value whatever the alignment of src.
    char buf[64];
    if (len == 2) {
        int16_t v;
        std::memcpy(&v, src, sizeof v);
        std::snprintf(buf, sizeof buf, "%.*hd", len, v);
    } else if (len == 8) {
        int64_t v;
        std::memcpy(&v, src, sizeof v);
        std::snprintf(buf, sizeof buf, "%.*" PRId64, len, v);
    } else if (len >= 4) {
        int32_t v;
        std::memcpy(&v, src, sizeof v);
        std::snprintf(buf, sizeof buf, "%.*d", len, v);
    } else {
        // Narrower than an int: only the bytes given are read.
        int8_t v = 0;
        if (len > 0) std::memcpy(&v, src, 1);
        std::snprintf(buf, sizeof buf, "%.*d", len, static_cast<int>(v));
    }
    return buf;
}

// A value of slen bytes left-aligned into a character field (a fetch exit's every word),
// in one pass that copies it and stops at a NUL, where the general path calls the library
// three times.
int left_text(int dlen, char* dest, int slen, const char* src, int flags) {
    // At most the shorter length is copied, and copying stops early at a NUL. slen 10 into dlen 4
    // copies four bytes, while a source ab followed by a NUL copies two.
    const int lim = slen < dlen ? slen : dlen;
    int i = 0;
    while (i < lim && src[i] != '\0') {
        dest[i] = src[i];
        ++i;
    }
    if (i == 0 && dlen > 0) dest[i++] = ' ';  // an empty value shows as one blank
    // With CVD_PAD the field is filled to dlen and the NUL lands at dest[dlen], so dest needs dlen
    // + 1 bytes. Without it the NUL follows the copied text. The return value never counts
    // padding.
    if ((flags & CVD_PAD) && i < dlen) std::memset(dest + i, ' ', static_cast<size_t>(dlen - i));
    if (!(flags & CVD_NONUL)) dest[(flags & CVD_PAD) ? dlen : i] = '\0';
    return i;
}

// Text into a character field (the character-to-character conversion): the cases
// left_text does not take.
[[gnu::noinline]] int any_text(int dlen, char* dest, int slen, const char* src, int flags) {
    // A negative slen means a NUL-terminated source. A given slen is still cut at the first NUL,
    // so later bytes are never shown.
    size_t n = slen < 0 ? std::strlen(src) : static_cast<size_t>(slen);
    if (slen >= 0) {
        const void* nul = std::memchr(src, '\0', n);
        if (nul != nullptr) n = static_cast<size_t>(static_cast<const char*>(nul) - src);
    }
    // The source is never written into: the cut only shortens what is taken.
    if (flags & CVD_TRIM)
        while (n > 0 && std::isspace(static_cast<unsigned char>(src[n - 1]))) --n;
    const char* text = src;
    // An empty or all-blank value becomes one blank, as in left_text.
    if (n == 0) {
        text = " ";
        n = 1;
    }
    const bool right = (flags & CVD_RIGHT) != 0;
    // For right alignment the whole field is blanked first and the text is then placed at its end.
    if (right) std::memset(dest, ' ', static_cast<size_t>(dlen));
    int written;
    // Only a text holding a blank, and not already starting with a double quote, is quoted. The
    // quote is a double quote unless the text holds one, then a single quote unless it holds that
    // too, then a tab. For example, say "hi" there gets single quotes.
    if ((flags & CVD_QUOTE) && std::memchr(text, ' ', n) != nullptr && text[0] != '"') {
        const bool dq = std::memchr(text, '"', n) != nullptr;
        const bool sq = std::memchr(text, '\'', n) != nullptr;
        const char q = !dq ? '"' : (!sq ? '\'' : '\t');
        // Two bytes are kept for the quotes, so the text is cut to dlen - 2: abc def into dlen 6
        // writes abcd between quotes, six bytes in all.
        int room = dlen - 2;
        if (room < 0) room = 0;
        size_t k = n < static_cast<size_t>(room) ? n : static_cast<size_t>(room);
        int total = static_cast<int>(k) + 2;
        // Right-aligned, the whole quoted text stays inside the field.
        char* at = right && total <= dlen ? dest + (dlen - total) : dest;
        at[0] = q;
        std::memcpy(at + 1, text, k);
        at[k + 1] = q;
        written = total;
    } else {
        // Unquoted text is cut to dlen; right-aligned, it ends at the field's last byte.
        size_t k = n < static_cast<size_t>(dlen) ? n : static_cast<size_t>(dlen);
        char* at = right ? dest + (static_cast<size_t>(dlen) - k) : dest;
        std::memcpy(at, text, k);
        written = static_cast<int>(k);
    }
    if ((flags & CVD_PAD) && !right && written < dlen)
        std::memset(dest + written, ' ', static_cast<size_t>(dlen - written));
    // A padded or right-aligned field gets its NUL at dest[dlen], or after the quotes when they
    // run longer; otherwise the NUL goes right after the text.
    if (!(flags & CVD_NONUL)) {
        if ((flags & CVD_PAD) || right)
            dest[dlen > written ? dlen : written] = '\0';
        else
            dest[written] = '\0';
    }
    return written;
}

// Text into a character field (the character-to-character conversion).
int text_to_text(int dlen, char* dest, int slen, const char* src, int flags) {
    // Only a known length with none of trim, right alignment or quoting takes the single-pass
    // copy. Everything else, including a NUL-terminated source, goes to any_text.
    if (dlen < 0) dlen = 0;
    if (slen >= 0 && !(flags & (CVD_TRIM | CVD_RIGHT | CVD_QUOTE)))
        return left_text(dlen, dest, slen, src, flags);
    return any_text(dlen, dest, slen, src, flags);
}

// Not inlined into convertData, whose text case would pay for this frame.
[[gnu::noinline]] int text_to_number(int dlen, char* dest, int slen, const char* src) {
    // The source is copied up to its length or its first NUL. Every character must then be a
    // digit, sign, point or blank, plus an exponent letter for 8 or more bytes; any other
    // character logs diu4030 and stores nothing.
    size_t n = slen < 0 ? std::strlen(src) : static_cast<size_t>(slen);
    std::string text;
    for (size_t i = 0; i < n && src[i] != '\0'; ++i) text.push_back(src[i]);
    const char* allowed = dlen >= 8 ? "0123456789+-. eEdD" : "0123456789+-. ";
    for (char ch : text) {
        if (std::strchr(allowed, ch) == nullptr) {
            PRINT('w', "diu4030", "Binary to character conversion error. Value:%s(%c)\n",
                  text.c_str(), ch);
            return 0;
        }
    }
    // dlen picks the stored type: 1 and 2 bytes take a truncated integer, 8 a double, any other
    // length a 4-byte integer. atoi reads only the leading number, so 12.7 into 2 bytes stores 12.
    if (dlen == 1) {
        auto v = static_cast<int8_t>(std::atoi(text.c_str()));
        std::memcpy(dest, &v, 1);
        return 1;
    }
    if (dlen == 2) {
        auto v = static_cast<int16_t>(std::atoi(text.c_str()));
        std::memcpy(dest, &v, 2);
        return 2;
    }
    if (dlen == 8) {
        // A Fortran exponent letter reads as 'e'.
        for (char& ch : text)
            if (ch == 'd' || ch == 'D') ch = 'e';
        // Example: 1.5D3 becomes 1.5e3 and stores 1500.0.
        double v = std::atof(text.c_str());
        std::memcpy(dest, &v, 8);
        return 8;
    }
    auto v = static_cast<int32_t>(std::atol(text.c_str()));
    std::memcpy(dest, &v, 4);
    return 4;
}

}  // namespace

_anchorDBX* DBX_init(char* serverid, char* logonid, char* password) {
    // The anchor keeps the pointers as given, so the caller's texts must outlive it.
    auto* a = zalloc<_anchorDBX>(sizeof(_anchorDBX));
    a->serverid = serverid;
    a->logonid = logonid;
    a->password = password;
    return a;
}

void DBX_free(_anchorDBX* a) {
    if (a == nullptr) return;
    for (;;) {
        // freeDBresults with mode 'a' frees the first result set's whole family and unlinks the
        // top from this list. Each pass therefore sees a new first entry, and the loop ends once
        // the list is empty.
        auto* d = static_cast<_anchorDBdata*>(g_getFirst(&a->result_sets));
        if (d == nullptr) break;
        freeDBresults(d, 'a');
    }
    U_FREE(a);
}

_anchorDBdata* DB_DATA_init(_anchorDBX* anchor, _anchorDBdata* family, int type) {
    _anchorDBdata* top = family != nullptr ? family_top(family) : nullptr;
    if (top != nullptr) {
        // Reuse scans from the top in sibling order and takes the first set that is either empty
        // or already of this type, retyping it; rows of a same-typed set stay. With siblings of
        // types 1 and 2 both holding rows, asking for 2 returns the second, and asking for 3 makes
        // a new one.
        for (_anchorDBdata* s = top; s != nullptr; s = sibling_after(s)) {
            if (s->has_rows == 0 || s->type == type) {
                s->type = static_cast<int16_t>(type);
                if (anchor != nullptr) anchor->current = s;
                return s;
            }
        }
    }
    auto* d = zalloc<_anchorDBdata>(sizeof(_anchorDBdata));
    // A set made without a family is its own top, so the sibling walks treat it as a one-member
    // family.
    d->top = top != nullptr ? top : d;
    d->owner = anchor;
    d->type = static_cast<int16_t>(type);
    // Only a top goes on the anchor's list; a member goes on its top's sibling list instead.
    if (top != nullptr)
        g_linkLast(&top->sibling_link, &d->sibling_link, d);
    else if (anchor != nullptr)
        g_linkLast(&anchor->result_sets, &d->anchor_link, d);
    if (anchor != nullptr) anchor->current = d;
    return d;
}

_columnData* COLUMN_DATA_init(_anchorDBdata* d, int n) {
    // An existing array is kept whatever n is, so callers compare ncols with the count they need.
    // An n of zero or less leaves a missing array null.
    if (d->Acoldata == nullptr && n > 0) {
        d->Acoldata = zalloc<_columnData>(sizeof(_columnData) * static_cast<size_t>(n));
        d->ncols = static_cast<uint16_t>(n);
    }
    return d->Acoldata;
}

namespace {

// A row's buffer lies in the row's own allocation, behind its column entries: one
// allocation and one release a row instead of two.
char* inline_buffer(_rowData* row) { return reinterpret_cast<char*>(row->col + row->ncols); }

// Row blocks given back, kept for the rows made next: a fetch exit frees its result set's
// rows after every run and makes as many of the same size on the next, and handing
// hundreds of blocks to malloc and taking them back again costs more than filling them.
// One size is kept (the blocks' usable size), at most kSpareBytes of it.
struct spare_rows {
    // The blocks form a singly linked stack, each block's first word holding the next block's
    // address.
    void* head = nullptr;  // the blocks, linked through their first word
    size_t size = 0;       // their usable size
    size_t count = 0;
};
spare_rows spare;
constexpr size_t kSpareBytes = 1 << 20;

void* take_row_block(size_t need) {
    // A spare is reused only when it is at least the size needed and less than 64 bytes larger, so
    // blocks of a clearly different row width go to malloc instead.
    if (spare.count > 0 && spare.size >= need && spare.size - need < 64) {
        void* p = spare.head;
        // The next spare's address is read from the block's first word.
        std::memcpy(&spare.head, p, sizeof(void*));
        --spare.count;
        return p;
    }
    return U_MALLOC(need);
}

void give_row_block(void* p) {
    const size_t size = malloc_usable_size(p);
    // The first block given to an empty pool sets the kept size. Blocks of another usable size, or
    // any that would take the pool past kSpareBytes, are freed: with 4096-byte blocks at most 256
    // are kept.
    if (spare.count == 0) spare.size = size;
    if (size != spare.size || (spare.count + 1) * size > kSpareBytes) {
        U_FREE(p);
        return;
    }
    std::memcpy(p, &spare.head, sizeof(void*));
    spare.head = p;
    ++spare.count;
}

}  // namespace

_rowData* ROW_DATA_init(_anchorDBdata* d) {
    const int n = d->ncols;
    // A row is one block: the header, one entry per column, then maxRowSize value bytes unless
    // DBD_NO_ROW_BUFFER is set. A maxRowSize of 0 still reserves one byte.
    const size_t head = sizeof(_rowData) + sizeof(_rowColumn) * static_cast<size_t>(n);
    const bool own = !(d->flags & DBD_NO_ROW_BUFFER);
    const size_t size = !own ? 0 : d->maxRowSize > 0 ? static_cast<size_t>(d->maxRowSize) : 1;
    auto* row = static_cast<_rowData*>(take_row_block(head + size));
    // A reused block still holds old contents and a link word, so the header fields are set
    // explicitly and only the value buffer is zeroed.
    row->link = g_chain{};
    row->ncols = n;
    row->buffer = nullptr;
    if (own) {
        row->buffer = inline_buffer(row);
        std::memset(row->buffer, 0, size);
    }
    // counter counts rows made since the last free_rows, and rows_held is set to it. has_rows
    // keeps DB_DATA_init from reusing the set for another type.
    ++d->counter;
    d->rows_held = d->counter;
    d->has_rows = 1;
    for (int i = 0; i < n; ++i) {
        const _columnData& c = d->Acoldata[i];
        row->col[i].offset = c.offset;
        row->col[i].length = c.length;
        // Each column starts with indicator 1 and its value pointer at the column's offset, or
        // null when the row has no buffer.
        row->col[i].indicator = 1;
        row->col[i].value = row->buffer != nullptr ? row->buffer + c.offset : nullptr;
    }
    g_linkLast(&d->rows, &row->link, row);
    return row;
}

_rowData* ROW_DATA_free(_anchorDBdata* d, _rowData* row) {
    if (row == nullptr) return nullptr;
    // The next row is taken from the unlink before the block is given back, since the row must not
    // be touched afterwards.
    auto* next = static_cast<_rowData*>(g_dlink(&d->rows, &row->link, 'n'));
    // Only a buffer lying outside the block is freed here; the inline one goes back with the
    // block.
    if (row->buffer != inline_buffer(row)) U_FREE(row->buffer);
    give_row_block(row);
    if (d->rows_held > 0) --d->rows_held;
    return next;
}

_rowData* ROW_DATA_get_first(_anchorDBdata* d) {
    return d != nullptr ? static_cast<_rowData*>(g_getFirst(&d->rows)) : nullptr;
}

_rowData* ROW_DATA_get_nth(_anchorDBdata* d, int n) {
    return d != nullptr ? static_cast<_rowData*>(g_getNth(&d->rows, n)) : nullptr;
}

_rowData* ROW_DATA_get_next(_rowData* row) {
    return row != nullptr ? static_cast<_rowData*>(g_getNext(&row->link)) : nullptr;
}

_rowData* ROW_DATA_freeFirst_getNext(_anchorDBdata* d) {
    return ROW_DATA_free(d, ROW_DATA_get_first(d));
}

_anchorDBdata* DB_DATA_get_next(_anchorDBdata* d, char mode) {
    if (d == nullptr) return nullptr;
    // Mode c walks the anchor's list of tops; any other mode walks the family, where the top comes
    // first.
    if (mode == 'c' || mode == 'C') return static_cast<_anchorDBdata*>(g_getNext(&d->anchor_link));
    return sibling_after(d);
}

_anchorDBdata* DB_DATA_get_prior(_anchorDBdata* d, char mode) {
    if (d == nullptr) return nullptr;
    if (mode == 'c' || mode == 'C') return static_cast<_anchorDBdata*>(g_getPrior(&d->anchor_link));
    return sibling_before(d);
}

_anchorDBdata* DB_DATA_freeCurrent_getPrior(_anchorDBdata* top, _anchorDBdata* d) {
    // Only a member of top's family is freed, never the top itself. The returned prior is the top
    // when d was the first member.
    if (d == nullptr || top == nullptr || d == family_top(top) || family_top(d) != family_top(top))
        return nullptr;
    _anchorDBdata* prior = sibling_before(d);
    free_result_set(d);
    return prior;
}

_anchorDBdata* DB_DATA_get_last_r(_anchorDBdata* d) {
    if (d == nullptr) return nullptr;
    // A family without members has its top as its last.
    auto* last = static_cast<_anchorDBdata*>(g_getLast(&family_top(d)->sibling_link));
    return last != nullptr ? last : family_top(d);
}

_anchorDBdata* DB_DATA_get_first_c(_anchorDBX* a) {
    return a != nullptr ? static_cast<_anchorDBdata*>(g_getFirst(&a->result_sets)) : nullptr;
}

void freeDBresults(_anchorDBdata* d, char mode) {
    if (d == nullptr) return;
    // The mode letter matches in either case.
    mode = static_cast<char>(std::tolower(static_cast<unsigned char>(mode)));
    _anchorDBdata* s = DB_DATA_get_last_r(d);
    while (s != nullptr) {
        // The prior is taken first because mode a frees s. Walking from last to top frees the top
        // last.
        _anchorDBdata* prior = sibling_before(s);
        // Rows are freed when flagged or present; mode r does nothing more.
        if (s->has_rows || ROW_DATA_get_first(s) != nullptr) free_rows(s);
        if (mode == 'a' || mode == 'c') free_columns(s);
        if (mode == 'a') free_result_set(s);
        s = prior;
    }
}

int sqlda_2_column_data(xSQLDA* lda, _anchorDBdata* d) {
    if (lda == nullptr || lda->F < 1) return 0;
    const int n = lda->F;
    _columnData* cols = COLUMN_DATA_init(d, n);
    if (cols == nullptr || d->ncols < n) return 0;
    // Values are laid end to end: lengths 10 and 4 give offsets 0 and 10 and a maxRowSize of 15,
    // one byte past the last value.
    int32_t at = 0;
    for (int i = 0; i < n; ++i) {
        _columnData& c = cols[i];
        // At most 31 name bytes are copied into the cleared name; a negative length copies none.
        int nl = lda->C[i] < 31 ? lda->C[i] : 31;
        if (nl < 0) nl = 0;
        std::memset(c.name, 0, sizeof c.name);
        if (lda->S[i] != nullptr) std::memcpy(c.name, lda->S[i], static_cast<size_t>(nl));
        c.length = c.width = lda->L[i];
        c.offset = at;
        c.conv_type = 1;
        c.number = static_cast<uint16_t>(i + 1);
        if (lda->T[i] == 1) {
            c.type = 1;
            at += lda->L[i];
        } else if (lda->T[i] == 2) {
            c.type = 2;
            // A number column gets a display width of 4 whatever its length.
            c.width = 4;
            at += lda->L[i];
        } else {
            // A column of any other type is reported but still counted; it takes no room in the
            // row and its type is not set here.
            PRINT('e', "fxr1205", "invalid column type\n");
        }
    }
    d->maxRowSize = at + 1;
    return n;
}

int curs_columns_2_column_data(columns* first, _anchorDBdata* d) {
    int n = 0;
    // The list is counted first so the array can be made in one piece.
    for (columns* c = first; c != nullptr; c = c->next) ++n;
    if (n == 0) return 0;
    _columnData* cols = COLUMN_DATA_init(d, n);
    if (cols == nullptr || d->ncols < n) return 0;
    int32_t at = 0;
    int i = 0;
    for (columns* col = first; col != nullptr; col = col->next, ++i) {
        _columnData& c = cols[i];
        int nl = col->col_name_ll < 31 ? col->col_name_ll : 31;
        if (nl < 0) nl = 0;
        std::memset(c.name, 0, sizeof c.name);
        std::memcpy(c.name, col->col_name, static_cast<size_t>(nl));
        c.length = col->len;
        c.width = col->oracle_len;
        c.source_type = col->orig_type;
        c.offset = at;
        c.conv_type = 1;
        c.number = static_cast<uint16_t>(i + 1);
        if (col->data_type == 1 || col->data_type == 2) {
            c.type = col->data_type;
            // A column length of zero or less takes no room.
            at += col->len > 0 ? col->len : 0;
        } else {
            PRINT('e', "fxr1205", "invalid column type\n");
        }
    }
    d->maxRowSize = at + 1;
    return n;
}

int convert_2_column_data(curs* c, _anchorDBdata* d) {
    // A descriptor takes precedence over the column list. With neither, nothing is described and 0
    // is returned.
    if (c->xlda != nullptr) return sqlda_2_column_data(static_cast<xSQLDA*>(c->xlda), d);
    if (c->insert_columns != nullptr) return curs_columns_2_column_data(c->insert_columns, d);
    return 0;
}

namespace {

// A binary number into a character field: right-aligned unless CVD_LEFTNUM. Apart from
// convertData, whose text case (once a column of every row) then needs no frame of its own.
[[gnu::noinline]] int number_to_text(int dlen, char* dest, int slen, const char* src, int flags) {
    // Numbers are right-aligned unless CVD_LEFTNUM is set. The text goes through the
    // NUL-terminated path of text_to_text, so quoting and trimming still apply.
    std::string text = number_text(slen, src);
    if (!(flags & CVD_LEFTNUM)) flags |= CVD_RIGHT;
    return text_to_text(dlen, dest, -1, text.c_str(), flags);
}

}  // namespace

int convertData(int dlen, char* dest, int dtype, int slen, const char* src, int stype, int flags) {
    if (dest == nullptr || src == nullptr) return 0;
    // Only text to text, number to text and text to number are handled. Any other pair, or a null
    // pointer, returns 0 and leaves dest untouched.
    if (dtype == 1 && stype == 1) return text_to_text(dlen, dest, slen, src, flags);
    if (dtype == 1 && stype == 2) return number_to_text(dlen, dest, slen, src, flags);
    if (dtype == 2 && stype == 1) return text_to_number(dlen, dest, slen, src);
    return 0;
}

int formatColumn(int width, char* out, int len, const char* value, int type, char sep, int flags) {
    if (width < 0) width = 0;
    int n;
    if (type == 1) {
        // No NUL is asked of text_to_text so a separator can follow; the NUL, when wanted, is
        // written at the end.
        n = text_to_text(width, out, len, value, flags | CVD_NONUL);
        // Right-aligned text fills the whole field, so the field's width counts as written.
        if (flags & CVD_RIGHT) n = width > n ? width : n;
    } else if (type == 2) {
        std::string text = number_text(len, value);
        // A number wider than the field is cut from the right: 12345 in width 3 shows 123.
        if (static_cast<int>(text.size()) > width) text.resize(static_cast<size_t>(width));
        const int k = static_cast<int>(text.size());
        if (flags & CVD_LEFTNUM) {
            std::memcpy(out, text.data(), static_cast<size_t>(k));
            n = k;
        } else {
            std::memset(out, ' ', static_cast<size_t>(width));
            std::memcpy(out + (width - k), text.data(), static_cast<size_t>(k));
            n = width;
        }
    } else {
        // Other types print the value's address in hex, at least len wide, followed by a blank.
        n = std::sprintf(out, "%*" PRIXPTR " ", len, reinterpret_cast<uintptr_t>(value));
    }
    if ((flags & CVD_PAD) && n < width) {
        std::memset(out + n, ' ', static_cast<size_t>(width - n));
        n = width;
    }
    if (sep != '\0') out[n++] = sep;
    if (!(flags & CVD_NONUL)) out[n] = '\0';
    return n;
}

int formatDBDataRow(_anchorDBdata* d, int format) {
    if (my_trace_all[1]) PRINT('t', "msu1005", "Format result type: %d\n", format);
    // Formats above 10 send the same layout to the log, so 13 is layout 3 through the log. Formats
    // 5 to 10, and any that map outside 1 to 4, are rejected.
    const int layout = format > 10 ? format - 10 : format;
    if (layout < 1 || layout > 4 || (format > 4 && format < 11)) {
        PRINT('e', "msu1010", "formatDBresults() Invalid format type %d\n", format);
        return 1;
    }
    const bool to_log = format > 10;
    int base_flags = 0;
    // Layouts 1 and 2 pad to the column width, 1 and 3 quote texts holding blanks, 3 and 4 trim;
    // only layout 4 separates with tabs.
    switch (layout) {
        case 1:
            base_flags = CVD_PAD | CVD_LEFTNUM | CVD_QUOTE;
            break;
        case 2:
            base_flags = CVD_PAD | CVD_LEFTNUM;
            break;
        case 3:
            base_flags = CVD_QUOTE | CVD_TRIM;
            break;
        default:
            base_flags = CVD_LEFTNUM | CVD_TRIM;
            break;
    }
    const char sep = layout == 4 ? '\t' : ' ';
    for (_anchorDBdata* s = d != nullptr ? family_top(d) : nullptr; s != nullptr;
         s = sibling_after(s)) {
        int rowno = 0;
        // Each row is printed and then freed, so every sibling is left without rows.
        for (_rowData* row = ROW_DATA_get_first(s); row != nullptr; row = ROW_DATA_free(s, row)) {
            ++rowno;
            std::string line;
            for (int i = 0; i < s->ncols && i < row->ncols; ++i) {
                const _columnData& c = s->Acoldata[i];
                int flags = base_flags;
                int width = c.width;
                if (c.type == 2) {
                    // Numbers are always right-aligned, and quoted text gets two more columns for
                    // its quotes.
                    flags = (flags & ~CVD_LEFTNUM) | CVD_RIGHT;
                } else if (flags & CVD_QUOTE) {
                    width += 2;
                }
                const _rowColumn& rc = row->col[i];
                // A row entry without a value pointer falls back to the row buffer at the column's
                // offset, or to an empty text.
                const char* value = rc.value != nullptr
                                        ? rc.value
                                        : (row->buffer != nullptr ? row->buffer + rc.offset : "");
                // The scratch field is the larger of width and length, plus slack for the
                // separator, the NUL and digits.
                int room = (width > rc.length ? width : rc.length) + 24;
                std::string out(static_cast<size_t>(room), '\0');
                // The column builders above set conv_type to 1, so their values take the text path
                // of formatColumn.
                int k = formatColumn(width, out.data(), rc.length, value, c.conv_type, sep, flags);
                line.append(out.data(), static_cast<size_t>(k));
            }
            if (to_log) {
                PRINT('t', "msu1015", "row (%d) ", rowno);
                PRINT('-', "", "%s", line.c_str());
                PRINT('-', "", "\n");
            } else {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
