/*
 * Shows a secret's form and keeps it in step with a model that holds the values and does the
 * saving. Edits go from the fields to the model's setters; the model's changed signal comes back
 * through syncFromModel(), which also sets which buttons are enabled. The syncing_ flag breaks
 * that loop while the fields are being filled. Save errors arrive as model signals and open an
 * alert whose closing clears the error, and the model's finished signal closes the sheet.
 */
#include "security/ui/WorkspaceSecretEditor.h"

#include "connect/credentials/SecretClipboard.h"
#include "connect/credentials/WorkspaceSecretEditorModel.h"
#include "library/records/Workspace.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Small wrapped text in the secondary colour. A free function has no widget palette of its own, so
// the caller passes one in.
QLabel* note(const QString& text, const QPalette& palette) {
    auto* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(11));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette).name(QColor::HexArgb)));
    return label;
}

}  // namespace

// The order matters: buildForm() reads the model, and syncFromModel() needs the fields that
// buildForm() makes. The model is a child of the sheet and goes with it.
WorkspaceSecretEditor::WorkspaceSecretEditor(ModelContext* context, Workspace* workspace, WorkspaceSecret* secret,
                                             bool choosesWorkspace, QWidget* parent)
    : QDialog(parent), model_(new WorkspaceSecretEditorModel(context, workspace, secret, choosesWorkspace, this)) {
    setWindowModality(Qt::WindowModal);
    buildForm();
    connect(model_, &WorkspaceSecretEditorModel::changed, this, &WorkspaceSecretEditor::syncFromModel);
    connect(model_, &WorkspaceSecretEditorModel::keychainErrorChanged, this, [this] {
        // An empty error opens nothing, so clearing the error when the alert closes does not raise
        // another one.
        if (const auto error = model_->keychainError()) showAlert(QStringLiteral("Couldn't Save Value"), *error, true);
    });
    connect(model_, &WorkspaceSecretEditorModel::storeErrorChanged, this, [this] {
        if (const auto error = model_->storeError()) showAlert(QStringLiteral("Couldn't Save Changes"), *error, false);
    });
    connect(model_, &WorkspaceSecretEditorModel::finished, this,
            [this] { QTimer::singleShot(0, this, &QDialog::accept); });
    syncFromModel();
}

WorkspaceSecretEditor::~WorkspaceSecretEditor() = default;

void WorkspaceSecretEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising.
    // Skipping them keeps the model from loading again in the middle of an edit.
    if (!event->spontaneous()) model_->load();
}

void WorkspaceSecretEditor::buildForm() {
    const bool creating = model_->isCreating();
    const QString title = creating ? QStringLiteral("New Secret") : QStringLiteral("Edit Secret");
    const QString confirmTitle = creating ? QStringLiteral("Create") : QStringLiteral("Save");

    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    form->setContentsMargins(0, 0, 0, 0);

    if (model_->choosesWorkspace()) {
        workspace_ = new QComboBox;
        workspace_->setAccessibleName(QStringLiteral("Workspace"));
        // The id travels as item data, so the model is told an id and not a position. Adding the
        // first item selects it, but the handler is connected only after the loop, so that
        // selection never reaches the model.
        for (Workspace* w : model_->workspaces()) workspace_->addItem(w->name(), w->id());
        form->addRow(UiStyle::plainLabel(QStringLiteral("Workspace")), workspace_);
        connect(workspace_, &QComboBox::currentIndexChanged, this, [this](int index) {
            // An index of -1 means nothing is selected, so there is no id to pass on.
            if (syncing_ || index < 0) return;
            model_->setWorkspaceID(workspace_->itemData(index).toUuid());
        });
    }

    name_ =
        new FormTextRow(QStringLiteral("Name"), QString(), QStringLiteral("Bugsnag Production"), TechnicalInput::name);
    name_->addTo(form);

    auto* valueRow = new QWidget;
    auto* valueLayout = new QHBoxLayout(valueRow);
    valueLayout->setContentsMargins(0, 0, 0, 0);
    valueLayout->setSpacing(6);
    value_ = new RevealableSecureField(QStringLiteral("Value"), QString(), QStringLiteral("Token or API key"));
    valueLayout->addWidget(value_, 1);
    copy_ = new QToolButton;
    copy_->setAutoRaise(true);
    copy_->setAccessibleName(QStringLiteral("Copy value"));
    // The text and the delay both come from SecretClipboard, so the tooltip follows the constant
    // when it changes.
    copy_->setToolTip(
        UiStyle::plainToolTip(QString::fromLatin1(SecretClipboard::copyHelp).arg(SecretClipboard::clearDelaySeconds)));
    valueLayout->addWidget(copy_);
    form->addRow(UiStyle::plainLabel(QStringLiteral("Value")), valueRow);

    (new FormNoteRow(note(QStringLiteral("Clearing the field removes the stored value. It never enters synced data, "
                                         "exports or logs."),
                          palette())))
        ->addTo(form);
    readable_ = new QCheckBox(QStringLiteral("Readable by automation"));
    form->addRow(UiStyle::plainLabel(QStringLiteral("Automation")), readable_);
    (new FormNoteRow(note(QStringLiteral("Off by default. When on, an agent or script can fetch this value by name, "
                                         "including over MCP, where it can reach an AI model's transcript. Nothing but "
                                         "this checkbox can turn it on."),
                          palette())))
        ->addTo(form);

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
    // Push buttons in a dialog are auto-default; without this, Return would cancel while Cancel
    // has the focus.
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    confirm_ = new QPushButton(confirmTitle);
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);

    chrome_ = new EditorSheetChrome(title, confirmTitle, true, 480, 16, content, footer);
    connect(chrome_, &EditorSheetChrome::cancelRequested, this, &QDialog::reject);
    // The chrome's confirm signal and the confirm button below both lead to save(), which is why
    // syncFromModel() turns both off together.
    connect(chrome_, &EditorSheetChrome::confirmRequested, this, [this] { model_->save(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setWindowTitle(title);
    // Comes after the chrome is in the layout, because Qt records the default button with the
    // dialog the button sits in.
    confirm_->setDefault(true);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, model_, &WorkspaceSecretEditorModel::save);
    connect(copy_, &QToolButton::clicked, this, [this] { model_->copyValue(QGuiApplication::clipboard()); });
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!syncing_) model_->setName(text);
    });
    connect(value_, &RevealableSecureField::textChanged, this, [this](const QString& text) {
        if (!syncing_) model_->setValue(text);
    });
    connect(readable_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) model_->setAgentReadable(on);
    });
}

// Copies the model into the fields, then works out the buttons. While syncing_ is set the field
// handlers ignore the signals these setters cause; otherwise filling one field would write back to
// the model and could start another sync halfway through this one.
void WorkspaceSecretEditor::syncFromModel() {
    syncing_ = true;
    // Setting text moves the cursor to the end. A keystroke comes back here through the model, so
    // equal text is left alone and the cursor stays where the person is typing.
    if (name_->text() != model_->name()) name_->setText(model_->name());
    if (value_->text() != model_->value()) value_->setText(model_->value());
    if (readable_->isChecked() != model_->isAgentReadable()) readable_->setChecked(model_->isAgentReadable());
    if (workspace_) {
        // -1 when the chosen id names no workspace: nothing is selected.
        const int index = workspace_->findData(model_->workspaceID());
        if (workspace_->currentIndex() != index) workspace_->setCurrentIndex(index);
    }
    syncing_ = false;
    const int copied = model_->valueCopied() ? 1 : 0;
    // Icons are made again only when the look changes. shownCopied_ starts at -1, which matches
    // neither 0 nor 1, so the first sync always sets one; a later sync with the same state skips
    // this.
    if (copied != shownCopied_) {
        shownCopied_ = copied;
        copy_->setIcon(copied ? SymbolCatalog::icon(QStringLiteral("checkmark"), 13, UiStyle::green())
                              : SymbolCatalog::icon(QStringLiteral("doc.on.doc"), 13, UiStyle::secondary(palette())));
        copy_->setProperty("symbol", copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    }
    copy_->setEnabled(!model_->value().isEmpty());
    // Turning confirm off during a save keeps a second click from starting another one.
    const bool ready = model_->canSave() && !model_->isSaving();
    confirm_->setEnabled(ready);
    chrome_->setConfirmDisabled(!ready);
}

// Opens a window-modal alert without blocking, so the model's signal handler returns at once. The
// keychain flag picks which of the model's two errors is cleared when the box finishes.
void WorkspaceSecretEditor::showAlert(const QString& title, const QString& text, bool keychain) {
    // One alert at a time. Closing a visible box also runs its finished handler, which clears the
    // error of that box's kind. The QPointer turns null by itself once a closed box is deleted.
    if (alert_) alert_->close();
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Plain text shows markup characters in an error message as they are.
    box->setTextFormat(Qt::PlainText);
    connect(box, &QDialog::finished, this, [this, keychain] {
        if (keychain)
            model_->clearKeychainError();
        else
            model_->clearStoreError();
    });
    alert_ = box;
    box->open();
}

#include "moc_WorkspaceSecretEditor.cpp"
