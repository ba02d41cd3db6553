/*
 * Keeps the changing figures of one job and announces each change to whoever shows them. Every
 * setter compares first, stores the value and only then emits, so a slot that reads the job back
 * sees the new value. The bar's fraction is worked out on demand from two of those fields and has
 * no signal of its own.
 */
#include "files/transfers/TransferJob.h"

#include <algorithm>

TransferJob::TransferJob(Setup setup, QObject* parent)
    : QObject(parent),
      m_name(std::move(setup.name)),
      m_isDirectory(setup.isDirectory),
      m_direction(setup.direction),
      m_destinationUrl(std::move(setup.destinationUrl)),
      m_failureCollector(std::move(setup.failureCollector)),
      m_itemProgress(std::move(setup.itemProgress)),
      m_total(setup.total) {}

void TransferJob::setTotal(qint64 value) {
    if (m_total == value) return;
    m_total = value;
    Q_EMIT totalChanged();
}

void TransferJob::setTransferred(qint64 value) {
    if (m_transferred == value) return;
    m_transferred = value;
    Q_EMIT transferredChanged();
}

void TransferJob::setState(State value) {
    if (m_state == value) return;
    m_state = value;
    Q_EMIT stateChanged();
}

void TransferJob::setError(const std::optional<QString>& value) {
    if (m_error == value) return;
    m_error = value;
    Q_EMIT errorChanged();
}

void TransferJob::setCurrentItemName(const std::optional<QString>& value) {
    if (m_currentItemName == value) return;
    m_currentItemName = value;
    Q_EMIT currentItemNameChanged();
}

void TransferJob::setFilesCompleted(qint64 value) {
    if (m_filesCompleted == value) return;
    m_filesCompleted = value;
    Q_EMIT filesCompletedChanged();
}

void TransferJob::setFilesTotal(qint64 value) {
    if (m_filesTotal == value) return;
    m_filesTotal = value;
    Q_EMIT filesTotalChanged();
}

// Depends on m_total and m_transferred, so a view has to refresh on either signal. 3,330,000 of
// 4,500,000 bytes give 0.74; 12,500 of 12,000 are held at 1.
double TransferJob::fraction() const {
    if (m_total < 1) return 0;
    return std::clamp(double(m_transferred) / double(m_total), 0.0, 1.0);
}

#include "moc_TransferJob.cpp"
