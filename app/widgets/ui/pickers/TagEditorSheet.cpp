#include "widgets/ui/pickers/TagEditorSheet.h"

#include "library/TagEditorModel.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/pickers/PaletteColorPicker.h"
#include "widgets/ui/pickers/TagChip.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

TagEditorSheet::TagEditorSheet(ModelContext* context, Tag* tag, QWidget* parent)
    : QDialog(parent), model_(new TagEditorModel(context, tag, this)) {
    setWindowModality(Qt::WindowModal);
    model_->load();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    column->addLayout(form);
    preview_ = new TagChipLabel;
    form->addRow(QStringLiteral("Preview"), preview_);
    nameField_ =
        new FormTextRow(QStringLiteral("Name"), model_->name(), QStringLiteral("production"), TechnicalInput::name);
    nameField_->addTo(form);
    colorPicker_ = new PaletteColorPicker;
    form->addRow(QStringLiteral("Color"), colorPicker_);
    error_ = UiStyle::plainLabel(QString());
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::red().name()));
    error_->hide();
    column->addWidget(error_);

    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 18, 0, 0);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    confirm_ = new QPushButton(model_->confirmTitle());
    confirm_->setDefault(true);
    buttons->addWidget(confirm_);

    chrome_ =
        new EditorSheetChrome(model_->title(), model_->confirmTitle(), !model_->canSave(), 420, 16, content, footer);
    connect(chrome_, &EditorSheetChrome::cancelRequested, this, &QDialog::reject);
    connect(chrome_, &EditorSheetChrome::confirmRequested, this, [this] { save(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setWindowTitle(model_->title());

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &TagEditorSheet::save);
    connect(nameField_, &QLineEdit::textChanged, model_, &TagEditorModel::setName);
    connect(colorPicker_, &PaletteColorPicker::colorIndexChosen, model_, &TagEditorModel::setColorIndex);
    connect(colorPicker_, &PaletteColorPicker::usesCustomColorChosen, model_, &TagEditorModel::setUsesCustomColor);
    connect(colorPicker_, &PaletteColorPicker::customColorChosen, model_, &TagEditorModel::setCustomColor);
    connect(model_, &TagEditorModel::nameChanged, this, &TagEditorSheet::refresh);
    connect(model_, &TagEditorModel::colorChanged, this, &TagEditorSheet::refresh);
    connect(model_, &TagEditorModel::errorChanged, this, &TagEditorSheet::refresh);
    refresh();
}

void TagEditorSheet::refresh() {
    const bool named = model_->canSave();
    preview_->setLook({named ? model_->name() : QStringLiteral("tag name"), model_->currentColor(), named, false});
    colorPicker_->setState(model_->colorIndex(), model_->usesCustomColor(), model_->customColor());
    chrome_->setConfirmDisabled(!named);
    confirm_->setEnabled(named);
    error_->setText(model_->errorMessage());
    error_->setVisible(!model_->errorMessage().isEmpty());
}

void TagEditorSheet::save() {
    if (!model_->canSave()) return;
    Tag* tag = model_->save();
    if (!tag) return;
    // A receiver may close or even delete the sheet.
    QPointer<TagEditorSheet> self(this);
    Q_EMIT saved(tag);
    if (self) accept();
}

#include "moc_TagEditorSheet.cpp"
