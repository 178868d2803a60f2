// Copies of the records the definitions hold: one block, or a chain linked through `next`,
// into blocks of their own (u_malloc). The cursor's definition copy and the branches of the
// cursor versions both copy through these.
#pragma once

#include <cstddef>
#include <cstring>

#include "runtime/alloc.h"

// A copy of the size bytes at s in a block of its own; null when s is null.
template <class T>
T* dup_block(const T* s, size_t size = sizeof(T)) {
    if (s == nullptr) return nullptr;
    auto* d = static_cast<T*>(U_MALLOC(static_cast<long>(size)));
    std::memcpy(static_cast<void*>(d), static_cast<const void*>(s), size);
    return d;
}

// A copy of the chain from head, in its order: each(r) returns the copy of record r (with
// whatever it must own); the copies are linked through `next` afresh.
template <class T, class Each>
T* dup_chain(const T* head, Each each) {
    T* first = nullptr;
    T** tail = &first;
    for (const T* r = head; r != nullptr; r = r->next) {
        T* c = each(r);
        c->next = nullptr;
        *tail = c;
        tail = &c->next;
    }
    return first;
}

// A copy of the chain from head, each record copied as it is.
template <class T>
T* dup_plain_chain(const T* head) {
    return dup_chain(head, [](const T* r) { return dup_block(r); });
}
