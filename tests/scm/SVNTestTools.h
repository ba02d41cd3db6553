#pragma once
// Fake svn tools and real repositories for the Subversion tests.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

namespace svn_test_tools {

// Writing the password to a tool that already exited must not kill the test process, as
// start-up ignores SIGPIPE for the app.
inline const bool kSigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

// A shell script as an executable file.
inline bool writeTool(const QString& path, const QByteArray& body, bool executable = true) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                      (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions());
    return f.setPermissions(mode);
}

// Runs a program to its end; its exit code, or -1 when it did not start. It runs in the UTF-8
// locale the engine gives svn: without one (LANG unset) svn writes names outside ASCII in ASCII
// ("été" listed as "ete").
inline int runTool(const QString& program, const QStringList& args, const QString& folder = {},
                   QByteArray* out = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForStarted(-1)) return -1;
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace svn_test_tools
