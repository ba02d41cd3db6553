#include "workspace/scan/ScanImport.h"

#include "common/threads/QueuedCall.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/KindFacts.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"

#include <QMetaObject>

namespace scan_import_detail {

// Key and jump-host credentials stay on this device; the import makes only logins.
SecretScope scopeOf(CredentialType type) {
    return type == CredentialType::sshKey ? SecretScope::thisDevice : SecretScope::synced;
}

bool present(const std::optional<QString>& text) { return text && !text->isEmpty(); }

}  // namespace scan_import_detail

namespace ScanImport {

std::optional<PendingSecret> importFinding(const ScanFinding& finding, Workspace* workspace, ModelContext* context) {
    using scan_import_detail::present;
    switch (finding.kind) {
    case ScanFindingKind::gitRepository:
    case ScanFindingKind::svnWorkingCopy: {
        const bool git = finding.kind == ScanFindingKind::gitRepository;
        auto* c = new Connection(QUuid::createUuid(), finding.title,
                                 (git ? QStringLiteral("Git · ") : QStringLiteral("Subversion · ")) +
                                     finding.fields.path.value_or(QString()),
                                 git ? ConnectionKind::gitRepository : ConnectionKind::svnWorkingCopy, false, QString(),
                                 workspace, nullptr);
        c->setFields(finding.fields);
        context->insert(c);
        return std::nullopt;
    }
    case ScanFindingKind::database:
    case ScanFindingKind::cloudStorage: {
        auto* c = new Connection(QUuid::createUuid(), finding.title, finding.subtitle,
                                 finding.connectionKind.value_or(ConnectionKind::postgres), false, QString(), workspace,
                                 nullptr);
        c->setFields(finding.fields);
        std::optional<PendingSecret> pending;
        // A password without a user name is kept too, as a login with an empty one.
        if (present(finding.username) || present(finding.secretValue)) {
            // The login the kind takes: an access key and secret for S3.
            const QList<CredentialType>& types = kindFacts(c->kind()).credentialTypes;
            const CredentialType type = types.isEmpty() ? CredentialType::usernamePassword : types.first();
            const QString user = finding.username.value_or(QString());
            auto* credential = new Credential(
                user.isEmpty() ? finding.title : finding.title + QStringLiteral(" (") + user + QLatin1Char(')'), type,
                user, QString(), 0);
            context->insert(credential);
            if (present(finding.secretValue))
                pending = PendingSecret{credential->id(), *finding.secretValue, scan_import_detail::scopeOf(type),
                                        credential->label()};
            c->setCredential(credential);
        }
        context->insert(c);
        return pending;
    }
    case ScanFindingKind::secret: {
        auto* s = new WorkspaceSecret(finding.envVar.value_or(finding.title), finding.service.value_or(QString()),
                                      finding.envVar.value_or(QString()), workspace);
        s->setIsAgentReadable(false);
        context->insert(s);
        if (!present(finding.secretValue)) return std::nullopt;
        return PendingSecret{s->id(), *finding.secretValue, SecretScope::synced, s->name()};
    }
    }
    return std::nullopt;
}

void importFindings(const QList<ScanFinding>& findings, const QSet<QUuid>& selected, Workspace* workspace,
                    ModelContext* context, QObject* receiver, std::function<void(const Outcome&)> done) {
    QList<PendingSecret> pending;
    // One save for every object; when it fails the import alone is taken back.
    const std::optional<StoreError> error = context->saveChange([&] {
        for (const ScanFinding& f : findings)
            if (selected.contains(f.id))
                if (auto p = importFinding(f, workspace, context)) pending.append(std::move(*p));
    });
    if (error) {
        queueCall(receiver, [done = std::move(done), error] { done(Outcome{error, {}}); });
        return;
    }
    const QFuture<QStringList> writes = CoreCallExecutor::shared().submit(
        [pending = std::move(pending)] {
            QStringList failed;
            for (const PendingSecret& p : pending) {
                const bool ok = p.value.isEmpty() ? KeychainStore::deleteItem(p.owner, SecretSlot::secret)
                                                  : KeychainStore::save(p.value, p.owner, SecretSlot::secret, p.scope);
                if (!ok) failed << p.ownerName;
            }
            return failed;
        },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(writes, receiver, [done = std::move(done)](const QStringList& failed) {
        done(Outcome{std::nullopt, failed});
    });
}

}  // namespace ScanImport
