#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orveltest {

// A loopback TCP relay the tests drive in process: it forwards every connection made to port()
// to the target, can stop moving bytes (pause) to play a server that went silent, can send some
// bytes to the client before the server's own (prefix), and counts the connections it accepted
// and those still open.
class TcpRelay {
public:
    TcpRelay(std::string targetHost, int targetPort, std::string prefix = {});
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }
    void pause() { paused_ = true; }
    void resume() { paused_ = false; }
    // Client bytes that contain `marker` reach the server `delay` later, and the connection's
    // later bytes with them, as over a slow link; delayed() counts such sends as they start.
    void delayClientBytes(std::string marker, std::chrono::milliseconds delay);
    int delayed() const { return delayed_.load(); }
    int connections() const { return connections_.load(); }
    // Connections whose two sides are both still open.
    int openConnections() const { return open_.load(); }
    // The local ports of the relay's own connections to the target, oldest first (the target's
    // log names a connection by them).
    std::vector<int> upstreamPorts() const;

private:
    void acceptLoop();
    void pump(int client);
    void holdIfMarked(std::string_view bytes);

    std::string host_;
    int targetPort_;
    std::string prefix_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> open_{0};
    std::atomic<int> delayed_{0};
    std::mutex markerMu_;
    std::string marker_;
    std::chrono::milliseconds delay_{0};
    mutable std::mutex portsMu_;
    std::vector<int> upstreamPorts_;
    std::mutex mu_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace orveltest
