// The main of the Google Benchmark programs: a phase line, then the registered benchmarks,
// each of which prints its line as it ends.
#pragma once
#include <benchmark/benchmark.h>

#include "progress.h"

namespace mirbex::bench {

inline int run_registered(int argc, char** argv, const char* what, benchmark::BenchmarkReporter* reporter = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    phase("%s", what);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace mirbex::bench
