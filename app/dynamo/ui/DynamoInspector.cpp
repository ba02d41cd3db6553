/*
 * Shows the model's inspected item as one row per attribute and turns clicks into signals or model
 * changes. The constructor lays out the fixed header and the scroll area; after that, rebuild
 * throws the rows away and makes them anew on every model signal it is connected to.
 * attributeNames sets the row order, and the maps filled during a rebuild answer badge and
 * openButton until the next one. The close button only clears the model's inspected item, and the
 * rows go when the model reports that change.
 */
#include "dynamo/ui/DynamoInspector.h"

#include "widgets/ui/Divider.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Sizes are scaled by 0.75 before they become point sizes, so 10 gives a 7.5 point font.
QFont mono(qreal points, QFont::Weight weight = QFont::Normal) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(points * 0.75);
    f.setWeight(weight);
    return f;
}

// Sets both text roles, since labels draw with WindowText and tool buttons with ButtonText.
void tint(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QToolButton* iconButton(const QString& symbol, qreal size, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SymbolCatalog::icon(symbol, size, UiStyle::secondary(button->palette())));
    return button;
}

// Collections get an open button however short they are. Other kinds get one only past
// kInlineLength: a text of 200 stays inline, one of 201 does not.
bool opensApart(const DynamoValue& value) {
    switch (value.kind()) {
    case DynamoValue::Kind::list:
    case DynamoValue::Kind::map:
    case DynamoValue::Kind::stringSet:
    case DynamoValue::Kind::numberSet:
    case DynamoValue::Kind::binarySet:
        return true;
    default:
        return value.displayText().size() > DynamoInspector::kInlineLength;
    }
}

}  // namespace

// With columns id, age, id and an item holding zip, id, Name and age, the result is id, age, Name,
// zip: the repeated column counts once, and the sort puts upper case before lower case.
QStringList DynamoInspector::attributeNames(const QStringList& columns, const DynamoItem& item) {
    QStringList names;
    for (const QString& column : columns)
        if (item.count(column) && !names.contains(column)) names.append(column);
    QStringList rest;
    for (const auto& [name, value] : item)
        if (!names.contains(name)) rest.append(name);
    std::sort(rest.begin(), rest.end());
    return names + rest;
}

DynamoInspector::DynamoInspector(DynamoDBTabModel* model, QWidget* parent)
    : QWidget(parent), model_(model), rows_(new QWidget), rowsLayout_(new QVBoxLayout(rows_)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 6);
    auto* title = new QLabel(QStringLiteral("Item"), this);
    title->setFont(UiStyle::font(11, QFont::DemiBold));
    tint(title, UiStyle::secondary(title->palette()));
    wholeItem_ = iconButton(QStringLiteral("curlybraces"), 13, this);
    wholeItem_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Open the whole item as JSON in a new tab")));
    close_ = iconButton(QStringLiteral("xmark.circle.fill"), 13, this);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(wholeItem_);
    header->addWidget(close_);
    column->addLayout(header);
    column->addWidget(new Divider(Qt::Horizontal, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // This stretch stays the last layout item for good: it pushes the rows to the top, and rebuild
    // counts on it being there.
    rowsLayout_->addStretch(1);
    // The scroll area takes ownership of rows_, which was created without a parent.
    scroll->setWidget(rows_);
    column->addWidget(scroll, 1);

    connect(wholeItem_, &QToolButton::clicked, this, [this] {
        if (model_ && model_->inspecting()) Q_EMIT openItemRequested(*model_->inspecting());
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (model_) model_->setInspecting(std::nullopt);
    });
    // Columns and table info matter as well as the item: the first decide the row order, the
    // second which rows carry a key badge.
    for (auto changed :
         {&DynamoDBTabModel::inspectingChanged, &DynamoDBTabModel::columnsChanged, &DynamoDBTabModel::tableInfoChanged})
        connect(model_, changed, this, &DynamoInspector::rebuild);
    rebuild();
}

QString DynamoInspector::badge(const QString& attribute) const { return badges_.value(attribute); }

// The pointer holds only until the next rebuild, which schedules the old buttons for deletion.
QToolButton* DynamoInspector::openButton(const QString& attribute) const { return openButtons_.value(attribute); }

void DynamoInspector::rebuild() {
    // Stops at one item so that the stretch survives.
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        // Deleting a layout item leaves its widget alive, so the widget is removed separately, and
        // later, because the rebuild may have been set off by a signal that one of these widgets
        // is still sending.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // Cleared before the early return, so that with no item inspected the accessors report nothing
    // left over.
    shown_.clear();
    badges_.clear();
    openButtons_.clear();
    if (!model_ || !model_->inspecting()) return;
    const DynamoItem item = *model_->inspecting();
    const std::optional<DynamoTableInfo>& info = model_->tableInfo();
    const std::optional<QString> partition = info ? info->partitionKey() : std::nullopt;
    const std::optional<QString> sort = info ? info->sortKey() : std::nullopt;
    shown_ = attributeNames(model_->columns(), item);
    int at = 0;
    for (const QString& name : shown_) {
        // The lookup cannot miss, as attributeNames returns only names the item carries.
        const DynamoValue& value = item.at(name);
        auto* row = new QWidget(rows_);
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(10, 7, 10, 7);
        stack->setSpacing(3);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        // An absent key compares unequal to any name, so without table info no row is badged.
        const QString keyBadge = name == partition ? QStringLiteral("PK")
                                 : name == sort    ? QStringLiteral("SK")
                                                   : QString();
        const QColor colour = keyBadge.isEmpty() ? UiStyle::secondary(row->palette()) : UiStyle::blue();
        if (!keyBadge.isEmpty()) {
            badges_.insert(name, keyBadge);
            auto* badgeLabel = new QLabel(keyBadge, row);
            badgeLabel->setFont(mono(8.5, QFont::Bold));
            tint(badgeLabel, colour);
            line->addWidget(badgeLabel);
        }
        auto* nameLabel = new QLabel(name, row);
        nameLabel->setFont(mono(10, QFont::DemiBold));
        nameLabel->setTextFormat(Qt::PlainText);
        tint(nameLabel, colour);
        line->addWidget(nameLabel);
        line->addStretch(1);
        if (opensApart(value)) {
            QToolButton* open = iconButton(QStringLiteral("arrow.up.forward.square"), 10, row);
            open->setToolTip(
                UiStyle::plainToolTip(QStringLiteral("Open ") + name + QStringLiteral(" as JSON in a new tab")));
            openButtons_.insert(name, open);
            // The handler keeps its own copy of the item, so the click opens what this row shows,
            // whatever the model inspects by then.
            connect(open, &QToolButton::clicked, this,
                    [this, item, name] { Q_EMIT openAttributeRequested(item, name); });
            line->addWidget(open);
        }
        stack->addLayout(line);
        auto* valueLabel = new QLabel(value.displayText(), row);
        // Plain text, so that a value which looks like markup is shown as it is stored.
        valueLabel->setTextFormat(Qt::PlainText);
        valueLabel->setFont(mono(12.5));
        valueLabel->setWordWrap(true);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(valueLabel);
        // Rows and dividers go in ahead of the stretch: two attributes give row 0, divider 1, row
        // 2 and the stretch at 3. Names are unique, so comparing with the last one leaves out the
        // final divider.
        rowsLayout_->insertWidget(at++, row);
        if (name != shown_.last()) rowsLayout_->insertWidget(at++, new Divider(Qt::Horizontal, rows_));
    }
}
