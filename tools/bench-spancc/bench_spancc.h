// Shared by the span benchmarks: a case that finds its result wrong stops with an error and
// the program exits with status 1, so that a script running it notices.
#pragma once
#include <benchmark/benchmark.h>

#include <string>

void bench_fail(benchmark::State& st, const std::string& why);
