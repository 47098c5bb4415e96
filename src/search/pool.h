// The process-wide worker pool: created on first use, sized to the CPUs the process may
// use (or MIRBEX_NUM_THREADS), idle between calls. Work is split recursively; every split
// piece gets its own state from `init`, and a failure in a worker is raised in the caller.
#pragma once
#include <cstddef>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace mirbex {

size_t pool_threads();
tbb::task_arena& pool_arena();

// Runs fn(piece_state, i) for every i in 0..n-1; each split piece starts with init().
template <class Init, class Fn>
void pool_for(size_t n, Init&& init, Fn&& fn) {
    if (n == 0) return;
    pool_arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1), [&](const tbb::blocked_range<size_t>& r) {
            auto state = init();
            for (size_t i = r.begin(); i != r.end(); ++i) fn(state, i);
        });
    });
}

}  // namespace mirbex
