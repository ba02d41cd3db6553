/*
 * The form for creating or editing an SSH tunnel, with a Test that signs in without saving. The
 * constructor builds the widgets, fills them from an existing tunnel and reads its secrets in the
 * background; edits to the name, server and username fields go through refresh(), which decides
 * when Test and Save are enabled. test() and save() copy the form's values, hand the blocking work
 * to the shared executor and take the answer back in a callback. Save commits the tunnel record
 * first and then writes its secrets under the tunnel's id, so a failed secret write leaves the
 * tunnel in place. syncing_ marks fields being set by code, so their change signals aren't taken
 * for typing.
 */
#include "ssh/ui/TunnelEditorSheet.h"

#include "common/prefs/OrvelPreferences.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/LibraryEnums.h"
#include "library/LibraryRules.h"
#include "library/records/SSHTunnel.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/SSHKeyField.h"
#include "security/ui/SSHKeyFieldView.h"
#include "security/ui/TrustSheet.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The stored names of the two kinds of sign-in. On load only an exact "privateKey" selects the key
// rows; any other stored text opens the form as Password, and saving then writes "password".
const QString authRawPrivateKey = QStringLiteral("privateKey");
const QString authRawPassword = QStringLiteral("password");

QString shortText(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TunnelEditorSheet::TunnelEditorSheet(ModelContext* context, SSHTunnel* editing, QWidget* parent)
    : QDialog(parent), context_(context), editing_(editing), wasEditing_(editing != nullptr) {
    setWindowModality(Qt::WindowModal);
    // Must come before anything below: the fill and refresh() use the widgets it creates, and its
    // connections mean that each setText() here already runs the handlers.
    buildForm();

    if (editing) {
        name_->setText(editing->name());
        host_->setText(editing->host());
        port_->setText(QString::number(editing->port()));
        username_->setText(editing->username());
        setAuth(editing->authRaw() == authRawPrivateKey ? Auth::privateKey : Auth::password);
        pinnedHostKey_ = editing->pinnedHostKeySHA256();

        // Saving before the stored secrets are back would write empty fields and so delete
        // them: Test and Save wait for the read.
        secretsLoaded_ = false;
        // Only the id goes to the worker, so the background read never touches the tunnel object.
        const QUuid id = editing->id();
        auto reading = CoreCallExecutor::shared().submit(
            [id] { return KeychainStore::readSecretAndPassphraseForEditing(id); }, CoreCallPriority::userInitiated);
        using Stored = std::optional<QString>;
        // An empty optional means the item gave no value, which is different from a stored empty
        // string. Both show as an empty field, so the two known flags keep the difference for
        // save(), which passes them on with the secrets.
        CoreCallExecutor::deliver(reading, this, [this](std::pair<Stored, Stored> stored) {
            secretKnown_ = stored.first.has_value();
            passphraseKnown_ = stored.second.has_value();
            setSecret(stored.first.value_or(QString()));
            passphrase_ = stored.second.value_or(QString());
            // The passphrase is already in passphrase_, so the field's handler is kept out while
            // the text is set.
            syncing_ = true;
            passphraseField_->setText(passphrase_);
            syncing_ = false;
            secretsLoaded_ = true;
            refresh();
            Q_EMIT secretsRead();
        });
    }
    // For an edited tunnel this runs with secretsLoaded_ false, so the sheet opens with Test and
    // Save disabled until the callback above refreshes again.
    refresh();
}

TunnelEditorSheet::~TunnelEditorSheet() = default;

void TunnelEditorSheet::buildForm() {
    const bool creating = !editing_;
    const QString title = creating ? QStringLiteral("New SSH Tunnel") : QStringLiteral("Edit SSH Tunnel");
    const QString confirmTitle = creating ? QStringLiteral("Create") : QStringLiteral("Save");

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* intro = UiStyle::plainLabel(
        QStringLiteral("A reusable jump host. A connection can route through the tunnel: the app opens an SSH "
                       "port-forward and connects through it."));
    intro->setWordWrap(true);
    intro->setFont(UiStyle::font(11.5));
    intro->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb)));
    column->addWidget(intro);
    column->addSpacing(16);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    column->addLayout(form);

    name_ = new FormTextRow(QStringLiteral("Name"), QString(), QStringLiteral("Acme bastion"), TechnicalInput::name);
    name_->addTo(form);

    auto* server = new QWidget;
    auto* serverColumn = new QVBoxLayout(server);
    serverColumn->setContentsMargins(0, 0, 0, 0);
    serverColumn->setSpacing(2);
    auto* serverRow = new QHBoxLayout;
    serverRow->setContentsMargins(0, 0, 0, 0);
    serverRow->setSpacing(6);
    host_ = new QLineEdit;
    host_->setPlaceholderText(QStringLiteral("bastion.example.com"));
    host_->setAccessibleName(QStringLiteral("SSH Server"));
    port_ = new QLineEdit(QStringLiteral("22"));
    port_->setPlaceholderText(QStringLiteral("22"));
    port_->setFixedWidth(62);
    port_->setAccessibleName(QStringLiteral("Port"));
    serverRow->addWidget(host_, 1, Qt::AlignVCenter);
    serverRow->addWidget(port_, 0, Qt::AlignVCenter);
    serverColumn->addLayout(serverRow);
    // The message is set once; refresh() only shows or hides it as the port text becomes invalid
    // or valid.
    portError_ = UiStyle::plainLabel(shortText(portMessage));
    portError_->setFont(UiStyle::font(11));
    portError_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::red().name()));
    portError_->hide();
    serverColumn->addWidget(portError_);
    form->addRow(UiStyle::plainLabel(QStringLiteral("SSH Server")), server);

    username_ =
        new FormTextRow(QStringLiteral("Username"), QString(), QStringLiteral("deploy"), TechnicalInput::username);
    username_->addTo(form);

    authPicker_ = new QComboBox;
    // The order matters: index 0 is Password and index 1 the private key, and both setAuth() and
    // the picker's handler rely on it.
    authPicker_->addItem(QStringLiteral("Password"));
    authPicker_->addItem(QStringLiteral("SSH Private Key"));
    authPicker_->setAccessibleName(QStringLiteral("Authentication"));
    form->addRow(UiStyle::plainLabel(QStringLiteral("Authentication")), authPicker_);

    key_ = new SSHKeyFieldView;
    // The key field labels itself ("Private Key"), so it spans both columns.
    form->addRow(key_);
    passphraseField_ = new RevealableSecureField(QStringLiteral("Passphrase"), QString(), QStringLiteral("Optional"));
    passphraseField_->addTo(form);
    password_ = new RevealableSecureField(QStringLiteral("Password"));
    password_->addTo(form);

    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 18, 0, 0);
    buttons->setSpacing(8);
    test_ = new QPushButton(QStringLiteral("Test"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Return from the confirm button.
    test_->setAutoDefault(false);
    buttons->addWidget(test_, 0, Qt::AlignVCenter);
    progress_ = new QProgressBar;
    // An empty range makes the bar a busy indicator, as a test has no measurable progress.
    progress_->setRange(0, 0);
    progress_->setFixedSize(16, 16);
    progress_->setTextVisible(false);
    progress_->hide();
    buttons->addWidget(progress_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    confirm_ = new QPushButton(confirmTitle);
    confirm_->setDefault(true);
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);

    chrome_ = new EditorSheetChrome(title, confirmTitle, true, 460, 4, content, footer);
    connect(chrome_, &EditorSheetChrome::cancelRequested, this, &QDialog::reject);
    // The chrome's confirm and the button's click both end in save(), whose saving_ check ignores
    // a second request while the first is still writing.
    connect(chrome_, &EditorSheetChrome::confirmRequested, this, [this] { save(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setWindowTitle(title);
    // Made default again now that the button sits in the dialog, so the dialog knows it and
    // Return reaches it rather than another button of the form.
    confirm_->setDefault(false);
    confirm_->setDefault(true);

    // Rows shown for one kind of authentication only.
    const auto showAuthRows = [this, form] {
        const bool key = auth_ == Auth::privateKey;
        form->setRowVisible(key_, key);
        form->setRowVisible(passphraseField_, key);
        form->setRowVisible(password_, !key);
    };
    // Sets the rows for the starting value of auth_; afterwards the picker's handler does it, and
    // that runs only when the index changes.
    showAuthRows();

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &TunnelEditorSheet::save);
    connect(test_, &QPushButton::clicked, this, &TunnelEditorSheet::test);
    // These are the fields canSave() reads. The secret fields are left out because an empty or
    // changed secret doesn't affect whether the buttons are enabled.
    for (QLineEdit* field : {static_cast<QLineEdit*>(name_), host_, port_, static_cast<QLineEdit*>(username_)})
        connect(field, &QLineEdit::textChanged, this, &TunnelEditorSheet::refresh);
    connect(authPicker_, &QComboBox::currentIndexChanged, this, [this, showAuthRows](int index) {
        auth_ = index == 1 ? Auth::privateKey : Auth::password;
        showAuthRows();
        chrome_->updateContentArea();
    });
    // Typing in either secret field goes through setSecret(), which copies it to the other one.
    // Switching the kind of sign-in therefore keeps the text already entered.
    connect(password_, &RevealableSecureField::textChanged, this, [this](const QString& text) {
        if (!syncing_) setSecret(text);
    });
    connect(key_, &SSHKeyFieldView::secretChanged, this, [this](const QString& text) {
        if (!syncing_) setSecret(text);
    });
    connect(passphraseField_, &RevealableSecureField::textChanged, this, [this](const QString& text) {
        if (!syncing_) passphrase_ = text;
    });
}

// Setting the index runs the picker's handler, which updates auth_ and the rows, but an unchanged
// index sends no signal. The direct assignment makes auth_ right in both cases.
void TunnelEditorSheet::setAuth(Auth auth) {
    authPicker_->setCurrentIndex(auth == Auth::privateKey ? 1 : 0);
    auth_ = auth;
}

void TunnelEditorSheet::setSecret(const QString& secret) {
    secret_ = secret;
    // The password and the key field edit the one secret.
    syncing_ = true;
    // The field being typed in already holds this text and is left alone; only the one that
    // differs is set.
    if (password_->text() != secret) password_->setText(secret);
    if (key_->secret() != secret) key_->setSecret(secret);
    syncing_ = false;
}

// Reads a port from typed text, or answers nothing when it isn't one. Empty text counts as 22, the
// placeholder shown in the field. Surrounding blanks, one leading plus and leading zeros are
// accepted: "+0022" loses its plus, skips two zeros and gives 22.
std::optional<int> TunnelEditorSheet::readPort(const QString& text) {
    QString digits = text.trimmed();
    if (digits.isEmpty()) return 22;
    if (digits.startsWith(QLatin1Char('+'))) digits.remove(0, 1);
    // Five digits at most after leading zeros keeps the value far from any overflow.
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0')) ++first;
    // The empty check catches a lone "+". The zero skipping stops before the last character, so
    // "000" still has a digit to read and fails later on the range, not here.
    if (digits.isEmpty() || digits.size() - first > 5) return std::nullopt;
    int value = 0;
    // Skipped zeros are checked as well but add nothing to the value. A sign or letter anywhere
    // ends the reading, so "22a" and "-1" give nothing.
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const QChar c = digits.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        if (i >= first) value = value * 10 + (c.unicode() - u'0');
    }
    // Five digits can still be too large: "70000" gets this far and is refused here.
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

// Tests the typed fields only. An empty secret doesn't stop a save, and whether the secrets are
// loaded is checked separately by the callers.
bool TunnelEditorSheet::canSave() const {
    return !trimHorizontalWhitespace(name_->text()).isEmpty() && !trimHorizontalWhitespace(host_->text()).isEmpty() &&
           !trimHorizontalWhitespace(username_->text()).isEmpty() && readPort(port_->text()).has_value();
}

// The one place that turns the sheet's state into enabled and visible widgets; call it after
// changing testing_, saving_ or secretsLoaded_. A running test disables Test but not Save, while a
// running save disables both.
void TunnelEditorSheet::refresh() {
    const bool portOK = readPort(port_->text()).has_value();
    portError_->setVisible(!portOK);
    const bool ready = canSave() && secretsLoaded_ && !saving_;
    confirm_->setEnabled(ready);
    chrome_->setConfirmDisabled(!ready);
    test_->setEnabled(ready && !testing_);
    progress_->setVisible(testing_);
}

// Shows one message at a time, closing the previous one first. It returns at once without waiting
// for an answer, so callers carry on while the box is open. Plain text keeps any markup in an
// error message from being rendered.
void TunnelEditorSheet::showAlert(const QString& title, const QString& text) {
    if (alert_) alert_->close();
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    alert_ = box;
    box->open();
}

void TunnelEditorSheet::test() {
    // Repeated here because the trust sheet's buttons reach this through a timer, not through the
    // Test button that refresh() disables.
    if (testing_ || !canSave() || !secretsLoaded_) return;
    testing_ = true;
    refresh();

    SSHTunnelPool::Config config;
    config.host = trimHorizontalWhitespace(host_->text());
    config.port = readPort(port_->text()).value_or(22);
    config.username = trimHorizontalWhitespace(username_->text());
    config.usesKey = auth_ == Auth::privateKey;
    config.passphrase = passphrase_;
    config.pinnedHostKey = pinnedHostKey_;
    // No secretRef: the test signs in with what the form holds and reads no keychain item.
    const QString secret = secret_;
    const bool usesKey = config.usesKey;
    // A pin trusted once serves this one test.
    const std::optional<QString> pin = trustOncePin_;
    // Cleared before the test starts, so a later test without a new answer from the trust sheet
    // runs without this pin.
    trustOncePin_.reset();
    const int timeout = int(OrvelPreferences::shared().readInteger(QStringLiteral("testConnectionTimeout"), false));

    // The worker gets copies of everything, so typing during the test doesn't change what is
    // tested. The lambda is mutable because it fills in the secret of its own config.
    auto testing = CoreCallExecutor::shared().submit(
        [config, secret, usesKey, pin, timeout]() mutable {
            // The key file is read here, off the GUI thread.
            config.secret = usesKey ? SSHKeyField::resolveKeyText(secret).value_or(QString()) : secret;
            SSHTunnelPool::Result result = SSHTunnelPool::open(config, QString(), 0, timeout, pin);
            // The test keeps nothing open, whether or not the sheet is still there to hear it.
            if (const auto* opened = std::get_if<SSHTunnelPool::Opened>(&result))
                SSHTunnelPool::coreFunctions().close(opened->handle);
            return result;
        },
        CoreCallPriority::userInitiated);
    // Remembered for the callback, since trustOncePin_ is already cleared by the time the result
    // arrives.
    const bool ranWithOncePin = pin.has_value();
    CoreCallExecutor::deliver(testing, this, [this, ranWithOncePin](SSHTunnelPool::Result result) {
        applyTestResult(result, ranWithOncePin);
    });
}

// Handles the three outcomes of a test: opened, failed, or a host key that needs a decision.
// testing_ is cleared first so that a test started from the trust sheet passes the guard in
// test().
void TunnelEditorSheet::applyTestResult(const SSHTunnelPool::Result& result, bool ranWithOncePin) {
    testing_ = false;
    refresh();
    if (const auto* opened = std::get_if<SSHTunnelPool::Opened>(&result)) {
        // With no pin held, a successful test adopts the host key it met, but not when it ran on a
        // key trusted just once. The pin stays in the form until save() writes it to the tunnel.
        if (!ranWithOncePin && pinnedHostKey_.isEmpty() && opened->hostKey && !opened->hostKey->isEmpty())
            pinnedHostKey_ = *opened->hostKey;
        showAlert(QStringLiteral("Tunnel Test Succeeded"),
                  QStringLiteral("Signed in, host key trusted. Each connection's own Test checks the jump host can "
                                 "reach its server."));
    } else if (const auto* failure = std::get_if<SSHTunnelPool::Failure>(&result)) {
        showAlert(QStringLiteral("Tunnel Test Failed"), failure->message);
    } else {
        const TrustChallenge challenge = std::get<TrustChallenge>(result);
        const QString fingerprint = challenge.fingerprintSHA256;
        auto* sheet = new TrustSheet(challenge, std::nullopt, true, this);
        connect(sheet, &TrustSheet::trustOnceRequested, this, [this, fingerprint] {
            trustOncePin_ = fingerprint;
            // Starts the new test from the event loop, after the trust sheet's signal has
            // returned. With the sheet as context, the call is dropped if the sheet is destroyed
            // first.
            QTimer::singleShot(0, this, &TunnelEditorSheet::test);
        });
        connect(sheet, &TrustSheet::trustAlwaysRequested, this, [this, fingerprint] {
            // Unlike trusting once, this pin stays for later tests and is stored with the tunnel
            // on Save.
            pinnedHostKey_ = fingerprint;
            QTimer::singleShot(0, this, &TunnelEditorSheet::test);
        });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        trust_ = sheet;
        sheet->open();
    }
    Q_EMIT testApplied();
}

// Saves in two stages: the record at once on this thread, then the secrets in the background.
// saveFinished(false) reports a failure in either stage and the sheet stays open for another try.
void TunnelEditorSheet::save() {
    if (saving_ || !canSave() || !secretsLoaded_) return;
    const QString name = trimHorizontalWhitespace(name_->text());
    const QString host = trimHorizontalWhitespace(host_->text());
    const int port = readPort(port_->text()).value_or(22);
    const QString username = trimHorizontalWhitespace(username_->text());
    const bool usesKey = auth_ == Auth::privateKey;
    const QString pin = pinnedHostKey_;

    // A tunnel deleted elsewhere while its sheet was open is not made again.
    if (wasEditing_ && (!editing_ || editing_->isDeleted())) {
        showAlert(QStringLiteral("Couldn't Save Tunnel"), QStringLiteral("The tunnel no longer exists."));
        Q_EMIT saveFinished(false);
        return;
    }
    // After a failed keychain write the tunnel this sheet made is the one to update.
    SSHTunnel* tunnel = editing_ ? editing_.data() : created_.data();
    SSHTunnel* made = nullptr;
    const auto error = context_->saveChange([&] {
        if (!tunnel) {
            made =
                new SSHTunnel(name, host, port, username, usesKey ? SSHTunnelAuth::privateKey : SSHTunnelAuth::password,
                              context_->count<SSHTunnel>());
            context_->insert(made);
        }
        // A new tunnel goes through the setters too, as its constructor isn't given the host key
        // pin.
        SSHTunnel* target = tunnel ? tunnel : made;
        target->setName(name);
        target->setHost(host);
        target->setPort(port);
        target->setUsername(username);
        target->setAuthRaw(usesKey ? authRawPrivateKey : authRawPassword);
        target->setPinnedHostKeySHA256(pin);
    });
    if (error) {
        // The context is back where it was (a new row left it); the form keeps what was typed.
        showAlert(QStringLiteral("Couldn't Save Tunnel"), error->description());
        Q_EMIT saveFinished(false);
        return;
    }
    // Recorded only once the change is saved, so a rolled back tunnel is never taken for one to
    // update.
    if (made) {
        tunnel = made;
        created_ = made;
    }

    saving_ = true;
    refresh();
    const QUuid id = tunnel->id();
    const QString secret = secret_;
    // With password sign-in the passphrase is written as empty, even if one was typed before the
    // kind was switched.
    const QString passphrase = usesKey ? passphrase_ : QString();
    // Key secrets are saved with the this-device scope, passwords with the synced one.
    const SecretScope scope = usesKey ? SecretScope::thisDevice : SecretScope::synced;
    const bool secretKnown = secretKnown_;
    const bool passphraseKnown = passphraseKnown_;
    auto writing = CoreCallExecutor::shared().submit(
        [id, secret, passphrase, scope, secretKnown, passphraseKnown] {
            // An emptied field removes its item; an item that could not be read is left alone
            // while its field stays empty.
            const bool secretSaved = KeychainStore::saveFromForm(secret, id, SecretSlot::secret, scope, secretKnown);
            const bool passphraseSaved =
                KeychainStore::saveFromForm(passphrase, id, SecretSlot::passphrase, scope, passphraseKnown);
            return secretSaved && passphraseSaved;
        },
        CoreCallPriority::userInitiated);
    // The tunnel may be deleted while the keychain is being written; the guarded pointer is then
    // null in the callback.
    QPointer<SSHTunnel> saved(tunnel);
    CoreCallExecutor::deliver(writing, this, [this, saved](bool ok) {
        saving_ = false;
        refresh();
        if (!ok) {
            showAlert(QStringLiteral("Couldn't Save Secret"),
                      QStringLiteral("The secret could not be saved to the keychain. The tunnel was kept; enter the "
                                     "secret and save again."));
            Q_EMIT saveFinished(false);
            return;
        }
        finishSave(saved);
    });
}

// Announces the tunnel, wipes the secrets from the form and closes it. A null tunnel, deleted
// meanwhile, skips the announcement but still finishes the save.
void TunnelEditorSheet::finishSave(SSHTunnel* tunnel) {
    // A receiver of saved() may delete this sheet, so the members are touched only after checking
    // that it still exists.
    QPointer<TunnelEditorSheet> self(this);
    if (tunnel) Q_EMIT saved(tunnel);
    if (!self) return;
    syncing_ = true;
    secret_.clear();
    passphrase_.clear();
    password_->setText(QString());
    key_->setSecret(QString());
    passphraseField_->setText(QString());
    syncing_ = false;
    Q_EMIT saveFinished(true);
    // Closes on a later turn of the event loop, once the receivers of saveFinished() have
    // returned.
    QTimer::singleShot(0, this, &QDialog::accept);
}

#include "moc_TunnelEditorSheet.cpp"
