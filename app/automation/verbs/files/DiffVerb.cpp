// fs.diff: two sides, each on this computer or on a connection, compared by the engine; the
// reply is the comparison's summary and a unified patch cut to a byte budget. Downloaded copies
// live only until the reply is built.
#include "automation/verbs/files/DiffVerb.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/files/CompareSides.h"
#include "automation/verbs/files/ComparisonSummary.h"
#include "compare/CompareEngine.h"
#include "compare/ScratchFolder.h"
#include "compare/diff/UnifiedPatch.h"

#include <QElapsedTimer>
#include <QUtf8StringView>
#include <QFileInfo>

namespace DiffVerb {
namespace {

using OJson = nlohmann::ordered_json;

constexpr qint64 kDefaultBudget = 262'144;
constexpr qint64 kLeastBudget = 1024;
constexpr qint64 kMostBudget = 16'777'216;

// Clamps the requested budget: none gives 262144, 10 gives 1024, 5000 stays 5000 and 20000000
// gives 16777216. Zero and negative values also end up at the least budget, so BudgetedPatch works
// with a positive number.
qint64 budgetOf(const std::optional<qint64>& maxBytes) {
    if (!maxBytes) return kDefaultBudget;
    if (*maxBytes <= kLeastBudget) return kLeastBudget;
    if (*maxBytes > kMostBudget - 1) return kMostBudget;
    return *maxBytes;
}

// The patch written one section at a time: every section counts, only the bytes that can still
// be sent are kept, so a large comparison never holds its whole patch. The bytes are the files'
// own and their names' (UnifiedPatch::encodeBytes); where they are not UTF-8, "patch" shows them
// repaired and "patchBase64" carries them as they are, so the patch still reaches every item.
class BudgetedPatch {
public:
    explicit BudgetedPatch(qint64 budget) : budget_(budget) {}

    // With a budget of 1024 and 1000 bytes kept, a section of 100 bytes adds 24 bytes to kept_ and
    // 100 to the total. Once kept_ is full, later sections are still encoded, but just for their
    // size.
    void add(const QString& section) {
        if (section.isEmpty()) return;
        const QByteArray bytes = UnifiedPatch::encodeBytes(section);
        total_ += bytes.size();
        const qint64 room = budget_ - kept_.size();
        if (room > 0) kept_.append(bytes.constData(), std::min<qint64>(room, bytes.size()));
    }

    // A total above the budget implies that kept_ holds exactly budget_ bytes, which is what makes
    // indexing from budget_ - 1 valid. If the last newline among 1024 bytes is at index 989, 990
    // bytes go out.
    void into(OJson& reply) const {
        const bool truncated = total_ > budget_;
        QByteArray sent = kept_;
        if (truncated) {
            // Only whole lines go out.
            qint64 n = budget_;
            while (n >= 1 && sent.at(n - 1) != '\n') --n;
            // With no newline in the kept bytes n reaches 0 and the patch is empty, though still
            // marked truncated. Cutting after a newline also cannot split a UTF-8 character,
            // because that byte does not occur inside a multi-byte sequence.
            sent.truncate(n);
        }
        reply["patch"] = QString::fromUtf8(sent).toStdString();
        if (!QUtf8StringView(sent).isValidUtf8()) reply["patchBase64"] = sent.toBase64().toStdString();
        // The size before the cut, so a client can tell how large a budget the whole patch would
        // need.
        reply["patchBytes"] = total_;
        reply["truncated"] = truncated;
    }

private:
    qint64 budget_;
    qint64 total_ = 0;
    QByteArray kept_;
};

// Avoids a double slash when the root already ends in one, as "/" does: "/" with "a.txt" gives
// "/a.txt".
QString below(const QString& root, const QString& relativePath) {
    return root.endsWith(QLatin1Char('/')) ? QString(root + relativePath)
                                           : QString(root + QLatin1Char('/') + relativePath);
}

// Reads the compared files again to build the patch, so it must run while the session's temporary
// copies still exist.
OJson diffReply(const CompareSession& session, const QString& leftLabel, const QString& rightLabel,
                const QStringList& exclude, qint64 budget) {
    OJson reply = ComparisonSummary::comparisonSummary(session);
    // For a downloaded side the summary holds a scratch path; the label puts back what the client
    // asked for.
    reply["left"] = leftLabel.toStdString();
    reply["right"] = rightLabel.toStdString();
    BudgetedPatch patch(budget);
    if (const auto* folder = std::get_if<FolderComparison>(&session.mode)) {
        QList<CompareItem> kept;
        for (const CompareItem& item : folder->items)
            if (!CompareEngine::isExcluded(item.relativePath, exclude)) kept.append(item);
        // The counts are taken anew from the items left after the exclusions and replace those of
        // the summary. Otherwise "same" could be false because of a difference the client chose to
        // ignore.
        const CompareCounts counts(kept);
        reply["changed"] = counts.changed;
        reply["onlyLeft"] = counts.onlyLeft;
        reply["onlyRight"] = counts.onlyRight;
        reply["identical"] = counts.identical;
        reply["same"] = counts.changed + counts.onlyLeft + counts.onlyRight == 0;
        if (const qsizetype excluded = folder->items.size() - kept.size(); excluded != 0) reply["excluded"] = excluded;
        for (const CompareItem& item : kept) {
            if (item.status == CompareStatus::Identical) continue;
            // A missing size means that the item does not exist on that side, so no path is given
            // for it. An item "b/c.txt" found only under left root "/a" yields "/a/b/c.txt" and
            // nothing for the right.
            const auto side = [&](const std::optional<qint64>& size, const QString& root) {
                return size ? std::optional<QString>(below(root, item.relativePath)) : std::nullopt;
            };
            patch.add(UnifiedPatch::make(item.relativePath, std::nullopt, side(item.leftSize, session.left),
                                         side(item.rightSize, session.right), true));
        }
    } else {
        // A downloaded side's path ends in the name itemName chose, so the patch shows the remote
        // item's name and not that of the scratch folder.
        const QString leftName = QFileInfo(session.left).fileName();
        const QString rightName = QFileInfo(session.right).fileName();
        patch.add(UnifiedPatch::make(leftName, rightName, session.left, session.right, leftName == rightName));
    }
    patch.into(reply);
    return reply;
}

// Does the blocking part of the verb. A refusal goes back unchanged and needs no clean-up, since
// compareSides has then already removed its folders.
QByteArray diffTask(const QList<ComparisonSide>& sides, const QString& leftLabel, const QString& rightLabel,
                    const QStringList& exclude, qint64 budget) {
    CompareSides::Compared compared = CompareSides::compareSides(sides, leftLabel, rightLabel);
    if (const auto* refusal = std::get_if<SideRefusal>(&compared)) return refusal->data;
    const CompareSession& session = std::get<CompareSession>(compared);
    const QByteArray reply = ControlReply::encode(diffReply(session, leftLabel, rightLabel, exclude, budget));
    // Must follow the building of the reply, which reads these copies, and is this task's duty as
    // the session's owner.
    CompareEngine::removeTemporaryCopies(session.temporaryRoots);
    return reply;
}

}  // namespace
}  // namespace DiffVerb

void DiffVerb::install(ControlService& service) {
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::fsDiff,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return run(context, request, caller);
                       });
}

QByteArray DiffVerb::run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    // Started before the preparation, so the audited duration covers resolving and downloading as
    // well as comparing.
    QElapsedTimer timer;
    timer.start();
    const QString verb = QStringLiteral("fs.diff");
    const PreparedSides prepared = CompareSides::prepareSides(context, request, caller, verb);
    QByteArray reply;
    if (prepared.refusal) {
        reply = ControlReply::failure(*prepared.refusal);
        // A request without both paths is answered without an audit entry. Every other refusal
        // falls through and is recorded like a finished comparison.
        if (request.left.value_or(QString()).isEmpty() || request.right.value_or(QString()).isEmpty()) return reply;
    } else {
        const qint64 budget = DiffVerb::budgetOf(request.maxBytes);
        const QStringList exclude = request.exclude.value_or(QStringList());
        reply = waitForReply([&] {
            return DiffVerb::diffTask(prepared.sides, prepared.leftLabel, prepared.rightLabel, exclude, budget);
        });
    }

    // Taken from the reply bytes themselves, so refusals, failed downloads and successes are all
    // recorded by one path.
    const QString outcome = ControlReply::outcome(reply);
    const QString path = prepared.leftLabel + QStringLiteral(" <> ") + prepared.rightLabel;
    // The workspaces of the resolved connections win. The request's own value serves when there
    // are none, as with two local sides or a refusal.
    const QString workspace =
        prepared.workspaceLabel.isEmpty() ? request.workspace.value_or(QString()) : prepared.workspaceLabel;
    const qint64 durationMS = timer.elapsed();
    // The recorder works on the model context, so the entry is written on the main thread, before
    // the reply is returned.
    runOnMain([&] {
        AuditRecorder::recordAudit(context, caller.source, caller.name, verb, prepared.connectionLabel, workspace, path,
                                   0, 0, durationMS, outcome == QLatin1String("ok"), outcome);
    });
    AuditRecorder::debugCommand(verb, prepared.connectionLabel, path, outcome, durationMS);
    return reply;
}
