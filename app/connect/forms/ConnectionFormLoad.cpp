/*
 * Fills the connection editor's state from the stored connection being edited or, for a new one,
 * from the window's hand-over, then turns on the reactions that keep derived values up to date.
 * Loading goes through the same setters the widgets use, so the change signals already fire while
 * values arrive. The reactions are therefore connected at the very end, otherwise a loaded host or
 * kind could rewrite the name, port or TLS mode just read. The loaded host, port and startup
 * command are also kept aside, so that later code can tell stored values from edited ones.
 */
#include "connect/forms/ConnectionForm.h"

#include "common/text/UuidText.h"
#include "connect/credentials/CredentialSections.h"
#include "library/records/AutomationExec.h"
#include "library/records/ColorText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/archive/SampleLibrary.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"

void ConnectionForm::load(const HandOver& handOver) {
    if (m_editing) {
        const Connection& c = *m_editing;
        const ConnectionFields f = c.fields();
        // A stored kind text that names no known kind is shown as postgres, but the raw text is
        // remembered and save writes it back in place of the postgres text.
        const std::optional<ConnectionKind> storedKind = fromStored<ConnectionKind>(c.kindRaw());
        if (!storedKind) m_unknownKindRaw = c.kindRaw();
        setKind(storedKind.value_or(ConnectionKind::postgres));
        setName(c.name());
        setWorkspaceID(c.workspace() ? std::optional<QUuid>(c.workspace()->id()) : std::nullopt);
        // A linked credential wins over the stored ask-for-login flag. Without one, the flag
        // selects the special "ask" id, and fieldsForSave turns that choice back into the flag.
        if (const Credential* credential = c.credential())
            setCredentialID(credential->id());
        else if (f.asksForLogin.value_or(false))
            setCredentialID(askWhenConnectingID());
        else
            setCredentialID(std::nullopt);
        setTunnelID(c.tunnel() ? std::optional<QUuid>(c.tunnel()->id()) : std::nullopt);
        setIconSymbol(c.iconSymbol());
        setIconColorIndex(c.iconColorIndex());
        setIconImageData(c.iconImageData());
        // A colour text that cannot be parsed leaves the custom colour off, as if none were
        // stored.
        if (!c.iconColorHex().isEmpty()) {
            if (const std::optional<QColor> color = colorFromHex(c.iconColorHex())) {
                setIconUsesCustomColor(true);
                setIconCustomColor(*color);
            }
        }
        QSet<QUuid> tagIDs;
        for (const Tag* tag : c.tags()) tagIDs.insert(tag->id());
        setSelectedTagIDs(tagIDs);
        // Fails closed: a text that names no mode reads as readOnly (and is logged).
        setAccessMode(c.accessMode());
        // Known before the fields change, so that nothing reads them as the person's edits.
        m_loadedHost = f.host.value_or(QString());
        m_loadedPort = f.port ? QString::number(*f.port) : QString();
        setHost(m_loadedHost);
        setPort(m_loadedPort);
        setDatabase(f.database.value_or(QString()));
        setPath(f.path.value_or(QString()));
        // Kept next to the editable text because startupCommandImported compares the two: the
        // imported mark holds only while the trimmed command is unchanged.
        m_loadedStartupCommand = f.startupCommand.value_or(QString());
        m_loadedStartupImported = f.startupCommandImported.value_or(false);
        setStartupCommand(m_loadedStartupCommand);
        // The list alone: a live temporary grant is shown on its own row, never saved as a lasting one.
        setAutomationExec(AutomationExec::execConnections().contains(uuidText(c.id())));
        setTemporaryExecUntil(temporaryGrantExpiry(c.id(), QDateTime::currentDateTimeUtc()));
        setRegion(f.region.value_or(QString()));
        setBucket(f.bucket.value_or(QString()));
        setPrefix(f.prefix.value_or(QString()));
        setEndpoint(f.endpoint.value_or(QString()));
        setPathStyleAddressing(f.pathStyleAddressing.value_or(false));
        setFtpSecurity(f.ftpSecurityMode());
        setPassiveMode(f.passiveModeOn());
        setWebdavUsesTLS(f.webdavUsesTLSOn());
        setDatabaseTLS(f.databaseTLSMode());
        // The mode of an edited connection counts as the person's own choice, even when it is only
        // the default read from absent settings.
        setTlsModeTouched(true);
        setTlsCACertificatePath(f.tlsCACertificatePath.value_or(QString()));
        setSqlServerAuth(f.sqlServerAuthMode());
        setEntraAccount(f.entraAccount.value_or(QString()));
        setEntraTenant(f.entraTenant.value_or(QString()));
        setTlsClientCertificatePath(f.tlsClientCertificatePath.value_or(QString()));
        setTlsClientKeyPath(f.tlsClientKeyPath.value_or(QString()));
        setShare(f.share.value_or(QString()));
        setDomain(f.domain.value_or(QString()));
        setContainer(f.container.value_or(QString()));
        setPinnedCertSHA256(f.pinnedCertSHA256);
        // Reads members set above, so it has to follow them. The client key needs no test of its
        // own, since it is stored only together with a client certificate.
        setShowAdvanced(!m_endpoint.isEmpty() || m_pathStyleAddressing || !m_tlsCACertificatePath.isEmpty() ||
                        !m_tlsClientCertificatePath.isEmpty());
    } else {
        setKind(handOver.pendingKind.value_or(m_initialKind));
        if (handOver.pendingKind) Q_EMIT pendingKindConsumed();
        // The kind reaction is not connected yet, so the port is filled in here, after the kind is
        // known. A kind without a default port leaves the field empty.
        const std::optional<int> port = defaultPort(m_kind);
        setPort(port ? QString::number(*port) : QString());
        // The pending workspace comes first, then the selected one if the preference allows it and
        // it is not the sample library's, and last the default.
        if (handOver.pendingWorkspaceID) {
            setWorkspaceID(handOver.pendingWorkspaceID);
        } else if (handOver.useSelectedWorkspace && handOver.selectedWorkspaceID &&
                   *handOver.selectedWorkspaceID != SampleLibrary::workspaceID()) {
            setWorkspaceID(handOver.selectedWorkspaceID);
        } else {
            setWorkspaceID(defaultWorkspaceID());
        }
        Q_EMIT pendingWorkspaceConsumed();
    }
    startReactions();
}

void ConnectionForm::load() { load(HandOver()); }

void ConnectionForm::startReactions() {
    // A second load must not connect the slots again, or each change would run them twice.
    if (m_reactionsLive) return;
    m_reactionsLive = true;
    connect(this, &ConnectionForm::hostChanged, this, [this] {
        autoFillName();
        applyDefaultTLSMode();
    });
    for (auto signal : {&ConnectionForm::bucketChanged, &ConnectionForm::containerChanged, &ConnectionForm::pathChanged,
                        &ConnectionForm::shareChanged, &ConnectionForm::databaseChanged})
        connect(this, signal, this, &ConnectionForm::autoFillName);
    // Slots run in the order they were connected, so on a kind change the name is refilled before
    // the default port.
    connect(this, &ConnectionForm::kindChanged, this, &ConnectionForm::autoFillName);
    // The Type picker, and with it the default port, exists only for a new connection.
    if (!m_editing) connect(this, &ConnectionForm::kindChanged, this, &ConnectionForm::applyDefaultPort);
}
