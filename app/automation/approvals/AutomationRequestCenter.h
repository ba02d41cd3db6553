#pragma once

#include "automation/approvals/GrantTable.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

struct ControlCaller;
namespace RequestSubjects {
struct Subject;
}

// The one process-wide queue of what automation asked the person for: deletions and rights.
// Kept in memory as an observable list and in automation-requests.json in the support folder,
// the answered history trimmed to 30 days and 500 requests. GUI thread only: endpoint threads
// reach it through runOnMain.
class AutomationRequestCenter : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        deleteConnection,
        deleteTunnel,
        deleteCredential,
        deleteWorkspace,
        deleteSecret,
        deleteNote,
        grantExec,
        grantWrite,
        grantPath,
        grantSecret,
        grantLibrary,
        // Filed only by the verbs that would send a stored login to a server it is not used with.
        linkCredential,
        linkTunnel,
    };
    enum class Status { pending, approved, declined, cancelled, failed };

    struct Request {
        QUuid id;
        Kind kind = Kind::deleteConnection;
        QString subject;
        QString workspace;
        QString reason;
        QString consequences;
        QString requester;
        QString sourceRaw;
        QDateTime at;
        Status status = Status::pending;
        std::optional<QDateTime> resolvedAt;
        QString outcome;
        // What the subject resolved to at filing: a library object's UUID, a folder's canonical
        // path, a client name. Approval acts on this identity only, so a rename in between cannot
        // turn the person's answer onto another object.
        QString subjectID;
        // Who a grant approved for this request belongs to (ControlCaller::grantHolder of the
        // requester); empty in requests filed before it was kept.
        QString holder;
        // linkCredential: the credential (its UUID, upper case) that approval links; linkTunnel:
        // the jump host the connection is routed through.
        QString linkedID;

        bool operator==(const Request&) const = default;

        QString title() const;
        // The object automation replies carry.
        nlohmann::ordered_json replyDictionary() const;
        // resolvedAt, else at.
        QDateTime keyDate() const;
        // Whether the caller's session, client or name filed it (a name alone only for requests
        // filed before the holder was kept).
        bool filedBy(const ControlCaller& caller) const;
    };

    using Clock = std::function<QDateTime()>;

    static QList<Kind> allKinds();
    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString& raw);
    static QString rawValue(Status status);
    static std::optional<Status> statusFromRaw(const QString& raw);
    static QString subjectNoun(Kind kind);
    static QList<GrantSpan> allowedSpans(Kind kind);
    static QString approveButtonTitle(GrantSpan span, Kind kind);
    // The names sorted as the person's locale does, ignoring case; "•  name" lines joined by
    // one line feed, none after the last.
    static QString bulletList(const QStringList& names);

    // The store file of a normal run; none under an ephemeral run.
    static std::optional<QString> defaultStorePath();
    // "2026-12-17T09:30:00Z"; none for a text that is not a whole-second internet date-time.
    static QString isoDate(const QDateTime& at);
    static std::optional<QDateTime> parseIsoDate(const QString& text);

    // Made on first use, on the GUI thread, reading the default store.
    static AutomationRequestCenter& shared();

    // Reads the store at once (none: memory only).
    explicit AutomationRequestCenter(std::optional<QString> storePath, Clock clock = {}, QObject* parent = nullptr);

    const QList<Request>& requests() const { return m_requests; }
    // An equal list changes nothing and emits nothing.
    void setRequests(const QList<Request>& requests);
    const std::optional<QString>& storePath() const { return m_storePath; }

    QList<Request> pending() const;
    // Newest first by key date.
    QList<Request> resolved() const;
    std::optional<Request> request(const QUuid& id) const;
    int pendingCount() const;

    // Prunes, then writes the file. False when it could not be written (the list stays).
    bool save();
    void pruneHistory();
    void clearHistory();
    // Withdraws a pending request: "withdrawn by " and its own requester. None when there is no
    // such request or it is no longer pending.
    std::optional<Request> cancel(const QUuid& id);
    // A new pending request filed now for a resolved subject, with its consequence text and the
    // subject's identity, so filing code cannot leave either out. Not yet added.
    Request makeRequest(Kind kind, const QString& subject, const QString& workspace, const QString& reason,
                        const ControlCaller& caller, const RequestSubjects::Subject& resolution) const;
    // Appends a request filed now and saves.
    void add(const Request& request);

    // The file bytes of a list, and the strict reading of them (none when any object fails).
    static QByteArray encode(const QList<Request>& requests);
    static std::optional<QList<Request>> decode(const QByteArray& bytes);

    QDateTime now() const;

Q_SIGNALS:
    void requestsChanged();
    // The number of pending requests may have changed.
    void pendingChanged();

private:
    void load();
    // Moves an unreadable store aside before the first save overwrites it; false when it stays.
    bool setDamagedAside(QString* problem);

    std::optional<QString> m_storePath;
    Clock m_clock;
    QList<Request> m_requests;
    bool m_damaged = false;
};
