// XXH3 of long chunks with 256-bit vectors (comm/shm_layout.cpp): the same hash as the
// library's plain entry, which is built for the oldest x86-64 (10 us a full chunk, against
// 4 here). This file alone is compiled for AVX2, and called only where the processor has
// it. The library's own dispatcher picks 512-bit vectors where it can and leaves them in
// use: the processes that hashed a long answer made a sixth fewer 1 KB exchanges a second
// after it.
#include "comm/chunk_hash_wide.h"

#if defined(__x86_64__) && defined(__AVX2__)
#define XXH_INLINE_ALL
#include <xxhash.h>

uint64_t chunk_hash_wide(const void* bytes, size_t n, uint64_t seed) {
    const uint64_t hash = XXH3_64bits_withSeed(bytes, n, seed);
    // The upper halves of the vector registers are cleared before the process goes on
    // (the compiler left them as the hash left them): in use, they made every later
    // step of the process slower and every switch to it dearer.
    asm volatile("vzeroupper" ::: "memory");
    return hash;
}
bool chunk_hash_wide_usable() { return __builtin_cpu_supports("avx2"); }
#else
uint64_t chunk_hash_wide(const void*, size_t, uint64_t) { return 0; }
bool chunk_hash_wide_usable() { return false; }
#endif
