// Threads and the mail index cache at mailbox sizes of 10,000 and 100,000 messages: building
// threads, indexing in synchronisation batches of 500, a text search over all folders, writing
// and reading the cache file, and the memory 100,000 indexed messages take. The WebAssembly
// figures come from mail_cache.bench.mjs.
#include "exports.gen.h"
#include "mail_workloads.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

using namespace plenx;

constexpr int kBatch = 500;

// Indexes n messages into ten folders, one synchronisation batch at a time.
void indexMessages(int n) {
    exports::cacheInit("anna@example.com");
    for (int from = 0; from < n; from += kBatch) {
        const int to = std::min(n, from + kBatch);
        // The store keys records by folder; the batch goes to the folder of its first message.
        exports::cacheIndexAndStore(bench::emailList(from, to, n),
                                    "Folder " + std::to_string((from / kBatch) % 10), "");
    }
}

void BM_buildThreads(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string emails = bench::emailList(0, n, n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(exports::buildThreads(emails));
    }
    state.counters["messages"] = n;
    state.counters["input_MB"] = static_cast<double>(emails.size()) / 1e6;
}
BENCHMARK(BM_buildThreads)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_cacheIndexAndStore(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> batches;
    for (int from = 0; from < n; from += kBatch) {
        batches.push_back(bench::emailList(from, std::min(n, from + kBatch), n));
    }
    for (auto _ : state) {
        exports::cacheInit("anna@example.com");
        for (std::size_t b = 0; b < batches.size(); ++b) {
            exports::cacheIndexAndStore(batches[b], "Folder " + std::to_string(b % 10), "");
        }
    }
    state.counters["messages"] = n;
    exports::cacheShutdown();
}
BENCHMARK(BM_cacheIndexAndStore)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_cacheSearchText(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    indexMessages(n);
    std::size_t answer = 0;
    for (auto _ : state) {
        answer = exports::cacheSearch(R"({"query":"quarterly"})").size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["messages"] = n;
    state.counters["hits"] = n / 200;
    exports::cacheShutdown();
}
BENCHMARK(BM_cacheSearchText)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_cacheExportJson(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    indexMessages(n);
    std::size_t size = 0;
    for (auto _ : state) {
        size = exports::cacheExportJson().size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["messages"] = n;
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
    exports::cacheShutdown();
}
BENCHMARK(BM_cacheExportJson)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_cacheLoadFromJson(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    indexMessages(n);
    const std::string file = exports::cacheExportJson();
    for (auto _ : state) {
        benchmark::DoNotOptimize(exports::cacheLoadFromJson(file));
    }
    state.counters["messages"] = n;
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
    exports::cacheShutdown();
}
BENCHMARK(BM_cacheLoadFromJson)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Heap in use by the store after indexing, measured by the allocator.
void BM_memoryIndexed(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double megabytes = 0;
    for (auto _ : state) {
        exports::cacheShutdown();
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        indexMessages(n);
        megabytes = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    }
    state.counters["messages"] = n;
    state.counters["heap_MiB"] = megabytes;
    exports::cacheShutdown();
}
BENCHMARK(BM_memoryIndexed)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
