#pragma once

#include "automation/approvals/AgentAuditEntry.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QWidget>

class ElidedLabel;
class MiddleElidedLabel;
class QLabel;

// What a log row shows of one audit entry, copied so that a row outlives the entry's deletion.
struct AutomationLogRowData {
    QUuid id;
    QDateTime at;
    AgentSource source = AgentSource::localSocket;
    AgentVerbClass verbClass = AgentVerbClass::other;
    QString command;
    QString connectionName;
    QString workspaceName;
    QString caller;
    QString path;
    QString outcome;
    QString transferSummary;
    qint64 durationMS = 0;
    bool succeeded = false;

    static AutomationLogRowData of(const AgentAuditEntry& entry);
};

// One recorded command: what ran on which connection and how it ended, then who asked, the
// path, size, duration and time. Every text is shown as written, never as markup.
class AutomationLogRow : public QWidget {
    Q_OBJECT
public:
    explicit AutomationLogRow(const AutomationLogRowData& data, QWidget* parent = nullptr);

    const AutomationLogRowData& data() const { return data_; }
    QLabel* commandLabel() const { return command_; }
    QLabel* statusLabel() const { return status_; }
    // Only for a failed entry: two lines at most, the whole outcome as tool tip.
    ElidedLabel* outcomeLabel() const { return outcome_; }
    // The details line's texts left of the size and time: the source label, caller and path.
    QString detailsText() const;
    QString timeText() const;
    MiddleElidedLabel* pathLabel() const { return path_; }

    // "local socket", then " · caller" unless it is empty or the same as that label.
    static QString sourceAndCaller(const AutomationLogRowData& data);

Q_SIGNALS:
    void contextMenuAsked(const QPoint& globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    AutomationLogRowData data_;
    QLabel* command_ = nullptr;
    QLabel* status_ = nullptr;
    ElidedLabel* outcome_ = nullptr;
    QLabel* source_ = nullptr;
    MiddleElidedLabel* path_ = nullptr;
    QLabel* time_ = nullptr;
};
