#pragma once

#include "database/ResultExport.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QMenu;

class QProgressBar;
class QToolButton;

// The "Export" menu of a result view: asks for a destination, writes every row of the result in
// the chosen format on a worker thread, and reports the outcome in an alert, the log and
// analytics. One menu runs one export at a time.
class ResultExportMenu : public QWidget {
    Q_OBJECT

public:
    // What the result view hands over.
    struct Contents {
        QStringList columns;
        std::vector<SQLQueryResult::Row> rows;
        // Only for a result from a single table, already quoted for the engine.
        std::optional<QString> tableName;
        std::optional<QStringList> quotedColumns;
        QString suggestedName;
        // The engine's raw value; also picks the SQL INSERT literal rule.
        std::optional<QString> databaseType;
        // The connection's description, when there is one: its literal rule wins.
        const SQLEngineSpec* spec = nullptr;
        // Binary columns, and the reader of a placeholder cell's whole value (ResultExportInput).
        std::vector<bool> binaryColumns;
        // The columns' types as the server names them, when known.
        QStringList columnTypes;
        std::function<std::optional<QByteArray>(size_t row, size_t column)> fullValue;
    };

    explicit ResultExportMenu(QWidget* parent = nullptr);
    ~ResultExportMenu() override;

    void setContents(Contents contents);
    const QStringList& columns() const { return input_->columns; }
    qint64 rowCount() const { return qint64(input_->rows.size()); }

    // The suggested name without / \ : " ' `, trimmed; "results" when nothing remains.
    static QString fileBaseName(const QString& suggestedName);

    // The menu action: the save panel, then the export.
    void exportAs(ResultExportFormat format);

    bool exporting() const { return exporting_; }
    const std::optional<QString>& failure() const { return failure_; }
    const std::optional<QString>& succeeded() const { return succeeded_; }

    QToolButton* button() const { return button_; }
    QMenu* menu() const { return menu_; }
    // The outcome alert while it is shown.
    QMessageBox* alert() const { return alert_; }

Q_SIGNALS:
    void exportingChanged(bool exporting);
    // The outcome is known and its alert is up.
    void exportFinished(bool ok);

private:
    void rebuild();
    void setExporting(bool value);
    void finish(ResultExportFormat format, const QString& destination, qint64 rows, qint64 elapsedMs);
    void showSuccess(const QString& destination, qint64 rows);
    void showFailure(const QString& message);
    AnalyticsParameters commonExtras(ResultExportFormat format) const;

    std::shared_ptr<const ResultExportInput> input_;
    // Why the SQL INSERT item is disabled; none while it is not.
    std::optional<QString> insertBlocker_;
    // What the menu's items were last built for (a table name given, the INSERT blocker): a new
    // result of the same kind keeps them.
    std::optional<std::pair<bool, std::optional<QString>>> builtFor_;
    QString suggestedName_;
    std::optional<QString> databaseType_;

    bool exporting_ = false;
    std::optional<QString> failure_;
    std::optional<QString> succeeded_;

    QToolButton* button_;
    QMenu* menu_;
    QProgressBar* progress_;
    QPointer<QMessageBox> alert_;
    QFutureWatcher<std::optional<ResultExportFailure>> watcher_;
};
