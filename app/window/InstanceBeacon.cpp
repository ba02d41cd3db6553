/*
 * Lets a second launch bring the running app's window forward over a local socket. The running
 * side calls listen and answers one short line per client; the launching side calls askToRaise,
 * which retries until connected, sends the request and waits for the answer. alreadyRunningDialog
 * builds the message for when the window could not be raised.
 */
#include "window/InstanceBeacon.h"

#include "library/OrvelStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace InstanceBeacon {

namespace {

constexpr char request[] = "raise\n";
constexpr char answer[] = "raised\n";
// A caller that sends more than this, or nothing within the time, is dropped.
constexpr qint64 requestLimit = 64;
constexpr int clientTimeoutMs = 5000;
constexpr int retryMs = 50;

void raise(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    // The desktop may refuse to hand over the focus, so the window also asks for attention.
    QApplication::alert(window);
}

}  // namespace

// Derived from the store's location, so launches on the same library meet at the same socket.
QString socketPath() { return OrvelStore::storeURL() + QStringLiteral(".raise"); }

std::unique_ptr<QLocalServer> listen(QWidget* window, const QString& path) {
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(4);
    // A socket file left by a crash would make listen fail on Unix. Call this only from the
    // instance that holds the library, as the removal would also unseat a live listener.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) return nullptr;
    QPointer<QWidget> target(window);
    QLocalServer* raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, target] {
        while (QLocalSocket* client = raw->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            // Counted from the connection, not from the last byte. The client is the timer's
            // context, so an earlier deletion cancels it.
            QTimer::singleShot(clientTimeoutMs, client, [client] { client->abort(); });
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, target] {
                if (client->bytesAvailable() > requestLimit) {
                    client->abort();
                    return;
                }
                // Part of a line waits for the next readyRead.
                if (!client->canReadLine()) return;
                const QByteArray line = client->readLine(requestLimit);
                // With the window gone the client gets no answer, and askToRaise returns false.
                if (line == request && target) {
                    raise(target);
                    client->write(answer);
                    client->flush();
                }
                client->disconnectFromServer();
            });
        }
    });
    return server;
}

bool askToRaise(const QString& path, int timeoutMs) {
    // One deadline covers connecting, writing and reading together.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running app holds the library from early in its start but listens only once its window
    // is up: a launch in between finds no one yet, and asks again until the time is up.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(int(deadline.remainingTime()))) break;
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError) return false;
        socket.abort();
        // With 120 ms left it sleeps and retries at about 70, then at about 20, where another
        // failure gives up.
        if (deadline.remainingTime() <= retryMs) return false;
        QThread::msleep(retryMs);
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
    QByteArray got;
    // The answer may come in pieces; a newline, 64 bytes, the deadline or a closed connection ends
    // the read.
    while (!got.contains('\n') && got.size() < requestLimit) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime()))) break;
        got += socket.read(requestLimit - got.size());
    }
    return got == answer;
}

std::unique_ptr<QMessageBox> alreadyRunningDialog() {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Orvel"),
                                             OrvelStore::alreadyRunningMessage() + QLatin1Char('.'), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("alreadyRunningDialog"));
    box->setInformativeText(QStringLiteral("Its window could not be brought to the front. Switch to it, or quit it "
                                           "before opening Orvel again."));
    return box;
}

}  // namespace InstanceBeacon
