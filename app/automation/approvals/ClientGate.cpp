/*
 * Decides whether a connecting process may use the library, and asks the person when no answer is
 * saved for it. verdict() runs on the connection's own thread: it resolves the pid to an identity,
 * looks for a saved decision, and otherwise blocks in ask() while present() shows the prompt on
 * the GUI thread. finishPrompt() hands the answer back through a shared PromptBox, and remember()
 * writes it to the defaults suite. Connections of the same program share one prompt through
 * pending_. lock_ guards pending_, the waiters and connected_, while open_ has no lock and belongs
 * to the GUI thread.
 */
#include "automation/approvals/ClientGate.h"

#include "automation/approvals/ApprovalPrompter.h"
#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "common/BoundedJson.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/text/IsoDate.h"
#include "common/threads/QueuedCall.h"
#include "telemetry/sessions/AgentClientKind.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <unistd.h>

// Carries one prompt's answer from the GUI thread to the thread blocked in ask(). Both sides hold
// it by shared pointer, so a click that lands after ask() has given up still writes into live
// memory.
struct ClientGate::PromptBox {
    QString key;
    // GUI thread: the prompt was finished (a click, answerPending or the time-out).
    bool closed = false;
    // Guards answered and answer. closed needs no lock, since finishPrompt() is its only user.
    std::mutex mutex;
    std::condition_variable wake;
    bool answered = false;
    // Empty while answered is true means the prompt ended without a decision, for example by
    // time-out, and nothing is saved then.
    std::optional<bool> answer;
};

namespace {

using GateJson = nlohmann::ordered_json;

std::mutex& gatePrompterMutex() {
    static std::mutex m;
    return m;
}

// Callers hold gatePrompterMutex() around each use, as the slot is read from connection threads as
// well as the GUI thread.
std::shared_ptr<ApprovalPrompter>& gatePrompterSlot() {
    static std::shared_ptr<ApprovalPrompter> prompter;
    return prompter;
}

// False as well when no application object exists, so verdict() tests for that case separately.
bool gateOnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Sends the kind of client derived from the name, not the name or path itself. An empty outcome
// leaves the parameter out.
void gateSend(const QString& event, const ClientIdentity& identity, const QString& outcome = {}) {
    AnalyticsParameters parameters{{QStringLiteral("ClientKind"), agentClientKind(identity.name)}};
    if (!outcome.isEmpty()) parameters.insert(QStringLiteral("Outcome"), outcome);
    AnalyticsSeam::shared()->send(event, parameters);
}

QDateTime gateNow() {
    // Stored to the whole second, so what is kept is what reads back.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
}

// None for a missing key and for a value of another type. An empty string is still a value, so an
// entry whose signer is "" passes decode().
std::optional<QString> gateText(const GateJson& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QDateTime> gateDate(const GateJson& object, const char* key) {
    const std::optional<QString> text = gateText(object, key);
    if (!text) return std::nullopt;
    return IsoDate::parse(*text);
}

}  // namespace

ClientGate& ClientGate::shared() {
    // Allocated once and not deleted, so no destructor runs at exit under a thread that is still
    // waiting for an answer.
    static ClientGate* gate = [] {
        auto* made = new ClientGate(appGroupDefaults());
        // The first call may come from a connection thread. Without the move, the queued calls
        // that open prompts would be bound to that thread instead of the GUI thread.
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *gate;
}

void ClientGate::registerPrompter(std::shared_ptr<ApprovalPrompter> prompter) {
    std::lock_guard<std::mutex> hold(gatePrompterMutex());
    gatePrompterSlot() = std::move(prompter);
}

// Returns a copy of the pointer, so the prompter stays alive for the caller even if another one is
// registered meanwhile.
std::shared_ptr<ApprovalPrompter> ClientGate::prompter() {
    std::lock_guard<std::mutex> hold(gatePrompterMutex());
    return gatePrompterSlot();
}

ClientGate::ClientGate(DefaultsSuite& suite, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), suite_(suite), timeout_(timeout) {}

ClientGate::~ClientGate() = default;

// Tests run from cheapest to most intrusive: own process, unreadable identity, launcher, saved
// decision, a prompt already open for the program, and last a new prompt. This can block its
// thread for the whole time-out plus the grace. An unknown verdict saves nothing, so the next
// connection may ask again.
ClientGate::Verdict ClientGate::verdict(pid_t pid, const ClientLeft& clientLeft) {
    if (pid == ::getpid()) {
        if (const std::optional<ClientIdentity> own = ClientIdentity::resolve(pid)) return Verdict::allowed(*own);
    }
    const std::optional<ClientIdentity> identity = ClientIdentity::resolve(pid);
    // The launcher test comes before the saved list is read, so an entry saved for a shell could
    // not let it in.
    if (!identity) return Verdict::unknown();
    // Approving a shell would let every script on the computer act with the whole library.
    if (identity->isLauncher()) return Verdict::refused(*identity, launcherRefusal(*identity));
    const QString key = identity->approvalKey();

    // Read before the thread test below, so a program with a saved answer gets its verdict even on
    // the GUI thread or with no prompter registered.
    if (const std::optional<bool> saved = savedDecision(key)) {
        touch(*identity);
        if (!*saved) return Verdict::denied(*identity);
        reportConnected(*identity);
        return Verdict::allowed(*identity);
    }
    // Waiting on the GUI thread would block the very thread that has to show the prompt and take
    // the click.
    if (gateOnGuiThread() || QCoreApplication::instance() == nullptr || !prompter()) return Verdict::unknown();

    std::shared_ptr<Waiter> waiter;
    {
        // Looking up and inserting happen under one hold of the lock, so of two connections
        // arriving together one inserts the waiter and the other finds it.
        std::unique_lock<std::mutex> hold(lock_);
        const auto found = pending_.constFind(key);
        if (found != pending_.constEnd()) {
            // Another connection of the program asked first: its answer is this one's too.
            waiter = *found;
            // The wait lets go of lock_ while asleep, which release() needs to set the outcome.
            // The copied pointer keeps the waiter alive after release() drops it from pending_.
            const bool done = waiter->wake.wait_for(hold, timeout_, [&] { return waiter->done; });
            if (done) {
                if (waiter->outcome == Verdict::Kind::allowed) return Verdict::allowed(*identity);
                if (waiter->outcome == Verdict::Kind::denied) return Verdict::denied(*identity);
                return Verdict::unknown();
            }
            // This wait lasts timeout_, but the asking connection may wait for answerGrace longer,
            // so an answer may have been saved without the wake being seen. The store is read
            // after unlocking, so other connections are not held up by it.
            hold.unlock();
            const std::optional<bool> later = savedDecision(key);
            if (!later) return Verdict::unknown();
            return *later ? Verdict::allowed(*identity) : Verdict::denied(*identity);
        }
        waiter = std::make_shared<Waiter>();
        pending_.insert(key, waiter);
    }

    // Reached only by the connection that inserted the waiter, so three connections sharing one
    // prompt still report one prompt and one answer.
    gateSend(QStringLiteral("ApprovalPromptShown"), *identity);
    const std::optional<bool> answer = ask(*identity, clientLeft);
    // Covers the time-out, a client that left, a quitting app and a missing prompter alike; all
    // are reported as "timeout". The waiter must still be released, or later connections of the
    // program would find it in pending_ and wait in vain.
    if (!answer) {
        gateSend(QStringLiteral("ApprovalAnswered"), *identity, QStringLiteral("timeout"));
        release(key, waiter, Verdict::Kind::unknown);
        return Verdict::unknown();
    }
    gateSend(QStringLiteral("ApprovalAnswered"), *identity,
             *answer ? QStringLiteral("allowed") : QStringLiteral("denied"));
    // Saved before release(): once the key leaves pending_, a new connection relies on the saved
    // decision to avoid a second prompt.
    remember(*identity, *answer);
    release(key, waiter, *answer ? Verdict::Kind::allowed : Verdict::Kind::denied);
    return *answer ? Verdict::allowed(*identity) : Verdict::denied(*identity);
}

// Removes the entry and publishes the outcome under one lock, so a newcomer finds either an open
// waiter or no entry, not a finished one.
void ClientGate::release(const QString& key, const std::shared_ptr<Waiter>& waiter, Verdict::Kind outcome) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_.remove(key);
        waiter->done = true;
        waiter->outcome = outcome;
    }
    // Every connection waiting on this program wakes now, however many there are.
    waiter->wake.notify_all();
}

// Blocks the calling thread until the prompt ends, the client leaves or the deadline passes. None
// means no decision, which differs from false, the person's refusal.
std::optional<bool> ClientGate::ask(const ClientIdentity& identity, const ClientLeft& clientLeft) {
    if (MainHop::quitting()) return std::nullopt;
    auto box = std::make_shared<PromptBox>();
    box->key = identity.approvalKey();
    QPointer<ClientGate> self(this);
    queueCall(this, [self, identity, box] {
        if (self) self->present(identity, box);
    });
    // Taken after queuing; if the answer is already in, the loop below sees answered and does not
    // wait at all.
    std::unique_lock<std::mutex> hold(box->mutex);
    // The prompt closes itself at the time-out; the grace covers a busy GUI thread.
    const auto until = std::chrono::steady_clock::now() + timeout_ + answerGrace;
    while (!box->answered && std::chrono::steady_clock::now() < until) {
        // With a clientLeft test the wait is cut into leftCheck slices so that a vanished client
        // is noticed early; without one, a single wait spans the whole period. Passing the flag as
        // the predicate absorbs spurious wakes.
        box->wake.wait_for(hold, clientLeft ? leftCheck : timeout_ + answerGrace, [&] { return box->answered; });
        if (box->answered || !clientLeft || !clientLeft()) continue;
        // Nobody is left to act for: the prompt goes, and a click that still lands runs nothing.
        queueCall(this, [self, box] {
            if (self) self->finishPrompt(box, std::nullopt);
        });
        return std::nullopt;
    }
    // An answer that arrives after this is never saved: nobody is left to save it.
    return box->answered ? box->answer : std::nullopt;
}

void ClientGate::present(const ClientIdentity& identity, const std::shared_ptr<PromptBox>& box) {
    // Fetched again because the prompter may have been replaced or removed between the test in
    // verdict() and this queued call.
    const std::shared_ptr<ApprovalPrompter> shown = prompter();
    if (!shown) {
        finishPrompt(box, std::nullopt);
        return;
    }
    // Listed before the prompter is called, so a prompter that answers at once finds its entry to
    // remove.
    open_.append({PendingClientApproval{box->key, identity.name, identity.path, identity.signerDescription()}, box});
    Q_EMIT approvalsChanged();
    QPointer<ClientGate> self(this);
    // The timer is not cancelled when the person answers first; it fires later, finds the box
    // closed and does nothing.
    QTimer::singleShot(timeout_, this, [self, box] {
        if (self) self->finishPrompt(box, std::nullopt);
    });
    shown->present(identity, [self, box](bool allowed) {
        if (self) self->finishPrompt(box, allowed);
    });
}

// Ends a prompt on the GUI thread, whichever way it ended, and wakes the thread in ask(). An empty
// answer ends it without a decision.
void ClientGate::finishPrompt(const std::shared_ptr<PromptBox>& box, std::optional<bool> answer) {
    // Only the first of a click, answerPending and the time-out counts.
    if (box->closed) return;
    // Set before dismiss(), so a prompter that calls its callback while being dismissed returns at
    // the test above and cannot replace the answer.
    box->closed = true;
    if (const std::shared_ptr<ApprovalPrompter> shown = prompter()) shown->dismiss(box->key);
    for (qsizetype i = 0; i < open_.size(); ++i) {
        if (open_[i].box == box) {
            open_.removeAt(i);
            break;
        }
    }
    // Emitted after the entry is gone, so a listener that calls pendingApprovals() no longer sees
    // this prompt.
    Q_EMIT approvalsChanged();
    {
        // Writing under the mutex stops the waiting thread from testing answered, missing the
        // change and then sleeping through the notification.
        std::lock_guard<std::mutex> hold(box->mutex);
        box->answered = true;
        box->answer = answer;
    }
    box->wake.notify_all();
}

// GUI thread only, as open_ is read without a lock. Returns copies in the order the prompts were
// opened.
QList<PendingClientApproval> ClientGate::pendingApprovals() const {
    QList<PendingClientApproval> out;
    for (const OpenPrompt& prompt : open_) out.append(prompt.pending);
    return out;
}

// Answers an open prompt from outside the prompter. A key with no open prompt, such as one that
// has just timed out, does nothing.
void ClientGate::answerPending(const QString& key, bool allowed) {
    std::shared_ptr<PromptBox> box;
    for (const OpenPrompt& prompt : open_) {
        if (prompt.pending.key == key) {
            // The pointer is copied and the loop left before finishing, because finishPrompt()
            // removes the entry from open_, the list being walked here.
            box = prompt.box;
            break;
        }
    }
    if (box) finishPrompt(box, allowed);
}

// Reports a program once per gate, however many connections it opens. The event is sent after the
// lock is released, so sending does not hold up other connections.
void ClientGate::reportConnected(const ClientIdentity& identity) {
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const QString key = identity.approvalKey();
        if (!connected_.contains(key)) {
            connected_.insert(key);
            first = true;
        }
    }
    if (first) gateSend(QStringLiteral("AgentClientConnected"), identity);
}

QString ClientGate::launcherRefusal(const ClientIdentity& identity) {
    return QStringLiteral("\u201C") + identity.name +
           QStringLiteral(
               "\u201D is a shell or launcher, and the program that started it has quit or cannot be read, so Orvel "
               "cannot tell who is asking. Orvel never asks to approve a shell, since that would let every script "
               "use your library; run orvel from the program that should use Orvel.");
}

// Builds one line of JSON ending in a line feed. A denied verdict without an identity gets the
// same text as an unknown one, since there is no name to put in it.
QByteArray ClientGate::refusalReply(const Verdict& verdict) {
    QString error;
    if (verdict.kind == Verdict::Kind::refused)
        error = verdict.reason;
    else if (verdict.kind == Verdict::Kind::denied && verdict.identity)
        error = verdict.identity->name +
                QStringLiteral(" is not allowed to use Orvel; the person can allow it in Settings > Automation");
    else
        error = QStringLiteral(
            "Orvel could not identify this process, or nobody answered the approval prompt; try again with the app in "
            "front");
    GateJson reply;
    reply["ok"] = false;
    reply["error"] = error.toStdString();
    reply["scope"] = "session";
    return ControlReply::encode(reply) + '\n';
}

// For Orvel's own tool the name would only say "orvel" and not who started it, so the title speaks
// of a background program instead.
ClientGate::PromptTexts ClientGate::promptTexts(const ClientIdentity& identity) {
    const bool ownTool = identity.isOwnTool();
    PromptTexts texts;
    texts.message = ownTool ? QStringLiteral("A background program wants to use Orvel")
                            : QStringLiteral("\u201C") + identity.name + QStringLiteral("\u201D wants to use Orvel");
    const QString advice =
        ownTool ? QStringLiteral(
                      "This is Orvel\u2019s command line tool, but the program that started it has already quit, so "
                      "Orvel cannot tell who is asking. Allow it only if you just ran something that uses Orvel.")
                : QStringLiteral(
                      "An unsigned program can be replaced by anything else at the same path, so allow it only if "
                      "you know what put it there.");
    const QStringList lines{
        QStringLiteral(
            "It will be able to use every connection in your library the way you can: run queries, list, "
            "download, upload and delete files, and open the hidden web page. Everything it does is recorded "
            "in the activity log, and a connection set to agents read-only stays read-only."),
        QString(),
        identity.path,
        identity.signerDescription() + QLatin1Char('.'),
        advice,
        QString(),
        QStringLiteral("You can change this later in Settings > Automation."),
    };
    texts.informative = lines.join(QLatin1Char('\n'));
    return texts;
}

// Strict reading: a single entry with a missing or wrongly typed field rejects the whole list.
// With two good entries and a third lacking "lastSeen", the result is none, not two. Accepts the
// JSON as bytes or as a string; an unset value is none as well.
std::optional<QList<ClientApproval>> ClientGate::decode(const QVariant& stored) {
    QByteArray bytes;
    if (stored.typeId() == QMetaType::QByteArray)
        bytes = stored.toByteArray();
    else if (stored.typeId() == QMetaType::QString)
        bytes = stored.toString().toUtf8();
    else
        return std::nullopt;
    const GateJson list = BoundedJson::parse<GateJson>(bytes);
    if (!list.is_array()) return std::nullopt;
    QList<ClientApproval> out;
    for (const GateJson& item : list) {
        if (!item.is_object()) return std::nullopt;
        const auto allowed = item.find("allowed");
        ClientApproval approval;
        const std::optional<QString> key = gateText(item, "key"), name = gateText(item, "name"),
                                     path = gateText(item, "path"), signer = gateText(item, "signer");
        const std::optional<QDateTime> first = gateDate(item, "firstSeen"), last = gateDate(item, "lastSeen");
        if (!key || !name || !path || !signer || !first || !last || allowed == item.end() || !allowed->is_boolean())
            return std::nullopt;
        out.append({*key, *name, *path, *signer, allowed->get<bool>(), *first, *last});
    }
    return out;
}

// Writes the same seven fields that decode() requires, so a field added to one must be added to
// the other, and making it required rejects lists saved earlier.
QByteArray ClientGate::encode(const QList<ClientApproval>& approvals) {
    GateJson list = GateJson::array();
    for (const ClientApproval& approval : approvals) {
        GateJson item;
        item["key"] = approval.key.toStdString();
        item["name"] = approval.name.toStdString();
        item["path"] = approval.path.toStdString();
        item["signer"] = approval.signer.toStdString();
        item["allowed"] = approval.allowed;
        item["firstSeen"] = IsoDate::formatSeconds(approval.firstSeen).toStdString();
        item["lastSeen"] = IsoDate::formatSeconds(approval.lastSeen).toStdString();
        list.push_back(std::move(item));
    }
    // Compact, with invalid UTF-8 replaced; the default handler would throw on it.
    const std::string text = list.dump(-1, ' ', false, GateJson::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// An absent or unreadable list counts as empty, so programs are then treated as not yet decided.
// Read from the suite on each call, with no copy kept in the gate.
QList<ClientApproval> ClientGate::loadApprovals() const {
    return decode(suite_.object(approvalsKey)).value_or(QList<ClientApproval>());
}

// None means nobody has decided, which leads to a prompt; false is a saved refusal and does not
// prompt again.
std::optional<bool> ClientGate::savedDecision(const QString& key) const {
    for (const ClientApproval& approval : loadApprovals())
        if (approval.key == key) return approval.allowed;
    return std::nullopt;
}

// Edits the list inside the suite's update call, from the value passed in and not from an earlier
// read. The change returns false to leave the stored value as it was; listeners are told in either
// case.
void ClientGate::changeList(const std::function<bool(QList<ClientApproval>&)>& change) {
    const bool saved = suite_.update(approvalsKey, [&](const QVariant& stored) -> QVariant {
        QList<ClientApproval> list = decode(stored).value_or(QList<ClientApproval>());
        if (!change(list)) return stored;
        return QVariant(encode(list));
    });
    Q_UNUSED(saved);
    announce();
}

// Queued, because touch() and remember() run on connection threads while listeners expect the
// signal on the gate's own thread.
void ClientGate::announce() {
    QPointer<ClientGate> self(this);
    queueCall(this, [self] {
        if (self) Q_EMIT self->approvalsChanged();
    });
}

// Refreshes the name, path and last use, and leaves the decision and firstSeen alone. If the entry
// was forgotten since verdict() read it, nothing is added back.
void ClientGate::touch(const ClientIdentity& identity) {
    const QString key = identity.approvalKey();
    changeList([&](QList<ClientApproval>& list) {
        for (ClientApproval& approval : list) {
            if (approval.key != key) continue;
            approval.name = identity.name;
            approval.path = identity.path;
            approval.lastSeen = gateNow();
            return true;
        }
        return false;
    });
}

// Updates an entry in place, keeping its firstSeen and signer, or appends a new one whose two
// dates are equal.
void ClientGate::remember(const ClientIdentity& identity, bool allowed) {
    const QString key = identity.approvalKey();
    changeList([&](QList<ClientApproval>& list) {
        const QDateTime now = gateNow();
        for (ClientApproval& approval : list) {
            if (approval.key != key) continue;
            approval.allowed = allowed;
            approval.lastSeen = now;
            approval.name = identity.name;
            approval.path = identity.path;
            return true;
        }
        list.append({key, identity.name, identity.path, identity.signerDescription(), allowed, now, now});
        return true;
    });
}

// Changes a saved decision without touching lastSeen, since the program was not seen. It takes
// effect at the next verdict(); an unknown key adds nothing.
void ClientGate::setAllowed(const QString& key, bool allowed) {
    changeList([&](QList<ClientApproval>& list) {
        for (ClientApproval& approval : list) {
            if (approval.key != key) continue;
            approval.allowed = allowed;
            return true;
        }
        return false;
    });
}

// With the entry gone, the program's next connection prompts again. Its key stays in connected_,
// so a new approval does not report it as connected a second time.
void ClientGate::forget(const QString& key) {
    changeList([&](QList<ClientApproval>& list) {
        return list.removeIf([&](const ClientApproval& approval) { return approval.key == key; }) > 0;
    });
}

#include "moc_ClientGate.cpp"
