#include "window/AreaRegistration.h"

#include "automation/verbs/window/UIAutomationCenter.h"
#include "common/threads/FutureDelivery.h"
#include "compare/RemoteCompare.h"
#include "compare/ui/CompareWindow.h"
#include "connect/ssh/InteractiveAuth.h"
#include "files/browser/BrowserAutomation.h"
#include "files/browser/RemoteCompareService.h"
#include "files/backends/RemoteFileBackendEngine.h"
#include "files/ui/DualFileBrowser.h"

#include <QApplication>
#include <QPromise>

#include <memory>

namespace {

// The file browser's comparison of a local item with a remote one: the remote item is downloaded
// into the scratch folder and the pair opens in a comparison window; a failure goes back to the
// panel as its text.
class SnapshotCompareService : public RemoteCompareService {
public:
    QFuture<std::optional<QString>> compare(const RemoteCompareRequest& request) override {
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        const QFuture<std::optional<QString>> answer = promise->future();
        // The label names the server's path, shown in the window's title and sides bar.
        const QFuture<RemoteCompare::SnapshotResult> snapshot =
            RemoteCompare::snapshot(request.localURL, request.backend, request.request, request.remotePath,
                                    InteractiveAuth::shownText(request.displayLabel), request.isFolder);
        deliverFuture(snapshot, qApp, [promise](std::optional<RemoteCompare::SnapshotResult> result) {
            std::optional<QString> failure = QStringLiteral("The remote item could not be compared.");
            if (result) {
                if (const auto* session = std::get_if<CompareSession>(&*result)) {
                    CompareWindow::openCompareWindow(*session);
                    failure.reset();
                } else {
                    failure = std::get<RemoteCompare::Failure>(*result).message;
                }
            }
            promise->addResult(failure);
            promise->finish();
        });
        return answer;
    }
};

}  // namespace

void registerFilesArea(AreaRegistrar& registrar) {
    RemoteFileBackendEngine::registerEngines();
    // File-browser panels publish to and take requests from the automation center.
    BrowserAutomation::install(&UIAutomationCenter::shared());
    // A file-store tab: its documents over the local and remote panels and the transfer drawer.
    registrar.view(ViewRegistry::View::fileBrowser, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.ui && c.connection && c.suite ? new DualFileBrowser(*c.connection, *c.ui, *c.suite) : nullptr;
    });
    // The file browser compares a local item with a downloaded copy of the remote one.
    RemoteCompareService::install(std::make_shared<SnapshotCompareService>());
}
