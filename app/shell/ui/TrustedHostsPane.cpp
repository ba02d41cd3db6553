/*
 * Lists the connections and SSH tunnels that hold a pinned fingerprint, lets each pin be
 * forgotten, and offers the Entra sign-out. Two live queries feed rebuild(), which discards all
 * rows and makes them again from the current results. Forgetting runs in steps: a row's button
 * opens a confirmation, its finished signal calls the forget method, and that saves the change,
 * rebuilds and reports a failure. The dialogs are opened without blocking, so a record can vanish
 * before the answer comes; the handlers hold it through a QPointer.
 */
#include "shell/ui/TrustedHostsPane.h"

#include "widgets/ui/text/MiddleElidedLabel.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/CoreCallExecutor.h"
#include "connect/credentials/EntraAuth.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/SSHTunnel.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "shell/ui/SettingsForm.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Names and addresses from the library pass through here, so the format is fixed to plain text; Qt
// would otherwise guess and could render markup in a name.
QLabel* textLabel(const QString& text, qreal points, QFont::Weight weight = QFont::Normal, bool secondary = false) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(points, weight));
    if (secondary) {
        UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    }
    return label;
}

QLabel* monospaced(const QString& text) {
    QLabel* label = textLabel(text, 10.5, QFont::Normal, true);
    // Replaces the font textLabel() has set, while its plain text format and secondary colour
    // stay.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(10.5);
    label->setFont(font);
    return label;
}

QLabel* symbol(const QString& name, qreal size, const QColor& tint) {
    auto* label = new QLabel;
    label->setPixmap(SymbolCatalog::pixmap(name, size, tint));
    // One fixed width for every symbol, so the text beside them starts at the same place in each
    // row.
    label->setFixedWidth(22);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// takeAt() hands over the item, which must be deleted here, while its widget is a separate object
// and goes later through the event loop. Only widgets placed directly in the layout are removed,
// so each row has to be added as one widget, as rebuild() does.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

// An absent pin and an empty one both mean that nothing is pinned.
bool hasPin(const Connection* connection) {
    const std::optional<QString>& pin = connection->fields().pinnedCertSHA256;
    return pin && !pin->isEmpty();
}

}  // namespace

// ---- TrustedHostRow ----

TrustedHostRow::TrustedHostRow(Connection& connection, QWidget* parent) : QWidget(parent), m_connection(&connection) {
    const ConnectionFields fields = connection.fields();
    // This one answer picks the icon, its colour, the wording and the fingerprint format, so they
    // cannot disagree.
    const bool ssh = isSSHHostKey(connection);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    const QColor tint = ssh ? QColor::fromRgbF(0.11f, 0.6f, 0.42f) : QColor::fromRgbF(0.85f, 0.51f, 0.17f);
    QLabel* icon = symbol(ssh ? QStringLiteral("terminal.fill") : QStringLiteral("lock.fill"), 15, tint);
    icon->setContentsMargins(0, 1, 0, 0);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    // A long name is cut in its middle rather than widening the pane past the window.
    m_name = new MiddleElidedLabel;
    m_name->setFont(UiStyle::font(13, QFont::DemiBold));
    m_name->setFullText(connection.name());
    // For a connection of another kind than SSH or SFTP with host "db1" this reads "db1 · TLS
    // certificate".
    m_detail = textLabel(hostLabel(fields, connection.name()) + QStringLiteral(" \u00B7 ") +
                             (ssh ? QStringLiteral("SSH host key") : QStringLiteral("TLS certificate")),
                         11.5, QFont::Normal, true);
    m_fingerprint = monospaced(fingerprintText(fields.pinnedCertSHA256.value_or(QString()), ssh));
    m_fingerprint->setWordWrap(true);
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(m_name);
    lines->addWidget(m_detail);
    lines->addWidget(m_fingerprint);
    row->addLayout(lines, 1);
    row->addSpacing(8);
    m_forget = new QToolButton(this);
    m_forget->setAutoRaise(true);
    m_forget->setIcon(SymbolCatalog::icon(QStringLiteral("trash"), 14, UiStyle::red()));
    m_forget->setToolTip(QStringLiteral("Forget this trusted host"));
    m_forget->setAccessibleName(QStringLiteral("Forget this trusted host"));
    row->addWidget(m_forget, 0, Qt::AlignTop);
    // The row only passes the click on. The pane asks, saves and replaces the row.
    connect(m_forget, &QToolButton::clicked, this, &TrustedHostRow::removeRequested);
}

Connection* TrustedHostRow::connection() const { return m_connection; }

// Only SSH and SFTP pin a host key. Any other kind, and a stored kind that is not recognised,
// counts as a TLS certificate.
bool TrustedHostRow::isSSHHostKey(const Connection& connection) {
    const std::optional<ConnectionKind> kind = fromStored<ConnectionKind>(connection.kindRaw());
    return kind == ConnectionKind::ssh || kind == ConnectionKind::sftp;
}

// The first field that is set wins, even if its text is empty. A connection without a host but
// with bucket "backups" shows "backups"; the name is used when none of the three is set.
QString TrustedHostRow::hostLabel(const ConnectionFields& fields, const QString& name) {
    if (fields.host) return *fields.host;
    if (fields.bucket) return *fields.bucket;
    if (fields.endpoint) return *fields.endpoint;
    return name;
}

QString TrustedHostRow::fingerprintText(const QString& pin, bool sshHostKey) {
    if (sshHostKey) {
        // The form OpenSSH prints, so it can be compared with a server's own output. A 32-byte
        // digest gives 44 base64 characters, the last one "=", and 43 are shown. A pin that does
        // not decode falls through to the grouped form used for certificates.
        if (const std::optional<QByteArray> digest = KnownHosts::bytes(pin))
            return QStringLiteral("SHA256:") + QString::fromLatin1(digest->toBase64(QByteArray::OmitTrailingEquals));
    }
    return KnownHosts::groupedFingerprint(pin);
}

// ---- SecretsSyncSection ----

SecretsSyncSection::SecretsSyncSection(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_toggle = new QCheckBox(QStringLiteral("Sync passwords between computers"), this);
    // Read from this computer's suite only; there is no service to switch, so it stays as stored.
    m_toggle->setChecked(
        OrvelPreferences::shared().readBool(QString::fromLatin1(KeychainStore::syncPreferenceKey), true));
    m_toggle->setEnabled(false);
    column->addWidget(m_toggle);
    m_footer = SettingsForm::secondaryText(
        QStringLiteral(
            "Syncing secrets between computers is not available on this system; they stay in this computer's keyring."),
        11);
    column->addWidget(m_footer);
}

// ---- TrustedHostsPane ----

TrustedHostsPane::TrustedHostsPane(ModelContext* context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("trustedHostsPane"));
    m_column = SettingsForm::column(this);

    QGroupBox* secrets = SettingsForm::section(m_column, QStringLiteral("Secrets"));
    m_secrets = new SecretsSyncSection(secrets);
    secrets->layout()->addWidget(m_secrets);

    m_empty = new QWidget;
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 18, 0, 18);
    empty->setSpacing(8);
    auto* shield = new QLabel(m_empty);
    shield->setPixmap(SymbolCatalog::pixmap(QStringLiteral("lock.shield"), 30, UiStyle::tertiary(palette())));
    empty->addWidget(shield, 0, Qt::AlignHCenter);
    empty->addWidget(textLabel(QStringLiteral("No Trusted Hosts"), 14, QFont::DemiBold), 0, Qt::AlignHCenter);
    QLabel* explanation = SettingsForm::secondaryText(QStringLiteral(
        "When you trust a server's SSH host key or TLS certificate, it appears here so you can review or remove it."));
    explanation->setAlignment(Qt::AlignHCenter);
    empty->addWidget(explanation);
    QGroupBox* emptySection = SettingsForm::section(m_column);
    // The layout makes the group box the parent of m_empty. rebuild() hides that parent, so the
    // frame disappears together with the text.
    emptySection->layout()->addWidget(m_empty);

    m_hosts = SettingsForm::section(m_column, QStringLiteral("Trusted Host Fingerprints"));
    m_hostsFooter =
        SettingsForm::footer(m_column, QStringLiteral("These are the server identities you have chosen to trust. "
                                                      "Removing one forgets its fingerprint; Orvel will ask again the "
                                                      "next time you connect."));
    m_bastions = SettingsForm::section(m_column, QStringLiteral("Trusted Bastion Host Keys"));
    m_bastionsFooter =
        SettingsForm::footer(m_column, QStringLiteral("SSH tunnels pin their bastion's host key when you first trust "
                                                      "it. Removing one means the tunnel asks for verification "
                                                      "again on its next use."));

    // Unlike the two lists, this section does not depend on the query results and stays visible
    // when nothing is pinned.
    m_entra = SettingsForm::section(m_column, QStringLiteral("Microsoft Entra"));
    auto* entraRow = new QHBoxLayout;
    entraRow->addWidget(textLabel(QStringLiteral("Microsoft Entra sign-ins"), 13));
    entraRow->addStretch(1);
    m_signOut = new QPushButton(QStringLiteral("Sign Out"), m_entra);
    entraRow->addWidget(m_signOut);
    static_cast<QVBoxLayout*>(m_entra->layout())->addLayout(entraRow);
    SettingsForm::footer(m_column,
                         QStringLiteral("SQL Server connections that sign in with Microsoft Entra keep the sign-in on "
                                        "this device, so you are asked again only when it expires. Signing out forgets "
                                        "every one; each connection asks you to sign in the next time it opens. Agents "
                                        "cannot sign in, so their queries are refused until you do."));
    connect(m_signOut, &QPushButton::clicked, this, &TrustedHostsPane::signOutOfEntra);

    // Without a library there are no queries. rebuild() then works on empty lists and shows the
    // explanation.
    if (m_context) {
        const QList<SortDescriptor> byName{{QStringLiteral("name"), true}};
        m_connections = new LiveQuery(m_context, QStringLiteral("Connection"), byName, -1, {}, this);
        m_tunnels = new LiveQuery(m_context, QStringLiteral("SSHTunnel"), byName, -1, {}, this);
        connect(m_connections, &LiveQuery::resultsChanged, this, &TrustedHostsPane::rebuild);
        connect(m_tunnels, &LiveQuery::resultsChanged, this, &TrustedHostsPane::rebuild);
    }
    // The first fill. It also sets which sections are visible; until it runs, the explanation and
    // both lists are all left showing.
    rebuild();
}

TrustedHostsPane::~TrustedHostsPane() = default;

QMessageBox* TrustedHostsPane::confirmation() const { return m_confirmation; }
QMessageBox* TrustedHostsPane::alert() const { return m_alert; }

// Shortens the pin to its first 16 characters: address "host:22" with a pin starting
// "0123456789abcdef01" gives "host:22 - 0123456789abcdef...".
QString TrustedHostsPane::bastionLine(const SSHTunnel& tunnel) {
    return tunnel.displayAddress() + QStringLiteral(" - ") + tunnel.pinnedHostKeySHA256().left(16) +
           QStringLiteral("...");
}

// Starts from nothing each time. The row lists are emptied together with the layouts, since they
// point at widgets that are about to be deleted.
void TrustedHostsPane::rebuild() {
    clear(m_hosts->layout());
    clear(m_bastions->layout());
    m_hostRows.clear();
    m_bastionRows.clear();
    const QList<Connection*> connections =
        m_connections ? m_connections->resultsAs<Connection>() : QList<Connection*>();
    const QList<SSHTunnel*> tunnels = m_tunnels ? m_tunnels->resultsAs<SSHTunnel>() : QList<SSHTunnel*>();
    for (Connection* connection : connections) {
        if (!hasPin(connection)) continue;
        auto* row = new TrustedHostRow(*connection, m_hosts);
        m_hosts->layout()->addWidget(row);
        m_hostRows.append(row);
        // The plain pointer is held only for as long as the row exists, and the row is replaced
        // when the results change. The dialog can outlive the row, so it takes a guarded pointer
        // instead.
        connect(row, &TrustedHostRow::removeRequested, this, [this, connection] { confirmForgetHost(connection); });
    }
    for (SSHTunnel* tunnel : tunnels) {
        // A tunnel appears only once its bastion key is pinned; one that has never been trusted
        // has nothing to forget.
        if (tunnel->pinnedHostKeySHA256().isEmpty()) continue;
        BastionRow shown;
        shown.tunnel = tunnel;
        auto* line = new QWidget(m_bastions);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(symbol(QStringLiteral("point.topleft.down.curvedto.point.bottomright.up"), 14,
                              UiStyle::secondary(palette())));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        // A tunnel without a name is titled with its address, which then appears in the line below
        // as well.
        shown.title =
            textLabel(tunnel->name().isEmpty() ? tunnel->displayAddress() : tunnel->name(), 12.5, QFont::Medium);
        shown.line = monospaced(bastionLine(*tunnel));
        lines->addWidget(shown.title);
        lines->addWidget(shown.line);
        row->addLayout(lines, 1);
        shown.forget = new QPushButton(QStringLiteral("Forget"), line);
        shown.forget->setFont(UiStyle::font(11));
        row->addWidget(shown.forget);
        m_bastions->layout()->addWidget(line);
        // Appended as a copy, so title, line and button have to be filled in before this point.
        m_bastionRows.append(shown);
        connect(shown.forget, &QPushButton::clicked, this, [this, tunnel] { confirmForgetTunnelKey(tunnel); });
    }
    const bool anyHost = !m_hostRows.isEmpty();
    const bool anyBastion = !m_bastionRows.isEmpty();
    // The explanation shows only when both lists are empty; one pinned host or one bastion is
    // enough to hide it. Each footer follows its own list.
    m_empty->parentWidget()->setVisible(!anyHost && !anyBastion);
    m_hosts->setVisible(anyHost);
    m_hostsFooter->setVisible(anyHost);
    m_bastions->setVisible(anyBastion);
    m_bastionsFooter->setVisible(anyBastion);
}

// Builds the question and returns it unopened, so the caller can connect to finished before
// opening it. A confirmation still around from before is dropped first, which leaves one at a
// time.
QMessageBox* TrustedHostsPane::confirm(const QString& title, const QString& message, const QString& action) {
    if (m_confirmation) m_confirmation->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("forgetConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    // Host names come from the library and may be written by automation.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* destroy = box->addButton(action, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter and Escape both lead to Cancel, so forgetting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The callers find the button again by this name; changing it here alone would leave them with
    // a null pointer to compare against.
    destroy->setObjectName(QStringLiteral("confirmForget"));
    m_confirmation = box;
    return box;
}

void TrustedHostsPane::confirmForgetHost(Connection* connection) {
    if (!connection) return;
    // Names the host, else the connection's own name. The bucket and endpoint that hostLabel()
    // would try are not used here.
    const std::optional<QString> host = connection->fields().host;
    QMessageBox* box = confirm(QStringLiteral("Forget this trusted host?"),
                               QStringLiteral("Orvel will ask you to verify %1 again the next time you connect.")
                                   .arg(host ? *host : connection->name()),
                               QStringLiteral("Forget Trusted Host"));
    QPointer<Connection> pending(connection);
    QAbstractButton* destroy = box->findChild<QPushButton*>(QStringLiteral("confirmForget"));
    // finished arrives however the box is closed, so the clicked button decides. The guarded
    // pointer is null if the connection was deleted while the question stood open, and then
    // nothing is saved.
    connect(box, &QMessageBox::finished, this, [this, box, destroy, pending] {
        if (box->clickedButton() == destroy && pending) forgetHost(pending);
    });
    // Returns at once; the answer is handled in the lambda above.
    box->open();
}

// The same course as for a host, but with the tunnel's address in the question, even when the row
// is titled with its name.
void TrustedHostsPane::confirmForgetTunnelKey(SSHTunnel* tunnel) {
    if (!tunnel) return;
    QMessageBox* box =
        confirm(QStringLiteral("Forget this bastion's host key?"),
                QStringLiteral("Orvel will ask you to verify %1 again the next time this tunnel is used.")
                    .arg(tunnel->displayAddress()),
                QStringLiteral("Forget Host Key"));
    QPointer<SSHTunnel> pending(tunnel);
    QAbstractButton* destroy = box->findChild<QPushButton*>(QStringLiteral("confirmForget"));
    connect(box, &QMessageBox::finished, this, [this, box, destroy, pending] {
        if (box->clickedButton() == destroy && pending) forgetTunnelKey(pending);
    });
    box->open();
}

void TrustedHostsPane::forgetHost(Connection* connection) {
    if (!connection || !m_context) return;
    // Works on a copy and clears the pin alone. The record changes inside saveChange(), so the
    // edit and its save succeed or fail as one.
    ConnectionFields fields = connection->fields();
    fields.pinnedCertSHA256.reset();
    // A failed save puts the pin back, so the row stays with what the library holds.
    const std::optional<StoreError> error = m_context->saveChange([&] { connection->setFields(fields); });
    // Runs after success and failure alike, and before the alert, so the list behind the message
    // already matches the library.
    rebuild();
    if (error) showAlert(QStringLiteral("Couldn't Forget Trusted Host"), error->description());
}

void TrustedHostsPane::forgetTunnelKey(SSHTunnel* tunnel) {
    if (!tunnel || !m_context) return;
    // A tunnel marks "no pin" with empty text rather than an absent value, which is what rebuild()
    // tests for.
    const std::optional<StoreError> error = m_context->saveChange([&] { tunnel->setPinnedHostKeySHA256(QString()); });
    rebuild();
    if (error) showAlert(QStringLiteral("Couldn't Forget Host Key"), error->description());
}

void TrustedHostsPane::signOutOfEntra() {
    // Does nothing once signed out, nor while an earlier request is still waiting for its answer,
    // since the button is disabled in between.
    if (m_entraSignedOut || !m_signOut->isEnabled()) return;
    // The keyring may take its time (or not answer): the button waits, the window does not.
    m_signOut->setEnabled(false);
    CoreCallExecutor::deliver(EntraAuth::signOut(), this, [this](bool gone) {
        if (gone) {
            // The button stays disabled from above and its text becomes the confirmation. The flag
            // belongs to this pane object, so a newly made pane offers the button again.
            m_entraSignedOut = true;
            m_signOut->setText(QStringLiteral("Signed Out"));
            return;
        }
        // Enabled again after a failure, so the sign-out can be retried.
        m_signOut->setEnabled(true);
        showAlert(
            QStringLiteral("Sign Out Failed"),
            QStringLiteral(
                "Signing out of Microsoft Entra failed: the sign-in cache could not be removed from the keyring."));
    });
}

// A newer alert replaces the previous one, so failures in a row do not stack up. The text may
// carry a store error's description and is shown as plain text.
void TrustedHostsPane::showAlert(const QString& title, const QString& text) {
    if (m_alert) m_alert->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("trustedHostsAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    m_alert = box;
    box->open();
}

#include "moc_TrustedHostsPane.cpp"
