/*
 * Adds the records of a library archive to the store in one save, or over several saved steps, and
 * words the outcome for the person. Both routes use one Import object: prepare() reads what the
 * store holds into tables by id, then advance() walks the file's lists in a fixed order, so that
 * whatever a record refers to has been dealt with before it. Each added record enters those tables
 * too, which is how later records find it and how a repeated one is recognised. ImportCounts
 * gathers numbers and names along the way, and summaryMessage() turns them into sentences.
 */
#include "library/archive/LibraryImporter.h"

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/archive/ImportChecks.h"
#include "library/archive/LibraryArchive.h"
#include "library/records/LibraryEnums.h"
#include "library/LibraryRules.h"
#include "library/records/SSHTunnel.h"
#include "library/records/ServerUser.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace LibraryImporter {

namespace {

// Every stored object of one class by id; of two with one id the first fetched stays. Guarded:
// an import in steps lets the person delete an object between two of them.
template <typename T>
using Table = QHash<QUuid, QPointer<T>>;

template <typename T>
Table<T> tableOf(const ModelContext* context) {
    Table<T> table;
    // The check matters because QHash::insert replaces the value of a key it already has, which
    // would keep the last object fetched instead of the first.
    for (T* object : context->fetch<T>())
        if (!table.contains(object->id())) table.insert(object->id(), object);
    return table;
}

// One kind's objects by id, and the file's ids of that kind that were added under a new one
// because a record of another kind held them.
template <typename T>
struct Kept {
    Table<T> table;
    // Kept per kind, since two kinds in the file may share an id. If a tag and a credential both
    // carry X, the tag is added first and keeps X, while the credential gets a new id noted in the
    // credentials' own map.
    QHash<QUuid, QUuid> moved;

    // An id that was not moved stands for itself. The answer is null for an unknown id and also
    // for an object deleted since it was put in the table, because the QPointer has cleared itself
    // by then.
    T* find(const QUuid& id) const { return table.value(moved.value(id, id)).data(); }
    T* find(const std::optional<QUuid>& id) const { return id ? find(*id) : nullptr; }
    // The ids that name an object, in the list's order; the others dropped.
    QList<T*> findAll(const QList<QUuid>& ids) const {
        QList<T*> out;
        for (const QUuid& id : ids)
            if (T* object = find(id)) out.append(object);
        return out;
    }
};

// For a kind the import never adds but whose ids must still count as held, so it needs no table.
template <typename T>
void collectIds(const ModelContext* context, QSet<QUuid>& ids) {
    for (const T* object : context->fetch<T>()) ids.insert(object->id());
}

QString curly(const QString& s) { return QStringLiteral("\u201C") + s + QStringLiteral("\u201D"); }

// Holds the position in the file between calls, so one object serves both a single run and a run
// in steps. It keeps a reference to the archive and plain pointers to the context and the gate, so
// all of them must outlive its use.
class Import {
public:
    Import(const LibraryArchive& archive, ModelContext* context, const QDateTime& now, const ImportGate* gate)
        : archive_(archive), context_(context), now_(now), gate_(gate) {}

    // Does everything in one call; the negative budget never runs out, so the answer of advance()
    // adds nothing here.
    ImportCounts run() {
        prepare();
        (void)advance(-1);
        return counts_;
    }

    // Must run once before the first advance(): without it the tables are empty, and records the
    // store already holds would be added again. It only reads the store.
    void prepare() {
        credentials_.table = tableOf<Credential>(context_);
        tunnels_.table = tableOf<SSHTunnel>(context_);
        tags_.table = tableOf<Tag>(context_);
        workspaces_.table = tableOf<Workspace>(context_);
        connections_.table = tableOf<Connection>(context_);
        secrets_.table = tableOf<WorkspaceSecret>(context_);
        notes_.table = tableOf<WorkspaceNote>(context_);
        // Every id a record of any kind holds: keychain items are named by the id alone.
        const auto take = [this](const auto& table) {
            // A key stays in taken_ even if its object is deleted later in the run, so a file
            // record with that id is then added under a new one.
            for (auto it = table.keyBegin(); it != table.keyEnd(); ++it) taken_.insert(*it);
        };
        take(credentials_.table);
        take(tunnels_.table);
        take(tags_.table);
        take(workspaces_.table);
        take(connections_.table);
        take(secrets_.table);
        take(notes_.table);
        collectIds<ServerUser>(context_, taken_);
        // Stays 0 without a gate, as no connections are learnt then and the progress total must
        // not wait for them.
        learnTotal_ = gate_ ? context_->count<Connection>() : 0;
        // Copied before anything is added, because the tables soon mix the file's records with the
        // person's. link() relies on this difference to tell which credentials and jump hosts need
        // the gate's consent.
        existingCredentials_ = QSet<QUuid>(credentials_.table.keyBegin(), credentials_.table.keyEnd());
        existingTunnels_ = QSet<QUuid>(tunnels_.table.keyBegin(), tunnels_.table.keyEnd());
    }

    // Every record the file holds, once per pass over it, and the person's connections the gate
    // learns first.
    qsizetype total() const {
        // Credentials count twice because phases 2 and 5 both walk that list. For example, 3 tags,
        // 2 credentials and 1 connection without a gate make 3 + 4 + 1 = 8.
        return learnTotal_ + archive_.tags.size() + 2 * archive_.credentials.size() + archive_.tunnels.size() +
               archive_.workspaces.size() + archive_.connections.size() + archive_.workspaceSecrets.size() +
               (archive_.workspaceNotes ? archive_.workspaceNotes->size() : 0);
    }
    qsizetype done() const { return done_; }
    const ImportCounts& counts() const { return counts_; }

    // Takes up to `budget` more records (all when negative), in the order that resolves every
    // reference; true once every record was taken.
    bool advance(qsizetype budget) {
        // Runs one list from index_ on, and answers false only when the budget is spent while
        // records remain. With 3 tags, 2 credentials and a budget of 4, the tags leave 1, the
        // first credential takes it, and the call ends with phase_ 2 and index_ 1, where the next
        // call goes on.
        const auto pass = [&](const auto& list, auto add) {
            while (index_ < list.size()) {
                // Tested before a record is taken, not after, so a list that ends just as the
                // budget reaches 0 still counts as done. A negative budget never equals 0 and is
                // never lowered.
                if (budget == 0) return false;
                (this->*add)(list.at(index_++));
                // Counts records looked at, including those skipped as present, so that done() can
                // reach total().
                ++done_;
                if (budget > 0) --budget;
            }
            // Both change together: the next list must start at its first record, and a stale
            // index would skip records there.
            index_ = 0;
            ++phase_;
            return true;
        };
        // Stands in for an absent notes list, so that phase 8 passes at once. It is static because
        // pass takes the list by reference.
        static const QList<LibraryArchive::WorkspaceNoteDTO> noNotes;
        while (true) {
            switch (phase_) {
            case 0: {
                // The gate learns the person's connections first, in the same steps.
                const qsizetype before = budget;
                const bool learnt = !gate_ || gate_->learn(context_, &budget);
                // learn() lowers the budget by what it used, so the difference is the progress:
                // from 50 down to 20 adds 30, and the other 20 go to the tags in the same call.
                // This comes before the early return so that a partly finished round counts too.
                if (before > 0) done_ += before - budget;
                if (!learnt) return false;
                // With no limit there is no difference to measure, so the whole share is added
                // once learning is over.
                if (before < 0) done_ += learnTotal_;
                ++phase_;
                break;
            }
            case 1:
                if (!pass(archive_.tags, &Import::addTag)) return false;
                break;
            case 2:
                if (!pass(archive_.credentials, &Import::addCredential)) return false;
                break;
            case 3:
                if (!pass(archive_.tunnels, &Import::addTunnel)) return false;
                break;
            case 4:
                if (!pass(archive_.workspaces, &Import::addWorkspace)) return false;
                break;
            case 5:
                // A second walk over the credentials, needed because their workspaces do not exist
                // yet in phase 2. It has to stay after phase 4.
                if (!pass(archive_.credentials, &Import::fillCredentialWorkspaces)) return false;
                break;
            case 6:
                if (!pass(archive_.connections, &Import::addConnection)) return false;
                break;
            case 7:
                if (!pass(archive_.workspaceSecrets, &Import::addSecret)) return false;
                break;
            case 8:
                if (!pass(archive_.workspaceNotes ? *archive_.workspaceNotes : noNotes, &Import::addNote)) return false;
                break;
            default:
                // Reached once phase_ is 9, and again on any later call, which then adds nothing.
                return true;
            }
        }
    }

private:
    // The id a new record of the file keeps: its own unless a record of any kind holds it, when
    // it gets a new one (and references of the file to it follow).
    template <typename T>
    QUuid freeId(Kept<T>& kept, const QUuid& id) {
        // Call it only after find() has answered null for this id, since it always reserves an id
        // for a new record. Example: a stored workspace holds A and the file has a tag A; the tag
        // gets a fresh B, moved notes A to B, and a workspace of the file that lists tag A finds
        // the tag under B.
        QUuid given = id;
        if (taken_.contains(id)) {
            do given = QUuid::createUuid();
            while (taken_.contains(given));
            kept.moved.insert(id, given);
        }
        // Reserved at once, so that a later record of another kind in the same file cannot take
        // the same id.
        taken_.insert(given);
        return given;
    }

    void addTag(const LibraryArchive::TagDTO& r) {
        if (tags_.find(r.id)) return;
        auto* tag = new Tag(r.name, r.colorIndex);
        tag->setId(freeId(tags_, r.id));
        tag->setColorHex(r.colorHex);
        tag->setCreatedAt(now_);
        context_->insert(tag);
        // Entered under the id it was given, not r.id, because find() translates the file's id
        // first.
        tags_.table.insert(tag->id(), tag);
        ++counts_.tags;
    }

    void addCredential(const LibraryArchive::CredentialDTO& r) {
        if (credentials_.find(r.id)) return;
        // A stored type that is not recognised becomes usernamePassword rather than costing the
        // person the record. Workspaces are left for fillCredentialWorkspaces().
        auto* credential =
            new Credential(r.label, fromStored<CredentialType>(r.type).value_or(CredentialType::usernamePassword),
                           r.identity, r.notes.value_or(QString()), r.colorIndex.value_or(0));
        credential->setId(freeId(credentials_, r.id));
        credential->setCreatedAt(now_);
        context_->insert(credential);
        credentials_.table.insert(credential->id(), credential);
        ++counts_.credentials;
        counts_.credentialsNeedingSecret.append(r.label);
    }

    void addTunnel(const LibraryArchive::TunnelDTO& r) {
        if (tunnels_.find(r.id)) return;
        // Any text other than "privateKey" is taken as password authentication.
        const SSHTunnelAuth auth =
            r.auth == QLatin1String("privateKey") ? SSHTunnelAuth::privateKey : SSHTunnelAuth::password;
        auto* tunnel = new SSHTunnel(r.name, r.host, r.port, r.username, auth, r.colorIndex);
        tunnel->setId(freeId(tunnels_, r.id));
        tunnel->setCreatedAt(now_);
        context_->insert(tunnel);
        tunnels_.table.insert(tunnel->id(), tunnel);
        ++counts_.tunnels;
        counts_.jumpHostsNeedingSecret.append(r.name);
    }

    void addWorkspace(const LibraryArchive::WorkspaceDTO& r) {
        // Reached for a workspace of the store and for a repeated record of the file alike. Its
        // name, colours and icon stay as they are, and it is not counted.
        if (Workspace* present = workspaces_.find(r.id)) {
            // Only an empty relationship is filled in.
            if (!r.tagIDs.isEmpty() && present->tags().isEmpty()) present->setTags(tags_.findAll(r.tagIDs));
            return;
        }
        auto* workspace = new Workspace(freeId(workspaces_, r.id), r.name, r.isDefault, r.colorIndex);
        workspace->setColorHex(r.colorHex);
        workspace->setIconSymbol(r.iconSymbol);
        workspace->setIconImageData(r.iconImageData);
        // The folder paths are left unset on a new workspace, whatever computer the file came
        // from.
        workspace->setRootFolderPath(std::nullopt);
        workspace->setNotesFolderPath(std::nullopt);
        workspace->setCreatedAt(now_);
        context_->insert(workspace);
        workspace->setTags(tags_.findAll(r.tagIDs));
        workspaces_.table.insert(workspace->id(), workspace);
        ++counts_.workspaces;
    }

    // Also fills in a credential the store had before the import, provided it belongs to no
    // workspace yet. One that has any keeps its list unchanged.
    void fillCredentialWorkspaces(const LibraryArchive::CredentialDTO& r) {
        if (!r.workspaceIDs || r.workspaceIDs->isEmpty()) return;
        Credential* credential = credentials_.find(r.id);
        if (!credential || !credential->workspaces().isEmpty()) return;
        credential->setWorkspaces(workspaces_.findAll(*r.workspaceIDs));
    }

    // The person's own jump host and credential are linked only where the gate says the person
    // already uses them with this server; without a gate, never. The file's new ones always are.
    void link(Connection& connection, SSHTunnel* tunnel, Credential* credential) {
        // Call it after the connection has its fields, since the gate judges the connection it is
        // handed. The jump host is settled before the credential because credentialRefusal()
        // expects it to be in place.
        if (tunnel && existingTunnels_.contains(tunnel->id())) {
            // Set for the question and taken back below on a refusal, so a refused jump host is
            // not part of what the credential check sees.
            connection.setTunnel(tunnel);
            const std::optional<QString> refusal =
                gate_ ? gate_->tunnelRefusal(connection, *tunnel)
                      : std::optional<QString>(QStringLiteral("the import cannot check where it leads"));
            if (refusal) {
                connection.setTunnel(nullptr);
                counts_.linksLeftOut << curly(connection.name()) +
                                            QStringLiteral(" not routed through the jump host ") +
                                            curly(tunnel->name()) + QStringLiteral(": ") + *refusal;
            }
        } else {
            // Covers a jump host that came with the file and also null, when the record names none
            // or names one that cannot be found.
            connection.setTunnel(tunnel);
        }
        if (credential && existingCredentials_.contains(credential->id())) {
            const std::optional<QString> refusal =
                gate_ ? gate_->credentialRefusal(connection, *credential)
                      : std::optional<QString>(QStringLiteral("the import cannot check where it is sent"));
            if (refusal) {
                counts_.linksLeftOut << curly(connection.name()) + QStringLiteral(" not linked to the credential ") +
                                            curly(credential->displayTitle()) + QStringLiteral(": ") + *refusal;
                // Leaves the connection with the null credential it was constructed with, so
                // addConnection() goes on to list it if its kind requires a login.
                return;
            }
        }
        connection.setCredential(credential);
    }

    void addConnection(const LibraryArchive::ConnectionDTO& r) {
        // The only kind whose present records are counted; the summary reports this number.
        if (connections_.find(r.id)) {
            ++counts_.alreadyPresent;
            return;
        }
        // A kind that is not recognised becomes sftp, and the record is still added.
        const ConnectionKind kind = fromStored<ConnectionKind>(r.kind).value_or(ConnectionKind::sftp);
        // Looked up here and held, because the access check below needs the login the file asked
        // for even when link() refuses it.
        Credential* credential = credentials_.find(r.credentialID);
        auto* connection = new Connection(freeId(connections_, r.id), r.name, r.detail, kind, r.isFavorite, QString(),
                                          workspaces_.find(r.workspaceID), nullptr);
        connection->setCreatedAt(now_);
        context_->insert(connection);
        connection->setTags(tags_.findAll(r.tagIDs));
        // An unsigned file may neither grant command runs nor pre-trust a certificate.
        ConnectionFields fields = r.fields;
        fields.automationExec.reset();
        fields.pinnedCertSHA256.reset();
        // Nor may it run a command on the person's server: a startup command is kept, shown
        // as imported, and runs only once the person has accepted it.
        if (fields.startupCommand && !fields.startupCommand->trimmed().isEmpty()) {
            fields.startupCommandImported = true;
            counts_.startupCommands.append(r.name);
        } else {
            // Drops a mark the file may carry when the command is absent or blank, as there is
            // nothing to accept.
            fields.startupCommandImported.reset();
        }
        // Has to come before link() and strictestFor(), which pass this connection to the gate.
        connection->setFields(fields);
        connection->setIconSymbol(r.iconSymbol.value_or(QString()));
        connection->setIconColorIndex(r.iconColorIndex.value_or(-1));
        connection->setIconColorHex(r.iconColorHex.value_or(QString()));
        connection->setIconImageData(r.iconImageData);
        link(*connection, tunnels_.find(r.tunnelID), credential);
        const ConnectionAccessMode asked = fromStored<ConnectionAccessMode>(r.accessMode.value_or(QString()))
                                               .value_or(ConnectionAccessMode::readWrite);
        connection->setAccessMode(asked);
        // As strict as the person's own connections to that server with that login, whether or
        // not the login itself was linked.
        if (gate_) {
            const std::optional<ConnectionAccessMode> peers = gate_->strictestFor(*connection, credential);
            // The mode is only ever made stricter. If the file asks for readWrite and the peers
            // have agentsReadOnly, the ranks are 0 and 1 and the connection takes agentsReadOnly;
            // the other way round it keeps what the file asked for.
            if (peers && *peers != asked && tightened(asked, *peers)) {
                connection->setAccessMode(*peers);
                counts_.accessTightened << curly(r.name) + QStringLiteral(" is ") + title(*peers);
            }
        }
        // A repeated record of the file is one connection, counted as present.
        connections_.table.insert(connection->id(), connection);
        ++counts_.connections;
        // Asks the connection rather than the local credential, so a link that was refused also
        // counts as a missing login.
        if (!connection->credential() && requiresCredential(kind, fields))
            counts_.connectionsNeedingLogin.append(r.name);
    }

    // Whether `peers` is stricter than `asked`.
    static bool tightened(ConnectionAccessMode asked, ConnectionAccessMode peers) {
        const auto rank = [](ConnectionAccessMode m) {
            // Ranks run from 0, the loosest, to 2. Any mode other than the two named here ranks as
            // strictest, so a new enum value needs its own place in this order.
            return m == ConnectionAccessMode::readWrite ? 0 : m == ConnectionAccessMode::agentsReadOnly ? 1 : 2;
        };
        return rank(peers) > rank(asked);
    }

    void addSecret(const LibraryArchive::WorkspaceSecretDTO& r) {
        if (secrets_.find(r.id)) return;
        auto* secret =
            new WorkspaceSecret(r.name, r.service, r.envVar.value_or(QString()), workspaces_.find(r.workspaceID));
        secret->setId(freeId(secrets_, r.id));
        // Set to false for every imported secret, so the file cannot open one to agents.
        secret->setIsAgentReadable(false);
        secret->setCreatedAt(now_);
        context_->insert(secret);
        secrets_.table.insert(secret->id(), secret);
        ++counts_.secrets;
    }

    void addNote(const LibraryArchive::WorkspaceNoteDTO& r) {
        if (notes_.find(r.id)) return;
        auto* note = new WorkspaceNote(r.title, r.body, workspaces_.find(r.workspaceID));
        note->setId(freeId(notes_, r.id));
        // Notes keep the dates of the file, unlike the other kinds, which are stamped with now_.
        note->setCreatedAt(r.createdAt);
        note->setModifiedAt(r.modifiedAt);
        context_->insert(note);
        notes_.table.insert(note->id(), note);
        ++counts_.notes;
    }

    const LibraryArchive& archive_;
    ModelContext* context_;
    const QDateTime now_;
    const ImportGate* gate_;
    ImportCounts counts_;
    // Runs from 0 to 8 for the cases of advance() and rests at 9 when all is done. Together with
    // index_ it is the whole resume point, so inserting a phase means renumbering the cases.
    int phase_ = 0;
    qsizetype learnTotal_ = 0;
    qsizetype index_ = 0;
    qsizetype done_ = 0;
    Kept<Credential> credentials_;
    Kept<SSHTunnel> tunnels_;
    Kept<Tag> tags_;
    Kept<Workspace> workspaces_;
    Kept<Connection> connections_;
    Kept<WorkspaceSecret> secrets_;
    Kept<WorkspaceNote> notes_;
    // The ids every record of every kind holds, the file's added ones included.
    QSet<QUuid> taken_;
    // The person's own credentials and jump hosts, as they were before the import.
    QSet<QUuid> existingCredentials_;
    QSet<QUuid> existingTunnels_;
};

}  // namespace

std::variant<ImportCounts, StoreError> importArchive(const LibraryArchive& archive, ModelContext* context,
                                                     const QDateTime& now, const ImportGate* gate) {
    if (!context) return StoreError{StoreErrorKind::other, 0, QStringLiteral("the library is not open")};
    ImportCounts counts;
    // An invalid time, which is what the default argument gives, means the current one. Either way
    // the stamp is in UTC.
    const QDateTime stamp = now.isValid() ? now.toUTC() : QDateTime::currentDateTimeUtc();
    // The checks change the archive in place, so they work on a copy and the caller's stays as it
    // was.
    LibraryArchive checked = archive;
    const QStringList changes = ImportChecks::mend(checked, gate);
    if (std::optional<StoreError> failed =
            context->saveChange([&] { counts = Import(checked, context, stamp, gate).run(); }))
        return *failed;
    counts.changes = changes;
    return counts;
}

// The shared pointers keep the archive and the gate alive for the Import that refers to them.
// Members are destroyed in reverse order, so import must stay declared after both.
struct ImportRun::State {
    std::shared_ptr<const LibraryArchive> archive;
    std::shared_ptr<const ImportGate> gate;
    QPointer<ModelContext> context;
    QStringList changes;
    std::unique_ptr<Import> import;
    std::optional<StoreError> error;
    bool finished = false;
};

ImportRun::ImportRun(std::shared_ptr<const LibraryArchive> checked, const QStringList& changes, ModelContext* context,
                     const QDateTime& now, std::shared_ptr<const ImportGate> gate)
    : s_(std::make_unique<State>()) {
    s_->archive = std::move(checked);
    s_->gate = std::move(gate);
    s_->context = context;
    s_->changes = changes;
    const QDateTime stamp = now.isValid() ? now.toUTC() : QDateTime::currentDateTimeUtc();
    // Built even without a context, because done(), total() and counts() use it unchecked. The
    // constructor merely stores the pointer; prepare() is the first to use it, hence the check in
    // between.
    s_->import = std::make_unique<Import>(*s_->archive, s_->context, stamp, s_->gate.get());
    if (!s_->context) {
        s_->error = StoreError{StoreErrorKind::other, 0, QStringLiteral("the library is not open")};
        s_->finished = true;
        return;
    }
    s_->import->prepare();
}

// Defined here, where State is complete; the unique_ptr could not delete it from the header, which
// only declares the type.
ImportRun::~ImportRun() = default;

bool ImportRun::step(qsizetype records) {
    if (s_->finished) return false;
    // Checked on each step, as the library may be closed between two of them; the QPointer is null
    // then, while the Import still holds a plain pointer.
    if (!s_->context) {
        s_->error = StoreError{StoreErrorKind::other, 0, QStringLiteral("the library is not open")};
        s_->finished = true;
        return false;
    }
    bool complete = false;
    if (std::optional<StoreError> failed = s_->context->saveChange([&] { complete = s_->import->advance(records); })) {
        s_->error = *failed;
        s_->finished = true;
        return false;
    }
    if (complete) s_->finished = true;
    // The step that takes the last record also answers false, so a caller can loop until false and
    // then read error() to tell success from failure.
    return !s_->finished;
}

qsizetype ImportRun::done() const { return s_->import->done(); }
qsizetype ImportRun::total() const { return s_->import->total(); }
bool ImportRun::finished() const { return s_->finished; }
const std::optional<StoreError>& ImportRun::error() const { return s_->error; }

ImportCounts ImportRun::counts() const {
    ImportCounts counts = s_->import->counts();
    // The Import knows nothing of the field checks, which ran before it, so their messages are
    // added to the copy handed out.
    counts.changes = s_->changes;
    return counts;
}

QString ImportError::description() const {
    if (kind == Kind::tooNew)
        return QStringLiteral("That export was written by a newer version of Orvel (format ") +
               QString::number(version) + QStringLiteral("). Update, then import it again.");
    if (kind == Kind::tooLarge)
        return QStringLiteral("That file is too large to be an Orvel library export (more than ") +
               QString::number(maxImportFileBytes >> 20) + QStringLiteral(" MB).");
    return QStringLiteral("That file isn\u2019t an Orvel library export.");
}

namespace {

// The summary names this many of a list and counts the rest.
constexpr qsizetype kNamedInSummary = 5;

QString boundedList(const QStringList& names, const QString& separator) {
    // With 7 names the first five are joined and " and 2 more" follows; with exactly 5 there is no
    // tail. mid() copes with a shorter list.
    QString text = names.mid(0, kNamedInSummary).join(separator);
    if (names.size() > kNamedInSummary) text += QStringLiteral(" and %1 more").arg(names.size() - kNamedInSummary);
    return text;
}

}  // namespace

QString summaryMessage(const ImportCounts& counts) {
    // The order here is the order in the sentence, and kinds with a count of 0 are left out.
    const struct {
        qint64 count;
        const char* singular;
        const char* plural;
    } items[] = {
        {counts.workspaces, "workspace", "workspaces"},
        {counts.connections, "connection", "connections"},
        {counts.credentials, "credential", "credentials"},
        {counts.tunnels, "tunnel", "tunnels"},
        {counts.tags, "tag", "tags"},
        {counts.secrets, "secret name", "secret names"},
        {counts.notes, "note", "notes"},
    };
    QStringList parts;
    for (const auto& item : items)
        if (item.count >= 1)
            parts << QString::number(item.count) + QLatin1Char(' ') +
                         QLatin1String(item.count == 1 ? item.singular : item.plural);
    // Ends the text when no record was added, so none of the sentences below follow, not even the
    // count of those already present.
    if (parts.isEmpty()) return QStringLiteral("Nothing new to import.");
    QString text = QStringLiteral("Imported ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (counts.alreadyPresent >= 1)
        text += QLatin1Char(' ') + QString::number(counts.alreadyPresent) + QStringLiteral(" already present.");
    if (!counts.changes.isEmpty())
        text += QStringLiteral(" Changed on the way in: ") + boundedList(counts.changes, QStringLiteral(", ")) +
                QLatin1Char('.');
    if (!counts.linksLeftOut.isEmpty())
        text += QStringLiteral(" Left unlinked: ") + boundedList(counts.linksLeftOut, QStringLiteral("; ")) +
                QLatin1Char('.');
    if (!counts.accessTightened.isEmpty())
        text += QStringLiteral(" Made as strict as your connections to the same server with the same login: ") +
                boundedList(counts.accessTightened, QStringLiteral(", ")) + QLatin1Char('.');
    QStringList secrets;
    // Adds one group with its noun, or nothing for an empty list. Commas divide names within a
    // group and semicolons divide the groups, as in "credentials A, B; jump host C".
    const auto named = [&secrets](const QStringList& names, const char* one, const char* many) {
        if (!names.isEmpty())
            secrets << QLatin1String(names.size() == 1 ? one : many) + QLatin1Char(' ') +
                           boundedList(names, QStringLiteral(", "));
    };
    named(counts.credentialsNeedingSecret, "credential", "credentials");
    named(counts.jumpHostsNeedingSecret, "jump host", "jump hosts");
    named(counts.connectionsNeedingLogin, "connection", "connections");
    if (!secrets.isEmpty())
        text += QStringLiteral(" Passwords and keys stay in the keychain they came from; enter them again for ") +
                secrets.join(QStringLiteral("; ")) + QLatin1Char('.');
    if (!counts.startupCommands.isEmpty())
        text +=
            QStringLiteral(" Startup commands from the file run only after you accept them, on the first connect: ") +
            boundedList(counts.startupCommands, QStringLiteral(", ")) + QLatin1Char('.');
    return text;
}

}  // namespace LibraryImporter
