// Cost of handing a reply text across the C interface.
#include "drivers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

static void BM_CopyToC(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        char* p = qx::copyToC(text);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_CopyToC)->Arg(64)->Arg(64 << 10)->Arg(4 << 20);
