/*
 * Builds the listener and client parts of the server pane and keeps them in step with the settings
 * and the stored client records. User actions change the settings, the store or the keychain
 * first; refreshNetwork and rebuildRows then redraw the widgets from what is held there. Keychain
 * and certificate work runs through ServerPaneWork, and the two repeated lookups, token states and
 * fingerprint, carry a round number so that a late answer can't replace a newer one. Both parts
 * must be built before a refresh runs, since the refreshes write straight to their widgets.
 */
#include "automation/ui/NetworkAccessSection.h"

#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/endpoints/mcp/ServerTLSIdentity.h"
#include "automation/ui/CopyConfirmation.h"
#include "automation/ui/PaneText.h"
#include "automation/ui/ServerPane.h"
#include "automation/ui/ServerPaneWork.h"
#include "automation/ui/ServerUserEditor.h"
#include "common/MonospaceFont.h"
#include "library/LibraryRules.h"
#include "library/records/ServerUser.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

MiddleElidedLabel* monospaced(int points, QWidget* parent) {
    auto* label = new MiddleElidedLabel(parent);
    QFont font = monospaceFont();
    font.setPointSize(points);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Wraps the field in a widget of its own, so refreshNetwork can hide everything on that line
// through one pointer. Each call overwrites line, so a row has to be filled before the next one is
// asked for.
QWidget* formRow(QFormLayout* form, const QString& label, QWidget* parent, QHBoxLayout** line) {
    auto* row = new QWidget(parent);
    *line = new QHBoxLayout(row);
    (*line)->setContentsMargins(0, 0, 0, 0);
    form->addRow(label, row);
    return row;
}

}  // namespace

// The builders run first because the slots connected below use their widgets. containerChanged
// only tells of later changes, so watchContainer is called once by hand for a container that is
// already there. The certificate row stays hidden until refreshFingerprint has been called and has
// an answer.
NetworkAccessSection::NetworkAccessSection(ServerPane& pane) : QObject(&pane), pane_(pane) {
    buildNetwork();
    buildClients();
    connect(&pane_.mcpSettings(), &MCPSettings::allowsNetworkAccessChanged, this,
            &NetworkAccessSection::refreshNetwork);
    connect(&pane_.mcpSettings(), &MCPSettings::networkPortChanged, this, &NetworkAccessSection::refreshNetwork);
    connect(&pane_.mcpSettings(), &MCPSettings::enabledChanged, this, &NetworkAccessSection::refreshNetwork);
    connect(&pane_.mcp(), &MCPController::containerChanged, this, &NetworkAccessSection::watchContainer);
    watchContainer();
    refreshNetwork();
}

NetworkAccessSection::~NetworkAccessSection() {
    // The editor is a child of the pane's window, not of this section, so it would otherwise stay
    // open after the section is gone. The pointer is already null if the dialog has closed and
    // deleted itself.
    if (editor_) delete editor_.data();
}

QString NetworkAccessSection::networkAddress(int port) {
    return QStringLiteral("https://") + QSysInfo::machineHostName() + QLatin1Char(':') + QString::number(port) +
           QStringLiteral("/mcp");
}

void NetworkAccessSection::buildNetwork() {
    // Made without a parent, and the destructor does not delete it, so ownership goes to whatever
    // places it. The same holds for clientsPart_ and the footer.
    networkPart_ = new QWidget;
    auto* column = new QVBoxLayout(networkPart_);
    column->setContentsMargins(0, 0, 0, 0);
    switch_ = new QCheckBox(QStringLiteral("Allow other devices on your network"), networkPart_);
    column->addWidget(switch_);
    column->addWidget(PaneText::secondary(QStringLiteral("Opens a second listener on the network port, over TLS. Each "
                                                         "device needs its own client token from the list below."),
                                          10, networkPart_));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    QHBoxLayout* line = nullptr;
    portRow_ = formRow(form, QStringLiteral("Network port"), networkPart_, &line);
    port_ = new QLineEdit(portRow_);
    port_->setFixedWidth(80);
    port_->setAlignment(Qt::AlignRight);
    // The validator only keeps the text numeric and within six digits. A value such as 70000
    // passes it and reaches setNetworkPort.
    port_->setValidator(new QIntValidator(0, 999999, port_));
    line->addWidget(port_);
    line->addStretch(1);
    addressRow_ = formRow(form, QStringLiteral("Network address"), networkPart_, &line);
    address_ = monospaced(11, addressRow_);
    line->addWidget(address_, 1);
    certificateRow_ = formRow(form, QStringLiteral("Certificate"), networkPart_, &line);
    line->setSpacing(6);
    fingerprint_ = monospaced(10, certificateRow_);
    line->addWidget(fingerprint_, 1);
    copyFingerprint_ = new QToolButton(certificateRow_);
    copyFingerprint_->setIcon(copyFingerprint_->style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    copyFingerprint_->setAutoRaise(true);
    copyFingerprint_->setToolTip(QStringLiteral("Copy SHA-256 fingerprint"));
    line->addWidget(copyFingerprint_);
    column->addLayout(form);
    // The footer sits under the section's frame; the pane places it.
    footer_ = PaneText::secondary(
        QStringLiteral("The certificate is self-signed, so pin its fingerprint on each device."), 11);
    footer_->setContentsMargins(8, 0, 8, 10);

    connect(switch_, &QCheckBox::toggled, this, &NetworkAccessSection::setAllowsNetworkAccess);
    // editingFinished comes on Return and also when the field loses focus, so it can arrive
    // without an edit; setNetworkPort ignores an equal value. Text that is no number, such as an
    // empty field, is dropped here.
    connect(port_, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const int port = port_->text().toInt(&ok);
        if (ok) setNetworkPort(port);
    });
    connect(copyFingerprint_, &QToolButton::clicked, this, [this] {
        if (fingerprintText_) CopyConfirmation::put(*fingerprintText_, false);
    });
}

void NetworkAccessSection::buildClients() {
    clientsPart_ = new QWidget;
    auto* column = new QVBoxLayout(clientsPart_);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addStretch(1);
    addClient_ = new QPushButton(QStringLiteral("Add Client…"), clientsPart_);
    addClient_->setFlat(true);
    addClient_->setFont(UiStyle::font(11));
    header->addWidget(addClient_);
    column->addLayout(header);
    empty_ = PaneText::secondary(QStringLiteral("No clients yet. Add one to get a token another device can use."), 12,
                                 clientsPart_);
    column->addWidget(empty_);
    rowColumn_ = new QVBoxLayout;
    rowColumn_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rowColumn_);
    connect(addClient_, &QPushButton::clicked, this, &NetworkAccessSection::addClient);
}

// Looked up on each call rather than kept in a member, because the controller's container can
// change. Null means there is no store at the moment.
ModelContext* NetworkAccessSection::context() const {
    ModelContainer* container = pane_.mcp().container();
    return container ? container->mainContext() : nullptr;
}

void NetworkAccessSection::watchContainer() {
    // The old query is tied to the previous container's context, so it goes before a new one is
    // made. With no container query_ stays null, users() is empty and the refresh below clears the
    // rows.
    delete query_;
    query_ = nullptr;
    if (ModelContext* live = context()) {
        query_ = new LiveQuery(live, ServerUser::entityDescription().name(),
                               {SortDescriptor{QStringLiteral("createdAt"), true}}, -1, {}, this);
        connect(query_, &LiveQuery::resultsChanged, this, &NetworkAccessSection::refreshTokenStates);
    }
    refreshTokenStates();
}

QList<ServerUser*> NetworkAccessSection::users() const {
    return query_ ? query_->resultsAs<ServerUser>() : QList<ServerUser*>();
}

std::optional<bool> NetworkAccessSection::tokenExists(const QUuid& id) const {
    const auto found = tokenExists_.constFind(id);
    if (found == tokenExists_.constEnd()) return std::nullopt;
    return *found;
}

// Draws the rows twice: once now with the cached answers, so an added or removed client shows at
// once, and again when the keychain has answered. A new client therefore reads "No token" until
// then.
void NetworkAccessSection::refreshTokenStates() {
    rebuildRows();
    QList<QUuid> ids;
    for (ServerUser* user : users()) ids.append(user->id());
    // If two refreshes overlap, say rounds 4 and 5, the counter stands at 5 and the answer to
    // round 4 is dropped, even when it arrives last.
    const quint64 round = ++tokenRound_;
    // Asked off the GUI thread, once per change of the list or a token, not at every paint.
    ServerPaneWork::run<QHash<QUuid, bool>>(
        this,
        [ids] {
            QHash<QUuid, bool> exists;
            for (const QUuid& id : ids) exists.insert(id, KeychainStore::exists(id, KeychainStore::Slot::secret));
            return exists;
        },
        [this, round](const QHash<QUuid, bool>& exists) {
            if (round != tokenRound_) return;
            tokenExists_ = exists;
            rebuildRows();
        });
}

void NetworkAccessSection::rebuildRows() {
    // A row may be rebuilt from inside its own button's click.
    for (QWidget* row : rows_) {
        // deleteLater waits for the event loop, so the old row is hidden at once; it would
        // otherwise stay on screen beside its replacement.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    const QList<ServerUser*> list = users();
    empty_->setVisible(list.isEmpty());
    for (ServerUser* user : list) {
        auto* row = new QWidget(clientsPart_);
        row->setProperty("clientID", user->id());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* icon = new QLabel(QString(QChar(0x26BF)), row);
        icon->setObjectName(QStringLiteral("clientIcon"));
        UiStyle::setTextColor(icon, user->isEnabled() ? UiStyle::green() : UiStyle::secondary(icon->palette()));
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* name = new QLabel(user->name(), row);
        name->setObjectName(QStringLiteral("clientName"));
        name->setTextFormat(Qt::PlainText);
        QFont medium = UiStyle::font(12.5, QFont::Medium);
        name->setFont(medium);
        texts->addWidget(name);
        const bool hasToken = tokenExists(user->id()).value_or(false);
        QLabel* state =
            PaneText::secondary(hasToken ? QStringLiteral("Token set") : QStringLiteral("No token"), 11, row);
        state->setObjectName(QStringLiteral("clientToken"));
        texts->addWidget(state);
        line->addLayout(texts);
        line->addStretch(1);
        auto* enabled = new QCheckBox(row);
        enabled->setObjectName(QStringLiteral("clientEnabled"));
        // Set before toggled is connected below, so drawing a row does not save the flag it has
        // just read.
        enabled->setChecked(user->isEnabled());
        line->addWidget(enabled);
        auto* edit = new QPushButton(QStringLiteral("Edit…"), row);
        edit->setFlat(true);
        edit->setFont(UiStyle::font(11));
        line->addWidget(edit);
        auto* remove = new QPushButton(QStringLiteral("Delete"), row);
        remove->setFlat(true);
        remove->setFont(UiStyle::font(11));
        line->addWidget(remove);
        // A row can outlive its record, for instance between a deletion and the next rebuild. The
        // guarded pointer makes a click in that time do nothing.
        QPointer<ServerUser> guarded(user);
        connect(enabled, &QCheckBox::toggled, this, [this, guarded](bool on) {
            if (guarded) setClientEnabled(guarded, on);
        });
        connect(edit, &QPushButton::clicked, this, [this, guarded] {
            if (guarded) editClient(guarded);
        });
        connect(remove, &QPushButton::clicked, this, [this, guarded] {
            if (guarded) askToDelete(guarded);
        });
        rowColumn_->addWidget(row);
        row->show();
        rows_.append(row);
    }
    // Sent after rows_ is complete, so a listener can read rows() and users(). One
    // refreshTokenStates normally sends it twice, once per rebuild.
    Q_EMIT clientsChanged();
}

void NetworkAccessSection::refreshNetwork() {
    MCPSettings& settings = pane_.mcpSettings();
    const bool network = settings.allowsNetworkAccess();
    {
        // setChecked emits toggled, which is connected to setAllowsNetworkAccess. Unblocked, a
        // mere redraw could write the setting again and call start() on the controller.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(network);
    }
    switch_->setEnabled(settings.isEnabled());
    portRow_->setVisible(network);
    addressRow_->setVisible(network);
    certificateRow_->setVisible(network && fingerprintText_.has_value());
    footer_->setVisible(network);
    // The user may be typing: a refresh caused by another setting must not replace a half-entered
    // number.
    if (!port_->hasFocus()) port_->setText(QString::number(settings.networkPort()));
    address_->setFullText(networkAddress(settings.networkPort()));
    fingerprint_->setFullText(fingerprintText_.value_or(QString()));
}

// The setting is stored before the other steps, since refreshFingerprint reads it to decide
// whether there is a certificate to show. The empty argument means that nobody waits for the
// fingerprint.
void NetworkAccessSection::setAllowsNetworkAccess(bool allowed) {
    pane_.mcpSettings().setAllowsNetworkAccess(allowed);
    pane_.mcp().start();
    refreshFingerprint({});
}

void NetworkAccessSection::setNetworkPort(int port) {
    if (port == pane_.mcpSettings().networkPort()) return;
    pane_.mcpSettings().setNetworkPort(port);
    pane_.mcp().start();
}

// With network access off the fingerprint is cleared before this returns; with it on, the answer
// comes later from a worker. Turning the switch on and quickly off again starts rounds 1 and 2:
// round 2 clears the text at once, and the answer to round 1 is dropped when it arrives. done runs
// only for a round that is still the newest, so a caller can't count on being called back.
void NetworkAccessSection::refreshFingerprint(std::function<void()> done) {
    const quint64 round = ++fingerprintRound_;
    const auto apply = [this, round, done](const std::optional<QString>& text) {
        if (round != fingerprintRound_) return;
        fingerprintText_ = text;
        refreshNetwork();
        Q_EMIT fingerprintChanged();
        if (done) done();
    };
    if (!pane_.mcpSettings().allowsNetworkAccess()) return apply(std::nullopt);
    ServerPaneWork::run<std::optional<QString>>(
        this, [] { return serverTLSFingerprint(); }, apply);
}

void NetworkAccessSection::showAlert(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, pane_.window());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = box;
    box->open();
}

// The record is made first because its id names the keychain item, but it belongs to no context
// until insert. The token is saved before that, so a failed keychain write leaves no client in the
// store and the callback deletes the record itself.
void NetworkAccessSection::addClient() {
    ModelContext* live = context();
    if (!live) return;
    auto* user = new ServerUser(QStringLiteral("New Client"), true, false, false);
    const QUuid id = user->id();
    // A token that could not be made becomes an empty string, which the worker reports as a failed
    // save, so both cases end in the same alert.
    const QString token = makeAccessToken().value_or(QString());
    QPointer<ServerUser> pending(user);
    ServerPaneWork::run<bool>(
        this,
        [id, token] {
            if (token.isEmpty()) return false;
            return KeychainStore::save(token, id, KeychainStore::Slot::secret, KeychainStore::Scope::thisDevice);
        },
        [this, user](const bool& saved) {
            ModelContext* live = context();
            if (!saved || !live) {
                delete user;
                addUserError_ = addFailedText;
                showAlert(QStringLiteral("Couldn't Add Client"), addFailedText);
                connect(dialog_, &QObject::destroyed, this, [this] { addUserError_.reset(); });
                return;
            }
            live->insert(user);
            live->save();
            editClient(user);
        });
}

// Keeps one editor open at a time. The earlier one deletes itself after closing, while editor_
// already points to the new one.
void NetworkAccessSection::editClient(ServerUser* user) {
    if (editor_) editor_->close();
    editor_ = new ServerUserEditor(user, context(), pane_.window());
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    // A regenerated token changes what the row says.
    connect(editor_, &ServerUserEditor::tokenChanged, this, &NetworkAccessSection::refreshTokenStates);
    connect(editor_, &QDialog::finished, this, &NetworkAccessSection::refreshTokenStates);
    editor_->open();
    Q_EMIT editorOpened();
}

void NetworkAccessSection::askToDelete(ServerUser* user) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Delete client “") + user->name() + QStringLiteral("”?"),
        QStringLiteral("Its token is removed and it can no longer connect."), QMessageBox::Cancel, pane_.window());
    box->setTextFormat(Qt::PlainText);
    QPushButton* confirm = box->addButton(QStringLiteral("Delete Client"), QMessageBox::DestructiveRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ServerUser> guarded(user);
    // buttonClicked comes for Cancel too, so the pressed button is compared with confirm. The
    // client may be deleted elsewhere while the question is open, hence the guarded pointer.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, guarded](QAbstractButton* which) {
        if (which == confirm && guarded) deleteClient(guarded);
    });
    dialog_ = box;
    box->open();
}

void NetworkAccessSection::deleteClient(ServerUser* user) {
    ModelContext* live = context();
    if (!live || !user) return;
    const QUuid id = user->id();
    // The record goes first: a client whose removal could not be saved keeps its token and rights.
    live->remove(user);
    if (const std::optional<StoreError> error = live->save()) {
        // Takes the pending removal back out of the context; otherwise a later save of something
        // else could carry it out.
        live->rollback();
        showAlert(QStringLiteral("Couldn't Delete Client"),
                  QStringLiteral("The client could not be deleted: ") + error->description());
        return;
    }
    NetworkClientAuth::setClientListed(NetworkClientAuth::uploadClientsKey, false, id);
    NetworkClientAuth::setClientListed(NetworkClientAuth::webClientsKey, false, id);
    ServerPaneWork::run<bool>(
        this,
        [id] {
            // Two separate statements, so the passphrase is deleted even if deleting the secret
            // fails; a single && expression would stop at the first failure.
            const bool secret = KeychainStore::deleteItem(id, KeychainStore::Slot::secret);
            const bool passphrase = KeychainStore::deleteItem(id, KeychainStore::Slot::passphrase);
            return secret && passphrase;
        },
        [this](const bool&) { refreshTokenStates(); });
}

void NetworkAccessSection::setClientEnabled(ServerUser* user, bool enabled) {
    ModelContext* live = context();
    // A failed save puts the flag back; the rows then show the stored one.
    if (live && live->saveChange([user, enabled] { user->setIsEnabled(enabled); })) rebuildRows();
}

#include "moc_NetworkAccessSection.cpp"
