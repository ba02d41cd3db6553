#pragma once

#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "workspace/scan/OnDeviceModel.h"
#include "workspace/scan/ScanFinding.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The state of one presentation of the scan sheet, on the GUI thread: the scan of the project
// folder on a worker with its progress, the findings and which are ticked, the on-device review
// and the import. Views read it and redraw on changed(); they call the operations on the
// person's intents.
class ScanState : public QObject {
    Q_OBJECT

public:
    // Which review card the sheet shows, tested in this order: running, done, offered,
    // unavailable; none is no card.
    enum class ReviewState { running, done, offered, unavailable, none };

    ScanState(Workspace* workspace, QString root, ModelContext* context,
              std::shared_ptr<OnDeviceModel> model = systemOnDeviceModel(), QObject* parent = nullptr);

    const WorkspaceScanEngine::Progress& progress() const { return progress_; }
    bool cancelRequested() const { return cancelRequested_; }
    bool started() const { return started_; }
    const std::shared_ptr<ScanCancelFlag>& cancelFlag() const { return cancelFlag_; }
    const std::optional<WorkspaceScanEngine::Result>& result() const { return result_; }
    const QSet<QUuid>& selected() const { return selected_; }
    const QList<ScanFinding>& findings() const { return findings_; }
    bool aiRunning() const { return aiRunning_; }
    const QString& aiStatus() const { return aiStatus_; }
    bool aiRan() const { return aiRan_; }
    // From the first Add, Skip or Done until the sheet closes (or a failed save re-opens it):
    // a second press would import the ticked findings again.
    bool finishing() const { return finishing_; }
    Workspace* workspace() const { return workspace_; }
    QString root() const { return root_; }

    QList<ScanFinding> repositoryFindings() const;
    QList<ScanFinding> databaseFindings() const;
    QList<ScanFinding> cloudStorageFindings() const;
    QList<ScanFinding> secretFindings() const;
    // Every id of the section is ticked (false for an empty section).
    bool isFullySelected(const QList<ScanFinding>& section) const;
    // Read afresh each time: the model's availability may change.
    OnDeviceModel::Availability availability() const { return model_->availability(); }
    ReviewState reviewState() const;

    // Starts the one scan of this presentation; a second call, or one after the result, does
    // nothing.
    void runScan();
    void stopScan();
    void toggle(const QUuid& id);
    void toggleAll(const QList<ScanFinding>& section);
    // Reviews the scan's own result once; its answer replaces the findings, the ticks stay.
    void startReview();
    // Skip or Done (false), or Add (true): imports the ticked findings in list order first.
    void finish(bool importing);

Q_SIGNALS:
    void changed();
    // The sheet is done: the owner calls onFinish and closes it, after showing `notice` when it
    // is not empty (values the keychain did not take).
    void finished(const QString& notice);
    // The store refused the import: nothing was added; the sheet stays open with the message.
    void importFailed(const QString& message);

private:
    void applyResult(const WorkspaceScanEngine::Result& result);
    QList<ScanFinding> ofKinds(std::initializer_list<ScanFindingKind> kinds) const;

    QPointer<Workspace> workspace_;
    QString root_;
    QPointer<ModelContext> context_;
    std::shared_ptr<OnDeviceModel> model_;
    WorkspaceScanEngine::Progress progress_;
    bool cancelRequested_ = false;
    bool started_ = false;
    std::shared_ptr<ScanCancelFlag> cancelFlag_ = std::make_shared<ScanCancelFlag>();
    std::optional<WorkspaceScanEngine::Result> result_;
    QSet<QUuid> selected_;
    QList<ScanFinding> findings_;
    bool aiRunning_ = false;
    QString aiStatus_;
    bool aiRan_ = false;
    bool finishing_ = false;
};

// Carries the scan's progress reports from its worker to the state's thread, in order.
class ScanProgressRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void progress(const QString& directory, int filesRead, int findings);
};
