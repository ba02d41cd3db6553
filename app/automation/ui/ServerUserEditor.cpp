/*
 * Builds the dialog that edits one client and carries each edit to where it is kept. The name, the
 * enabled state and the first two permissions change the record at once but are saved only when
 * Done runs `finish`. The upload and web rights go straight into preference lists keyed by the
 * client's id, so a rollback of the context does not undo them. The token lives in the keychain,
 * which is read and written on a worker whose result comes back to the dialog. `showUser` and
 * `refreshToken` copy that state into the widgets and run after each change made from code.
 */
#include "automation/ui/ServerUserEditor.h"

#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/ui/CopyConfirmation.h"
#include "automation/ui/PaneText.h"
#include "automation/ui/ServerControlsSection.h"
#include "automation/ui/ServerPaneWork.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/MonospaceFont.h"
#include "common/text/UuidText.h"
#include "library/LibraryRules.h"
#include "library/records/ServerUser.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Membership is tested on the text form of the id. A key that holds no list gives an empty one, so
// the client counts as not listed.
bool listed(const QString& key, const QUuid& id) {
    return appGroupDefaults().object(key).toStringList().contains(uuidText(id));
}

// Passing the box to the layout's constructor installs the layout, so callers can fetch it with
// `layout()` and rely on its being a QVBoxLayout.
QGroupBox* group(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    new QVBoxLayout(box);
    return box;
}

}  // namespace

// The user must not be null here, since its id is read during construction; the handlers and later
// methods check it again. The order at the end matters: the two list flags are read first,
// `showUser` copies them into the boxes, and only then are the edit signals connected.
ServerUserEditor::ServerUserEditor(ServerUser* user, ModelContext* context, QWidget* parent)
    : QDialog(parent), user_(user), context_(context) {
    setObjectName(QStringLiteral("serverUserEditor"));
    setWindowTitle(QStringLiteral("Client"));
    setMinimumSize(440, 320);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Client"), this);
    QFont headline = UiStyle::font(13);
    headline.setBold(true);
    title->setFont(headline);
    title->setContentsMargins(0, 14, 0, 4);
    column->addWidget(title);

    auto* basics = new QFormLayout;
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Laptop, CI, Claude…"));
    basics->addRow(QStringLiteral("Name"), name_);
    enabled_ = new QCheckBox(QStringLiteral("Enabled"), this);
    basics->addRow(enabled_);
    column->addLayout(basics);

    QGroupBox* rights = group(QStringLiteral("Permissions"), this);
    readSecrets_ = new QCheckBox(QStringLiteral("Can read secret values"), rights);
    writeLibrary_ = new QCheckBox(QStringLiteral("Can add to the library"), rights);
    upload_ = new QCheckBox(QStringLiteral("Can upload files"), rights);
    web_ = new QCheckBox(QStringLiteral("Can use the web page"), rights);
    for (QCheckBox* box : {readSecrets_, writeLibrary_, upload_, web_}) rights->layout()->addWidget(box);
    column->addWidget(rights);
    column->addWidget(PaneText::secondary(
        QStringLiteral("Without the first, the client can list secrets by name but not read their values. Without the "
                       "second, it cannot add connections, workspaces, credentials or secrets. The third lets it send "
                       "files to Orvel and publish them to any connection that allows automation writes. The fourth "
                       "lets it drive the hidden web page on public sites, as you on any site signed in there. The "
                       "last two apply on this computer only."),
        11, this));

    QGroupBox* tokenBox = group(QStringLiteral("Bearer Token"), this);
    auto* tokenLine = new QHBoxLayout;
    token_ = new QLabel(tokenBox);
    token_->setFont(monospaceFont());
    // Plain text keeps Qt from guessing that a token or message is rich text and rendering it as
    // markup.
    token_->setTextFormat(Qt::PlainText);
    tokenLine->addWidget(token_, 1);
    reveal_ = new QPushButton(QStringLiteral("Reveal"), tokenBox);
    reveal_->setFont(UiStyle::font(11));
    tokenLine->addWidget(reveal_);
    static_cast<QVBoxLayout*>(tokenBox->layout())->addLayout(tokenLine);
    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(QStringLiteral("Copy Token"), tokenBox);
    regenerate_ = new QPushButton(QStringLiteral("Regenerate"), tokenBox);
    buttons->addWidget(copy_);
    buttons->addWidget(regenerate_);
    buttons->addStretch(1);
    static_cast<QVBoxLayout*>(tokenBox->layout())->addLayout(buttons);
    column->addWidget(tokenBox);
    column->addWidget(PaneText::secondary(
        QStringLiteral("The client presents this token to authenticate. Stored in your keychain. Regenerating "
                       "invalidates the old token at once."),
        11, this));

    error_ = PaneText::coloured(QString(), UiStyle::red(), 11, this);
    error_->hide();
    column->addWidget(error_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    bar->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setDefault(true);
    bar->addWidget(done_);
    column->addLayout(bar);

    // The lists are read once, when the sheet opens.
    canUpload_ = listed(NetworkClientAuth::uploadClientsKey, user_->id());
    canUseWeb_ = listed(NetworkClientAuth::webClientsKey, user_->id());
    showUser();
    refreshToken();

    // `textEdited` fires only for typing, not for `setText`, so filling the field from the record
    // never writes back to it.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (user_) user_->setName(text);
    });
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        if (user_) user_->setIsEnabled(on);
    });
    connect(readSecrets_, &QCheckBox::toggled, this, [this](bool on) {
        if (user_) user_->setCanReadSecrets(on);
    });
    connect(writeLibrary_, &QCheckBox::toggled, this, [this](bool on) {
        if (user_) user_->setCanWriteLibrary(on);
    });
    // The flag is kept beside the stored list because `showUser` fills the box from it. If the
    // person ticks this box, renames the client and the save then fails, the name goes back but
    // the tick stays, matching the list.
    connect(upload_, &QCheckBox::toggled, this, [this](bool on) {
        canUpload_ = on;
        if (user_) NetworkClientAuth::setClientListed(NetworkClientAuth::uploadClientsKey, on, user_->id());
    });
    connect(web_, &QCheckBox::toggled, this, [this](bool on) {
        canUseWeb_ = on;
        if (user_) NetworkClientAuth::setClientListed(NetworkClientAuth::webClientsKey, on, user_->id());
    });
    connect(reveal_, &QPushButton::clicked, this, &ServerUserEditor::toggleReveal);
    connect(copy_, &QPushButton::clicked, this, &ServerUserEditor::copyToken);
    connect(regenerate_, &QPushButton::clicked, this, &ServerUserEditor::regenerate);
    connect(done_, &QPushButton::clicked, this, &ServerUserEditor::finish);
}

void ServerUserEditor::showUser() {
    if (!user_) return;
    // Without the blockers, each `setChecked` that changes a box would fire `toggled` and write
    // the value back to the record or the preference lists. They release when the method returns.
    const QSignalBlocker a(name_), b(enabled_), c(readSecrets_), d(writeLibrary_), e(upload_), f(web_);
    name_->setText(user_->name());
    enabled_->setChecked(user_->isEnabled());
    readSecrets_->setChecked(user_->canReadSecrets());
    writeLibrary_->setChecked(user_->canWriteLibrary());
    upload_->setChecked(canUpload_);
    web_->setChecked(canUseWeb_);
}

// Three displays are possible: bullets while hidden, the token while revealed, and a dash when
// revealed with no token found. The text can be selected only while revealed.
void ServerUserEditor::refreshToken() {
    if (revealed_) {
        token_->setText(revealedToken_.value_or(QString(QChar(0x2014))));
        token_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        reveal_->setText(QStringLiteral("Hide"));
    } else {
        token_->setText(ServerControlsSection::bullets);
        token_->setTextInteractionFlags(Qt::NoTextInteraction);
        reveal_->setText(QStringLiteral("Reveal"));
    }
    Q_EMIT tokenChanged();
}

// Hiding takes effect at once and drops the dialog's copy of the token. Revealing changes nothing
// until the keychain read returns, so the bullets and the button text stay until then.
void ServerUserEditor::toggleReveal() {
    if (revealed_) {
        revealed_ = false;
        revealedToken_.reset();
        return refreshToken();
    }
    if (!user_) return;
    // The id is copied out first so that the worker never touches the record.
    const QUuid id = user_->id();
    ServerPaneWork::run<std::optional<QString>>(
        this, [id] { return KeychainStore::read(id, KeychainStore::Slot::secret); },
        [this](const std::optional<QString>& token) {
            revealedToken_ = token;
            revealed_ = true;
            refreshToken();
        });
}

// Reads the keychain afresh instead of using `revealedToken_`, so copying works while the token is
// hidden and leaves it hidden.
void ServerUserEditor::copyToken() {
    if (!user_) return;
    const QUuid id = user_->id();
    ServerPaneWork::run<QString>(
        this, [id] { return KeychainStore::read(id, KeychainStore::Slot::secret).value_or(QString()); },
        [this](const QString& token) {
            CopyConfirmation::put(token, true);
            Q_EMIT copied();
        });
}

// Replaces the token in the keychain straight away, without waiting for Done. When no new token
// can be stored, it goes on to withdraw the old one.
void ServerUserEditor::regenerate() {
    if (!user_) return;
    const QUuid id = user_->id();
    const std::optional<QString> token = makeAccessToken();
    // `saved` means the new token is in place, `oldRemoved` that the client has no token left, and
    // `oldKept` that neither the save nor the deletion worked.
    enum class Outcome { saved, oldRemoved, oldKept };
    ServerPaneWork::run<Outcome>(
        this,
        [id, token] {
            // A token that could not be made takes the same path as a refused save, on to the
            // deletion below.
            if (token && KeychainStore::save(*token, id, KeychainStore::Slot::secret, KeychainStore::Scope::thisDevice))
                return Outcome::saved;
            // The store writes the new item before it removes the old one, so a refused save
            // leaves the old token working; the person asked for it to stop.
            return KeychainStore::deleteItem(id, KeychainStore::Slot::secret) ? Outcome::oldRemoved : Outcome::oldKept;
        },
        [this, token](const Outcome& outcome) {
            revealedToken_ = outcome == Outcome::saved ? *token : failedTokenText;
            // Revealed on every outcome, because the bullets would hide the new token or the
            // failure text alike.
            revealed_ = true;
            if (outcome == Outcome::oldKept && user_ && context_) {
                // The old token still opens the door: the client is switched off instead.
                context_->saveChange([this] { user_->setIsEnabled(false); });
                // The record was changed from code, so the Enabled box has to be filled again to
                // show it.
                showUser();
            }
            refreshToken();
        });
}

// Closes the dialog only when the save succeeds or there is no context to save. After a failure it
// stays open with the error shown.
void ServerUserEditor::finish() {
    if (!context_) return accept();
    if (const std::optional<StoreError> error = context_->save()) {
        // The rollback comes before `showUser`, so the fields show the restored values and not the
        // ones that failed to save.
        context_->rollback();
        error_->setText(QStringLiteral("The client could not be saved: ") + error->description());
        error_->setVisible(true);
        showUser();
        return;
    }
    accept();
}

#include "moc_ServerUserEditor.cpp"
