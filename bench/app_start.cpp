// The app's start against the least Qt Widgets window, under a private Xvfb: the time from exec
// to the first top-level window the X server maps (its MapNotify), and the resident size 2 s
// later. The two start in turns, each on a fresh private HOME and XDG folders and with a private
// session bus, after one untimed start of each. Goals: start within 2x the minimal window's,
// idle memory within 3x.
//
//   app_start [rounds]     default 9 rounds
#include "BenchDesktop.h"
#include "BenchHome.h"
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    bench::Desktop desktop;
    if (!desktop.open()) return 1;

    const std::vector<std::string> ours{ORVEL_APP_PATH}, reference{ORVEL_MINIMAL_WINDOW};
    std::vector<double> ourMs, refMs, ourMiB, refMiB;
    bool ok = true;
    // Not timed: the first start after a build reads a binary just written, which no later start
    // pays for.
    for (const auto* program : {&ours, &reference})
        if (desktop.start(*program).ms < 0) {
            std::fprintf(stderr, "the untimed first start of %s mapped no window within 30 s\n", (*program)[0].c_str());
            ok = false;
        }
    for (int r = 0; r < rounds && ok; ++r) {
        // Taking turns, the first of each pair alternating, so a warming cache favours neither.
        const bool oursFirst = r % 2 == 0;
        bench::Start a = desktop.start(oursFirst ? ours : reference);
        bench::Start b = desktop.start(oursFirst ? reference : ours);
        const bench::Start& o = oursFirst ? a : b;
        const bench::Start& m = oursFirst ? b : a;
        if (o.ms < 0 || m.ms < 0) {
            std::fprintf(stderr, "round %d: a window was not mapped within 30 s\n", r + 1);
            ok = false;
            break;
        }
        std::printf("round %d: app %.0f ms %.0f MiB, minimal window %.0f ms %.0f MiB\n", r + 1, o.ms, o.rssMiB, m.ms,
                    m.rssMiB);
        ourMs.push_back(o.ms);
        refMs.push_back(m.ms);
        ourMiB.push_back(o.rssMiB);
        refMiB.push_back(m.rssMiB);
    }
    if (!ok) return 1;
    const std::vector<double> startRatios = bench::ratios(ourMs, refMs), memoryRatios = bench::ratios(ourMiB, refMiB);
    const double startMid = bench::medianOf(startRatios), memoryMid = bench::medianOf(memoryRatios);
    bool met =
        bench::tableRow("app start to first window", bench::format("%.0f ms", bench::medianOf(ourMs)),
                        bench::format("%.0f ms", bench::medianOf(refMs)), startRatios, "<= 2.0x", startMid <= 2.0);
    met =
        bench::tableRow("app idle memory after 2 s", bench::format("%.0f MiB", bench::medianOf(ourMiB)),
                        bench::format("%.0f MiB", bench::medianOf(refMiB)), memoryRatios, "<= 3x", memoryMid <= 3.0) &&
        met;
    if (!met) std::printf("app_start: a goal was MISSED\n");
    return met ? 0 : 1;
}
