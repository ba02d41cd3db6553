#pragma once

#include "automation/pool/AutomationSessionPool.h"
#include "automation/verbs/files/FileTarget.h"
#include "ssh/SSHExec.h"

#include <QByteArray>
#include <QString>

#include <memory>

// One remote command of ssh.exec on a connection's SSH client: leased from the automation
// session pool, or dialled and closed for the call when the pool is switched off.
namespace RunExec {

// A connection resolved for ssh.exec: the same record as a file verb's target, of any kind.
using ExecTarget = FileTarget;

// Bytes kept of each output stream; what goes past it is only counted.
inline constexpr int outputCap = 262144;
inline constexpr qint64 defaultTimeout = 60;
inline constexpr int maxTimeout = 600;

// Runs the command exactly as given, once, with `timeout` passed on unclamped (the run clamps
// it). Blocks its worker until the run has ended and the client is back; never the GUI thread.
// `pool` none: the shared pool.
SSHExec::Result run(const ExecTarget& target, const QString& command, const QByteArray& stdinData, qint64 timeout,
                    const std::shared_ptr<AutomationSessionPool::Pool>& pool = nullptr);

// The audit outcome, debug line and transcript footer of a run: "timed out", or "exit <status>"
// with " (signal <name>)" and, for a non-zero status, ": " and the first line of standard error.
QString outcome(const SSHExec::Output& output);

}  // namespace RunExec
