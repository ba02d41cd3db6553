// ssh.exec: the request checks, the connection and its exec permission, one run on a pooled or
// per-call SSH client, the reply, its audit entry and the day's transcript.
#include "automation/verbs/ExecVerb.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/exec/ExecRefusal.h"
#include "automation/control/MainHop.h"
#include "automation/approvals/TrustRefusal.h"
#include "automation/exec/CommandTranscript.h"
#include "automation/exec/RunExec.h"
#include "automation/verbs/files/FileSession.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/LibraryRules.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <variant>

namespace ExecVerb {
namespace {

using OJson = nlohmann::ordered_json;
using RunExec::ExecTarget;

// Counted in UTF-16 units, after the line feeds have been replaced; the ellipsis comes on top, so
// a cut text holds at most 1001 units.
constexpr qsizetype logCommandLimit = 1000;

// The command on one line for the audit log and the debug line, cut at 1000 characters.
QString logCommand(const QString& command) {
    QString text = command;
    // Each line feed grows to three characters before the length is measured: a command of 990
    // characters with 10 line feeds becomes 1010 and is cut.
    text.replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
    if (text.size() <= logCommandLimit) return text;
    qsizetype cut = logCommandLimit;
    // Never half a surrogate pair.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QStringLiteral("\u2026");
}

// What stays the same over the audit entries of one request. It holds the caller by reference, so
// it must not outlive the request. For an unresolved target, connection and workspace carry the
// text the client sent instead of library names.
struct Audit {
    ModelContext* context = nullptr;
    const ControlCaller& caller;
    QString connection;
    QString workspace;
    QString path;
};

// The audit entry is written on the main thread, where the model context is used. durationMS comes
// from the caller, so the time spent on the hop itself is not in it.
void record(const Audit& a, qint64 bytes, qint64 durationMS, bool succeeded, const QString& outcome) {
    runOnMain([&] {
        AuditRecorder::recordAudit(a.context, a.caller.source, a.caller.name, QStringLiteral("ssh.exec"), a.connection,
                                   a.workspace, a.path, bytes, 0, durationMS, succeeded, outcome);
    });
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control ssh.exec ") + a.connection + QLatin1Char(':') + a.path + QStringLiteral(" -> ") +
               outcome + QStringLiteral(" (") + QString::number(durationMS) + QStringLiteral("ms)");
    });
}

// A reply that is a refusal or failure: audited with its error as the outcome.
QByteArray refuse(const Audit& a, const QByteArray& reply, const QElapsedTimer& since) {
    record(a, 0, since.elapsed(), false, ControlReply::outcome(reply));
    return reply;
}

// ok says that the command ran, not that it succeeded: a grep without a match gives ok true with
// exitCode 1, while the audit entry for the same run is marked as not succeeded.
QByteArray ranReply(const SSHExec::Output& out, qint64 timeout, qint64 durationMS) {
    OJson reply;
    reply["ok"] = true;
    reply["exitCode"] = out.exitCode;
    // fromUtf8 puts a replacement character in place of invalid bytes. The JSON encoder needs
    // valid UTF-8, so binary output cannot go in raw; the text may therefore differ in length from
    // the byte counts below.
    reply["stdout"] = QString::fromUtf8(out.stdoutData).toStdString();
    reply["stderr"] = QString::fromUtf8(out.stderrData).toStdString();
    reply["stdoutBytes"] = out.stdoutBytes;
    reply["stderrBytes"] = out.stderrBytes;
    reply["durationMS"] = durationMS;
    // The flags from here on are written only when they apply; a client reads a missing one as
    // false.
    if (out.stdoutTruncated) reply["stdoutTruncated"] = true;
    if (out.stderrTruncated) reply["stderrTruncated"] = true;
    if (out.timedOut) reply["timedOut"] = true;
    if (out.signal) reply["signal"] = out.signal->toStdString();
    // A reply has room for one hint, so the order of the tests decides: the time-out goes before
    // the note of the run, and cut output replaces either. A command that timed out and also
    // overflowed gets the hint about output and still carries timedOut.
    std::optional<QString> hint;
    if (out.timedOut)
        hint = QStringLiteral("the command was stopped after %1s; pass a longer timeout (at most %2) or run it in the "
                              "background on the server")
                   .arg(SSHExec::clampedTimeout(timeout))
                   .arg(RunExec::maxTimeout);
    else if (out.note)
        hint = out.note;
    if (out.stdoutTruncated || out.stderrTruncated)
        hint = QStringLiteral("output past %1 KB per stream was cut; filter it on the server (head, tail, grep) to see "
                              "the rest")
                   .arg(RunExec::outputCap / 1024);
    if (hint) reply["hint"] = hint->toStdString();
    return ControlReply::encode(reply);
}

// The reply for a run that never gave an exit code. hint is present even when empty, unlike
// retryAfterSeconds, which appears only when the result names a wait.
QByteArray failureReply(const SSHExec::Result& result) {
    OJson reply;
    reply["ok"] = false;
    reply["error"] = result.message.toStdString();
    reply["hint"] = result.hint.value_or(QString()).toStdString();
    if (result.retryAfter) reply["retryAfterSeconds"] = FileSession::retryAfterSeconds(*result.retryAfter);
    return ControlReply::encode(reply);
}

// Either mark is enough to count as a network client.
bool isNetworkClient(const ControlCaller& caller) { return caller.isRemote || caller.source == AgentSource::network; }

}  // namespace

// The checks go from cheap to costly, and the grant is used up last. Requests without a connection
// or command, and names that do not resolve, return without an audit entry; the other outcomes are
// audited.
QByteArray run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (!request.connection || request.connection->isEmpty())
        return ControlReply::failure(QStringLiteral("missing connection"));
    // Only the test trims; the command runs as sent.
    if (!request.command || request.command->trimmed().isEmpty())
        return ControlReply::failure(QStringLiteral("missing command"));
    const QString& command = *request.command;
    // The shortened text serves the audit and debug lines only; the server and the transcript get
    // the full command.
    const QString path = logCommand(command);

    // This comes before the name is looked up, so a network client does not learn from the reply
    // whether a connection exists. The entry therefore holds the connection and workspace as sent.
    if (isNetworkClient(caller)) {
        QElapsedTimer since;
        since.start();
        return refuse({context, caller, *request.connection, request.workspace.value_or(QString()), path},
                      ControlReply::failure(QStringLiteral(
                          "ssh.exec runs commands on a server and is available only to clients on this computer")),
                      since);
    }

    // Any kind: execRefusal names the kinds that take no command.
    const ResolvedFileTarget resolved =
        runOnMain([&] { return resolveConnectionTarget(context, *request.connection, request.workspace); });
    if (const auto* refusal = std::get_if<QString>(&resolved)) return ControlReply::failure(*refusal);
    // A reference into resolved, which has to stay alive until the end of the run.
    const ExecTarget& target = std::get<ExecTarget>(resolved);
    const Audit audit{context, caller, target.name, target.workspace, path};

    // The wall clock time is for the permission checks and the transcript; durations come from the
    // elapsed timer, which a change of the system clock does not disturb.
    const QDateTime startedAt = QDateTime::currentDateTime();
    QElapsedTimer since;
    since.start();
    // The same mode and start time go to execRefusal and useExecGrants, so both judge the same
    // moment. An empty text from execRefusal means that the command may run.
    const ConnectionAccessMode mode = target.request.accessMode;
    if (const QString refusal = execRefusal(target.name, target.kind, target.connectionID, mode, startedAt);
        !refusal.isEmpty())
        return refuse(audit, ControlReply::failure(refusal), since);
    // Without a saved credential nobody could answer a login prompt here, so the run stops before
    // it connects. The two texts tell a connection that asks by design from one that merely lacks
    // its credential.
    if (!target.request.credentialID) {
        const QString refusal =
            target.request.asksForLogin
                ? QStringLiteral("\u201C") + target.name +
                      QStringLiteral("\u201D asks for a username and password each time it connects, and automation "
                                     "cannot answer that. Ask the person to open it in Orvel, or to attach a saved "
                                     "credential to it.")
                : missingCredentialMessage(target.name, target.kind);
        return refuse(audit, ControlReply::failure(refusal), since);
    }
    // The core reads the command as a C string: past a NUL it would run less than the audit and
    // the transcript show.
    if (command.contains(QChar(u'\0')))
        return refuse(audit,
                      ControlReply::failure(
                          QStringLiteral("the command holds a NUL character, which cannot be sent to the server")),
                      since);
    // A one-time grant lets exactly one command through; one another command took first counts as gone.
    if (!useExecGrants(target.connectionID, mode, startedAt)) {
        // The grants could not be used, so the permission is asked again with the present time, as
        // it may have changed since the first check. Without a refusal this time, the command goes
        // on.
        const QString refusal =
            execRefusal(target.name, target.kind, target.connectionID, mode, QDateTime::currentDateTime());
        if (!refusal.isEmpty()) return refuse(audit, ControlReply::failure(refusal), since);
    }

    // Missing input and empty input are the same from here on: both send no bytes.
    const QByteArray stdinData = request.stdin_ ? request.stdin_->toUtf8() : QByteArray();
    // The value goes on as the client sent it; ranReply clamps it only to name the real limit in
    // its hint.
    const qint64 timeout = request.timeout.value_or(RunExec::defaultTimeout);
    // Blocks until the run has ended, which is why the lambda can hold the locals by reference.
    const SSHExec::Result result = waitForReply([&] { return RunExec::run(target, command, stdinData, timeout); });
    // Taken once so that the reply and the transcript show the same duration; the audit entry
    // reads the timer again later.
    const qint64 durationMS = since.elapsed();

    switch (result.kind) {
    case SSHExec::Result::Kind::ran: {
        const SSHExec::Output& out = result.output;
        const QByteArray reply = ranReply(out, timeout, durationMS);
        CommandTranscript::record(startedAt, caller.name, target.name, target.workspace, command, out, durationMS);
        const QString outcome = RunExec::outcome(out);
        // The bytes are those of both streams together. A time-out counts as a failure even if the
        // exit code is 0.
        record(audit, out.stdoutBytes + out.stderrBytes, since.elapsed(), out.exitCode == 0 && !out.timedOut, outcome);
        // Open file browsers of an SFTP connection refresh: the command may have changed its files.
        if (target.kind == ConnectionKind::sftp)
            RemoteChangeCenter::noteChange(target.connectionID, QStringLiteral("/"));
        return reply;
    }
    // With a challenge the client gets the server's fingerprint to act on; without one there is
    // nothing to show, and the plain failure reply below serves.
    case SSHExec::Result::Kind::needsTrust:
        if (result.challenge) return refuse(audit, ControlReply::encode(trustRefusalReply(*result.challenge)), since);
        break;
    case SSHExec::Result::Kind::failure:
        break;
    }
    return refuse(audit, failureReply(result), since);
}

}  // namespace ExecVerb

// The context is read once and captured as a bare pointer, so it must live as long as the handler
// can be called.
void ExecVerb::install(ControlService& service) {
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::sshExec,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return run(context, request, caller);
                       });
}
