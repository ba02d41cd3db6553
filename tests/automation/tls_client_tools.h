#pragma once

// Programs and HTTPS requests that the TLS listener's tests run while the GUI thread keeps
// answering the server's hops: curl as a named network client, openssl and the rest.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>

namespace tls_client_tools {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

template <typename T>
T pumpUntil(std::future<T>& future, std::chrono::milliseconds limit = 90s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.get();
}

// A program run on a worker while the GUI thread answers the server's hops.
inline Outcome run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    auto done = std::async(std::launch::async, [=] {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        Outcome r;
        if (!process.waitForStarted(10000)) return r;
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        return r;
    });
    return pumpUntil(done);
}

// Waits for a condition, turning the event loop, up to the bound.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct Reply {
    int status = 0;
    QByteArray statusLine;
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith(QByteArray(name.toLower() + ":"))) return l.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

inline Reply parseReply(const QByteArray& raw) {
    Reply r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    r.head = raw.left(end);
    r.statusLine = r.head.left(r.head.indexOf("\r\n"));
    r.status = r.statusLine.split(' ').value(1).toInt();
    r.body = raw.mid(end + 4);
    return r;
}

// One MCP client of the TLS port: curl with a bearer token and a session id, the certificate not
// checked (it is self-signed).
struct TLSClient {
    int port = 0;

    Reply post(const QString& token, const QByteArray& body, const QString& session = QStringLiteral("tls-session"),
               const QString& host = QStringLiteral("127.0.0.1")) const {
        QStringList args{QStringLiteral("-sk"),        QStringLiteral("-i"),
                         QStringLiteral("--max-time"), QStringLiteral("60"),
                         QStringLiteral("-H"),         QStringLiteral("Authorization: Bearer ") + token,
                         QStringLiteral("-H"),         QStringLiteral("Content-Type: application/json")};
        // No session: a call of its own (a session is opened by an initialize).
        if (!session.isEmpty()) args << QStringLiteral("-H") << QStringLiteral("Mcp-Session-Id: ") + session;
        args << QStringLiteral("--data-binary") << QStringLiteral("@-")
             << QStringLiteral("https://%1:%2/mcp").arg(host).arg(port);
        return parseReply(run(QStringLiteral("curl"), args, body).out);
    }
    // A tools/call; the tool's reply text parsed (null when there is none).
    Json tool(const QString& token, const std::string& name, const Json& arguments, int* status = nullptr) const {
        const Json call = {{"jsonrpc", "2.0"},
                           {"id", 7},
                           {"method", "tools/call"},
                           {"params", {{"name", name}, {"arguments", arguments}}}};
        const Reply r = post(token, QByteArray::fromStdString(call.dump()));
        if (status) *status = r.status;
        const Json envelope = Json::parse(r.body.toStdString(), nullptr, false);
        if (!envelope.is_object() || !envelope.contains("result")) return Json();
        return Json::parse(envelope["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
    }
    // Introduces the session under the client's name; the status code.
    int initialize(const QString& token, const std::string& clientName) const {
        const Json init = {{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params", {{"clientInfo", {{"name", clientName}}}}}};
        return post(token, QByteArray::fromStdString(init.dump())).status;
    }
};

}  // namespace tls_client_tools
