#include "common/threads/SerialQueue.h"

#include "common/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>

struct SerialQueue::State {
    QThread thread;
    QObject* context = nullptr;
    // Guards `jobs` and `stopping`. Each posted call runs the job at the front, so jobs keep
    // their order, and the ones still here when the loop can no longer run (the application
    // object is gone) can be run by stop().
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;

    static void run(const std::function<void()>& job) {
        try {
            job();
        } catch (...) {
            // A failing job must not take the queue down with it.
        }
    }

    void runFront() {
        std::function<void()> job;
        {
            std::lock_guard hold(mutex);
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        run(job);
    }

    // Under the lock.
    void post(std::function<void()> job) {
        jobs.push_back(std::move(job));
        queueCall(context, [this] { runFront(); });
    }

    void deleteMade() {
        // One at a time: a child's destructor may take a sibling with it.
        while (!context->children().isEmpty()) delete context->children().constFirst();
    }
};

SerialQueue::SerialQueue(const QString& label, QThread::Priority priority) : state_(std::make_unique<State>()) {
    // The thread takes its name (cut to 15 bytes by the kernel) from the object name.
    state_->thread.setObjectName(label);
    state_->context = new QObject;
    state_->context->moveToThread(&state_->thread);
    state_->thread.start(priority);
}

SerialQueue::~SerialQueue() {
    stop();
    if (isCurrent()) {
        // The thread is still inside its last job: leave its state to it rather than destroy
        // a running thread.
        (void)state_.release();
        return;
    }
    delete state_->context;
}

QString SerialQueue::label() const { return state_->thread.objectName(); }

bool SerialQueue::isCurrent() const { return QThread::currentThread() == &state_->thread; }

QObject* SerialQueue::context() const { return state_->context; }

bool SerialQueue::async(std::function<void()> job) {
    std::lock_guard hold(state_->mutex);
    if (state_->stopping) return false;
    state_->post(std::move(job));
    return true;
}

bool SerialQueue::sync(const std::function<void()>& job) {
    if (isCurrent()) {
        job();
        return true;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
        std::lock_guard hold(state_->mutex);
        if (state_->stopping) return false;
        state_->post([&] {
            struct Signal {
                std::mutex& m;
                std::condition_variable& cv;
                bool& done;
                ~Signal() {
                    std::lock_guard lock(m);
                    done = true;
                    cv.notify_one();
                }
            } signal{m, cv, done};
            job();
        });
    }
    // Every job taken before `stopping` runs before the queue ends, so this wait ends.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return true;
}

void SerialQueue::stop() {
    State* s = state_.get();
    {
        std::lock_guard hold(s->mutex);
        if (s->stopping) return;
        s->stopping = true;
        if (QCoreApplication::instance()) {
            // The last call: queued behind every job taken so far.
            queueCall(s->context, [s] {
                s->deleteMade();
                s->thread.quit();
            });
        }
    }
    if (isCurrent()) return;
    if (!QCoreApplication::instance()) {
        // Without an application object (a queue kept until the process exits) the loop
        // delivers nothing more: end it, then run what is left here, still in order.
        s->thread.quit();
        s->thread.wait();
        while (!s->jobs.empty()) s->runFront();
        s->deleteMade();
        return;
    }
    s->thread.wait();
}
