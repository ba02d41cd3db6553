#include "files/transfers/TransferCenter.h"

#include <QUrl>

// Three fixed jobs and a rate history for showing the drawer without a server. No work, source
// or interrupt is registered and nothing is pumped or timed, so nothing moves.
void TransferCenter::loadDemoJobs() {
    struct Row {
        const char* name;
        const char* path;
        qint64 total;
        TransferJob::State state;
        qint64 transferred;
    };
    static const Row rows[] = {
        {"actors.csv", "/tmp/actors.csv", 4'500'000, TransferJob::State::running, 3'330'000},
        {"2026.196.app.zip", "/tmp/app.zip", 68'000'000, TransferJob::State::queued, 0},
        {"CHANGELOG.md", "/tmp/CHANGELOG.md", 12'000, TransferJob::State::done, 12'000},
    };
    QList<TransferJob*> demo;
    for (const Row& row : rows) {
        TransferJob::Setup setup;
        setup.name = QString::fromUtf8(row.name);
        setup.total = row.total;
        setup.destinationUrl = QUrl::fromLocalFile(QString::fromUtf8(row.path));
        auto* j = new TransferJob(std::move(setup));
        j->setTransferred(row.transferred);
        j->setState(row.state);
        adopt(j);
        demo.append(j);
    }
    setJobs(std::move(demo));
    setCurrentSpeed(8'400'000);
    m_speedSamples.clear();
    for (double millions : {2.0, 3.0, 2.5, 4.0, 3.2, 5.0, 4.4, 6.0, 5.1, 7.0, 6.3, 8.0, 7.2, 8.4})
        m_speedSamples.append(millions * 1'000'000);
    Q_EMIT speedSamplesChanged();
}
