#pragma once

#include <QtGlobal>

#include <functional>
#include <utility>
#include <vector>

// Runs of one refresh numbered in order, where only the newest sets the state: a caller waiting
// on an older run that a newer one overtook is done when the newest is, so it reads the state the
// newest set, not the one before. GUI thread only.
class NewestRun {
public:
    quint64 start() { return ++newest_; }
    quint64 newest() const { return newest_; }
    bool isNewest(quint64 run) const { return run == newest_; }

    // `done` of run `run`: now when it is the newest or the newest has already ended (its later
    // waiters are let go with it), otherwise when the newest ends.
    void settle(quint64 run, std::function<void()> done) {
        if (run != newest_ && settled_ != newest_) {
            waiting_.push_back(std::move(done));
            return;
        }
        if (run == newest_) settled_ = run;
        done();
        for (const std::function<void()>& waiting : std::exchange(waiting_, {})) waiting();
    }

private:
    quint64 newest_ = 0;
    quint64 settled_ = 0;
    std::vector<std::function<void()>> waiting_;
};
