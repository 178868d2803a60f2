// The check of a long chunk is hashed with wider vectors where the processor has them: a
// requester and a collector built or run apart must still agree on every chunk.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "comm/chunk_hash_wide.h"
#include "comm/shm_layout.h"

namespace {

std::vector<char> bytes_of(size_t n) {
    std::vector<char> b(n + 64);
    uint32_t x = 2463534242u;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return b;
}

TEST(ChunkHashWide, IsTheLibrarysHashAtEveryLengthAndAlignment) {
    if (!chunk_hash_wide_usable()) GTEST_SKIP() << "no 256-bit vectors on this processor";
    const std::vector<char> b = bytes_of(shm::DATA_CHUNK_SIZE);
    // The hash's own length classes (short, mid, long, a stripe and a block more) and the
    // chunk sizes a 1 MB answer is cut into.
    const size_t lengths[] = {0,    1,     16,    17,    128,   129,   240,   241,  1024,
                              1025, 16383, 16384, 16385, 58576, 65536, 98999, 99000};
    const uint64_t seeds[] = {0, 1, 0x9E3779B97F4A7C15ull};
    for (size_t n : lengths) {
        for (size_t at : {0, 1, 7, 32}) {
            for (uint64_t seed : seeds) {
                EXPECT_EQ(chunk_hash_wide(b.data() + at, n, seed),
                          XXH3_64bits_withSeed(b.data() + at, n, seed))
                    << n << " bytes at " << at << ", seed " << seed;
            }
        }
    }
}

TEST(ChunkHashWide, AByteChangedAnywhereInALongChunkChangesItsCheck) {
    std::vector<char> b = bytes_of(shm::DATA_CHUNK_SIZE);
    const uint64_t whole = shm::chunk_check("R-1", 96, 1024, 1, b.data(), shm::DATA_CHUNK_SIZE);
    for (size_t at : {size_t{0}, size_t{31}, size_t{49500}, size_t{shm::DATA_CHUNK_SIZE - 1}}) {
        b[at] ^= 1;
        EXPECT_NE(shm::chunk_check("R-1", 96, 1024, 1, b.data(), shm::DATA_CHUNK_SIZE), whole)
            << "byte " << at;
        b[at] ^= 1;
    }
    EXPECT_EQ(shm::chunk_check("R-1", 96, 1024, 1, b.data(), shm::DATA_CHUNK_SIZE), whole);
}

}  // namespace
