#include "widgets/ui/pickers/TagPicker.h"

#include "library/records/Tag.h"
#include "library/store/LiveQuery.h"
#include "widgets/ui/FlowLayout.h"
#include "widgets/ui/pickers/TagChip.h"
#include "widgets/ui/pickers/TagEditorSheet.h"

#include <QVBoxLayout>

TagPicker::TagPicker(ModelContext* context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      tags_(new LiveQuery(context, Tag::entityDescription().name(), {SortDescriptor{QStringLiteral("createdAt"), true}},
                          -1, {}, this)),
      flow_(new QWidget(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(flow_);
    new FlowLayout(6, flow_);
    newTag_ = new NewTagChip(flow_);
    connect(newTag_, &QAbstractButton::clicked, this, &TagPicker::openEditor);
    connect(tags_, &LiveQuery::resultsChanged, this, &TagPicker::rebuild);
    rebuild();
}

QList<TagChipButton*> TagPicker::chips() const { return chips_; }

void TagPicker::setSelected(const QSet<QUuid>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    refreshChips();
    Q_EMIT selectedChanged(selected_);
}

void TagPicker::toggle(const QUuid& id) {
    QSet<QUuid> next = selected_;
    if (next.contains(id))
        next.remove(id);
    else
        next.insert(id);
    setSelected(next);
}

void TagPicker::rebuild() {
    auto* layout = static_cast<FlowLayout*>(flow_->layout());
    // Chips are reused by id, so a chip being clicked is never deleted under its own signal.
    QHash<QUuid, TagChipButton*> old;
    for (TagChipButton* chip : std::as_const(chips_)) old.insert(chip->tagID(), chip);
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
    chips_.clear();
    for (Tag* tag : tags_->resultsAs<Tag>()) {
        const QUuid id = tag->id();
        TagChipButton* chip = old.take(id);
        if (!chip) {
            chip = new TagChipButton(id, flow_);
            connect(chip, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
        }
        // A tag changed in the context but not saved yet shows at once too.
        disconnect(tag, nullptr, chip, nullptr);
        auto retint = [this, chip, tag] {
            chip->setTag(tag->name(), tag->color());
            flow_->layout()->invalidate();
        };
        connect(tag, &Tag::nameChanged, chip, retint);
        connect(tag, &Tag::colorIndexChanged, chip, retint);
        connect(tag, &Tag::colorHexChanged, chip, retint);
        chip->setTag(tag->name(), tag->color());
        layout->addWidget(chip);
        chip->show();
        chips_.append(chip);
    }
    for (TagChipButton* gone : std::as_const(old)) {
        gone->hide();
        gone->deleteLater();
    }
    layout->addWidget(newTag_);
    refreshChips();
}

void TagPicker::refreshChips() {
    for (TagChipButton* chip : std::as_const(chips_)) chip->setOn(selected_.contains(chip->tagID()));
    flow_->layout()->invalidate();
    updateGeometry();
}

void TagPicker::openEditor() {
    if (editor_) {
        editor_->raise();
        return;
    }
    auto* sheet = new TagEditorSheet(context_, nullptr, window());
    connect(sheet, &TagEditorSheet::saved, this, [this](Tag* saved) {
        if (!saved) return;
        QSet<QUuid> next = selected_;
        next.insert(saved->id());
        setSelected(next);
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { editor_ = nullptr; });
    editor_ = sheet;
    sheet->open();
}

#include "moc_TagPicker.cpp"
