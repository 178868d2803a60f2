// XXH3 (64 bits, seeded) of a long chunk with 256-bit vectors; the value is the library's
// XXH3_64bits_withSeed's.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t chunk_hash_wide(const void* bytes, size_t n, uint64_t seed);
// Whether this processor runs chunk_hash_wide (else it must not be called).
bool chunk_hash_wide_usable();
