/*
 * Runs one command for automation on an SSH client and words how it ended. A call takes one of two
 * paths: direct logs in, runs and closes within the call, while pooled leases a client from the
 * session pool and gives it back. Both run the command through runOn, and both hand a login that
 * needs trust back with its challenge instead of as a failure.
 */
#include "automation/exec/RunExec.h"

#include "automation/verbs/files/FileSession.h"
#include "common/prefs/OrvelPreferences.h"
#include "ssh/SSHExecDialer.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QDateTime>
#include <QRegularExpression>

namespace RunExec {
namespace {

void trackFailed(const ExecTarget& target, const QString& message, const std::optional<QString>& hint,
                 const QDateTime& started) {
    analyticsTarget(target).trackFailed({message, hint, std::nullopt, ConnectionFailureStage::target}, started,
                                        ConnectTrigger::automation);
}

// Both paths come through here, so a pooled and a direct run keep the same 262144 bytes of each
// stream.
SSHExec::Result runOn(const std::shared_ptr<RemoteSession>& session, const QString& command,
                      const QByteArray& stdinData, qint64 timeout) {
    return FileSession::await(SSHExec::run(session, command, stdinData, timeout, outputCap),
                              SSHExec::Result::failure(QStringLiteral("The command could not be run")));
}

SSHExec::Result direct(const ExecTarget& target, const QString& command, const QByteArray& stdinData, qint64 timeout,
                       const QDateTime& started) {
    // Only this path resolves the secrets itself; the pooled one hands target.request to the pool
    // as it is.
    const ConnectorRequest resolved = FileSession::await(target.request.withSecrets(), target.request);
    const RemoteConnectOutcome dialled =
        FileSession::await(SSHExec::dial(resolved), RemoteConnectOutcome::failure(QStringLiteral("Could not connect")));
    switch (dialled.kind) {
    case RemoteConnectOutcome::Kind::connected: {
        analyticsTarget(target).trackConnected(started, ConnectTrigger::automation);
        SSHExec::Result result = runOn(dialled.session, command, stdinData, timeout);
        // The result is already in hand, so how the close goes does not change the answer.
        FileSession::awaitVoid(SSHExec::close(dialled.session));
        return result;
    }
    case RemoteConnectOutcome::Kind::needsTrust: {
        // Returned before trackFailed is reached: a host waiting for trust is not counted as a
        // failed connection.
        SSHExec::Result result;
        result.kind = SSHExec::Result::Kind::needsTrust;
        result.challenge = dialled.challenge;
        return result;
    }
    case RemoteConnectOutcome::Kind::failure:
        break;
    }
    trackFailed(target, dialled.message, dialled.hint, started);
    return SSHExec::Result::failure(dialled.message, dialled.hint);
}

// The core's failure when no channel could be opened: the command never reached the server.
const QString notOpened = QStringLiteral("Could not open a session");

SSHExec::Result pooled(const std::shared_ptr<AutomationSessionPool::Pool>& pool, const ExecTarget& target,
                       const QString& command, const QByteArray& stdinData, qint64 timeout, const QDateTime& started,
                       bool retried = false) {
    AutomationSessionPool::Acquisition acquired =
        pool->acquire(target.connectionID, AutomationSessionPool::signature(target.request), target.request,
                      std::make_shared<SSHExecDialer>());
    switch (acquired.kind) {
    case AutomationSessionPool::Acquisition::Kind::lease: {
        const bool fresh = acquired.lease.fresh();
        // Only a fresh login has a connect time to measure, so a reused client is reported without
        // a start.
        analyticsTarget(target).trackConnected(fresh ? std::optional<QDateTime>(started) : std::nullopt,
                                               ConnectTrigger::automation);
        // A client the run found lost is closed by the release, never parked again.
        const std::shared_ptr<RemoteSession> session = acquired.lease.session();
        SSHExec::Result result = runOn(session, command, stdinData, timeout);
        // Each condition guards against running a command twice. Another failure text could belong
        // to a command that had already started, so the message must equal notOpened exactly, and
        // a change of the core's wording has to be made there too.
        const bool stale = !fresh && result.kind == SSHExec::Result::Kind::failure && result.message == notOpened &&
                           session && session->isLost();
        // Given back before the retry. Otherwise the nested call would acquire while this lease
        // still counts as busy, and with a limit of one session it would wait for itself. The
        // retry passes retried as true, so a second stale client ends in its failure and not in a
        // loop.
        acquired.lease.release();
        // A parked client whose server went away meanwhile: the command never ran, so it runs
        // once on a fresh login.
        if (stale && !retried) return pooled(pool, target, command, stdinData, timeout, started, true);
        return result;
    }
    case AutomationSessionPool::Acquisition::Kind::needsTrust: {
        SSHExec::Result result;
        result.kind = SSHExec::Result::Kind::needsTrust;
        result.challenge = acquired.challenge;
        return result;
    }
    case AutomationSessionPool::Acquisition::Kind::failure:
        break;
    }
    // A pool asking the client to come back later is not a failed connection.
    if (!acquired.retryAfter) trackFailed(target, acquired.message, acquired.hint, started);
    SSHExec::Result result = SSHExec::Result::failure(acquired.message, acquired.hint);
    result.retryAfter = acquired.retryAfter;
    return result;
}

}  // namespace

SSHExec::Result run(const ExecTarget& target, const QString& command, const QByteArray& stdinData, qint64 timeout,
                    const std::shared_ptr<AutomationSessionPool::Pool>& pool) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // Read per call from the suite alone, so the switch takes effect at the next command.
    if (OrvelPreferences::shared().readBool(QString::fromLatin1(FileSession::poolDisabledKey), true))
        return direct(target, command, stdinData, timeout, started);
    return pooled(pool ? pool : AutomationSessionPool::shared(), target, command, stdinData, timeout, started);
}

QString outcome(const SSHExec::Output& output) {
    // A timed-out run is worded without its exit code, signal or standard error.
    if (output.timedOut) return QStringLiteral("timed out");
    QString text = QStringLiteral("exit ") + QString::number(output.exitCode);
    if (output.signal) text += QStringLiteral(" (signal ") + *output.signal + QLatin1Char(')');
    if (output.exitCode != 0) {
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
        // Blank lines ahead of the message are skipped: exit code 127 with "\nsh: foo: not
        // found\n" on standard error gives "exit 127: sh: foo: not found". When there are only
        // line breaks, the text stays "exit 127".
        const QStringList lines = QString::fromUtf8(output.stderrData).split(lineBreak, Qt::SkipEmptyParts);
        if (!lines.isEmpty()) text += QStringLiteral(": ") + lines.first();
    }
    return text;
}

}  // namespace RunExec
