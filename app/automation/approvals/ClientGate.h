#pragma once

#include "automation/control/ClientIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ApprovalPrompter;
class DefaultsSuite;

// One saved decision about a program.
struct ClientApproval {
    QString key;
    QString name;
    QString path;
    QString signer;
    bool allowed = false;
    QDateTime firstSeen;
    QDateTime lastSeen;

    bool operator==(const ClientApproval&) const = default;
};

// A program whose prompt is open.
struct PendingClientApproval {
    QString key;
    QString name;
    QString path;
    QString signer;

    bool operator==(const PendingClientApproval&) const = default;
};

// Whether the program behind a control-socket connection may use the app: a saved decision lets
// it through or turns it away at once; a program without one makes the app ask the person and
// wait. Decisions are kept as a JSON array under "socket.clientApprovals" in the suite; every
// change is one atomic update of the suite, so connection threads, the pane and another process
// never lose one another's changes. The object lives on the GUI thread.
class ClientGate : public QObject {
    Q_OBJECT
public:
    struct Verdict {
        // refused: nobody may be asked about this client; `reason` says why.
        enum class Kind { allowed, denied, unknown, refused };
        Kind kind = Kind::unknown;
        std::optional<ClientIdentity> identity;  // none for unknown
        QString reason;

        static Verdict allowed(const ClientIdentity& identity) { return {Kind::allowed, identity, {}}; }
        static Verdict denied(const ClientIdentity& identity) { return {Kind::denied, identity, {}}; }
        static Verdict unknown() { return {}; }
        static Verdict refused(const ClientIdentity& identity, const QString& reason) {
            return {Kind::refused, identity, reason};
        }
        bool operator==(const Verdict&) const = default;
    };

    // The two texts of the approval prompt.
    struct PromptTexts {
        QString message;
        QString informative;
    };

    static inline const QString approvalsKey = QStringLiteral("socket.clientApprovals");
    static constexpr std::chrono::milliseconds promptTimeout{std::chrono::seconds(300)};
    // How much longer than the prompt a connection waits for its answer.
    static constexpr std::chrono::milliseconds answerGrace{std::chrono::seconds(2)};

    // The process's gate over the app-group suite.
    static ClientGate& shared();
    // Start-up registers the widgets' prompter; none until then.
    static void registerPrompter(std::shared_ptr<ApprovalPrompter> prompter);
    static std::shared_ptr<ApprovalPrompter> prompter();

    // Make it on the GUI thread; the suite must outlive it. `timeout`: how long a prompt waits.
    explicit ClientGate(DefaultsSuite& suite, std::chrono::milliseconds timeout = promptTimeout,
                        QObject* parent = nullptr);
    ~ClientGate() override;

    // Answers whether the client has gone (its connection closed) while its prompt is open.
    using ClientLeft = std::function<bool()>;
    // How often an open prompt looks whether its client has gone.
    static constexpr std::chrono::milliseconds leftCheck{200};

    // On a connection thread; may wait for the person up to the time-out (plus the grace). On
    // the GUI thread it never asks: a program without a saved decision is unknown there. A
    // prompt whose client leaves is withdrawn and answers unknown. A shell, interpreter or
    // launcher that could not be looked through is refused, never asked about.
    Verdict verdict(pid_t pid, const ClientLeft& clientLeft = {});
    // The socket's reply to a verdict that is not allowed, newline included.
    static QByteArray refusalReply(const Verdict& verdict);
    static PromptTexts promptTexts(const ClientIdentity& identity);
    // Why a shell or launcher that could not be looked through is turned away.
    static QString launcherRefusal(const ClientIdentity& identity);

    // For the settings pane. Loading is safe on any thread; the rest changes the suite and
    // announces it with approvalsChanged.
    QList<ClientApproval> loadApprovals() const;
    // GUI thread: one per open prompt, in the order they opened.
    QList<PendingClientApproval> pendingApprovals() const;
    // The first approval with the key; no match changes nothing.
    void setAllowed(const QString& key, bool allowed);
    // Removes every approval with the key.
    void forget(const QString& key);
    // GUI thread: answers the first open prompt of the key as its button would.
    void answerPending(const QString& key, bool allowed);

    // A connection of a program with a saved decision: name, path and lastSeen follow it.
    void touch(const ClientIdentity& identity);
    // The person's decision: an existing approval keeps signer and firstSeen; else one is appended.
    void remember(const ClientIdentity& identity, bool allowed);

    // The stored form: none when the value is not a list of complete approvals.
    static std::optional<QList<ClientApproval>> decode(const QVariant& stored);
    static QByteArray encode(const QList<ClientApproval>& approvals);

Q_SIGNALS:
    // After every save of the list, and whenever a prompt opens or closes. GUI thread.
    void approvalsChanged();

private:
    // What the waiting connection and the GUI thread share about one prompt.
    struct PromptBox;
    // Connections of one program wait on the first one's prompt.
    struct Waiter {
        std::condition_variable wake;
        bool done = false;
        Verdict::Kind outcome = Verdict::Kind::unknown;
    };
    struct OpenPrompt {
        PendingClientApproval pending;
        std::shared_ptr<PromptBox> box;
    };

    std::optional<bool> savedDecision(const QString& key) const;
    void reportConnected(const ClientIdentity& identity);
    std::optional<bool> ask(const ClientIdentity& identity, const ClientLeft& clientLeft);
    void present(const ClientIdentity& identity, const std::shared_ptr<PromptBox>& box);
    void finishPrompt(const std::shared_ptr<PromptBox>& box, std::optional<bool> answer);
    void release(const QString& key, const std::shared_ptr<Waiter>& waiter, Verdict::Kind outcome);
    // One atomic read-modify-write of the list; `change` answers whether it changed anything.
    void changeList(const std::function<bool(QList<ClientApproval>&)>& change);
    void announce();

    DefaultsSuite& suite_;
    std::chrono::milliseconds timeout_;
    // Guards pending_ and connected_.
    std::mutex lock_;
    QHash<QString, std::shared_ptr<Waiter>> pending_;
    QSet<QString> connected_;
    // GUI thread only.
    QList<OpenPrompt> open_;
};
