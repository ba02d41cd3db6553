#include "automation/verbs/window/UICompareVerbs.h"

#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/files/CompareSides.h"
#include "automation/verbs/files/ComparisonSummary.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIVerbs.h"
#include "automation/verbs/window/WindowOpeners.h"
#include "common/HomePaths.h"
#include "compare/CompareEngine.h"
#include "compare/ScratchFolder.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <memory>
#include <semaphore>

namespace {

using CompareJson = nlohmann::ordered_json;

QString compareWindowNotUp() { return QStringLiteral("the app window is not up yet"); }

bool compareIsMissing(const std::optional<QString>& text) { return !text || text->isEmpty(); }

// Only a local-socket caller waits; every other caller is answered at once.
bool compareWaits(const ControlRequest& request, const std::optional<ControlCaller>& caller) {
    return request.wait.value_or(false) && caller && caller->source == AgentSource::localSocket;
}

// The folder boundary for a local side or file; a local-socket caller may use the temporary
// folder. The refusal, empty when allowed.
QString compareRefusal(const QString& sent, const QString& expanded, const QString& verb,
                       const std::optional<ControlCaller>& caller) {
    if (caller && caller->source == AgentSource::localSocket && LocalFolderPolicy::isInTemporaryFolder(expanded))
        return {};
    return LocalFolderPolicy::localRootRefusal(sent, verb);
}

// The parent folders of the sides that lie inside the real scratch folder: the window deletes
// them when it closes. A look-alike folder elsewhere claims nothing.
QStringList claimedRoots(const CompareSession& session) {
    const std::optional<QString> scratch = CompareEngine::scratchFolder();
    if (!scratch) return {};
    const QString resolved = QFileInfo(*scratch).canonicalFilePath();
    if (resolved.isEmpty()) return {};
    const QString prefix = resolved + QLatin1Char('/');
    QStringList roots;
    for (const QString& side : {session.left, session.right}) {
        const QString real = QFileInfo(side).canonicalFilePath();
        if (!real.isEmpty() && real.startsWith(prefix)) roots.append(QFileInfo(real).absolutePath());
    }
    return roots;
}

// Opens the compare window on the GUI thread and, when asked, waits for it to close. False when
// the window could not open.
bool openComparisonWindow(const CompareSession& session, bool wait) {
    auto closed = std::make_shared<std::counting_semaphore<>>(0);
    const bool opened = runOnMain([&]() -> bool {
        WindowOpeners* openers = WindowOpeners::registered();
        if (UIAutomationCenter::shared().ui() == nullptr || openers == nullptr) return false;
        std::function<void()> onClose;
        if (wait) onClose = [closed] { closed->release(); };
        openers->openComparison(session, std::move(onClose));
        return true;
    });
    if (opened && wait) closed->acquire();
    return opened;
}

QByteArray compareReply(const CompareSession& session, bool waited, const std::optional<QString>& leftLabel,
                        const std::optional<QString>& rightLabel) {
    CompareJson reply = ComparisonSummary::comparisonSummary(session);
    if (leftLabel) reply["left"] = leftLabel->toStdString();
    if (rightLabel) reply["right"] = rightLabel->toStdString();
    if (waited) reply["closed"] = true;
    return ControlReply::encode(reply);
}

// The sides on connections: fetched into the scratch folder, compared, opened.
QByteArray compareOnConnections(ModelContext* context, const ControlRequest& request,
                                const std::optional<ControlCaller>& caller, const QElapsedTimer& started) {
    const QString verb = QStringLiteral("ui.compare.open");
    // A request without a caller is held to the boundary, as an agent on this computer is.
    const ControlCaller who = caller ? *caller : makeMCPCaller(QStringLiteral("?"), false, std::nullopt);
    const PreparedSides prepared = CompareSides::prepareSides(context, request, who, verb);
    const QString label = prepared.leftLabel + QStringLiteral(" <> ") + prepared.rightLabel;
    QByteArray reply;
    if (prepared.refusal) {
        reply = ControlReply::failure(*prepared.refusal);
    } else {
        const CompareSides::Compared compared = waitForReply(
            [&] { return CompareSides::compareSides(prepared.sides, prepared.leftLabel, prepared.rightLabel); });
        if (const auto* refused = std::get_if<SideRefusal>(&compared)) {
            reply = refused->data;
        } else {
            CompareSession session = std::get<CompareSession>(compared);
            if (request.label && !request.label->isEmpty()) session.label = *request.label;
            const bool wait = compareWaits(request, caller);
            if (openComparisonWindow(session, wait)) {
                reply = compareReply(session, wait, prepared.leftLabel, prepared.rightLabel);
            } else {
                CompareEngine::removeTemporaryCopies(session.temporaryRoots);
                reply = ControlReply::failure(compareWindowNotUp());
            }
        }
    }
    UIVerbs::record(context, verb, request, label, started, reply);
    return reply;
}

}  // namespace

QByteArray UICompareVerbs::compareOpen(ModelContext* context, const ControlRequest& request,
                                       const std::optional<ControlCaller>& caller) {
    QElapsedTimer started;
    started.start();
    const QString verb = QStringLiteral("ui.compare.open");
    if (compareIsMissing(request.left) || compareIsMissing(request.right))
        return ControlReply::failure(QStringLiteral("ui.compare.open needs two paths: left and right"));
    if (!compareIsMissing(request.leftConnection) || !compareIsMissing(request.rightConnection))
        return compareOnConnections(context, request, caller, started);
    const QString left = *request.left;
    const QString right = *request.right;
    const QString leftPath = expandingTilde(left);
    if (!leftPath.startsWith(QLatin1Char('/')))
        return ControlReply::failure(QStringLiteral("ui.compare.open needs absolute paths (or ~); got ") + left);
    const QString rightPath = expandingTilde(right);
    if (!rightPath.startsWith(QLatin1Char('/')))
        return ControlReply::failure(QStringLiteral("ui.compare.open needs absolute paths (or ~); got ") + right);

    const QString label = left + QStringLiteral(" <> ") + right;
    QByteArray reply;
    QString refused = compareRefusal(left, leftPath, verb, caller);
    if (refused.isEmpty()) refused = compareRefusal(right, rightPath, verb, caller);
    if (!refused.isEmpty()) {
        reply = ControlReply::failure(refused);
    } else {
        const std::optional<QString> title =
            request.label && !request.label->isEmpty() ? request.label : std::optional<QString>();
        CompareEngine::SessionResult made = CompareEngine::session(leftPath, rightPath, title);
        if (const auto* missing = std::get_if<CompareEngine::Failure>(&made)) {
            reply = ControlReply::failure(QStringLiteral("no such file or folder: ") + missing->path);
        } else {
            CompareSession session = std::get<CompareSession>(made);
            session.temporaryRoots = claimedRoots(session);
            const bool wait = compareWaits(request, caller);
            reply = openComparisonWindow(session, wait) ? compareReply(session, wait, std::nullopt, std::nullopt)
                                                        : ControlReply::failure(compareWindowNotUp());
        }
    }
    UIVerbs::record(context, verb, request, label, started, reply);
    return reply;
}

QByteArray UICompareVerbs::mergeOpen(ModelContext* context, const ControlRequest& request,
                                     const std::optional<ControlCaller>& caller) {
    QElapsedTimer started;
    started.start();
    const QString verb = QStringLiteral("ui.merge.open");
    if (compareIsMissing(request.path))
        return ControlReply::failure(QStringLiteral("ui.merge.open needs a path: the file with conflict markers"));
    const QString sent = *request.path;
    const QString path = expandingTilde(sent);
    if (!path.startsWith(QLatin1Char('/')))
        return ControlReply::failure(QStringLiteral("ui.merge.open needs an absolute path (or ~); got ") + sent);
    if (const QString refused = compareRefusal(sent, path, verb, caller); !refused.isEmpty()) {
        const QByteArray reply = ControlReply::failure(refused);
        UIVerbs::record(context, verb, request, sent, started, reply);
        return reply;
    }
    const bool wait = compareWaits(request, caller);
    struct Outcome {
        std::counting_semaphore<> closed{0};
        bool saved = false;
    };
    auto outcome = std::make_shared<Outcome>();
    struct Opened {
        bool opened = false;
        std::optional<QString> error;
    };
    const Opened opened = runOnMain([&]() -> Opened {
        WindowOpeners* openers = WindowOpeners::registered();
        if (UIAutomationCenter::shared().ui() == nullptr || openers == nullptr) return {};
        return {true, openers->openMerge(path, [outcome](bool saved) {
                    outcome->saved = saved;
                    outcome->closed.release();
                })};
    });
    QByteArray reply;
    if (!opened.opened) {
        reply = ControlReply::failure(compareWindowNotUp());
    } else if (opened.error) {
        reply = ControlReply::failure(*opened.error);
    } else {
        if (wait) outcome->closed.acquire();
        CompareJson answer;
        answer["ok"] = true;
        answer["file"] = path.toStdString();
        if (wait) answer["resolved"] = outcome->saved;
        reply = ControlReply::encode(answer);
    }
    UIVerbs::record(context, verb, request, path, started, reply);
    return reply;
}
