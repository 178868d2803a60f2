// A select list of the two shapes a monitor pass runs on nearly every select, "SUM(col)" and
// "col" over a numeric column of the cursor, computed straight from the row text.
//
// The interpreter evaluates such a list as the arguments of ROW: per row it copies the field
// into a term, converts it, keeps a running sum term and a row vector of copies, and writes
// each result as text; over a few thousand taken rows a pass that is a large part of its
// time. A plan gives the same value: SUM adds the rows' numbers in double, as the running sum
// does, and a plain column keeps the last taken row's number, which is the value of the last
// group stored into the target.
//
// A plan takes only rows it can answer exactly as the interpreter would: a field that holds
// no number, a sum that leaves the finite range, or (plain column into a 64-bit target) a
// value a group's store would refuse, is handed back, and the caller lets the interpreter
// take over from that row (after giving it the rows taken before). Single-threaded; the plan
// holds no heap memory.
#pragma once

#include "expr/lexeme.h"

struct curs;
struct columns;
struct row_data;
struct sTermTable;

class select_list_plan {
  public:
    // Compiles the select list's array (with its ROW entry) for the cursor and the target
    // type; false when the list has no plan.
    bool compile(const LEXEME* rpn, const curs* c, int target_type);
    // Before the first row of a select.
    void start() { taken_ = false; }
    // False when the compiled column term has been bound to another column since.
    bool still_bound() const;
    // Takes the row (a row of the cursor, read through its column's offset, as the column
    // reads it when pointed at the row): false when the interpreter must.
    bool take(const row_data* row);
    // True once a row was taken; then value() is the select's value.
    bool any() const { return taken_; }
    double value() const { return value_; }

  private:
    const columns* col_ = nullptr;
    const sTermTable* term_ = nullptr;
    bool sum_ = false;
    bool exact_ = false;  // the target keeps integers only up to 2^53
    bool taken_ = false;
    double value_ = 0.0;
};
