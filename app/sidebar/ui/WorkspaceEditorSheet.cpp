/*
 * Builds a dialog over a WorkspaceEditorModel that holds the edited values: the widgets write into
 * the model, its changed signal runs refresh(), and refresh() shows the model's state again.
 * Saving follows the model's outcome: stay open, close, announce a new workspace, or open a scan
 * through the registered SidebarSheets first. A finished scan, a closed one and a scan that cannot
 * be offered all end in finishScan(), matched by the scan's id. Slots run by closing or by created
 * may delete the sheet, so the steps after them are guarded by QPointers.
 */
#include "sidebar/ui/WorkspaceEditorSheet.h"

#include "common/threads/QueuedCall.h"
#include "library/records/ColorText.h"
#include "library/records/Workspace.h"
#include "sidebar/ui/SidebarSheets.h"
#include "widgets/ui/FolderPanel.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/pickers/IconPickerPopover.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/pickers/TagEditorSheet.h"
#include "widgets/ui/pickers/TagPicker.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One folder row's widgets, handed back for the sheet to wire and refill. The others become
// children of column through its layouts, so they live as long as it does.
struct WorkspaceFolderRow {
    QWidget* column;
    QLineEdit* field;
    QToolButton* clear;
    QPushButton* choose;
    QLabel* failure;
    QLabel* help;
};

WorkspaceFolderRow workspaceFolderRow(const QString& help) {
    WorkspaceFolderRow w;
    w.column = new QWidget;
    auto* column = new QVBoxLayout(w.column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    w.field = new QLineEdit;
    // The path is for reading only: it changes through the Choose and Clear buttons, by way of the
    // model.
    w.field->setReadOnly(true);
    w.field->setEnabled(false);
    w.field->setPlaceholderText(QStringLiteral("Optional"));
    row->addWidget(w.field, 1);
    w.clear = new QToolButton;
    w.clear->setAutoRaise(true);
    w.clear->setIcon(SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), 14, UiStyle::grey()));
    w.clear->setAccessibleName(QStringLiteral("Clear"));
    row->addWidget(w.clear);
    w.choose = new QPushButton(QStringLiteral("Choose\u2026"));
    // Push buttons in a dialog are auto-default, and a focused one would take the Return key from
    // the confirm button.
    w.choose->setAutoDefault(false);
    row->addWidget(w.choose);
    column->addLayout(row);
    w.failure = new QLabel;
    w.failure->setTextFormat(Qt::PlainText);
    w.failure->setWordWrap(true);
    // A long path wraps inside the column instead of widening the sheet.
    w.failure->setMinimumWidth(1);
    QFont small = w.failure->font();
    small.setPointSizeF(11);
    w.failure->setFont(small);
    w.failure->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::orange().name()));
    column->addWidget(w.failure);
    w.help = new QLabel(help);
    w.help->setTextFormat(Qt::PlainText);
    w.help->setWordWrap(true);
    small.setPointSizeF(10.5);
    w.help->setFont(small);
    w.help->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(w.help->palette()).name()));
    column->addWidget(w.help);
    return w;
}

// Folder and failure are shown independently, so a folder already set can stay in the field while
// the line below names another path that failed. Hidden widgets take no room, which is why the
// sheet's height has to follow.
void showWorkspaceFolder(QLineEdit* field, QToolButton* clear, QLabel* failure, const std::optional<QString>& folder,
                         const std::optional<QString>& failedPath) {
    field->setText(folder.value_or(QString()));
    clear->setVisible(folder.has_value());
    failure->setText(failedPath ? WorkspaceEditorModel::grantFailedText(*failedPath) : QString());
    failure->setVisible(failedPath.has_value());
}

// The icon preview: a picture that decodes, else the glyph in the current colour.
QIcon workspaceIconPreview(const WorkspaceEditorModel& model) {
    constexpr int side = 28;
    if (const auto data = model.iconImageData()) {
        QImage image;
        if (image.loadFromData(*data)) {
            QPixmap out(side, side);
            out.fill(Qt::transparent);
            QPainter p(&out);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, side, side), 7, 7);
            p.setClipPath(clip);
            // Fills the square and crops the overhang evenly: a 56 by 112 picture becomes 28 by 56
            // and is drawn at y = (28 - 56) / 2 = -14, so its middle shows.
            const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPointF((side - scaled.width()) / 2.0, (side - scaled.height()) / 2.0), scaled);
            // The outline runs along the clip's edge, so with the clip still on the outer half of
            // its stroke would be cut away.
            p.setClipping(false);
            p.setPen(QPen(QColor(0, 0, 0, 31), 0.5));
            p.drawPath(clip);
            return QIcon(out);
        }
    }
    return SymbolCatalog::icon(model.currentSymbol(), side, model.currentColor());
}

}  // namespace

WorkspaceEditorSheet::WorkspaceEditorSheet(ModelContext* context, Workspace* workspace, QWidget* parent)
    : QDialog(parent), model_(new WorkspaceEditorModel(context, workspace, this)) {
    setWindowModality(Qt::WindowModal);
    setObjectName(QStringLiteral("workspaceEditorSheet"));
    // Has to come before the widgets, which take their first name, tags, help texts and titles
    // straight from the model.
    model_->load();
    // The Choose buttons read this member at the click, so a panel_ set later is used without
    // connecting them again.
    panel_ = [this](const FolderPanelRequest& request) { return chooseFolderPanel(request, this); };

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    column->addLayout(form);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    iconButton_ = new QToolButton;
    iconButton_->setAutoRaise(true);
    iconButton_->setIconSize(QSize(28, 28));
    iconButton_->setToolTip(QStringLiteral("Choose icon and color"));
    iconButton_->setAccessibleName(QStringLiteral("Icon and color"));
    nameRow->addWidget(iconButton_);
    nameField_ = new QLineEdit(model_->name());
    nameField_->setPlaceholderText(QStringLiteral("Customer Portal"));
    // Only the name is locked for the default workspace; its icon, tags and folders stay editable.
    nameField_->setEnabled(!model_->isDefaultWorkspace());
    nameRow->addWidget(nameField_, 1);
    form->addRow(QStringLiteral("Name"), nameRow);

    tagPicker_ = new TagPicker(context);
    tagPicker_->setSelected(model_->selectedTagIDs());
    form->addRow(QStringLiteral("Tags"), tagPicker_);

    const WorkspaceFolderRow root = workspaceFolderRow(model_->rootFolderHelp());
    rootField_ = root.field;
    rootClear_ = root.clear;
    rootChoose_ = root.choose;
    rootFailure_ = root.failure;
    rootHelp_ = root.help;
    form->addRow(QStringLiteral("Root Folder"), root.column);
    const WorkspaceFolderRow notes = workspaceFolderRow(WorkspaceEditorModel::notesFolderHelp());
    notesField_ = notes.field;
    notesClear_ = notes.clear;
    notesChoose_ = notes.choose;
    notesFailure_ = notes.failure;
    form->addRow(QStringLiteral("Notes Folder"), notes.column);

    error_ = UiStyle::plainLabel(QString());
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::red().name()));
    column->addWidget(error_);

    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 18, 0, 0);
    defaultNote_ = UiStyle::plainLabel(QStringLiteral("The default workspace cannot be renamed."));
    QFont small = defaultNote_->font();
    small.setPointSizeF(11);
    defaultNote_->setFont(small);
    defaultNote_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(defaultNote_->palette()).name()));
    defaultNote_->setVisible(model_->isDefaultWorkspace());
    buttons->addWidget(defaultNote_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    confirm_ = new QPushButton(model_->confirmTitle());
    confirm_->setDefault(true);
    buttons->addWidget(confirm_);

    chrome_ = new EditorSheetChrome(model_->title(), model_->confirmTitle(), !model_->canConfirm(), width, 16, content,
                                    footer);
    // The chrome can ask to cancel or confirm as well as the footer's buttons; both ways end in
    // the same reject() and save().
    connect(chrome_, &EditorSheetChrome::cancelRequested, this, &QDialog::reject);
    connect(chrome_, &EditorSheetChrome::confirmRequested, this, [this] { save(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setWindowTitle(model_->title());

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &WorkspaceEditorSheet::save);
    connect(iconButton_, &QToolButton::clicked, this, &WorkspaceEditorSheet::showIconPicker);
    // One way only: refresh() does not write the name back, so the cursor stays put while typing.
    connect(nameField_, &QLineEdit::textChanged, model_, &WorkspaceEditorModel::setName);
    connect(tagPicker_, &TagPicker::selectedChanged, model_, &WorkspaceEditorModel::setSelectedTagIDs);
    connect(rootClear_, &QToolButton::clicked, model_, &WorkspaceEditorModel::clearRootFolder);
    connect(notesClear_, &QToolButton::clicked, model_, &WorkspaceEditorModel::clearNotesFolder);
    connect(rootChoose_, &QPushButton::clicked, this, [this] { model_->chooseRootFolder(panel_); });
    connect(notesChoose_, &QPushButton::clicked, this, [this] { model_->chooseNotesFolder(panel_); });
    connect(model_, &WorkspaceEditorModel::changed, this, &WorkspaceEditorSheet::refresh);
    // The model was loaded before changed was connected, so the first state is shown by hand.
    refresh();
}

void WorkspaceEditorSheet::refresh() {
    const bool confirms = model_->canConfirm();
    chrome_->setConfirmDisabled(!confirms);
    confirm_->setEnabled(confirms);
    iconButton_->setIcon(workspaceIconPreview(*model_));
    // Set only when different, so a choice that came from the picker is not put back into it when
    // the model reports the change.
    if (tagPicker_->selected() != model_->selectedTagIDs()) tagPicker_->setSelected(model_->selectedTagIDs());
    showWorkspaceFolder(rootField_, rootClear_, rootFailure_, model_->rootFolder(), model_->grantFailedPath());
    showWorkspaceFolder(notesField_, notesClear_, notesFailure_, model_->notesFolder(), model_->notesGrantFailedPath());
    error_->setText(model_->errorMessage());
    error_->setVisible(!model_->errorMessage().isEmpty());
    // The failure texts come and go: the sheet grows and shrinks with them.
    if (isVisible()) fitHeight();
}

// The height its wrapped lines need at the sheet's width, on the first show as after each
// change: a plain size hint measures them at another width, so the sheet jumped while typing.
// The form measures its rows afresh: a folder panel runs its own event loop, the form lays its
// rows out in between, and it kept those heights once the next choice added a row's clear
// button, so the Notes Folder help slid under its field.
void WorkspaceEditorSheet::fitHeight() {
    for (QFormLayout* form : findChildren<QFormLayout*>()) form->invalidate();
    // The order matters: the rows' stored heights are dropped first, then the chrome updates, and
    // only then is the new height asked for.
    chrome_->updateContentArea();
    // Qualified because plain width in this class is the value given to the chrome, not the
    // method.
    const int across = QWidget::width();
    // Only the height changes. heightForWidth() answers -1 for a layout whose height does not
    // depend on its width, so the size hint stands in there.
    resize(across, hasHeightForWidth() ? heightForWidth(across) : sizeHint().height());
}

void WorkspaceEditorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // After the show's own sizing, which still measures the lines unwrapped.
    queueCall(this, &WorkspaceEditorSheet::fitHeight);
}

void WorkspaceEditorSheet::showIconPicker() {
    // A second click while the popover is up opens no other one.
    if (picker_) return;
    IconChoice choice;
    choice.symbol = model_->iconSymbol();
    choice.colorIndex = model_->colorIndex();
    choice.usesCustomColor = model_->usesCustomColor();
    choice.customColor = model_->customColor();
    choice.imageData = model_->iconImageData();
    auto* picker = new IconPickerPopover(choice, true, model_->defaultSymbol(), sharedPalette().first(), false, this);
    picker->setWindowFlags(Qt::Popup);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // Choices reach the model as they are made, not when the popover closes, so the preview
    // follows them and closing takes nothing back. All five values are written each time, which
    // keeps symbol, colour and picture from one and the same choice.
    connect(picker, &IconPickerPopover::changed, model_, [this](const IconChoice& c) {
        model_->setIconSymbol(c.symbol);
        model_->setColorIndex(c.colorIndex);
        model_->setUsesCustomColor(c.usesCustomColor);
        model_->setCustomColor(c.customColor);
        model_->setIconImageData(c.imageData);
    });
    picker_ = picker;
    picker->adjustSize();
    // A popup is a window of its own, so the point under the button has to be in screen
    // coordinates.
    picker->move(iconButton_->mapToGlobal(QPoint(0, iconButton_->height())));
    picker->show();
}

// The model decides how the sheet ends. A failure leaves it open with the entries as they were; a
// scan leaves it open until finishScan() closes it.
void WorkspaceEditorSheet::save() {
    switch (model_->save()) {
    case WorkspaceEditorModel::SaveOutcome::failed:
        return;
    case WorkspaceEditorModel::SaveOutcome::saved:
        accept();
        return;
    case WorkspaceEditorModel::SaveOutcome::scanning:
        openScan();
        return;
    case WorkspaceEditorModel::SaveOutcome::created: {
        // A receiver may close or even delete the sheet.
        QPointer<WorkspaceEditorSheet> self(this);
        // The signal goes out before the sheet closes here, while finishScan() closes first.
        // Without a saved workspace nothing is announced, but the sheet still closes.
        if (Workspace* workspace = model_->saved()) Q_EMIT created(workspace);
        if (self) accept();
        return;
    }
    }
}

void WorkspaceEditorSheet::openScan() {
    const auto& request = model_->scanPresentation();
    if (!request) return;
    // Copied, because request refers to the model's own value while the callbacks below run later
    // and need the id.
    const QUuid id = request->id;
    SidebarSheets* sheets = SidebarSheets::registered();
    // Without a scan the editor goes on as when a scan ends.
    if (!sheets || !request->workspace) {
        finishScan(id);
        return;
    }
    QPointer<WorkspaceEditorSheet> self(this);
    // The scan may call back after the editor is gone, so the callback holds a guarded pointer
    // rather than this.
    QDialog* sheet = sheets->scan(
        request->workspace, request->root,
        [self, id] {
            if (self) self->finishScan(id);
        },
        this);
    if (!sheet) {
        finishScan(id);
        return;
    }
    scan_ = sheet;
    // The workspace is saved already: a scan closed without finishing still ends the editor.
    connect(sheet, &QDialog::finished, this, [self, id] {
        if (self) self->finishScan(id);
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // open() returns at once, so save() is over while the scan is still up; the editor stays open
    // beneath it and is closed by finishScan().
    sheet->open();
}

// Can be reached twice for one scan, by its callback and again by its closing. The model has to
// return null for an id that has already ended, or created would be sent a second time.
void WorkspaceEditorSheet::finishScan(const QUuid& id) {
    Workspace* made = model_->finishScan(id);
    if (!made) return;
    // accept() runs slots that may delete the workspace or this sheet, so both are held by guarded
    // pointers and created is sent only if both are still there.
    QPointer<Workspace> workspace(made);
    QPointer<WorkspaceEditorSheet> self(this);
    accept();
    if (self && workspace) Q_EMIT this->created(workspace);
}

#include "moc_WorkspaceEditorSheet.cpp"
