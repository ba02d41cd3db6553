#pragma once
// The rows of the one benchmark table that scripts/bench.sh gathers from every benchmark's
// output: each row is a line "TABLE<tab>benchmark<tab>ours<tab>reference<tab>ratio min<tab>
// median<tab>max<tab>goal<tab>met|MISSED|-". The ratios are one per round, the rounds taking turns
// between ours and the reference, so a load that changes during the run weighs on both.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Per-round ratios a[i] / b[i].
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) out.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return out;
}

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Prints one row of the table. `met` is empty for a figure without a goal (shown for
// comparison). Returns false only when a goal was missed.
inline bool tableRow(const std::string& benchmark, const std::string& ours, const std::string& reference,
                     const std::vector<double>& roundRatios, const std::string& goal, std::optional<bool> met) {
    std::string lo = "-", mid = "-", hi = "-";
    if (!roundRatios.empty()) {
        lo = format("%.2f", *std::min_element(roundRatios.begin(), roundRatios.end()));
        mid = format("%.2f", medianOf(roundRatios));
        hi = format("%.2f", *std::max_element(roundRatios.begin(), roundRatios.end()));
    }
    const char* verdict = !met ? "-" : *met ? "met" : "MISSED";
    std::printf("TABLE\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", benchmark.c_str(), ours.c_str(), reference.c_str(),
                lo.c_str(), mid.c_str(), hi.c_str(), goal.empty() ? "-" : goal.c_str(), verdict);
    std::fflush(stdout);
    return met.value_or(true);
}

}  // namespace bench
