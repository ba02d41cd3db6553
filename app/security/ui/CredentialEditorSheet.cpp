/*
 * Builds the credential form once, with the rows of every type, and keeps it in step with a
 * CredentialEditorModel that holds the values being edited. An edit goes from its widget to a
 * model setter; the model's changed signal runs syncFromModel, which writes the values back into
 * the widgets, shows the rows of the current type and updates the confirm state. The syncing_ flag
 * keeps those writes from being taken for edits. Saving is the model's work too: its finished
 * signal closes the sheet, and its errors come up as an alert over the form.
 */
#include "security/ui/CredentialEditorSheet.h"

#include "connect/credentials/CredentialEditorModel.h"
#include "library/records/LibraryEnums.h"
#include "library/records/Workspace.h"
#include "security/ui/SSHKeyFieldView.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString namePrompt(CredentialType type) {
    switch (type) {
    case CredentialType::usernamePassword:
        return QStringLiteral("Production database");
    case CredentialType::sshKey:
        return QStringLiteral("Deploy key");
    case CredentialType::accessKeySecret:
        return QStringLiteral("AWS production");
    case CredentialType::apiToken:
        return QStringLiteral("GitHub token");
    }
    return QString();
}

}  // namespace

CredentialEditorSheet::CredentialEditorSheet(ModelContext* context, Credential* editing, Workspace* initialWorkspace,
                                             QWidget* parent)
    : QDialog(parent),
      model_(new CredentialEditorModel(
          context, editing, initialWorkspace, [this](Credential* credential) { Q_EMIT saved(credential); }, this)) {
    setWindowModality(Qt::WindowModal);
    // The widgets must exist before changed is connected, because syncFromModel uses them without
    // a null check.
    buildForm();
    connect(model_, &CredentialEditorModel::changed, this, &CredentialEditorSheet::syncFromModel);
    // The handler reads the model's state and shows nothing when no error is set, so clearing the
    // error as the alert closes brings up no second one.
    connect(model_, &CredentialEditorModel::keychainErrorChanged, this, [this] {
        if (const auto error = model_->keychainError())
            showAlert(QStringLiteral("Couldn't Save Secret"), *error, [this] { model_->clearKeychainError(); });
    });
    connect(model_, &CredentialEditorModel::storeErrorChanged, this, [this] {
        if (const auto error = model_->storeError())
            showAlert(QStringLiteral("Couldn't Save Changes"), *error, [this] { model_->clearStoreError(); });
    });
    // The dismissal runs after the turn that told of the save.
    connect(model_, &CredentialEditorModel::finished, this, [this] { QTimer::singleShot(0, this, &QDialog::accept); });
    // Loading comes after the connections, so a change or error it signals is handled like any
    // later one. The explicit sync then fills the form even if loading signalled nothing.
    model_->loadForEditing();
    syncFromModel();
}

CredentialEditorSheet::~CredentialEditorSheet() = default;

FormTextRow* CredentialEditorSheet::identityField() const {
    switch (model_->type()) {
    case CredentialType::accessKeySecret:
        return accessKeyID_;
    case CredentialType::apiToken:
        return nullptr;
    // Password logins and SSH keys share the username row.
    default:
        return username_;
    }
}

// The three secure fields are all given the same secret, so this picks the one whose row is
// visible for the type.
RevealableSecureField* CredentialEditorSheet::secretField() const {
    switch (model_->type()) {
    case CredentialType::usernamePassword:
        return password_;
    case CredentialType::accessKeySecret:
        return secretAccessKey_;
    case CredentialType::apiToken:
        return token_;
    case CredentialType::sshKey:
        return nullptr;
    }
    return nullptr;
}

// Every row is created whatever the type, and showRowsOfType later hides those that do not apply,
// so a change of type rebuilds nothing. The edit signals are connected last, after the combo box
// is filled, so building the form sends no edits to the model.
void CredentialEditorSheet::buildForm() {
    const bool creating = model_->isCreating();
    const QString title = creating ? QStringLiteral("New Credential") : QStringLiteral("Edit Credential");
    const QString confirmTitle = creating ? QStringLiteral("Create") : QStringLiteral("Save");

    auto* content = new QWidget;
    form_ = new QFormLayout(content);
    form_->setContentsMargins(0, 0, 0, 0);

    name_ = new FormTextRow(QStringLiteral("Name"), QString(), QString(), TechnicalInput::name);
    name_->addTo(form_);
    type_ = new QComboBox;
    // A combo index is the position in allCases; the index handler below and syncFromModel both
    // convert by that order. The :: reaches the function that the local string title hides.
    for (CredentialType type : allCases<CredentialType>()) type_->addItem(::title(type));
    type_->setAccessibleName(QStringLiteral("Type"));
    // A credential keeps the type it was made with.
    type_->setEnabled(creating);
    form_->addRow(UiStyle::plainLabel(QStringLiteral("Type")), type_);

    username_ = new FormTextRow(QStringLiteral("Username"), QString(), QString(), TechnicalInput::username);
    username_->addTo(form_);
    accessKeyID_ = new FormTextRow(QStringLiteral("Access Key ID"), QString(), QStringLiteral("AKIA\u2026"),
                                   TechnicalInput::identifier);
    accessKeyID_->addTo(form_);
    password_ = new RevealableSecureField(QStringLiteral("Password"));
    password_->addTo(form_);
    secretAccessKey_ = new RevealableSecureField(QStringLiteral("Secret Access Key"));
    secretAccessKey_->addTo(form_);
    token_ = new RevealableSecureField(QStringLiteral("Token"));
    token_->addTo(form_);
    key_ = new SSHKeyFieldView;
    // The key field labels itself, so it spans both columns.
    form_->addRow(key_);
    passphrase_ = new RevealableSecureField(QStringLiteral("Passphrase"), QString(), QStringLiteral("Optional"));
    passphrase_->addTo(form_);

    workspaces_ = new QToolButton;
    workspaces_->setPopupMode(QToolButton::InstantPopup);
    workspaces_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    workspaces_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    workspaces_->setAccessibleName(QStringLiteral("Workspaces"));
    workspaces_->setToolTip(UiStyle::plainToolTip(
        QStringLiteral("Show this credential in these workspaces, whether or not a connection there uses it")));
    auto* menu = new QMenu(workspaces_);
    workspaces_->setMenu(menu);
    // The menu is filled only when it is about to open, so its marks come from the model's state
    // at that moment.
    connect(menu, &QMenu::aboutToShow, this, &CredentialEditorSheet::rebuildWorkspaceMenu);
    form_->addRow(UiStyle::plainLabel(QStringLiteral("Workspaces")), workspaces_);

    notes_ = new QPlainTextEdit;
    notes_->setFont(UiStyle::font(13));
    notes_->setFixedHeight(56);
    notes_->setPlaceholderText(QStringLiteral("Shared web server (optional)"));
    notes_->setAccessibleName(QStringLiteral("Notes"));
    // Without this, Tab would type a tab character into the notes instead of moving to the next
    // control.
    notes_->setTabChangesFocus(true);
    form_->addRow(UiStyle::plainLabel(QStringLiteral("Notes")), notes_);

    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 18, 0, 0);
    buttons->setSpacing(6);
    auto* lock = new QLabel;
    lock->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("lock.fill"), 9, UiStyle::secondary(palette()), devicePixelRatioF()));
    buttons->addWidget(lock, 0, Qt::AlignVCenter);
    auto* stored = UiStyle::plainLabel(QStringLiteral("Stored in the Keychain only."));
    stored->setFont(UiStyle::font(11));
    stored->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb)));
    buttons->addWidget(stored, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    // Push buttons in a dialog are auto-default, so Return with the focus on Cancel would press
    // it. With that off, Return goes to the default button.
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    confirm_ = new QPushButton(confirmTitle);
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);

    chrome_ = new EditorSheetChrome(title, confirmTitle, true, 460, 16, content, footer);
    // The chrome can ask to cancel or confirm as well as the two buttons; both routes end in the
    // same reject or saveCredential.
    connect(chrome_, &EditorSheetChrome::cancelRequested, this, &QDialog::reject);
    connect(chrome_, &EditorSheetChrome::confirmRequested, this, [this] { model_->saveCredential(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setWindowTitle(title);
    // Default once the button sits in the dialog, so Return reaches it.
    confirm_->setDefault(true);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, model_, &CredentialEditorModel::saveCredential);
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!syncing_) model_->setLabel(text);
    });
    // Both rows edit the one identity, and the sync copies it into the hidden row as well, so
    // neither holds a value of its own.
    for (FormTextRow* row : {username_, accessKeyID_})
        connect(row, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (!syncing_) model_->setIdentity(text);
        });
    for (RevealableSecureField* field : {password_, secretAccessKey_, token_})
        connect(field, &RevealableSecureField::textChanged, this, [this](const QString& text) {
            if (!syncing_) model_->setSecret(text);
        });
    connect(key_, &SSHKeyFieldView::secretChanged, this, [this](const QString& text) {
        if (!syncing_) model_->setSecret(text);
    });
    connect(passphrase_, &RevealableSecureField::textChanged, this, [this](const QString& text) {
        if (!syncing_) model_->setPassphrase(text);
    });
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncing_) model_->setNotes(notes_->toPlainText());
    });
    connect(type_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index outside the list, such as the -1 of a combo box with no current item, is
        // ignored, since at() requires a valid one.
        if (syncing_ || index < 0 || index >= allCases<CredentialType>().size()) return;
        model_->setType(allCases<CredentialType>().at(index));
    });
}

// Only visibility and placeholders change here; hidden fields keep their text. An SSH key shows
// username, key and passphrase, an access key its ID and secret, and an API token the token alone.
void CredentialEditorSheet::showRowsOfType() {
    const CredentialType type = model_->type();
    const bool key = type == CredentialType::sshKey;
    form_->setRowVisible(username_, type == CredentialType::usernamePassword || key);
    username_->setPlaceholderText(key ? QStringLiteral("deploy") : QStringLiteral("portal_app"));
    form_->setRowVisible(accessKeyID_, type == CredentialType::accessKeySecret);
    form_->setRowVisible(password_, type == CredentialType::usernamePassword);
    form_->setRowVisible(secretAccessKey_, type == CredentialType::accessKeySecret);
    form_->setRowVisible(token_, type == CredentialType::apiToken);
    form_->setRowVisible(key_, key);
    form_->setRowVisible(passphrase_, key);
    name_->setPlaceholderText(namePrompt(type));
}

void CredentialEditorSheet::syncFromModel() {
    syncing_ = true;
    // Writing only on a difference matters for the field being typed in, because setText would
    // move its cursor to the end at each keystroke.
    const auto set = [](QLineEdit* field, const QString& text) {
        if (field->text() != text) field->setText(text);
    };
    set(name_, model_->label());
    set(username_, model_->identity());
    set(accessKeyID_, model_->identity());
    // Hidden fields get the secret too. If a field reports a text other than the one it was given,
    // syncing_ keeps that text from replacing the model's secret.
    for (RevealableSecureField* field : {password_, secretAccessKey_, token_})
        if (field->text() != model_->secret()) field->setText(model_->secret());
    if (key_->secret() != model_->secret()) key_->setSecret(model_->secret());
    if (passphrase_->text() != model_->passphrase()) passphrase_->setText(model_->passphrase());
    // setPlainText would also drop the undo history, so notes that already match are left alone.
    if (notes_->toPlainText() != model_->notes()) notes_->setPlainText(model_->notes());
    const int typeIndex = int(allCases<CredentialType>().indexOf(model_->type()));
    if (type_->currentIndex() != typeIndex) type_->setCurrentIndex(typeIndex);
    syncing_ = false;

    // The rows and the sheet's height change only with the type, not at every keystroke.
    if (shownType_ != model_->type()) {
        // An empty shownType_ differs from every type, so the first sync always gets here and lays
        // out the rows.
        shownType_ = model_->type();
        showRowsOfType();
        chrome_->updateContentArea();
    }
    const QString summary = model_->workspaceSummary();
    // A summary wider than 300 pixels is cut at its end, whatever width the button really has.
    workspaces_->setText(QFontMetrics(workspaces_->font()).elidedText(summary, Qt::ElideRight, 300));
    const bool ready = model_->canConfirm();
    // Both are told because the chrome has a confirm route of its own beside the button.
    confirm_->setEnabled(ready);
    chrome_->setConfirmDisabled(!ready);
}

// Workspaces that use the credential through a connection are ticked and locked; the others can be
// toggled. With A used and B chosen, A is ticked and greyed, B is ticked and can be cleared, and C
// is unticked.
void CredentialEditorSheet::rebuildWorkspaceMenu() {
    QMenu* menu = workspaces_->menu();
    // Clearing deletes the actions the menu owns and their connections with them, so reopening
    // does not pile up entries.
    menu->clear();
    const QSet<QUuid> used = model_->usedWorkspaceIDs();
    const QSet<QUuid> chosen = model_->workspaceIDs();
    for (Workspace* w : model_->allWorkspaces()) {
        const bool isUsed = used.contains(w->id());
        // The name is shown as written; "&" would otherwise start a mnemonic.
        QString text = w->name();
        // A workspace named "R&D" becomes "R&&D", which the menu draws as "R&D".
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (isUsed) text += QStringLiteral(" (used by a connection)");
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(isUsed || chosen.contains(w->id()));
        action->setEnabled(!isUsed);
        // The action keeps the id and not the Workspace pointer, so a click does not depend on
        // that object still being there.
        const QUuid id = w->id();
        connect(action, &QAction::triggered, this, [this, id] { model_->toggleWorkspace(id); });
    }
}

void CredentialEditorSheet::showAlert(const QString& title, const QString& text, std::function<void()> onClose) {
    // One alert at a time: closing an open one emits its finished signal, so its onClose runs
    // before the new box is made.
    if (alert_) alert_->close();
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    // The box deletes itself once closed, and alert_, being a QPointer, then turns null on its
    // own.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Error text is shown literally; with automatic detection, anything that looks like markup
    // would be rendered.
    box->setTextFormat(Qt::PlainText);
    connect(box, &QDialog::finished, this, [onClose] { onClose(); });
    alert_ = box;
    // open() returns at once instead of waiting for an answer, which is why the follow-up travels
    // as onClose.
    box->open();
}

#include "moc_CredentialEditorSheet.cpp"
