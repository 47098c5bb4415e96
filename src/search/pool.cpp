/*
 * Decides the worker count once per process, from the environment or the CPU affinity mask, and
 * builds the shared arena with it.
 */
#include "search/pool.h"

#include <sched.h>

#include <cstdlib>
#include <string>

namespace mirbex {

namespace {

size_t affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    return 1;
}

size_t configured_threads() {
    if (const char* v = std::getenv("MIRBEX_NUM_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        // The whole string must be a number from 1 to 4096; "8x", "0" or an empty value falls back
        // to the affinity count.
        if (end != v && *end == '\0' && n > 0 && n <= 4096 && v[0] != '-') return n;
    }
    return affinity_cpus();
}

}  // namespace

size_t pool_threads() {
    static const size_t n = configured_threads();
    return n;
}

tbb::task_arena& pool_arena() {
    static tbb::task_arena arena(static_cast<int>(pool_threads()));
    return arena;
}

}  // namespace mirbex
