/*
 * Describes the security and sign-in rows of a connection as plain data, then turns such a row
 * into a live widget. The functions returning KindRow fill in label, control, form property,
 * placeholder, text and, for many rows, a condition on the form. makeControl then switches on the
 * control and ties the new widget to the property through ConnectionFormBinding. The form holds
 * the state: pickers and file panels write to it through its setters, and no value is kept here.
 */
#include "connect/ui/ConnectionSecurityRows.h"

#include "common/Sandbox.h"
#include "connect/forms/ConnectionDetailText.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/ui/ConnectionFormBinding.h"
#include "widgets/ui/UiStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

namespace ConnectionSecurityRows {

namespace {

using Control = KindRow::Control;

// Shared by the client certificate and client key rows. The TLS mode is tested as well as
// showAdvanced, so the answer is false under disable even while the advanced flag is still set.
bool offersClientCertificate(const ConnectionForm& f) {
    return f.showAdvanced() && f.databaseTLS() != DatabaseTLSMode::disable && supportsClientCertificate(f.kind());
}

// Puts a path field and a button side by side. The button stores the picked path in the form
// rather than in the field, so the form stays the one place the path is kept.
QWidget* certificateRow(const KindRow& row, ConnectionForm* form, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* field = new QLineEdit(box);
    field->setPlaceholderText(row.placeholder);
    field->setAccessibleName(row.label);
    ConnectionFormBinding::bindText(field, form, row.property);
    auto* choose = new QPushButton(QStringLiteral("Choose…"), box);
    // Built from the property so that each certificate row gets its own name, for example
    // "tlsClientKeyPath.choose".
    choose->setObjectName(QString::fromLatin1(row.property) + QStringLiteral(".choose"));
    // Copied because the click comes long after this call, when the row behind the reference may
    // be gone. The form is captured as a bare pointer and must outlive the box; the connection
    // itself ends with the box.
    const QString role = row.text;
    QObject::connect(choose, &QPushButton::clicked, box, [form, role, box] {
        // An empty role stands for the CA certificate, whose row leaves its text empty. The window
        // is looked up at the click, so the panel opens over whatever window holds the row by
        // then.
        if (role.isEmpty())
            chooseCACertificate(form, box->window());
        else
            choosePEMFile(form, role, box->window());
    });
    line->addWidget(field, 1);
    line->addWidget(choose);
    return box;
}

// Callers add their items after this returns, so the size policy lets the box grow with its
// contents instead of keeping the width of an empty one.
QComboBox* choiceBox(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

}  // namespace

QString tlsModeTitle(DatabaseTLSMode mode) { return label(mode); }

QString tlsModeHelp(DatabaseTLSMode mode) {
    switch (mode) {
    case DatabaseTLSMode::prefer:
        return QStringLiteral("Encrypted when the server offers it, but the server's identity isn't checked. Choose "
                              "Verify for a server reached over a network you don't control.");
    case DatabaseTLSMode::disable:
        return QStringLiteral(
            "Not encrypted: passwords and data travel in the clear. Only for this computer or a network you fully control.");
    case DatabaseTLSMode::require:
        return QStringLiteral("Always encrypted, but the server's identity isn't checked.");
    case DatabaseTLSMode::verifyFull:
        return QStringLiteral("Encrypted, and the server's certificate is checked against this host name. The only "
                              "mode that stops another server pretending to be yours.");
    }
    // Reached only by a value outside the four modes, which then gets an empty help text.
    return QString();
}

QString sqlServerAuthHelp(SQLServerAuth auth) {
    switch (auth) {
    case SQLServerAuth::sqlLogin:
        return QStringLiteral("Signs in with the credential's user name and password.");
    case SQLServerAuth::entraInteractive:
        return QStringLiteral("Signs in to Microsoft in your browser, with multi-factor authentication if your "
                              "organization asks for it. Orvel remembers the sign-in on this device, so you are asked "
                              "again only when it expires.");
    case SQLServerAuth::entraDeviceCode:
        return QStringLiteral("Shows a code to enter at microsoft.com/devicelogin on this device or any other. Use it "
                              "when a browser sign-in is not possible.");
    case SQLServerAuth::entraAzureCLI:
        return QStringLiteral("Uses the account you are signed in to with `az login` in a terminal. Nothing is stored "
                              "in Orvel.");
    case SQLServerAuth::entraServicePrincipal:
        return QStringLiteral("Signs in as an application: put its client (application) ID in the credential's user "
                              "name and a client secret in the password, and set the tenant.");
    }
    return QString();
}

// The order here is the order of the picker's items, because makeControl adds them as they come.
QList<SQLServerAuth> sqlServerAuthOptions() {
    QList<SQLServerAuth> options{SQLServerAuth::sqlLogin, SQLServerAuth::entraInteractive,
                                 SQLServerAuth::entraDeviceCode, SQLServerAuth::entraAzureCLI,
                                 SQLServerAuth::entraServicePrincipal};
    // Signing in this way depends on the `az` tool of the terminal, so inside the sandbox the list
    // shrinks from five modes to four.
    if (!Sandbox::isOutsideAppSandbox()) options.removeAll(SQLServerAuth::entraAzureCLI);
    return options;
}

// makeControl greys out an item whenever this returns a text and shows that text as its tooltip.
// As written, SQL login is the one mode that stays selectable.
std::optional<QString> sqlServerAuthUnavailableReason(SQLServerAuth auth) {
    // The core's SQL Server driver has no Entra sign-in: it refuses every one of these modes.
    if (auth == SQLServerAuth::sqlLogin) return std::nullopt;
    return QStringLiteral("Microsoft Entra sign-in is not available on this system");
}

// The rows after the advanced link test showAdvanced themselves, so each condition can be
// evaluated alone, without knowing the result for another row.
QList<KindRow> encryptionRows() {
    QList<KindRow> rows;
    rows.append({QStringLiteral("Encryption"), Control::tlsPicker, "databaseTLS"});
    rows.append({QString(), Control::tlsHelp, "databaseTLS"});
    rows.append(
        {QString(), Control::advanced, "showAdvanced", {}, TechnicalInput::freeText, {}, [](const ConnectionForm& f) {
             // With encryption disabled there are no certificates to set, so the link to the
             // advanced rows has no use.
             return f.databaseTLS() != DatabaseTLSMode::disable;
         }});
    // The empty text after TechnicalInput::path is what makes the row's button open the CA panel
    // instead of the PEM one.
    rows.append({QStringLiteral("CA Certificate"), Control::certificate, "tlsCACertificatePath",
                 QStringLiteral("Optional, for a private CA"), TechnicalInput::path, QString(),
                 [](const ConnectionForm& f) {
                     // A CA matters only where the server's certificate is checked, hence
                     // verifyFull. Under require with the advanced rows open, the client
                     // certificate can still be offered while this row is not.
                     return f.showAdvanced() && f.databaseTLS() == DatabaseTLSMode::verifyFull &&
                            ConnectionDetailText::isServerDatabase(f.kind());
                 }});
    // The text "client certificate" is the role handed to choosePEMFile, which also puts it in the
    // panel's prompt.
    rows.append({QStringLiteral("Client Certificate"), Control::certificate, "tlsClientCertificatePath",
                 QStringLiteral("Optional PEM file"), TechnicalInput::path, QStringLiteral("client certificate"),
                 offersClientCertificate});
    // The text must stay exactly "client key": choosePEMFile compares it, and with any other
    // wording the picked path would be stored as the client certificate.
    rows.append({QStringLiteral("Client Key"), Control::certificate, "tlsClientKeyPath",
                 QStringLiteral("its PEM private key"), TechnicalInput::path, QStringLiteral("client key"),
                 [](const ConnectionForm& f) {
                     // A key is of no use without its certificate, so the row waits for a
                     // certificate path that is not empty once trimmedBlanks has been applied.
                     return offersClientCertificate(f) &&
                            !ConnectionForm::trimmedBlanks(f.tlsClientCertificatePath()).isEmpty();
                 }});
    return rows;
}

// The conditions look only at the chosen authentication mode, so changing the mode changes which
// of these rows apply.
QList<KindRow> sqlServerSignInRows() {
    QList<KindRow> rows;
    rows.append({QStringLiteral("Authentication"), Control::sqlServerAuthPicker, "sqlServerAuth"});
    rows.append({QStringLiteral("Account"), Control::text, "entraAccount", QStringLiteral("name@example.com"),
                 TechnicalInput::identifier, QString(),
                 [](const ConnectionForm& f) { return usesEntraAccount(f.sqlServerAuth()); }});
    rows.append({QStringLiteral("Credential"),
                 Control::credential,
                 "credentialID",
                 {},
                 TechnicalInput::freeText,
                 {},
                 [](const ConnectionForm& f) { return usesCredential(f.sqlServerAuth()); }});
    // Two Tenant rows edit the same property, and their conditions never hold together. This one,
    // marked optional, covers the interactive, device code and Azure CLI modes; the next covers
    // the service principal. SQL login gets neither.
    rows.append({QStringLiteral("Tenant"), Control::text, "entraTenant", QStringLiteral("optional"),
                 TechnicalInput::identifier, QString(), [](const ConnectionForm& f) {
                     return f.sqlServerAuth() != SQLServerAuth::sqlLogin &&
                            f.sqlServerAuth() != SQLServerAuth::entraServicePrincipal;
                 }});
    rows.append({QStringLiteral("Tenant"), Control::text, "entraTenant", QStringLiteral("tenant ID or domain"),
                 TechnicalInput::identifier, QString(),
                 [](const ConnectionForm& f) { return f.sqlServerAuth() == SQLServerAuth::entraServicePrincipal; }});
    rows.append({QString(), Control::sqlServerAuthHelp, "sqlServerAuth"});
    return rows;
}

KindRow webdavSecurityRow() { return {QStringLiteral("Security"), Control::webdavSecurity, "webdavUsesTLS"}; }

// Tied to the same property as the Security picker, so warning and picker depend on one value. The
// message travels in the row's text, the field that certificate rows use for their role.
KindRow plainHTTPWarningRow() {
    return {QString(),
            Control::warning,
            "webdavUsesTLS",
            {},
            TechnicalInput::freeText,
            QStringLiteral("Plain HTTP sends passwords unencrypted."),
            [](const ConnectionForm& f) { return !f.webdavUsesTLS(); }};
}

KindRow ftpSecurityRow() { return {QStringLiteral("Security"), Control::ftpSecurity, "ftpSecurity"}; }

// Its condition holds for plain alone; explicit and implicit FTPS both leave the warning out.
KindRow plainFTPWarningRow() {
    return {QString(),
            Control::warning,
            "ftpSecurity",
            {},
            TechnicalInput::freeText,
            QStringLiteral("Plain FTP sends passwords unencrypted."),
            [](const ConnectionForm& f) { return f.ftpSecurity() == FTPSecurity::plain; }};
}

// Each picker stores the enum's integer as item data, and the two lambdas given to bindChoice
// translate between that integer and the form's value. Callers must be ready for a null result.
QWidget* makeControl(const KindRow& row, ConnectionForm* form, QWidget* parent) {
    switch (row.control) {
    case Control::tlsPicker: {
        QComboBox* combo = choiceBox(parent);
        for (DatabaseTLSMode mode :
             {DatabaseTLSMode::prefer, DatabaseTLSMode::disable, DatabaseTLSMode::require, DatabaseTLSMode::verifyFull})
            combo->addItem(tlsModeTitle(mode), int(mode));
        // The picker marks the mode as the person's own; the host no longer moves it.
        ConnectionFormBinding::bindChoice(
            combo, form, "databaseTLS", [form] { return int(form->databaseTLS()); },
            [form](int v) { form->setTlsModeBinding(DatabaseTLSMode(v)); });
        return combo;
    }
    case Control::tlsHelp: {
        // The label starts empty; its text and colour come from the callback below, which reads
        // the mode afresh on each run.
        QLabel* note = ConnectionKindFields::noteLabel(QString(), QColor(), parent);
        note->setObjectName(QStringLiteral("tlsModeHelp"));
        ConnectionFormBinding::follow(form, "databaseTLS", note, [note, form] {
            const DatabaseTLSMode mode = form->databaseTLS();
            note->setText(tlsModeHelp(mode));
            // Orange is kept for the mode that sends everything in the clear. The others pass an
            // invalid QColor, the same value the label was made with.
            ConnectionKindFields::setNoteColor(note, mode == DatabaseTLSMode::disable ? UiStyle::orange() : QColor());
        });
        return note;
    }
    case Control::certificate:
        return certificateRow(row, form, parent);
    case Control::sqlServerAuthPicker: {
        QComboBox* combo = choiceBox(parent);
        // A combo box uses a QStandardItemModel unless given another model, and single items can
        // be disabled only through it. The null check further down covers a failed cast.
        auto* items = qobject_cast<QStandardItemModel*>(combo->model());
        for (SQLServerAuth auth : sqlServerAuthOptions()) {
            combo->addItem(title(auth), int(auth));
            const auto reason = sqlServerAuthUnavailableReason(auth);
            if (!reason) continue;
            // Shown, so a stored connection still reads its mode, but not offered.
            if (items) items->item(combo->count() - 1)->setEnabled(false);
            // count() - 1 is the item added just above. The tooltip tells the person why it is
            // grey.
            combo->setItemData(combo->count() - 1, *reason, Qt::ToolTipRole);
        }
        ConnectionFormBinding::bindChoice(
            combo, form, "sqlServerAuth", [form] { return int(form->sqlServerAuth()); },
            [form](int v) { form->setSqlServerAuth(SQLServerAuth(v)); });
        return combo;
    }
    case Control::sqlServerAuthHelp: {
        QLabel* note = ConnectionKindFields::noteLabel(sqlServerAuthHelp(form->sqlServerAuth()), QColor(), parent);
        note->setObjectName(QStringLiteral("sqlServerAuthHelp"));
        return note;
    }
    case Control::webdavSecurity: {
        QComboBox* combo = choiceBox(parent);
        // The form keeps a bool, so the items carry 1 and 0 and the setter below turns any
        // non-zero value into true.
        combo->addItem(QStringLiteral("HTTPS (recommended)"), 1);
        combo->addItem(QStringLiteral("HTTP · unencrypted"), 0);
        ConnectionFormBinding::bindChoice(
            combo, form, "webdavUsesTLS", [form] { return form->webdavUsesTLS() ? 1 : 0; },
            [form](int v) { form->setWebdavUsesTLS(v != 0); });
        return combo;
    }
    case Control::ftpSecurity: {
        QComboBox* combo = choiceBox(parent);
        for (FTPSecurity security : {FTPSecurity::ftpsExplicit, FTPSecurity::ftpsImplicit, FTPSecurity::plain})
            combo->addItem(title(security), int(security));
        ConnectionFormBinding::bindChoice(
            combo, form, "ftpSecurity", [form] { return int(form->ftpSecurity()); },
            [form](int v) { form->setFtpSecurity(FTPSecurity(v)); });
        return combo;
    }
    // Controls such as text, credential, advanced and warning end here, although rows built above
    // use them.
    default:
        return nullptr;
    }
}

// Both a missing result and an empty path leave the form's current certificate as it was.
void chooseCACertificate(ConnectionForm* form, QWidget* parent) {
    const auto path = chooseFile(
        parent, {QStringLiteral("Choose the PEM certificate bundle of the CA that signed the server's certificate."),
                 false, false});
    if (path && !path->isEmpty()) form->setTlsCACertificatePath(*path);
}

// The role does two jobs: it completes the prompt, as in "Choose the PEM client key.", and it
// selects the setter. Anything but "client key" is stored as the client certificate.
void choosePEMFile(ConnectionForm* form, const QString& role, QWidget* parent) {
    const auto path = chooseFile(parent, {QStringLiteral("Choose the PEM ") + role + QLatin1Char('.'), false, true});
    if (!path || path->isEmpty()) return;
    if (role == QLatin1String("client key"))
        form->setTlsClientKeyPath(*path);
    else
        form->setTlsClientCertificatePath(*path);
}

}  // namespace ConnectionSecurityRows
