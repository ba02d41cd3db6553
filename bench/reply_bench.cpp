// Cost of building a reply and handing it across the C interface.
#include "reply.h"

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

// A command reply carrying its output as Base64, the largest replies the core writes often.
static void BM_EncodeOutputRecord(benchmark::State& state) {
    const std::string output(static_cast<size_t>(state.range(0)), 'o');
    for (auto _ : state) {
        qx::Record r;
        r.add("ok", true).add("exitCode", 0).addNonEmpty("stdout", qx::base64Encode(output));
        r.add("stdoutBytes", static_cast<int64_t>(output.size())).add("stderrBytes", int64_t{0});
        std::string text = r.encode();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeOutputRecord)->Arg(4 << 10)->Arg(256 << 10);
