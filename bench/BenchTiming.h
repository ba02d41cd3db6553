#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

// The best of `runs` runs of `work`, in milliseconds.
inline double bestMs(int runs, const std::function<void()>& work) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Each round's best of `runs` runs of the smaller and of the larger input, the rounds taking
// turns between them, so a load that changes during the run weighs on both.
struct GrowthRounds {
    std::vector<double> small, large;
};
inline GrowthRounds growthRounds(int rounds, int runs, const std::function<void()>& small,
                                 const std::function<void()>& large) {
    GrowthRounds out;
    for (int r = 0; r < rounds; ++r) {
        out.small.push_back(bestMs(runs, small));
        out.large.push_back(bestMs(runs, large));
    }
    return out;
}
