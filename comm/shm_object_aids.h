// Small aids shared by the request and the answer side of the shared-memory transport
// object (comm/share_comm_object.cpp, comm/shm_answers.cpp).
#pragma once

#include <string>

#include "comm/share_comm_object.h"
#include "runtime/dates.h"
#include "runtime/trace.h"

namespace shm_object {

inline bool tracing() { return u_trace_on(5); }

// The local date and time for the operations' traces.
inline const char* stamp(char* buffer) { return u_get_time(buffer, 1); }

// Whether two unique ids end in the same process id. A process sends one request at a
// time, so an answer with its process id and another unique id is one it stopped waiting
// for: it reads that away itself, or the slot stays taken until the collector's
// 30-second clean-up. Only ids of this code's own form carry a process id; an agent's end
// in a count, which two agents can share.
inline bool same_requester(const std::string& a, const std::string& b) {
    const long pa = zov_unique_pid(a);
    return pa > 0 && pa == zov_unique_pid(b);
}

}  // namespace shm_object
