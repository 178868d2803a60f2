// The collector's database state and its way back to the state it starts in.
#include "acquire/db_specifics.h"

namespace {

constexpr db_specifics kAtStart = {"", "", "", 0, down};

}  // namespace

db_specifics database_info = kAtStart;

void database_info_reset() { database_info = kAtStart; }
