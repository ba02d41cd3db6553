// Starts HTTPS requests against a loopback server that accepts and never answers, then returns
// from main at once: the process must end cleanly with transfers still starting or handshaking.

#include "common/http/HttpClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/crypto.h>

#include <cstdlib>
#include <unistd.h>

namespace {
// Registered before anything sets OpenSSL up, so it runs after every exit handler OpenSSL or Qt
// registers: OpenSSL must still be usable then, since the client's threads may still be ending
// and freeing their share of it. Once OPENSSL_cleanup has run, OpenSSL refuses to start again.
void opensslStillUsable() {
    if (OPENSSL_init_crypto(0, nullptr) != 1) _exit(4);
}
}  // namespace

int main(int argc, char** argv) {
    std::atexit(opensslStillUsable);
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) return 2;
    QList<QTcpSocket*> silent;
    QEventLoop loop;
    QObject::connect(&server, &QTcpServer::newConnection, &loop, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) silent.append(s);
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);

    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
    request.timeoutMs = 60000;
    // Makes each transfer load the system's authorities as it starts.
    request.addedCaCertificates = {QSslCertificate()};
    for (int i = 0; i < 8; ++i) HttpClient::shared().send(request);
    loop.exec();  // one connection is in its handshake, the rest are still starting
    return silent.isEmpty() ? 3 : 0;
}
