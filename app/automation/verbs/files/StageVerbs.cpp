// stage.create, stage.put, stage.list and stage.delete: a client's way to publish its own files
// through a private folder here, which fs.put and an upward fs.sync can then read.
#include "automation/verbs/files/StageVerbs.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/control/MainHop.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/staging/StagingArea.h"
#include "common/text/ByteCount.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <mutex>

namespace {

using OJson = nlohmann::ordered_json;

// What a verb writes into the audit log, when it writes anything.
struct Record {
    // Holds what the audit entry shows as its path, which differs by verb: the trimmed name for
    // stage.create, the stage reference for stage.delete, and a text such as "2 files to " plus
    // the reference for stage.put.
    QString path;
    qint64 bytes = 0;
    qint64 files = 0;
};

// Carries a verb's result out of the locked block, so that finish can write the audit entry after
// the lock is gone. An empty record means that neither an audit entry nor a debug line is written.
struct Outcome {
    QByteArray reply;
    std::optional<Record> record;
};

// The caps are read and then written to: two requests at once must not both pass them. The audit
// hop happens after the lock is let go, so a verb on the GUI thread never waits on a holder that
// waits on the GUI thread.
std::mutex& stageMutex() {
    // One mutex for the whole process, built on first use, which C++ makes thread-safe. It is not
    // recursive, so a function that holds it must not call run or put.
    static std::mutex mutex;
    return mutex;
}

// The outcome text is taken from the encoded reply itself, so the audit entry and the debug line
// agree with what the client is told.
void record(ModelContext* context, const ControlCaller& caller, const QString& cmd, const Record& entry,
            const QByteArray& reply, const QElapsedTimer& timer) {
    const QString outcome = ControlReply::outcome(reply);
    const bool succeeded = outcome == QLatin1String("ok");
    // Read before the hop, so the wait for the main thread is not counted as part of the verb's
    // time.
    const qint64 durationMS = timer.elapsed();
    // The lambda borrows the parameters and locals by reference, which relies on runOnMain
    // returning only once the lambda has run.
    runOnMain([&] {
        AuditRecorder::recordAudit(context, caller.source, caller.name, cmd, QString(), QString(), entry.path,
                                   entry.bytes, entry.files, durationMS, succeeded, outcome);
    });
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control ") + cmd + QStringLiteral(" :") + entry.path + QStringLiteral(" -> ") + outcome +
               QStringLiteral(" (") + QString::number(durationMS) + QStringLiteral("ms)");
    });
}

// Call this only after stageMutex is released, because record hops to the main thread.
QByteArray finish(ModelContext* context, const ControlCaller& caller, const QString& cmd, const Outcome& outcome,
                  const QElapsedTimer& timer) {
    if (outcome.record) record(context, caller, cmd, *outcome.record, outcome.reply, timer);
    return outcome.reply;
}

Outcome unrecorded(const QString& error) { return {ControlReply::failure(error), std::nullopt}; }

// Standard base64 and nothing else: the RFC 4648 alphabet, padded to a multiple of four, "="
// only at the end, no white space.
std::optional<QByteArray> strictBase64(const QString& text) {
    // Empty text passes here and decodes to no bytes, so an empty piece is valid. "QQ=" has three
    // characters and stops here.
    if (text.size() % 4 != 0) return std::nullopt;
    qsizetype padding = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'=') {
            ++padding;
            continue;
        }
        const bool alphabet =
            (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/';
        // Once a "=" has been seen, a further letter, digit, "+" or "/" is refused. "QQ==" passes
        // with a padding of 2 and decodes to the single byte "A", while "QQ=Q" fails at its last
        // character.
        if (!alphabet || padding > 0) return std::nullopt;
    }
    // Four base64 characters carry at least one byte, so at most two of them can be padding.
    // "Q===" has a valid length but ends here.
    if (padding > 2) return std::nullopt;
    // The loop let through only ASCII characters, so toLatin1 loses nothing.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded;
}

QString noSuchStage(const std::optional<QString>& value) {
    return QStringLiteral("no such stage: ") + value.value_or(QString());
}

// Runs under stageMutex. A refused creation is recorded just like a successful one, with the
// trimmed name the client asked for; a missing name is passed on as an empty one.
Outcome stageCreate(const ControlRequest& request, const QString& owner) {
    const QString name = request.name.value_or(QString()).trimmed();
    const StagingArea::Created created = StagingArea::create(owner, name, QDateTime::currentDateTimeUtc());
    if (const auto* error = std::get_if<StagingArea::StageError>(&created))
        return {ControlReply::failure(error->message), Record{name}};
    // The first alternative is the created stage. The error check above has to come first, since
    // std::get throws when the variant holds the other one.
    const auto& [id, metadata] = std::get<0>(created);
    OJson reply;
    reply["ok"] = true;
    reply["stage"] = QString(StagingArea::referencePrefix + id).toStdString();
    reply["name"] = metadata.name.toStdString();
    reply["expires"] = StagingArea::dateText(metadata.expires).toStdString();
    reply["maxStageBytes"] = StagingArea::maxStageBytes;
    reply["maxFiles"] = StagingArea::maxFilesPerStage;
    reply["suggestedRequestBytes"] = StagingArea::suggestedRequestBytes;
    return {ControlReply::encode(reply), Record{name}};
}

// The id of a reference that resolves for the owner; none otherwise.
std::optional<QString> ownedStage(const std::optional<QString>& reference, const QString& owner) {
    // A missing reference, one that does not parse and one that does not resolve for this owner
    // all give the same empty result. The callers answer each with the same "no such stage" text,
    // so the reply does not tell these cases apart.
    if (!reference) return std::nullopt;
    const std::optional<QString> id = StagingArea::stageID(*reference);
    if (!id) return std::nullopt;
    if (std::holds_alternative<StagingArea::StageError>(
            StagingArea::resolve(*reference, owner, QDateTime::currentDateTimeUtc())))
        return std::nullopt;
    return id;
}

Outcome stageList(const ControlRequest& request, const QString& owner) {
    OJson reply;
    reply["ok"] = true;
    // Without a stage the reply lists the owner's stages; with one it lists that stage's files.
    // Neither form writes an audit entry.
    if (!request.stage) {
        OJson entries = OJson::array();
        for (const auto& [id, metadata] : StagingArea::stages(owner))
            entries.push_back(StagingArea::summary(id, metadata));
        reply["stages"] = std::move(entries);
        return {ControlReply::encode(reply), std::nullopt};
    }
    const std::optional<QString> id = ownedStage(request.stage, owner);
    if (!id) return unrecorded(noSuchStage(request.stage));
    const StagingArea::Listing listing = StagingArea::listFiles(*id);
    // The totals are measured on the folder, not added up from the listing, because the listing
    // can be truncated. The folder's name is the id in upper case, while the reply keeps the id as
    // stageID returned it.
    const StagingArea::Usage used = StagingArea::usage(StagingArea::root() + QLatin1Char('/') + id->toUpper());
    OJson files = OJson::array();
    for (const StagingArea::FileEntry& file : listing.files) {
        OJson entry;
        entry["path"] = file.path.toStdString();
        entry["size"] = file.size;
        // The key is left out when there is no hash, so clients must not expect it on every file.
        if (file.sha256) entry["sha256"] = file.sha256->toStdString();
        files.push_back(std::move(entry));
    }
    reply["stage"] = QString(StagingArea::referencePrefix + *id).toStdString();
    reply["files"] = std::move(files);
    reply["truncated"] = listing.truncated;
    reply["fileCount"] = used.files;
    reply["bytes"] = used.bytes;
    return {ControlReply::encode(reply), std::nullopt};
}

Outcome stageDelete(const ControlRequest& request, const QString& owner) {
    // The owner has to be checked here, because remove is given only an id and no owner.
    const std::optional<QString> id = ownedStage(request.stage, owner);
    if (!id) return unrecorded(noSuchStage(request.stage));
    StagingArea::remove(id->toUpper());
    const QString reference = StagingArea::referencePrefix + *id;
    OJson reply;
    reply["ok"] = true;
    reply["deleted"] = reference.toStdString();
    return {ControlReply::encode(reply), Record{reference}};
}

// Needs stageMutex held from the usage checks to the last write, or two puts could both fit under
// the same cap. Malformed requests return without an audit entry; a passed cap, a failed write and
// a success are all recorded.
Outcome putPieces(const ControlRequest& request, const QString& owner) {
    // A missing reference and one that does not parse share the first error; one that parses but
    // does not resolve for the owner gets the second.
    const std::optional<QString> id = request.stage ? StagingArea::stageID(*request.stage) : std::nullopt;
    if (!id) return unrecorded(QStringLiteral("missing stage (the stage:<id> stage.create returned)"));
    const QString reference = *request.stage;
    if (std::holds_alternative<StagingArea::StageError>(
            StagingArea::resolve(reference, owner, QDateTime::currentDateTimeUtc())))
        return unrecorded(noSuchStage(request.stage));
    if (!request.files || request.files->isEmpty()) return unrecorded(QStringLiteral("missing files"));

    // Every piece is checked and decoded before the first byte is written.
    QList<QByteArray> decoded;
    // Counts decoded bytes, not base64 text: "QUJD" is four characters but adds 3.
    qint64 requestBytes = 0;
    for (const ControlRequest::StageFile& piece : *request.files) {
        if (!StagingArea::safeComponents(piece.path))
            return unrecorded(QStringLiteral("not a relative path: ") + piece.path +
                              QStringLiteral(" (use / between folders, no .. or leading /)"));
        std::optional<QByteArray> bytes = strictBase64(piece.data);
        if (!bytes) return unrecorded(piece.path + QStringLiteral(": data is not valid base64"));
        if (piece.offset && *piece.offset < 0)
            return unrecorded(piece.path + QStringLiteral(": offset must not be negative"));
        requestBytes += bytes->size();
        decoded.append(std::move(*bytes));
    }

    const QString folder = StagingArea::root() + QLatin1Char('/') + id->toUpper();
    // The check adds the full size of each piece to what the folder holds, whatever its offset.
    // With 10 files present, three pieces of one file count as 13.
    const StagingArea::Usage before = StagingArea::usage(folder);
    // Every piece counts as a file, also one that continues a file already there.
    if (before.bytes + requestBytes > StagingArea::maxStageBytes ||
        before.files + request.files->size() > StagingArea::maxFilesPerStage)
        return {ControlReply::failure(QStringLiteral("a stage holds at most ") +
                                      formatByteCount(StagingArea::maxStageBytes) + QStringLiteral(" in ") +
                                      QString::number(StagingArea::maxFilesPerStage) +
                                      QStringLiteral(" files; this would pass that")),
                Record{reference}};
    // This cap covers the stages of all owners together. It can be reached while the client's own
    // stage still has room.
    if (StagingArea::usage(StagingArea::root()).bytes + requestBytes > StagingArea::maxTotalBytes)
        return {ControlReply::failure(QStringLiteral("staging is full (") +
                                      formatByteCount(StagingArea::maxTotalBytes) +
                                      QStringLiteral(" across every client); delete a stage you no longer need")),
                Record{reference}};

    qint64 received = 0;
    qint64 written = 0;
    std::optional<QString> refusal;
    // Stops at the first refused piece and leaves the earlier ones in place. If the third of five
    // is refused, received is 2, "ok" is false and "partial" is true; if the first is refused,
    // "partial" is false.
    for (qsizetype i = 0; i < decoded.size() && !refusal; ++i) {
        const ControlRequest::StageFile& piece = request.files->at(i);
        refusal = StagingArea::writePiece(decoded.at(i), *id, piece.path, piece.offset.value_or(0), piece.mtime);
        if (refusal) break;
        ++received;
        written += decoded.at(i).size();
    }
    // Measured again rather than computed from the earlier usage, since a piece that continues a
    // file adds bytes but no new file.
    const StagingArea::Usage after = StagingArea::usage(folder);
    OJson reply;
    reply["stage"] = reference.toStdString();
    reply["received"] = received;
    reply["bytes"] = written;
    reply["stageFiles"] = after.files;
    reply["stageBytes"] = after.bytes;
    reply["ok"] = !refusal;
    if (refusal) {
        reply["error"] = refusal->toStdString();
        reply["partial"] = received > 0;
    }
    // Goes into the audit entry's path. The number is that of the pieces written, so two pieces of
    // one file read as "2 files".
    const QString countText = QString::number(received) +
                              (received == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
                              QStringLiteral(" to ") + StagingArea::referencePrefix + *id;
    return {ControlReply::encode(reply), Record{countText, written, received}};
}

}  // namespace

void StageVerbs::install(ControlService& service) {
    // The handler keeps this raw pointer, so the context must live as long as the handler stays
    // installed.
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::stageVerbs,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return run(context, request, caller);
                       });
}

QByteArray StageVerbs::run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    QElapsedTimer timer;
    timer.start();
    const QString& cmd = request.cmd;
    // Callers on this computer always carry the right; a network client only when it is listed.
    if (!caller.canUpload) {
        // Refused before the lock is taken and before any stage is looked up. The attempt is still
        // audited, with the stage reference exactly as the client sent it.
        const Outcome refused{
            ControlReply::failure(cmd +
                                  QStringLiteral(" refused: this client may not upload files. The person can turn "
                                                 "on \"Can upload files\" for it in Settings > Automation > Clients")),
            Record{request.stage.value_or(QString())}};
        return finish(context, caller, cmd, refused, timer);
    }
    const QString owner = StagingArea::ownerKey(caller);
    // Must branch off before the lock below: put takes the same non-recursive mutex itself and
    // would block on it. It also finishes and audits its own request.
    if (cmd == QLatin1String("stage.put")) return put(context, request, owner, caller);

    Outcome outcome;
    {
        const std::lock_guard<std::mutex> hold(stageMutex());
        // Sweeping comes first under the lock, so the command then works on what is left after the
        // sweep.
        StagingArea::sweepExpired(QDateTime::currentDateTimeUtc());
        if (cmd == QLatin1String("stage.create"))
            outcome = stageCreate(request, owner);
        else if (cmd == QLatin1String("stage.list"))
            outcome = stageList(request, owner);
        else if (cmd == QLatin1String("stage.delete"))
            outcome = stageDelete(request, owner);
        else
            outcome = unrecorded(QStringLiteral("unknown command: ") + cmd);
    }
    return finish(context, caller, cmd, outcome, timer);
}

// Does not look at canUpload; run has checked it before calling here. The owner must be the key
// that StagingArea::ownerKey gives for this caller.
QByteArray StageVerbs::put(ModelContext* context, const ControlRequest& request, const QString& owner,
                           const ControlCaller& caller) {
    // Started before the lock is taken, so the audited duration includes the time spent waiting
    // for another stage verb.
    QElapsedTimer timer;
    timer.start();
    Outcome outcome;
    {
        const std::lock_guard<std::mutex> hold(stageMutex());
        StagingArea::sweepExpired(QDateTime::currentDateTimeUtc());
        outcome = putPieces(request, owner);
    }
    return finish(context, caller, request.cmd, outcome, timer);
}

bool StageVerbs::setCanUpload(bool allowed, const QUuid& clientID) {
    return NetworkClientAuth::setClientListed(NetworkClientAuth::uploadClientsKey, allowed, clientID);
}
