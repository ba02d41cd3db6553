#include "workspace/ScanState.h"
#include "workspace/ScanStateTesting.h"

#include "common/threads/FutureDelivery.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "workspace/scan/OnDeviceReview.h"
#include "workspace/scan/ScanImport.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

std::optional<ScanStateTesting::Scanner>& testScanner() {
    static std::optional<ScanStateTesting::Scanner> scanner;
    return scanner;
}

}  // namespace

void ScanStateTesting::setScanner(std::optional<Scanner> scanner) { testScanner() = std::move(scanner); }

ScanState::ScanState(Workspace* workspace, QString root, ModelContext* context, std::shared_ptr<OnDeviceModel> model,
                     QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      root_(std::move(root)),
      context_(context),
      model_(model ? std::move(model) : systemOnDeviceModel()) {}

QList<ScanFinding> ScanState::ofKinds(std::initializer_list<ScanFindingKind> kinds) const {
    QList<ScanFinding> out;
    for (const ScanFinding& f : findings_)
        if (std::find(kinds.begin(), kinds.end(), f.kind) != kinds.end()) out.append(f);
    return out;
}

QList<ScanFinding> ScanState::repositoryFindings() const {
    return ofKinds({ScanFindingKind::gitRepository, ScanFindingKind::svnWorkingCopy});
}
QList<ScanFinding> ScanState::databaseFindings() const { return ofKinds({ScanFindingKind::database}); }
QList<ScanFinding> ScanState::cloudStorageFindings() const { return ofKinds({ScanFindingKind::cloudStorage}); }
QList<ScanFinding> ScanState::secretFindings() const { return ofKinds({ScanFindingKind::secret}); }

bool ScanState::isFullySelected(const QList<ScanFinding>& section) const {
    if (section.isEmpty()) return false;
    for (const ScanFinding& f : section)
        if (!selected_.contains(f.id)) return false;
    return true;
}

ScanState::ReviewState ScanState::reviewState() const {
    if (!result_ || (result_->findings.isEmpty() && result_->unmatchedConfigFiles.isEmpty())) return ReviewState::none;
    if (aiRunning_) return ReviewState::running;
    if (aiRan_) return ReviewState::done;
    const OnDeviceModel::Availability a = availability();
    if (a.available) return ReviewState::offered;
    if (a.reason == OnDeviceModel::UnavailableReason::notEnabled ||
        a.reason == OnDeviceModel::UnavailableReason::modelNotReady)
        return ReviewState::unavailable;
    return ReviewState::none;
}

void ScanState::runScan() {
    if (result_ || started_) return;
    started_ = true;
    Q_EMIT changed();
    // The worker holds its own copies of the root and the flag; the reports come back through a
    // relay deleted on this thread after them.
    std::shared_ptr<ScanProgressRelay> relay(new ScanProgressRelay, [](ScanProgressRelay* r) { r->deleteLater(); });
    connect(
        relay.get(), &ScanProgressRelay::progress, this,
        [this](const QString& directory, int filesRead, int findings) {
            progress_ = WorkspaceScanEngine::Progress{directory, filesRead, findings};
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
    QFuture<WorkspaceScanEngine::Result> future =
        QtConcurrent::run([root = root_, flag = cancelFlag_, relay, scanner = testScanner()]() {
            const WorkspaceScanEngine::CancelTest cancelled = [&flag] { return flag->isCancelled(); };
            const WorkspaceScanEngine::ProgressHandler progress = [&relay](const WorkspaceScanEngine::Progress& p) {
                Q_EMIT relay->progress(p.directory, p.filesRead, p.findings);
            };
            return scanner ? (*scanner)(root, cancelled, progress)
                           : WorkspaceScanEngine::scan(root, cancelled, progress);
        });
    deliverFuture(std::move(future), this, [this](std::optional<WorkspaceScanEngine::Result> result) {
        applyResult(result.value_or(WorkspaceScanEngine::Result{}));
    });
}

void ScanState::applyResult(const WorkspaceScanEngine::Result& result) {
    result_ = result;
    findings_ = result.findings;
    selected_.clear();
    for (const ScanFinding& f : findings_)
        if (f.selectedByDefault) selected_.insert(f.id);
    AnalyticsSeam::shared()->send(
        QStringLiteral("WorkspaceScanned"),
        {{QStringLiteral("Findings"), AnalyticsService::countBucket(result.findings.size())},
         {QStringLiteral("Cancelled"), result.cancelled ? QStringLiteral("true") : QStringLiteral("false")}});
    Q_EMIT changed();
}

void ScanState::stopScan() {
    if (cancelRequested_) return;
    cancelRequested_ = true;
    cancelFlag_->cancel();
    Q_EMIT changed();
}

void ScanState::toggle(const QUuid& id) {
    if (!selected_.remove(id)) selected_.insert(id);
    Q_EMIT changed();
}

void ScanState::toggleAll(const QList<ScanFinding>& section) {
    if (section.isEmpty()) return;
    if (isFullySelected(section)) {
        for (const ScanFinding& f : section) selected_.remove(f.id);
    } else {
        for (const ScanFinding& f : section) selected_.insert(f.id);
    }
    Q_EMIT changed();
}

void ScanState::startReview() {
    if (!result_ || aiRunning_ || aiRan_) return;
    aiRunning_ = true;
    aiStatus_ = QStringLiteral("Starting…");
    Q_EMIT changed();
    QFuture<QList<ScanFinding>> future =
        reviewFindingsWithOnDeviceModel(model_, *result_, this, [this](const QString& text) {
            aiStatus_ = text;
            Q_EMIT changed();
        });
    deliverFuture(std::move(future), this, [this](std::optional<QList<ScanFinding>> reviewed) {
        findings_ = reviewed.value_or(result_->findings);
        aiRan_ = true;
        aiRunning_ = false;
        Q_EMIT changed();
    });
}

void ScanState::finish(bool importing) {
    if (finishing_) return;
    finishing_ = true;
    Q_EMIT changed();
    if (!importing) {
        Q_EMIT finished(QString());
        return;
    }
    if (!context_ || !workspace_) {
        finishing_ = false;
        Q_EMIT changed();
        Q_EMIT importFailed(QStringLiteral("The items could not be added: the library is not open."));
        return;
    }
    ScanImport::importFindings(findings_, selected_, workspace_, context_, this, [this](const ScanImport::Outcome& o) {
        if (o.saveError) {
            finishing_ = false;
            Q_EMIT changed();
            Q_EMIT importFailed(QStringLiteral("The items could not be added: ") + o.saveError->description());
            return;
        }
        Q_EMIT finished(o.unstoredSecrets.isEmpty()
                            ? QString()
                            : QStringLiteral("These items were added, but their passwords could not be saved to the "
                                             "keychain: ") +
                                  o.unstoredSecrets.join(QStringLiteral(", ")) + QLatin1Char('.'));
    });
}
