// A 1 GiB download from a server on loopback through the WebDAV client (the shared HTTP client
// streaming into a temporary sibling, then the one rename), measuring how far the process's peak
// resident set rises above the idle process. Goal: under 64 MB. Exits 1 when it is missed.
// Its own main; run by hand (build-run/bench/http_download), never by the test command.
#include "BenchHome.h"
#include "BenchReport.h"

#include "files/backends/webdav/WebDAVEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr qint64 kSize = 1024LL * 1024 * 1024;
constexpr qint64 kGoalBytes = 64LL * 1000 * 1000;

qint64 statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    return -1;
}

// Answers one GET with kSize bytes from one reused buffer, so the server adds nothing to the
// resident set it measures.
class Server {
public:
    Server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void serve() {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string request;
        char in[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, in, sizeof in, 0);
            if (n <= 0) break;
            request.append(in, size_t(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
        bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
        static char block[256 * 1024];
        for (qint64 sent = 0; ok && sent < kSize;) {
            const ssize_t n = ::send(c, block, size_t(std::min<qint64>(sizeof block, kSize - sent)), MSG_NOSIGNAL);
            ok = n > 0;
            sent += ok ? n : 0;
        }
        ::close(c);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    QCoreApplication app(argc, argv);
    Server server;
    QTemporaryDir folder;
    WebDAVConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.usesTLS = false;
    const QString destination = folder.filePath(QStringLiteral("big.bin"));

    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const qint64 idleKiB = statusKiB("VmRSS");
    QElapsedTimer clock;
    clock.start();
    QFuture<WebDAVResult<qint64>> f = WebDAVEngine::download(config, QStringLiteral("big.bin"), destination, 60);
    f.waitForFinished();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 peakKiB = statusKiB("VmHWM");
    const WebDAVResult<qint64> r = f.result();
    if (!r.ok() || *r.value != kSize || QFileInfo(destination).size() != kSize) {
        std::printf("download failed: %s\n", qPrintable(r.error.message));
        return 1;
    }
    const qint64 aboveBytes = (peakKiB - idleKiB) * 1024;
    std::printf("1 GiB download over loopback: %.2f s, %.0f MB/s\n", seconds, double(kSize) / 1e6 / seconds);
    std::printf("peak RSS above the idle process: %.1f MB (goal: under %.0f MB) %s\n", double(aboveBytes) / 1e6,
                double(kGoalBytes) / 1e6, aboveBytes < kGoalBytes ? "met" : "MISSED");
    bench::tableRow("http_download 1 GiB: peak RSS above the idle process",
                    bench::format("%.1f MB", double(aboveBytes) / 1e6), "-", {},
                    bench::format("< %.0f MB", double(kGoalBytes) / 1e6), aboveBytes < kGoalBytes);
    bench::tableRow("http_download 1 GiB: rate", bench::format("%.0f MB/s", double(kSize) / 1e6 / seconds), "-", {}, "",
                    std::nullopt);
    return aboveBytes < kGoalBytes ? 0 : 1;
}
