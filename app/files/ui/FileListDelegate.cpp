/*
 * Holds a folder listing as flat rows of three kinds (the way up, an entry, the placeholder of an
 * empty folder) and paints them. The model answers ordinary views by role, while the delegate
 * fetches the whole FileListRow through rowAt and picks a paint method by its kind. nameRight
 * fixes where a name must end, and both the elided text and its rectangle are built on it.
 * sizeHint has to reserve the heights that the paint methods lay out, so the two change together.
 * Indexes of another model go to the stock delegate.
 */
#include "files/ui/FileListDelegate.h"

#include "common/text/ByteCount.h"
#include "common/text/DateFormat.h"
#include "widgets/ui/pickers/FileTypeIcon.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

namespace {

constexpr int fileListIconFrame = 20;
constexpr int fileListSpacing = 10;
// The spacer between the name and the next column keeps at least this much.
constexpr int fileListMinGap = 8;

}  // namespace

// The tag is what the row stands for when it is found or highlighted. isDirectory makes flags()
// accept drops on it, as on a folder.
FileListRow FileListRow::parentRow(const QVariant& tag) {
    FileListRow row;
    row.kind = Kind::parent;
    row.name = QStringLiteral("..");
    row.isDirectory = true;
    row.tag = tag;
    return row;
}

FileListRow FileListRow::emptyRow(int hiddenCount) {
    FileListRow row;
    row.kind = Kind::empty;
    // Kept so that the placeholder can say that the folder holds hidden items and isn't really
    // empty.
    row.hiddenCount = hiddenCount;
    return row;
}

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

void FileListModel::setRows(const QList<FileListRow>& rows) {
    // A reset makes views drop their selection and current row, so a refresh that brings the same
    // rows must not cause one.
    if (rows == rows_) return;
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

const FileListRow* FileListModel::rowAt(int row) const {
    // The pointer leads into rows_ and holds only until the next setRows; don't keep it. A row of
    // -1 or past the end gives null.
    return row >= 0 && row < rows_.size() ? &rows_.at(row) : nullptr;
}

const FileListRow* FileListModel::rowAt(const QModelIndex& index) const {
    // An index of another model, such as a proxy, is refused, because its row number may mean a
    // different row here.
    return index.isValid() && index.model() == this ? rowAt(index.row()) : nullptr;
}

// Searches from the top, so the first of several equal tags wins; an unknown tag gives an invalid
// index. The placeholder is skipped because it is never given a tag and could match a search for
// an unset one.
QModelIndex FileListModel::indexOfTag(const QVariant& tag) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_.at(i).kind != FileListRow::Kind::empty && rows_.at(i).tag == tag) return index(i);
    return {};
}

// A list has no children, so a valid parent has no rows.
int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    const FileListRow* row = rowAt(index);
    if (!row) return {};
    switch (role) {
    case Qt::DisplayRole:
        return row->kind == FileListRow::Kind::empty ? QStringLiteral("Empty folder") : row->name;
    case Qt::ToolTipRole:
        if (row->kind == FileListRow::Kind::parent) return QStringLiteral("Go up one folder");
        // Qt shows tool tips that look like HTML as rich text, and a file name may look like that,
        // so it isn't returned raw.
        if (row->kind == FileListRow::Kind::entry) return UiStyle::plainToolTip(row->name);
        return {};
    case Qt::AccessibleTextRole:
        if (row->kind == FileListRow::Kind::parent) return QStringLiteral("Parent folder");
        return data(index, Qt::DisplayRole);
    case KindRole:
        return int(row->kind);
    case IsDirectoryRole:
        return row->isDirectory;
    case SizeRole:
        return row->size;
    case ModifiedRole:
        // An absent date becomes an invalid QVariant; the optional must not be read while empty.
        return row->modified ? QVariant(*row->modified) : QVariant();
    case HiddenCountRole:
        return row->hiddenCount;
    case TagRole:
        return row->tag;
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    const FileListRow* row = rowAt(index);
    if (!row) return Qt::NoItemFlags;
    // The placeholder is text, not a row one can pick.
    if (row->kind == FileListRow::Kind::empty) return Qt::ItemIsEnabled;
    // The outcome by kind: a file can be dragged, a folder can be dragged and dropped on, and the
    // parent row only takes drops.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (row->kind == FileListRow::Kind::entry) flags |= Qt::ItemIsDragEnabled;
    if (row->isDirectory) flags |= Qt::ItemIsDropEnabled;
    return flags;
}

FileListDelegate::FileListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QString FileListDelegate::sizeText(const FileListRow& row) {
    return row.isDirectory ? QStringLiteral("--") : formatByteCount(row.size);
}

QString FileListDelegate::dateText(const FileListRow& row) const {
    if (!row.modified) return QStringLiteral("--");
    // now_, when set, replaces the clock, which makes the text repeatable.
    return DateFormat::format(*row.modified, now_.value_or(QDateTime::currentDateTime()));
}

std::optional<QString> FileListDelegate::hiddenItemsText(int hiddenCount) {
    // Zero and negative counts give no text. In an English locale 1 gives "1 hidden item" and 1200
    // gives "1,200 hidden items", each followed by the menu hint.
    if (hiddenCount < 1) return std::nullopt;
    // Linux keys: the View menu's command has Ctrl+Shift+.
    return QLocale().toString(qint64(hiddenCount)) + QStringLiteral(" hidden item") +
           (hiddenCount == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(". View > Show Hidden Files (Ctrl+Shift+.)");
}

// Works inward from the right edge: the side margin, the size column and, while shown, the date
// column with one spacing. A further 28 stay free, two spacings of 10 and the gap of 8. In a
// narrow row the result can lie left of where the name starts, so callers clamp the width at 0.
int FileListDelegate::nameRight(int rowLeft, int rowWidth) const {
    int right = rowLeft + rowWidth - sideMargin - sizeWidth;
    if (showsDate_) right -= fileListSpacing + dateWidth;
    return right - 2 * fileListSpacing - fileListMinGap;
}

// Only widths matter here, so the row is taken to start at 0. The left offset and the font of 13
// must stay those of paintEntry, or the text is cut for a different space than it gets. Eliding in
// the middle keeps the start of the name and its extension.
QString FileListDelegate::shownName(const FileListRow& row, int rowWidth) const {
    const int left = sideMargin + fileListIconFrame + fileListSpacing;
    const int width = std::max(0, nameRight(0, rowWidth) - left);
    return QFontMetrics(UiStyle::font(13)).elidedText(row.name, Qt::ElideMiddle, width);
}

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const FileListModel*>(index.model());
    const FileListRow* row = model ? model->rowAt(index) : nullptr;
    if (!row) return QStyledItemDelegate::paint(painter, option, index);
    // The paint methods change font and pen, and the view goes on to use this painter for other
    // rows.
    painter->save();
    if (row->kind != FileListRow::Kind::empty) {
        // The selection and hover background the style gives item views, without its text.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // initStyleOption has filled in the model's text; it is blanked so that the style
        // contributes the background alone.
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
        // Without the isValid test an unset highlight would equal the unset tag of a row and tint
        // it. The tint goes over the background and under the text.
        if (highlightedTag_.isValid() && row->tag == highlightedTag_)
            painter->fillRect(option.rect, UiStyle::withOpacity(UiStyle::accent(option.palette), 0.22));
    }
    switch (row->kind) {
    case FileListRow::Kind::entry:
        paintEntry(painter, option, *row);
        break;
    case FileListRow::Kind::parent:
        paintParent(painter, option);
        break;
    case FileListRow::Kind::empty:
        paintEmpty(painter, option, *row);
        break;
    }
    painter->restore();
}

void FileListDelegate::paintEntry(QPainter* painter, const QStyleOptionViewItem& option, const FileListRow& row) const {
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    // On a selected row all texts take the highlight's text colour, since the dimmer shades are
    // chosen for the normal background. The icon keeps its own colour.
    const QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const QColor secondary = selected ? text : UiStyle::secondary(palette);
    const QColor tertiary = selected ? text : UiStyle::tertiary(palette);

    const FileTypeIcon icon = FileTypeIcon::icon(row.name, row.isDirectory);
    QRectF glyph(0, 0, 13, 13);
    // The 13 wide glyph is centred in the 20 wide frame, leaving 3.5 on each side, so names start
    // at the same x whatever the icon.
    glyph.moveCenter(QRectF(r.left() + sideMargin, r.top(), fileListIconFrame, r.height()).center());
    SymbolCatalog::paint(painter, glyph, icon.symbol, icon.color(palette));

    const int nameLeft = r.left() + sideMargin + fileListIconFrame + fileListSpacing;
    painter->setFont(UiStyle::font(13));
    painter->setPen(text);
    painter->drawText(QRect(nameLeft, r.top(), std::max(0, nameRight(r.left(), r.width()) - nameLeft), r.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName(row, r.width()));

    // QRect::right() is left + width - 1, hence the + 1: a row from 0 with width 600 has right()
    // 599 and its edge at 600.
    const int sizeLeft = r.right() + 1 - sideMargin - sizeWidth;
    painter->setFont(UiStyle::font(11.5));
    // nameRight reads the same flag, so the name grows into this space when the date is off.
    if (showsDate_) {
        painter->setPen(secondary);
        const QRect dateRect(sizeLeft - fileListSpacing - dateWidth, r.top(), dateWidth, r.height());
        painter->drawText(dateRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(painter->font()).elidedText(dateText(row), Qt::ElideRight, dateWidth));
    }
    painter->setPen(row.isDirectory ? tertiary : secondary);
    painter->drawText(QRect(sizeLeft, r.top(), sizeWidth, r.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, sizeText(row));
}

void FileListDelegate::paintParent(QPainter* painter, const QStyleOptionViewItem& option) const {
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor colour =
        selected ? option.palette.color(QPalette::HighlightedText) : UiStyle::secondary(option.palette);
    QRectF glyph(0, 0, 13, 13);
    glyph.moveCenter(QRectF(r.left() + sideMargin, r.top(), fileListIconFrame, r.height()).center());
    SymbolCatalog::paint(painter, glyph, QStringLiteral("arrow.turn.left.up"), colour);
    painter->setFont(UiStyle::font(13, QFont::Medium));
    painter->setPen(colour);
    // The same offset as in paintEntry, so the dots line up with the names. There are no columns
    // to the right, so the text may run to the row's end.
    const int left = r.left() + sideMargin + fileListIconFrame + fileListSpacing;
    painter->drawText(QRect(left, r.top(), r.right() - left, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      QStringLiteral(".."));
}

void FileListDelegate::paintEmpty(QPainter* painter, const QStyleOptionViewItem& option, const FileListRow& row) const {
    // The 8 above and below are the 16 that sizeHint adds for this row.
    const QRect r = option.rect.adjusted(0, 8, 0, -8);
    const QFont first = UiStyle::font(12);
    const QFont second = UiStyle::font(11);
    const std::optional<QString> hidden = hiddenItemsText(row.hiddenCount);
    const int firstHeight = QFontMetrics(first).height();
    const int total = firstHeight + (hidden ? 2 + QFontMetrics(second).height() : 0);
    // Centres the one or two lines as a block. With line heights 15 and 14 the block is 15 + 2 +
    // 14 = 31; in a row of 67 the inset leaves 51, so it starts 10 below the inset top.
    const int top = r.top() + (r.height() - total) / 2;
    painter->setFont(first);
    painter->setPen(UiStyle::secondary(option.palette));
    painter->drawText(QRect(r.left(), top, r.width(), firstHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                      QStringLiteral("Empty folder"));
    if (hidden) {
        painter->setFont(second);
        painter->setPen(UiStyle::tertiary(option.palette));
        painter->drawText(QRect(r.left(), top + firstHeight + 2, r.width(), QFontMetrics(second).height()),
                          Qt::AlignHCenter | Qt::AlignVCenter,
                          QFontMetrics(second).elidedText(*hidden, Qt::ElideRight, r.width()));
    }
}

// Asks for no width, since painting fits the texts to the width the row gets.
QSize FileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const FileListModel*>(index.model());
    const FileListRow* row = model ? model->rowAt(index) : nullptr;
    if (!row) return QStyledItemDelegate::sizeHint(option, index);
    if (row->kind == FileListRow::Kind::empty) {
        int height = 16 + QFontMetrics(UiStyle::font(12)).height();
        // The same condition as in hiddenItemsText, so the second line has room exactly when it is
        // drawn.
        if (row->hiddenCount > 0) height += 2 + QFontMetrics(UiStyle::font(11)).height();
        return {0, height};
    }
    // At least the icon frame plus 4: a font height of 16 gives 24, one of 23 gives 27.
    return {0, std::max(fileListIconFrame, QFontMetrics(UiStyle::font(13)).height()) + 4};
}

#include "moc_FileListDelegate.cpp"
