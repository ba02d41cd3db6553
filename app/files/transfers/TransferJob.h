#pragma once

#include "files/transfers/TransferShared.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

enum class TransferDirection { download, upload };

// One download or upload of a browser's queue. Lives on the GUI thread; every field has its
// own change signal, and storing an equal value signals nothing.
class TransferJob : public QObject {
    Q_OBJECT

public:
    enum class State { queued, running, done, failed };

    struct Setup {
        QString name;  // shown in the drawer: the last path component of the local item
        bool isDirectory = false;
        TransferDirection direction = TransferDirection::download;
        qint64 total = 0;     // expected bytes; 0 while unknown
        QUrl destinationUrl;  // the local item: written by a download, read by an upload
        std::shared_ptr<TransferFailures> failureCollector;
        std::shared_ptr<TransferItemProgress> itemProgress;  // folders only
    };

    explicit TransferJob(Setup setup, QObject* parent = nullptr);

    QUuid id() const { return m_id; }
    QString name() const { return m_name; }
    bool isDirectory() const { return m_isDirectory; }
    TransferDirection direction() const { return m_direction; }
    QUrl destinationUrl() const { return m_destinationUrl; }
    std::shared_ptr<TransferFailures> failureCollector() const { return m_failureCollector; }
    std::shared_ptr<TransferItemProgress> itemProgress() const { return m_itemProgress; }

    qint64 total() const { return m_total; }
    void setTotal(qint64 value);
    qint64 transferred() const { return m_transferred; }
    void setTransferred(qint64 value);
    State state() const { return m_state; }
    void setState(State value);
    std::optional<QString> error() const { return m_error; }
    void setError(const std::optional<QString>& value);
    std::optional<QString> currentItemName() const { return m_currentItemName; }
    void setCurrentItemName(const std::optional<QString>& value);
    qint64 filesCompleted() const { return m_filesCompleted; }
    void setFilesCompleted(qint64 value);
    qint64 filesTotal() const { return m_filesTotal; }
    void setFilesTotal(qint64 value);

    // Progress for the row's bar: 0 while the total is unknown, else clamped to 0…1.
    double fraction() const;

Q_SIGNALS:
    void totalChanged();
    void transferredChanged();
    void stateChanged();
    void errorChanged();
    void currentItemNameChanged();
    void filesCompletedChanged();
    void filesTotalChanged();

private:
    const QUuid m_id = QUuid::createUuid();
    const QString m_name;
    const bool m_isDirectory;
    const TransferDirection m_direction;
    const QUrl m_destinationUrl;
    const std::shared_ptr<TransferFailures> m_failureCollector;
    const std::shared_ptr<TransferItemProgress> m_itemProgress;
    qint64 m_total = 0;
    qint64 m_transferred = 0;
    State m_state = State::queued;
    std::optional<QString> m_error;
    std::optional<QString> m_currentItemName;
    qint64 m_filesCompleted = 0;
    qint64 m_filesTotal = 0;
};
