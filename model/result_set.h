// The records of an in-memory result set (acquire/result_sets.h makes and frees them): an
// anchor of result sets, each with its column descriptions and its rows. Here, with the other
// records, because the row builder reads the rows they hold as well as the acquisition that
// fills them.
#pragma once

#include <cstdint>

#include "runtime/chains.h"

struct _anchorDBdata;

struct _anchorDBX {
    char* serverid;  // the caller's texts, not copied
    char* logonid;
    char* password;  // stored form
    g_chain result_sets;
    _anchorDBdata* current;  // the result set made or reused last
};

// Result-set flag: rows have no buffer of their own.
inline constexpr uint16_t DBD_NO_ROW_BUFFER = 0x20;

struct _columnData {
    int32_t type;         // 1 character, 2 number
    int32_t conv_type;    // form in which values are held; 1 character text
    int32_t source_type;  // the cursor column's orig_type, 0 from a descriptor
    char name[32];
    int32_t offset;     // place of the value in a row's buffer
    int32_t width;      // display width
    int32_t length;     // value length
    uint16_t number;    // 1-based position
    int16_t indicator;  // 0; null indicator of every value of the column
};

struct _anchorDBdata {
    g_chain anchor_link;   // place in the anchor's result sets
    g_chain sibling_link;  // the top's is the anchor of the family's other members
    _anchorDBdata* top;
    int32_t has_rows;  // 1 once a row was added, 0 after the rows were freed
    uint16_t flags;    // DBD_NO_ROW_BUFFER
    int16_t type;      // result kind given at creation (1 fetch-exit output)
    // Sum of the column lengths + 1. 32 bits: a layout of more than 64 KiB never wraps.
    int32_t maxRowSize;
    uint16_t ncols;      // entries of Acoldata
    uint16_t rows_held;  // rows in the list
    uint16_t counter;    // rows added since the last release
    _columnData* Acoldata;
    g_chain rows;
    _anchorDBX* owner;
};

// One column entry of a row.
struct _rowColumn {
    int32_t length;     // length of the value
    int32_t offset;     // its offset in the row's buffer
    int16_t indicator;  // 1 present
    char* value;        // buffer + offset, or null without a buffer
};

struct _rowData {
    g_chain link;
    char* buffer;  // maxRowSize zero-filled bytes; null with DBD_NO_ROW_BUFFER
    int32_t ncols;
    _rowColumn col[];  // ncols entries
};
