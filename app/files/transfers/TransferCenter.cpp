#include "files/transfers/TransferCenter.h"

#include "common/text/ByteCount.h"
#include "common/text/Redaction.h"
#include "common/SafeFile.h"
#include "connect/CoreCallExecutor.h"
#include "telemetry/activity/ActivityCategory.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "common/threads/FutureDelivery.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes of the regular files below a local folder. Walks with lstat and opens every folder
// with O_NOFOLLOW, so a link (planted or swapped in meanwhile) is never followed; unreadable
// items add nothing. Runs on a worker: the disk may be slow.
qint64 sumLocalTree(const QByteArray& root) {
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    qint64 sum = 0;
    std::vector<std::string> pending{root.toStdString()};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (SafeFile::kindOf(st) == SafeFile::Kind::regular) {
                const qint64 size = st.st_size;
                sum = size > most - sum ? most : sum + size;
            } else if (S_ISDIR(st.st_mode)) {
                pending.push_back(folder + '/' + name);
            }
        }
        ::closedir(dir);  // closes fd too
    }
    return sum;
}

}  // namespace

TransferCenter::TransferCenter(QObject* parent, Clock clock, std::chrono::milliseconds interval)
    : QObject(parent),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_interval(interval) {}

TransferCenter::~TransferCenter() = default;

TransferJob* TransferCenter::job(const QUuid& id) const {
    for (TransferJob* j : m_jobs)
        if (j->id() == id) return j;
    return nullptr;
}

void TransferCenter::setContextLabel(const QString& label) {
    if (m_contextLabel == label) return;
    m_contextLabel = label;
    Q_EMIT contextLabelChanged();
}

int TransferCenter::finishedCount() const {
    return int(std::count_if(m_jobs.begin(), m_jobs.end(), [](const TransferJob* j) {
        return j->state() == TransferJob::State::done || j->state() == TransferJob::State::failed;
    }));
}

int TransferCenter::activeJobCount() const {
    return int(std::count_if(m_jobs.begin(), m_jobs.end(), [](const TransferJob* j) {
        return j->state() == TransferJob::State::queued || j->state() == TransferJob::State::running;
    }));
}

void TransferCenter::refreshCounts() {
    const int finished = finishedCount();
    const int active = activeJobCount();
    const bool finishedMoved = finished != m_finishedCount;
    const bool activeMoved = active != m_activeJobCount;
    m_finishedCount = finished;
    m_activeJobCount = active;
    if (finishedMoved) Q_EMIT finishedCountChanged();
    if (activeMoved) Q_EMIT activeJobCountChanged();
}

void TransferCenter::adopt(TransferJob* job) {
    job->setParent(this);
    connect(job, &TransferJob::stateChanged, this, &TransferCenter::refreshCounts);
}

void TransferCenter::setJobs(QList<TransferJob*> jobs) {
    QList<TransferJob*> gone;
    for (TransferJob* j : m_jobs)
        if (!jobs.contains(j)) gone.append(j);
    m_jobs = std::move(jobs);
    Q_EMIT jobsChanged();
    refreshCounts();
    // A view may still hold a removed row until it has handled jobsChanged.
    for (TransferJob* j : gone) {
        j->disconnect(this);
        j->deleteLater();
    }
}

qint64 TransferCenter::transferredSum() const {
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    qint64 sum = 0;
    for (const TransferJob* j : m_jobs) {
        const qint64 t = std::max<qint64>(j->transferred(), 0);
        sum = t > most - sum ? most : sum + t;
    }
    return sum;
}

void TransferCenter::setCurrentSpeed(double speed) {
    if (m_currentSpeed == speed) return;
    m_currentSpeed = speed;
    Q_EMIT currentSpeedChanged();
}

void TransferCenter::queue(TransferJob* job, Work work, std::shared_ptr<TransferInterrupt> interrupt,
                           ProgressSource progressSource, TotalCounter countTotal) {
    if (!job) return;
    const QUuid id = job->id();
    adopt(job);
    QList<TransferJob*> jobs = m_jobs;
    jobs.append(job);
    setJobs(std::move(jobs));
    if (work) m_work.insert(id, std::move(work));
    // Folder downloads are measured on disk; every other job may read its bytes from a source.
    if (progressSource && (job->direction() == TransferDirection::upload || !job->isDirectory()))
        m_progressSources.insert(id, std::move(progressSource));
    else
        m_progressSources.remove(id);
    if (interrupt) m_interrupts.insert(id, std::move(interrupt));
    if (job->isDirectory() && countTotal) resolveTotal(id, countTotal);
    startTicking();
    pump();
}

void TransferCenter::pump() {
    for (;;) {
        const auto running = std::count_if(m_jobs.begin(), m_jobs.end(), [](const TransferJob* j) {
            return j->state() == TransferJob::State::running;
        });
        if (running >= maxConcurrent) return;
        const auto next = std::find_if(m_jobs.begin(), m_jobs.end(),
                                       [](const TransferJob* j) { return j->state() == TransferJob::State::queued; });
        if (next == m_jobs.end()) return;
        TransferJob* job = *next;
        const QUuid id = job->id();
        // A queued job without work holds back everything behind it.
        const auto found = m_work.find(id);
        if (found == m_work.end()) return;
        const Work work = std::move(found.value());
        m_work.erase(found);
        job->setState(TransferJob::State::running);
        auto cancelled = std::make_shared<bool>(false);
        m_tasks.insert(id, cancelled);
        // Work that threw, or whose promise was dropped unfinished, still ends its job: it would
        // otherwise hold a running slot for good.
        deliverFuture(work(), this, [this, id, cancelled](std::optional<std::optional<QString>> outcome) {
            finish(id, outcome.value_or(QStringLiteral("The transfer ended without a result.")), cancelled);
        });
    }
}

void TransferCenter::finish(const QUuid& id, const std::optional<QString>& result,
                            const std::shared_ptr<bool>& cancelled) {
    TransferJob* j = job(id);
    if (j && !*cancelled) {
        // The last counts of a folder walk, which the tick may not have seen yet.
        if (const auto progress = j->itemProgress()) {
            const TransferItemProgress::Snapshot items = progress->snapshot();
            j->setFilesCompleted(items.completed);
            j->setFilesTotal(items.total);
        }
        // A back end may quote a URL with its login; the error is shown, stored and logged.
        const std::optional<QString> failure =
            result ? std::optional<QString>(redactUrlUserinfo(*result)) : std::nullopt;
        if (failure) {
            j->setError(failure);
            j->setState(TransferJob::State::failed);
        } else {
            // A finished download counts what it wrote, which a total unknown or a last tick
            // before the end would leave partial or zero.
            const bool download = j->direction() == TransferDirection::download;
            if (download && !j->isDirectory()) {
                const QFileInfo info(j->destinationUrl().toLocalFile());
                if (info.exists() && info.isFile()) {
                    setTotalIfUnknown(id, info.size());
                    j->setTransferred(info.size());
                } else if (j->total() > 0) {
                    j->setTransferred(j->total());
                }
            } else if (j->total() > 0) {
                j->setTransferred(j->total());
            }
            j->setState(TransferJob::State::done);
            if (download && j->isDirectory() && j->total() < 1) measureFolder(j, true);
        }
        const bool upload = j->direction() == TransferDirection::upload;
        AnalyticsSeam::shared()->send(
            QStringLiteral("TransferFinished"),
            {{QStringLiteral("Direction"), upload ? QStringLiteral("upload") : QStringLiteral("download")},
             {QStringLiteral("Outcome"), failure ? QStringLiteral("failed") : QStringLiteral("ok")}});
        // The bytes that actually moved: a failed job did not move its expected total.
        ActivityEvent::record(
            ActivityCategory::transfer, upload ? QStringLiteral("Uploaded") : QStringLiteral("Downloaded"), j->name(),
            m_contextLabel, 0, std::max<qint64>(j->transferred(), 0), !failure, failure.value_or(QString()));
    }
    m_tasks.remove(id);
    m_progressSources.remove(id);
    m_interrupts.remove(id);
    pump();
}

void TransferCenter::cancel(const QUuid& id) {
    if (const auto interrupt = m_interrupts.take(id)) interrupt->fire();
    if (const auto task = m_tasks.take(id)) *task = true;
    m_work.remove(id);
    m_progressSources.remove(id);
    m_polling.remove(id);
    m_measuring.remove(id);
    QList<TransferJob*> kept;
    for (TransferJob* j : m_jobs)
        if (j->id() != id) kept.append(j);
    if (kept.size() != m_jobs.size()) setJobs(std::move(kept));
    pump();
    stopTickingIfIdle();
}

void TransferCenter::clearFinished() {
    QList<TransferJob*> kept;
    for (TransferJob* j : m_jobs)
        if (j->state() != TransferJob::State::done && j->state() != TransferJob::State::failed) kept.append(j);
    if (kept.size() != m_jobs.size()) setJobs(std::move(kept));
    stopTickingIfIdle();
}

void TransferCenter::startTicking() {
    if (m_timer) return;
    m_lastTick = m_clock();
    m_lastBytes = transferredSum();
    // A QTimer keeps firing while menus are open and drags run. Its firings are bound to this
    // center and end with it.
    m_timer = new QTimer(this);
    m_timer->setInterval(m_interval);
    connect(m_timer, &QTimer::timeout, this, &TransferCenter::tick);
    m_timer->start();
}

void TransferCenter::stopTickingIfIdle() {
    if (activeJobCount() > 0) return;
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    setCurrentSpeed(0);
}

void TransferCenter::tick() {
    ++m_tickCount;
    // The list may change under a job's measurement (a late result, a signal handler).
    const QList<TransferJob*> snapshot = m_jobs;
    for (TransferJob* j : snapshot) {
        if (j->state() != TransferJob::State::running) continue;
        if (const auto progress = j->itemProgress()) {
            const TransferItemProgress::Snapshot items = progress->snapshot();
            j->setCurrentItemName(items.current);
            j->setFilesCompleted(items.completed);
            j->setFilesTotal(items.total);
        }
        if (const auto source = m_progressSources.constFind(j->id()); source != m_progressSources.constEnd()) {
            pollProgressSource(j->id(), source.value());
            continue;
        }
        if (j->total() < 1) continue;
        if (!j->isDirectory()) {
            const QFileInfo info(j->destinationUrl().toLocalFile());
            if (info.exists()) j->setTransferred(std::min(j->total(), info.size()));
        } else if (m_tickCount % 3 == 0) {
            measureFolder(j);
        }
    }
    const auto now = m_clock();
    const qint64 sum = transferredSum();
    if (m_lastTick && now > *m_lastTick) {
        const double seconds = std::chrono::duration<double>(now - *m_lastTick).count();
        const double rate = double(sum - m_lastBytes) / seconds;
        setCurrentSpeed(rate > 0 ? rate : 0);
    }
    m_lastBytes = sum;
    m_lastTick = now;
    const bool anyRunning = std::any_of(m_jobs.begin(), m_jobs.end(),
                                        [](const TransferJob* j) { return j->state() == TransferJob::State::running; });
    if (!anyRunning) setCurrentSpeed(0);
    m_speedSamples.append(m_currentSpeed);
    while (m_speedSamples.size() > sampleWindow) m_speedSamples.removeFirst();
    Q_EMIT speedSamplesChanged();
    stopTickingIfIdle();
}

void TransferCenter::measureFolder(TransferJob* j, bool finished) {
    const QUuid id = j->id();
    // The final walk runs beside one the tick may still have out; only the job's removal drops it.
    if (!finished) {
        if (m_measuring.contains(id)) return;
        m_measuring.insert(id);
    }
    const QByteArray root = QFile::encodeName(j->destinationUrl().toLocalFile());
    auto walk = CoreCallExecutor::shared().submit([root] { return sumLocalTree(root); }, CoreCallPriority::utility,
                                                  std::nullopt);
    deliverFuture(walk, this, [this, id, finished](std::optional<qint64> sum) {
        if (finished) {
            TransferJob* listed = job(id);
            if (!listed || !sum) return;
            setTotalIfUnknown(id, *sum);
            listed->setTransferred(*sum);
            return;
        }
        // A cancelled job's walk was forgotten with it; its sum goes nowhere.
        if (!m_measuring.remove(id) || !sum) return;
        // A sum taken before the job ended would undo the final count finish() set.
        TransferJob* listed = job(id);
        if (listed && listed->state() == TransferJob::State::running)
            listed->setTransferred(std::min(listed->total(), *sum));
    });
}

void TransferCenter::pollProgressSource(const QUuid& id, const ProgressSource& source) {
    // One read of a job's source at a time: a slow back end is not asked twice.
    if (m_polling.contains(id)) return;
    m_polling.insert(id);
    // A read that failed ends too, so the next tick can ask again.
    deliverFuture(source(), this, [this, id](std::optional<qint64> bytes) { applyPolledBytes(id, bytes); });
}

void TransferCenter::applyPolledBytes(const QUuid& id, const std::optional<qint64>& answer) {
    // A result for a job cancelled meanwhile is dropped.
    if (!m_polling.remove(id) || !answer) return;
    const qint64 bytes = *answer;
    // Only while the job runs: a late answer must not undo the final count finish() set.
    TransferJob* j = job(id);
    if (!j || j->state() != TransferJob::State::running) return;
    j->setTransferred(j->total() < 1 ? bytes : std::min(j->total(), bytes));
}

void TransferCenter::resolveTotal(const QUuid& id, const TotalCounter& counter) {
    deliverFuture(counter(), this, [this, id](std::optional<qint64> total) {
        if (total) setTotalIfUnknown(id, *total);
    });
}

void TransferCenter::setTotalIfUnknown(const QUuid& id, qint64 total) {
    TransferJob* j = job(id);
    if (j && j->total() == 0) j->setTotal(total);
}

QString TransferCenter::speedLabel(double bytesPerSecond) {
    if (!(bytesPerSecond > 1)) return QStringLiteral("\u2014");
    constexpr double most = double(std::numeric_limits<qint64>::max());
    const qint64 whole = bytesPerSecond >= most ? std::numeric_limits<qint64>::max() : qint64(bytesPerSecond);
    return formatByteCount(whole) + QStringLiteral("/s");
}

#include "moc_TransferCenter.cpp"
