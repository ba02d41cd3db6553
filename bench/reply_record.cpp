// A command-output reply record against writing the same bytes plainly (Base64 of the output
// and the fields appended to a string), in interleaved rounds: the cost of the record itself.
#include "BenchHome.h"
#include "BenchReport.h"
#include "reply.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Written by the timed lambdas so that the compiler can't drop their work as unused.
volatile size_t sink = 0;

// Microseconds per call, the best of a round's batches.
template <class F>
double perCallUs(int calls, F&& work) {
    double best = 1e18;
    for (int batch = 0; batch < 5; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) work();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        // Keeps the fastest of the five batches, since interruptions from the rest of the system
        // only lengthen a batch.
        best = std::min(best, us / calls);
    }
    return best;
}

qx::Record record(const std::string& output) {
    qx::Record r;
    r.add("ok", true).add("exitCode", 0).addNonEmpty("stdout", qx::base64Encode(output));
    r.add("stdoutBytes", static_cast<int64_t>(output.size())).add("stderrBytes", int64_t{0});
    return r;
}

// As the C caller gets it.
size_t recordToC(const std::string& output) {
    // The buffer is the caller's to release with free. The strlen pass over the whole text is part
    // of the timed work.
    char* text = record(output).encodeToC();
    const size_t n = std::strlen(text);
    std::free(text);
    return n;
}

std::string plain(const std::string& output) {
    std::string text;
    // Room for the Base64 and the fixed fields, so appending need not regrow the string: 4096
    // bytes reserve 5461 + 96 = 5557, and the text takes 5464 + 71 = 5535.
    text.reserve(output.size() * 4 / 3 + 96);
    text += R"({"ok":true,"exitCode":0,"stdout":")";
    text += qx::base64Encode(output);
    text += R"(","stdoutBytes":)";
    text += std::to_string(output.size());
    text += R"(,"stderrBytes":0})";
    return text;
}

}  // namespace

int main() {
    const bench::PrivateHome home;
    bool met = true;
    for (const size_t size : {size_t(4) << 10, size_t(256) << 10}) {
        std::string output(size, '\0');
        for (size_t i = 0; i < size; ++i) output[i] = char('a' + i % 26);
        // Timing means something only if both sides produce identical bytes. Exit code 2 keeps a
        // mismatch apart from a missed goal, which exits 1.
        if (record(output).encode() != plain(output)) {
            std::fprintf(stderr, "the record and the plain text differ\n");
            return 2;
        }
        // Fewer calls for the larger size keep batches similar in volume: 2000 × 4 KiB is about 8
        // MB, 40 × 256 KiB about 10 MB.
        const int calls = size < (64 << 10) ? 2000 : 40;
        std::vector<double> ours, reference;
        for (int round = 0; round < 7; ++round) {
            ours.push_back(perCallUs(calls, [&] { sink += recordToC(output); }));
            reference.push_back(perCallUs(calls, [&] { sink += plain(output).size(); }));
        }
        const std::vector<double> r = bench::ratios(ours, reference);
        const bool ok = bench::medianOf(r) <= 2.0;
        // tableRow stands left of && so that it still runs for this size after an earlier one has
        // missed.
        met = bench::tableRow(bench::format("reply_record %zu KiB command output", size >> 10),
                              bench::format("%.1f us", bench::medianOf(ours)),
                              bench::format("%.1f us", bench::medianOf(reference)), r, "<= 2.00", ok) &&
              met;
    }
    return met ? 0 : 1;
}
