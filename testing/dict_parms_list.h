// Test aid: empties the dictionary parameter list, freeing its records (and their texts
// when the command line copied them). Free of gtest, for the fuzz targets too.
#pragma once

#include "model/engine_globals.h"
#include "runtime/alloc.h"

namespace zovtest {

inline void free_dict_parms(bool texts_owned) {
    for (dict_parms* p = dict_parms_anchor; p != nullptr;) {
        dict_parms* next = p->next;
        if (texts_owned) {
            U_FREE(p->name);
            U_FREE(p->initial);
        }
        U_FREE(p);
        p = next;
    }
    dict_parms_anchor = nullptr;
}

}  // namespace zovtest
