#pragma once

#include "files/transfers/TransferJob.h"
#include "files/transfers/TransferShared.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The transfer queue of one file browser: runs at most two jobs at a time in queue order,
// records how each ended, cancels and clears, and measures progress and rate four times a
// second while anything is queued or running. Lives on the GUI thread and never waits there:
// work, progress sources and folder measurements answer through futures.
class TransferCenter : public QObject {
    Q_OBJECT

public:
    // The work of a job: absent on success, the failure text otherwise.
    using Work = std::function<QFuture<std::optional<QString>>()>;
    // Bytes moved so far, for jobs not measured on disk (uploads, single-file downloads, whose
    // final name appears only at the end); callable from any thread.
    using ProgressSource = std::function<QFuture<qint64>()>;
    // The byte size of a folder tree, for a folder job whose total is not known yet.
    using TotalCounter = std::function<QFuture<qint64>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int maxConcurrent = 2;
    static constexpr int sampleWindow = 44;
    static constexpr std::chrono::milliseconds tickInterval{250};

    // `clock` is the tick's time source, the steady clock when empty; tests that step time
    // themselves give a clock of their own and an interval the timer never reaches.
    explicit TransferCenter(QObject* parent = nullptr, Clock clock = {},
                            std::chrono::milliseconds interval = tickInterval);
    ~TransferCenter() override;

    QList<TransferJob*> jobs() const { return m_jobs; }
    TransferJob* job(const QUuid& id) const;
    double currentSpeed() const { return m_currentSpeed; }
    QList<double> speedSamples() const { return m_speedSamples; }
    QString contextLabel() const { return m_contextLabel; }
    void setContextLabel(const QString& label);

    // Jobs done plus jobs failed.
    int finishedCount() const;
    // Jobs queued or running, demonstration jobs included: what the quit check counts.
    int activeJobCount() const;
    bool isTicking() const { return m_timer != nullptr; }

    // Queues a job (the center takes it over): its work (none blocks the queue at its place
    // until it is cancelled), its interrupt, the byte reader of an upload, the total counter
    // of a folder whose size is unknown; then starts ticking and pumps.
    void queue(TransferJob* job, Work work, std::shared_ptr<TransferInterrupt> interrupt,
               ProgressSource progressSource = {}, TotalCounter countTotal = {});
    // Removes the job in any state: fires its interrupt, drops its work unstarted, and
    // forgets its task, whose late result then finds nothing.
    void cancel(const QUuid& id);
    void clearFinished();
    // Replaces the list with three fixed jobs and a fixed rate history; nothing runs.
    void loadDemoJobs();

    void startTicking();
    void tick();
    void stopTickingIfIdle();
    // Fills in a folder's total when it is still unknown; a known total and a gone job are kept.
    void setTotalIfUnknown(const QUuid& id, qint64 total);

    // The drawer's rate text: "—" up to 1 byte per second.
    static QString speedLabel(double bytesPerSecond);

Q_SIGNALS:
    void jobsChanged();
    void currentSpeedChanged();
    void speedSamplesChanged();
    void contextLabelChanged();
    void finishedCountChanged();
    void activeJobCountChanged();

private:
    void pump();
    void finish(const QUuid& id, const std::optional<QString>& result, const std::shared_ptr<bool>& cancelled);
    void pollProgressSource(const QUuid& id, const ProgressSource& source);
    void applyPolledBytes(const QUuid& id, const std::optional<qint64>& answer);
    void measureFolder(TransferJob* job, bool finished = false);
    void resolveTotal(const QUuid& id, const TotalCounter& counter);
    void setCurrentSpeed(double speed);
    void setJobs(QList<TransferJob*> jobs);
    void adopt(TransferJob* job);
    void refreshCounts();
    qint64 transferredSum() const;

    Clock m_clock;
    std::chrono::milliseconds m_interval;
    QList<TransferJob*> m_jobs;
    double m_currentSpeed = 0;
    QList<double> m_speedSamples;
    QString m_contextLabel;
    QHash<QUuid, Work> m_work;
    QHash<QUuid, std::shared_ptr<TransferInterrupt>> m_interrupts;
    QHash<QUuid, ProgressSource> m_progressSources;
    QSet<QUuid> m_polling;
    QSet<QUuid> m_measuring;  // folder jobs with a walk of their tree under way
    // A started job's task: cancelling it turns its result into nothing.
    QHash<QUuid, std::shared_ptr<bool>> m_tasks;
    QTimer* m_timer = nullptr;
    qint64 m_lastBytes = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastTick;
    qint64 m_tickCount = 0;
    int m_finishedCount = 0;
    int m_activeJobCount = 0;
};
