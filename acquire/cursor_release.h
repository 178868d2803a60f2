// What a cursor's acquisition holds beyond its definition, released by the engine's clean-up
// and when a cursor is freed: a fetch exit's result set, the SQL channel's request blocks.
#pragma once

struct curs;

// Releases the cursor's anchor and result set (cursor clean-up). (acquire/fetch_exit.cpp)
void fetch_exit_release(curs* c);

// True when p is a request block made by run_cursor_DB and not yet released.
// (acquire/channel_parent.cpp, as the two below)
bool channel_is_request_block(const void* p);
// Frees the cursor's request block (when it holds one) and forgets its result set, which
// belongs to the distributor's anchor. True when it held one.
bool channel_release_cursor(curs* c);
// For every distributor of distrib_anchor with a channel block: stops a running child
// (mode 2), frees the block and the distributor's result-set anchor.
void channel_release_distributors();
