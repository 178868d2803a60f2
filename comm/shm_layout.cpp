// Field accessors of the shared-memory segments.
#include "comm/shm_layout.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "comm/chunk_hash_wide.h"
#include "runtime/platform.h"

namespace shm {

void put_text(char* seg, int offset, int size, const char* text, size_t length) {
    memset(seg + offset, 0, static_cast<size_t>(size));
    if (!text) return;
    size_t n = strnlen(text, length);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(seg + offset, text, n);
}

std::string get_text(const char* seg, int offset, int size) {
    return std::string(seg + offset, strnlen(seg + offset, static_cast<size_t>(size - 1)));
}

namespace {

constexpr uint64_t kFnvBasis = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

// Adds the text and a NUL behind it, so that fields never run into each other.
uint64_t fold(uint64_t h, const std::string& text) {
    for (unsigned char c : text) h = (h ^ c) * kFnvPrime;
    return (h ^ 0u) * kFnvPrime;
}

// A text as a field of `size` bytes gives it back (put_text, then get_text).
std::string clip(const char* text, size_t length, int size) {
    return std::string(text, std::min(strnlen(text, length), static_cast<size_t>(size - 1)));
}

}  // namespace

uint64_t request_digest(const std::string& unique, const std::string& name,
                        const std::list<std::string>& params) {
    uint64_t h = fold(fold(kFnvBasis, unique), name);
    for (const std::string& p : params) h = fold(h, p);
    return h;
}

uint64_t sent_digest(const std::string& unique, const std::string& name,
                     const std::list<std::string>& params) {
    std::list<std::string> kept;
    int slot = 0;
    for (const std::string& p : params) {
        if (slot++ == REQ_PARM_COUNT) break;
        std::string text = clip(p.data(), p.size(), REQ_PARM_SIZE);
        if (!text.empty()) kept.push_back(std::move(text));  // an empty field is not read
    }
    return request_digest(clip(unique.data(), unique.size(), REQ_UNIQUE_SIZE),
                          clip(name.data(), name.size(), REQ_NAME_SIZE), kept);
}

// Chunks from this size on are hashed with 256-bit vectors (comm/chunk_hash_wide.h).
constexpr size_t kWideFrom = 16 << 10;

uint64_t chunk_check(const std::string& unique, int32_t rows, int32_t len, int32_t number,
                     const char* bytes, size_t n) {
    // The counts and the id seed the hash of the bytes: two passes, the second over the
    // chunk at memory speed (a 1 MB answer costs tens of microseconds a side).
    const int32_t counts[3] = {rows, len, number};
    const uint64_t seed =
        XXH3_64bits_withSeed(counts, sizeof counts, XXH3_64bits(unique.data(), unique.size()));
    // A long chunk with wider vectors (the same hash): the library's plain entry took
    // longer than the chunk's copy (10 us a full chunk against 6), which held both ends of
    // every long answer. A short one costs little either way.
    static const bool wide = chunk_hash_wide_usable();
    return wide && n >= kWideFrom ? chunk_hash_wide(bytes, n, seed)
                                  : XXH3_64bits_withSeed(bytes, n, seed);
}

void put_check(char* seg, uint64_t check) {
    put32(seg, DATA_CHECK_LOW, static_cast<int32_t>(check & 0xffffffffu));
    put32(seg, DATA_CHECK_HIGH, static_cast<int32_t>(check >> 32));
    put32(seg, DATA_CHECK, CHECK_MARK);
}

bool get_check(const char* seg, uint64_t* check) {
    if (get32(seg, DATA_CHECK) != CHECK_MARK) return false;
    *check = static_cast<uint32_t>(get32(seg, DATA_CHECK_LOW)) |
             uint64_t{static_cast<uint32_t>(get32(seg, DATA_CHECK_HIGH))} << 32;
    return true;
}

int32_t now32() { return static_cast<int32_t>(static_cast<uint32_t>(u_time_now())); }

}  // namespace shm
