/*
 * Shows a byte buffer as rows of offset, hex and characters between a header and a footer. The
 * model keeps the bytes and answers with row numbers; the delegate turns a row into text when it
 * is painted, so a large buffer costs little until it is scrolled. Copying takes the other path,
 * through the model's display role, and is capped by a row limit. Both paths format through one
 * helper, which also keeps the process-wide count that tests read.
 */
#include "editor/ui/binary/HexDocumentView.h"

#include "editor/FileSignatures.h"
#include "editor/HexRows.h"
#include "editor/ui/binary/HexDocumentViewTesting.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QItemSelectionModel>
#include <QLocale>
#include <QMessageBox>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Atomic, so that increments from different threads would not be lost; it grows for the life of
// the process and is not reset here.
std::atomic<quint64> formattedRows{0};

// Header labels and painted rows both take their positions from these three widths, which keeps
// them aligned: hex starts at 10 + 82 = 92 and the characters at 92 + 384 = 476.
constexpr int offsetColumn = 82;
constexpr int bytesColumn = 384;
constexpr int sidePadding = 10;

// Sizes passed in are scaled by 0.75 before they become point sizes, so 11.5 gives 8.625 pt and 10
// gives 7.5 pt.
QFont fixedFont(qreal points, QFont::Weight weight) {
    QFont font = monospaceFont();
    font.setPointSizeF(points * 0.75);
    font.setWeight(weight);
    return font;
}

QFrame* divider(QWidget* parent) { return new Divider(Qt::Horizontal, parent, Divider::Box::thin); }

struct RowTexts {
    QString offset;
    QString hex;
    QString characters;
};

// Used for painting and for the display role alike, so a row formatted twice counts twice. The
// view borrows the bytes from the buffer, which has to outlive the call; the returned strings own
// their text.
RowTexts rowTexts(const QByteArray& data, qint64 row) {
    ++formattedRows;
    const QByteArrayView bytes = HexRows::rowBytes(data, row);
    return {HexRows::offsetText(row * HexRows::bytesPerRow), HexRows::hexText(bytes), HexRows::characterText(bytes)};
}

// Formats and paints one row when the list paints it; nothing for rows out of view.
class HexRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The delegate reads the buffer straight from the model, so it works only when set
        // directly on a HexRowModel; with a proxy model in between, the cast fails and nothing is
        // painted.
        const auto* model = qobject_cast<const HexRowModel*>(index.model());
        if (!model) return;
        const qint64 row = index.data(HexRowModel::rowIndexRole).toLongLong();
        const RowTexts texts = rowTexts(model->data(), row);
        const QPalette& palette = option.palette;
        const QFont font = fixedFont(11.5, QFont::Normal);
        const QFontMetricsF metrics(font);
        // Shading ends after the row's own characters plus padding, so a short last row gets a
        // narrower band, while a selection fills the full width of the item.
        const QRectF frame(option.rect.left(), option.rect.top(),
                           sidePadding * 2 + offsetColumn + bytesColumn + metrics.horizontalAdvance(texts.characters),
                           option.rect.height());
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, palette.highlight());
        else if (HexRows::isShaded(row))
            painter->fillRect(frame, UiStyle::withOpacity(palette.color(QPalette::Text), 0.035));
        painter->setFont(font);
        // drawText places text by its baseline, so the line is centred first and the ascent added.
        // With top 100, height 17, font height 15 and ascent 12, the baseline is 100 + 1 + 12 =
        // 113.
        const qreal baseline = option.rect.top() + (option.rect.height() - metrics.height()) / 2 + metrics.ascent();
        const bool selected = option.state & QStyle::State_Selected;
        qreal x = option.rect.left() + sidePadding;
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : UiStyle::tertiary(palette));
        painter->drawText(QPointF(x, baseline), texts.offset);
        x += offsetColumn;
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text));
        painter->drawText(QPointF(x, baseline), texts.hex);
        x += bytesColumn;
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : UiStyle::secondary(palette));
        painter->drawText(QPointF(x, baseline), texts.characters);
        painter->restore();
    }

    // Depends on the font alone and not on the index: room for sixteen characters, even if the row
    // has fewer. That is what lets the list treat its items as equally tall, and measuring formats
    // no row.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        const QFontMetricsF metrics(fixedFont(11.5, QFont::Normal));
        return QSize(
            int(std::ceil(sidePadding * 2 + offsetColumn + bytesColumn + metrics.horizontalAdvance(u'0') * 16)),
            int(std::ceil(metrics.height())) + 2);
    }
};

QLabel* headerLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fixedFont(10, QFont::DemiBold));
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    return label;
}

}  // namespace

quint64 hexRowsFormatted() { return formattedRows.load(); }

HexRowModel::HexRowModel(QByteArray data, QObject* parent) : QAbstractListModel(parent), m_data(std::move(data)) {}

// The list is flat, so a valid parent has no children. The clamp keeps the 64-bit row count from
// wrapping when it is narrowed to int.
int HexRowModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // At most 64 MiB reach the editor, far below what an int counts.
    return int(std::min<qint64>(HexRows::rowCount(m_data.size()), std::numeric_limits<int>::max()));
}

// The row role is answered without formatting, which the delegate relies on. The display and
// accessibility roles build the full line, so asking for them over many rows is costly.
QVariant HexRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == rowIndexRole) return qint64(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const RowTexts texts = rowTexts(m_data, index.row());
        return QString(texts.offset + QStringLiteral("  ") + texts.hex + u' ' + texts.characters);
    }
    return {};
}

HexRowList::HexRowList(QWidget* parent) : QListView(parent) {
    // Lets the view measure one item and reuse the size; otherwise laying out a large file would
    // ask for the size of row after row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    // A view does not take ownership of its delegate, so the parent passed here is what frees it.
    setItemDelegate(new HexRowDelegate(this));
    setViewportMargins(0, 4, 0, 4);
}

// An empty string means there is nothing to copy, while nullopt means too much is selected;
// keyPressEvent tells the two apart to decide whether to show the message.
std::optional<QString> HexRowList::selectedRowsText() const {
    if (!selectionModel()) return QString();
    // Counted from the ranges: listing every selected index of a large selection costs as much.
    qint64 count = 0;
    // The model has a single column, so the height of a range is its number of rows. Exactly 65536
    // rows still pass the check below; 65537 do not.
    for (const QItemSelectionRange& range : selectionModel()->selection()) count += range.height();
    if (count > copyRowLimit) return std::nullopt;
    QModelIndexList selected = selectionModel()->selectedRows();
    // Selected rows come in the order of the selection's ranges, not of the file. If row 9 was
    // picked before row 2, sorting still puts row 2 first in the copied text.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& index : selected) lines.append(index.data(Qt::DisplayRole).toString());
    return lines.join(u'\n');
}

// Handles the copy shortcut itself and leaves other keys to the list. An oversized selection
// leaves the clipboard as it was.
void HexRowList::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        const std::optional<QString> text = selectedRowsText();
        if (!text) {
            auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Too much to copy"),
                                        QStringLiteral("Copying is limited to %1 rows (1 MiB of bytes) at a time.")
                                            .arg(QLocale().toString(copyRowLimit)),
                                        QMessageBox::Ok, window());
            box->setInformativeText(QStringLiteral("Select fewer rows, and copy them in parts."));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setObjectName(QStringLiteral("hexCopyLimit"));
            box->setWindowModality(Qt::WindowModal);
            // open() returns at once instead of running a nested event loop, so the box must live
            // on the heap; WA_DeleteOnClose frees it when it is dismissed.
            box->open();
            return;
        }
        if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(*text);
        return;
    }
    QListView::keyPressEvent(event);
}

HexDocumentView::HexDocumentView(QByteArray data, std::optional<QString> verdictLine, QWidget* parent)
    : QWidget(parent) {
    // The kind and the size have to be read before the buffer is moved into the model further
    // down; afterwards data no longer holds the bytes.
    const std::optional<BinaryKind> kind = recognizedBinaryKind(data);
    const qint64 byteCount = data.size();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    // The same side padding as in the delegate, and no spacing between the labels, so the headings
    // stand exactly over the painted columns.
    headerRow->setContentsMargins(sidePadding, 5, sidePadding, 5);
    headerRow->setSpacing(0);
    QLabel* offsetHeader = headerLabel(QStringLiteral("Offset"), header);
    offsetHeader->setFixedWidth(offsetColumn);
    QLabel* bytesHeader = headerLabel(QStringLiteral("Bytes"), header);
    bytesHeader->setFixedWidth(bytesColumn);
    headerRow->addWidget(offsetHeader);
    headerRow->addWidget(bytesHeader);
    headerRow->addWidget(headerLabel(QStringLiteral("Text"), header));
    headerRow->addStretch(1);
    column->addWidget(header);
    column->addWidget(divider(this));

    // setModel does not take ownership, so the model is made a child of this view and goes with
    // it.
    m_model = new HexRowModel(std::move(data), this);
    m_rows = new HexRowList(this);
    m_rows->setModel(m_model);
    column->addWidget(m_rows, 1);
    column->addWidget(divider(this));

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(sidePadding, 5, sidePadding, 5);
    footerRow->setSpacing(10);
    const QPalette base = palette();
    if (verdictLine) {
        m_verdict = new ElidedLabel(*verdictLine, UiStyle::font(11), UiStyle::secondary(base), 1, footer);
        footerRow->addWidget(m_verdict, 1);
    }
    footerRow->addSpacing(8);
    // With an explanation, its label takes the spare width and this stretch is zero. Without one,
    // the stretch takes it instead, so the kind and the count stay at the right edge in both
    // cases.
    footerRow->addStretch(verdictLine ? 0 : 1);
    if (kind) {
        m_kind = new QLabel(kind->name, footer);
        m_kind->setTextFormat(Qt::PlainText);
        m_kind->setFont(UiStyle::font(11, QFont::Medium));
        UiStyle::setTextColor(m_kind, UiStyle::orange());
        footerRow->addWidget(m_kind);
    }
    m_count = new QLabel(HexRows::byteCountText(byteCount), footer);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(UiStyle::font(11));
    UiStyle::setTextColor(m_count, UiStyle::tertiary(base));
    footerRow->addWidget(m_count);
    column->addWidget(footer);

    // A plain child widget does not fill its background by default; with this set, it is filled
    // with the Window colour chosen below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, UiStyle::textBackground(palette));
    setPalette(palette);
}

#include "moc_HexDocumentView.cpp"
