// Response processors on realistic replies: the preferences after sign-in and a large folder
// listing. The WebAssembly figures, with their ratio to JSON.parse, come from
// processors.bench.mjs.
#include "exports.gen.h"
#include "processor_workloads.h"

#include <benchmark/benchmark.h>

namespace {

void BM_processPrefsResponse_2000(benchmark::State& state) {
    const std::string reply = plenx::bench::prefsReply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plenx::exports::processPrefsResponse(reply));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_processPrefsResponse_2000)->Unit(benchmark::kMicrosecond);

void BM_processListFiles_10000(benchmark::State& state) {
    const std::string reply = plenx::bench::listingReply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plenx::exports::processListFiles(reply));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_processListFiles_10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
