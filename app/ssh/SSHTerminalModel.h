#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "connect/TabModel.h"
#include "library/records/Connection.h"
#include "security/TrustChallenge.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"
#include "ssh/TerminalWriteQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace SSHTerminalDetail {
struct AttemptGuard;
struct AttemptInput;
struct AttemptOutput;
}  // namespace SSHTerminalDetail

// The session behind one SSH terminal tab: logs in (through the jump host when the connection
// has one), opens a shell with a pseudo-terminal, polls its output every 25 ms for the emulator,
// sends keystrokes through one batched drain, and raises host-key challenges for the person.
// GUI thread; every core call runs on the core-call executor. The model owns the shell and the
// tunnel from the moment the core hands them over until disconnect(), a failed login, the
// shell's end or its destruction. The window's state owns it as the tab's model.
class SSHTerminalModel : public TabModel {
    Q_OBJECT

public:
    enum class PhaseKind { idle, connecting, ready, ended };
    struct Phase {
        PhaseKind kind = PhaseKind::idle;
        // Shown to the person when ended; none when the shell closed normally.
        std::optional<QString> message;

        bool operator==(const Phase&) const = default;
        static Phase ended(const std::optional<QString>& message = std::nullopt) { return {PhaseKind::ended, message}; }
    };

    struct Size {
        int cols = 80;
        int rows = 24;
        bool operator==(const Size&) const = default;
    };

    // The core's shell functions; tests put stubs in their place.
    struct CoreFunctions {
        std::function<char*(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int32_t port, int32_t cols, int32_t rows,
                            int32_t timeoutSeconds, int32_t unused)>
            open;
        // At most `capacity` bytes of output into `buffer`, their count in *length; the reply
        // tells the end and failures.
        std::function<char*(int64_t handle, char* buffer, int64_t capacity, int64_t* length)> read;
        std::function<char*(int64_t handle, const char* dataBase64)> write;
        std::function<void(int64_t handle, int32_t cols, int32_t rows)> resize;
        std::function<void(int64_t handle)> close;
    };
    static CoreFunctions coreFunctions();
    static void setCoreFunctions(std::optional<CoreFunctions> functions);

    static constexpr int pollIntervalMs = 25;
    // The most output one read takes.
    static constexpr qint64 outputSlice = 256 * 1024;
    // How far the reads may run ahead of what is drawn. A read goes out whole while the view
    // still has the rest to draw, so the next output is at hand when it is done: the view never
    // waits on a read while the shell has output, and each read is one hand-over of many bytes.
    static constexpr qint64 outputAhead = 4 * outputSlice;
    static constexpr int dialTimeoutSeconds = 15;

    explicit SSHTerminalModel(Connection* connection, QObject* parent = nullptr);
    ~SSHTerminalModel() override;

    Connection* connection() const { return connection_; }
    Phase phase() const { return phase_; }
    // user@host[:port] of the last attempt; 22 is never shown.
    QString target() const { return target_; }
    const std::optional<TrustChallenge>& trustChallenge() const { return trustChallenge_; }
    // Clearing it is the person's Cancel.
    void setTrustChallenge(const std::optional<TrustChallenge>& challenge);
    // A fingerprint trusted once for this model; replaces every other pin on later attempts.
    const std::optional<QString>& pinOverride() const { return pinOverride_; }
    std::optional<qint64> handle() const { return handle_; }
    std::optional<qint64> tunnelHandle() const { return tunnelHandle_; }
    bool didRunStartup() const { return didRunStartup_; }
    // The imported startup command waiting for the person's answer; none when nothing waits.
    const std::optional<QString>& startupCommandToApprove() const { return startupCommandToApprove_; }
    // The person's answers: run it now and from now on (the acceptance is saved), or not now
    // (the next connect asks again).
    void acceptStartupCommand();
    void declineStartupCommand();
    Size lastSize() const { return lastSize_; }
    const TerminalWriteQueue& writes() const { return *writes_; }
    bool isAttemptRunning() const { return attempt_ != nullptr; }

    // Receives the shell's output; set by the view layer.
    std::function<void(const QByteArray&)> onOutput;
    // Set by a view that tells outputDrawn() what it has put on screen: the reads then run no
    // more than outputAhead past that. Without it, output counts as drawn once handed over.
    bool outputPaced = false;
    // The view drew that many of the bytes onOutput handed it.
    void outputDrawn(qint64 bytes);

    // The view's start hook: starts an attempt when there is no shell and none has ended, joins
    // the running attempt when there is one. The future finishes when that attempt is over.
    QFuture<void> startIfNeeded();
    // One attempt (open from the view, retry from a reconnect). Ends a running one first
    // (whatever it opens later is closed) and closes a shell and tunnel still open.
    QFuture<void> connect(ConnectTrigger trigger);
    // disconnect(), back to idle, and a new attempt (never waited for).
    void reconnect();
    // Stops reading and closes the shell and the tunnel without waiting for the core. Phase,
    // challenge, pin override and the queued keystrokes stay.
    void disconnect();
    // The tab closes: disconnect().
    void shutdown() override { disconnect(); }
    // The person's answers to the challenge; nothing without one.
    void trustOnce();
    void trustAlways();

    // Queues bytes for the shell; dropped when there is no shell.
    void send(const QByteArray& bytes);
    // Remembers the size for the next shell and passes it to the open one.
    void resize(int cols, int rows);

Q_SIGNALS:
    void phaseChanged();
    void targetChanged();
    void trustChallengeChanged();
    void pinOverrideChanged();
    void handleChanged();
    void tunnelHandleChanged();
    void didRunStartupChanged();
    void startupCommandToApproveChanged();
    void lastSizeChanged();

private:
    struct Attempt;

    void setPhase(const Phase& phase);
    void setTarget(const QString& target);
    void setPinOverride(const std::optional<QString>& pin);
    void setHandle(const std::optional<qint64>& handle);
    void setTunnelHandle(const std::optional<qint64>& handle);
    void setDidRunStartup(bool ran);

    void afterSecrets(quint64 generation, const ConnectorRequest& request);
    void afterAttempt(quint64 generation, const SSHTerminalDetail::AttemptOutput& output);
    void endAttempt(const std::optional<QString>& message);
    // The shell ended or its read failed: the shell and the tunnel are closed, the tab says ended.
    void endSession();
    void closeShell();
    void closeTunnel();
    void finishAttempt();
    void startReadLoop(qint64 handle);
    void readPass(quint64 generation, qint64 handle);
    void runStartupCommand();
    void drainWrites();

    // Analytics of the attempt, with its target, start and trigger.
    void reportFailed(const QString& message, const std::optional<QString>& hint,
                      const std::optional<QString>& errorKind, ConnectionFailureStage stage);

    QPointer<Connection> connection_;
    Phase phase_;
    QString target_;
    std::optional<TrustChallenge> trustChallenge_;
    std::optional<QString> pinOverride_;
    std::optional<qint64> handle_;
    std::optional<qint64> tunnelHandle_;
    bool didRunStartup_ = false;
    std::optional<QString> startupCommandToApprove_;
    Size lastSize_;
    std::shared_ptr<TerminalWriteQueue> writes_;

    std::shared_ptr<SSHTerminalDetail::AttemptGuard> guard_;
    std::unique_ptr<Attempt> attempt_;
    quint64 readGeneration_ = 0;
    qint64 undrawn_ = 0;
    // The read pass that waits for the view to draw (generation, handle).
    std::optional<std::pair<quint64, qint64>> heldRead_;
};
