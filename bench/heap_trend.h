// Judging whether a program's heap grows with its passes, from samples of the bytes in use
// taken at even steps. Two single samples differ by allocator noise (a cache that fills, a
// buffer that moves): a program without a leak shows a few hundred bytes of difference
// either way. A leak shows as a steady rise: the heap grows between nearly every two
// samples, and the straight line through all of them climbs by the leaked bytes a pass.
#pragma once

#include <cstddef>
#include <vector>

namespace benchheap {

// Growth of the fitted line (bytes a pass) from which the heap is taken to leak: a leak of
// 8 bytes a pass is well above it, the noise of a program without one (at most 0.2) well
// below.
constexpr double kLeakBytesPerPass = 2.0;

struct heap_trend {
    double bytes_per_pass = 0;  // slope of the least-squares line through the samples
    int rising = 0;             // steps between two samples in which the heap grew
    int steps = 0;              // steps between two samples
    bool grows = false;         // the verdict: the heap leaks
};

// samples[i]: the bytes in use after i * passes_per_step passes. The heap grows when the
// fitted line climbs by kLeakBytesPerPass or more a pass and the heap rose in at least
// three steps of four: a single jump (a cache that grew once) may tilt the line, but it
// rises in one step only. Fewer than three samples (or no passes between them) tell
// nothing and never grow.
inline heap_trend judge_heap_trend(const std::vector<double>& samples, long passes_per_step) {
    heap_trend t;
    const size_t n = samples.size();
    if (n < 3 || passes_per_step <= 0) return t;
    double mean_x = 0, mean_y = 0;
    for (size_t i = 0; i < n; ++i) {
        mean_x += static_cast<double>(i);
        mean_y += samples[i];
    }
    mean_x /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        const double dx = static_cast<double>(i) - mean_x;
        sxy += dx * (samples[i] - mean_y);
        sxx += dx * dx;
    }
    t.bytes_per_pass = sxy / sxx / static_cast<double>(passes_per_step);
    t.steps = static_cast<int>(n - 1);
    for (size_t i = 1; i < n; ++i)
        if (samples[i] > samples[i - 1]) ++t.rising;
    t.grows = t.bytes_per_pass >= kLeakBytesPerPass && 4 * t.rising >= 3 * t.steps;
    return t;
}

}  // namespace benchheap
