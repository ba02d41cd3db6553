/*
 * Shows a connection's run statements as a filterable list with a caption per row, from which one
 * can be loaded or copied and the whole history cleared. The entries stay in the query model: its
 * change signals call refresh, which hands the filtered entries to the list model, and a delegate
 * draws them from the data roles. Filtering, loading and clearing go the other way, as calls on
 * the query model. The view remembers the selected entry by id, so the selection outlives new rows
 * and filtering. While refresh swaps the rows, a flag mutes the selection handler, which could
 * otherwise overwrite that id.
 */
#include "database/ui/QueryHistoryView.h"

#include "common/text/RelativeTime.h"
#include "database/tab/DatabaseTabModel.h"
#include "library/records/Connection.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

// Shared by detailText, which joins the caption with it, and by the delegate's paint, which finds
// the error by counting it; both must use the same text.
const QString historyDot = QStringLiteral(" · ");

QFont historyStatementFont() {
    QFont font = monospaceFont();
    font.setPointSizeF(UiStyle::font(13).pointSizeF());
    return font;
}

QFont historyCaptionFont() { return UiStyle::font(10); }

}  // namespace

// The filtered entries of the tab model, in its order.
class QueryHistoryListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setEntries(QList<QueryHistoryEntry> entries) {
        // A reset drops the list's current row along with the old indexes, so refresh selects the
        // remembered entry again afterwards.
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }
    const QList<QueryHistoryEntry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(entries_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= entries_.size()) return {};
        const QueryHistoryEntry& e = entries_.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case QueryHistoryView::previewRole:
            return e.preview();
        case Qt::ToolTipRole:
            // A very long statement is cut to its first 2000 characters, which keeps the tip to a
            // bounded size.
            return UiStyle::plainToolTip(e.sql.left(2000));
        case QueryHistoryView::entryIdRole:
            return e.id;
        // Computed when asked, as the row is drawn: never refreshed by a timer.
        case QueryHistoryView::detailRole:
            return QueryHistoryView::detailText(e);
        case QueryHistoryView::errorRole:
            // Without an error the value is invalid and reads as an empty string, by which paint
            // chooses the plain caption.
            return e.error ? QVariant(QueryHistoryView::errorLine(*e.error)) : QVariant();
        default:
            return {};
        }
    }

private:
    QList<QueryHistoryEntry> entries_;
};

namespace {

// Two lines: the preview (monospaced, at most two lines, cut with an ellipsis) and the caption.
class HistoryRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int padding = 2;
    static constexpr int gap = 3;
    static constexpr int side = 8;

    // Room for the caption's descenders, so an underscore is not cut by the next row.
    static int captionLine(const QFontMetrics& caption) { return caption.lineSpacing() + 2; }

    // Wraps the preview with previewLines, as paint does, so the height has room for the lines
    // drawn. With two lines of 16 pixels and a caption spacing of 13 the height is 4 + 32 + 3 + 15
    // = 54.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The floor of 100 keeps a list that has no real width yet from wrapping the text into
        // slivers.
        const int width = qMax(100, option.rect.width() - 2 * side);
        const int lines = previewLines(index.data(QueryHistoryView::previewRole).toString(), width).size();
        const QFontMetrics statement(historyStatementFont());
        const QFontMetrics caption(historyCaptionFont());
        return {width + 2 * side, 2 * padding + qMax(1, lines) * statement.lineSpacing() + gap + captionLine(caption)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        // The style draws just the row's background and selection; the texts are drawn by hand
        // below.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

        const bool selected = opt.state & QStyle::State_Selected;
        const QColor primary = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On the selection's background the caption takes the highlighted text colour too, as the
        // grey meant for a plain background might not be readable there.
        const QColor secondary = selected ? primary : UiStyle::secondary(opt.palette);
        const QRect area = opt.rect.adjusted(side, padding, -side, -padding);

        painter->save();
        painter->setFont(historyStatementFont());
        painter->setPen(primary);
        const QFontMetrics statement(historyStatementFont());
        int y = area.top();
        for (const QString& line : previewLines(index.data(QueryHistoryView::previewRole).toString(), area.width())) {
            painter->drawText(QRect(area.left(), y, area.width(), statement.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += statement.lineSpacing();
        }
        y += gap;
        painter->setFont(historyCaptionFont());
        const QFontMetrics caption(historyCaptionFont());
        const QString detail = index.data(QueryHistoryView::detailRole).toString();
        const QString error = index.data(QueryHistoryView::errorRole).toString();
        QRect line(area.left(), y, area.width(), captionLine(caption));
        // The time and the duration never hold the separator, so the error starts after the second.
        const qsizetype second = detail.indexOf(historyDot, detail.indexOf(historyDot) + 1);
        if (!error.isEmpty() && second > 0) {
            // The error, and its symbol, in red; the rest in the secondary colour.
            const QString head = detail.left(second + historyDot.size());
            // What follows the error is found by length, so the error read from errorRole must be
            // the very text that detailText put in, which is why both go through errorLine. In the
            // example above the head is 14 characters long, the error 4, and the suffix " · run 3
            // times" starts at 18.
            const QString suffix = detail.mid(head.size() + error.size());
            painter->setPen(secondary);
            painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, head);
            int x = line.left() + caption.horizontalAdvance(head);
            const int icon = caption.height() - 2;
            SymbolCatalog::paint(painter, QRectF(x, y + 1, icon, icon), QStringLiteral("exclamationmark.triangle.fill"),
                                 UiStyle::red());
            x += icon + 3;
            // The suffix may claim at most half of the room left and the error gets the remainder.
            // With 200 pixels left, a suffix of 60 leaves 140 for the error; one of 150 is held to
            // 100, and the error gets 100 as well.
            const int suffixWidth = qMin(caption.horizontalAdvance(suffix), qMax(0, line.right() - x) / 2);
            const int errorWidth = qMax(0, line.right() - x - suffixWidth);
            painter->setPen(UiStyle::red());
            painter->drawText(QRect(x, y, errorWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              caption.elidedText(error, Qt::ElideRight, errorWidth));
            // Moves on by the width the error really needs when that is smaller, so the suffix
            // follows a short error directly instead of standing at the right edge.
            x += qMin(errorWidth, caption.horizontalAdvance(error));
            painter->setPen(secondary);
            painter->drawText(QRect(x, y, line.right() - x, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              caption.elidedText(suffix, Qt::ElideRight, qMax(0, line.right() - x)));
        } else {
            painter->setPen(secondary);
            painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                              caption.elidedText(detail, Qt::ElideRight, line.width()));
        }
        // Undoes the font and pen changes, since the view goes on to draw other rows with the same
        // painter.
        painter->restore();
    }

    // The preview wrapped to at most two lines, the second cut with an ellipsis.
    static QStringList previewLines(const QString& text, int width) {
        const QFont font = historyStatementFont();
        const QFontMetrics metrics(font);
        QTextLayout layout(text, font);
        QTextOption option;
        // Breaks between words where it can, and inside a word that is wider than the row, such as
        // a long name without spaces.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // The width decides how much text the line takes, so it has to be set before the
            // line's length is read.
            line.setLineWidth(width);
            // The second line takes all the text that is left, not just what would fit, so that
            // the elision can show that something was cut. A text that would wrap to five lines
            // therefore still gives two entries.
            if (lines.size() == 1) {
                lines.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
                break;
            }
            lines.append(text.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        return lines;
    }
};

QLabel* historyCaptionLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(historyCaptionFont());
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    // Keeps "<" and "&" in a shown text literal; the empty panel's description, for one, repeats
    // the filter as the user typed it.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Builds the bar and the two stacked pages, then connects the signals and ends with refresh, which
// sets the count, the buttons and the page from what the model holds now. It touches nearly all
// the widgets, so it cannot run before they exist.
QueryHistoryView::QueryHistoryView(DatabaseTabModel& model, QWidget* parent)
    : QWidget(parent), model_(model), rows_(new QueryHistoryListModel(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 8);
    barLayout->setSpacing(10);
    filter_ = new QLineEdit(bar);
    filter_->setPlaceholderText(QStringLiteral("Filter history"));
    filter_->setMaximumWidth(320);
    // The filter lives in the model, so a newly made view starts with the one already in force.
    filter_->setText(model_.queryMode().historyFilter());
    count_ = historyCaptionLabel(bar);
    load_ = new QPushButton(QStringLiteral("Load"), bar);
    load_->setToolTip(QStringLiteral("Put this statement in the query editor"));
    clear_ = new QPushButton(QStringLiteral("Clear History…"), bar);
    {
        QPalette palette = clear_->palette();
        palette.setColor(QPalette::ButtonText, UiStyle::red());
        clear_->setPalette(palette);
    }
    barLayout->addWidget(filter_, 1);
    barLayout->addStretch(0);
    barLayout->addWidget(count_, 0, Qt::AlignVCenter);
    barLayout->addWidget(load_, 0, Qt::AlignVCenter);
    barLayout->addWidget(clear_, 0, Qt::AlignVCenter);
    outer->addWidget(bar);

    auto* divider = new Divider(Qt::Horizontal, this);
    outer->addWidget(divider);

    content_ = new QStackedWidget(this);
    list_ = new QListView(content_);
    // Setting the model gives the list its selection model, so this must come before the
    // connection to selectionModel() below; setting another model later would leave that
    // connection on the old one.
    list_->setModel(rows_);
    // The view does not take ownership of a delegate; the list given as parent is what deletes it.
    list_->setItemDelegate(new HistoryRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are one or two statement lines high, so the height of the first cannot stand for the
    // others.
    list_->setUniformItemSizes(false);
    list_->setWordWrap(true);
    // Without this policy the list does not emit customContextMenuRequested and the row menu would
    // not open.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    content_->addWidget(list_);

    emptyPanel_ = new QWidget(content_);
    auto* emptyLayout = new QVBoxLayout(emptyPanel_);
    emptyLayout->addStretch(1);
    auto* symbol = new QLabel(emptyPanel_);
    symbol->setPixmap(SymbolCatalog::pixmap(QStringLiteral("clock.arrow.circlepath"), 36, UiStyle::secondary(palette()),
                                            devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    emptyTitle_ = UiStyle::plainLabel(QString());
    emptyTitle_->setParent(emptyPanel_);
    emptyTitle_->setFont(UiStyle::font(17, QFont::DemiBold));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyDescription_ = historyCaptionLabel(emptyPanel_);
    emptyDescription_->setFont(UiStyle::font(13));
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    emptyLayout->addWidget(symbol);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptyDescription_);
    emptyLayout->addStretch(1);
    content_->addWidget(emptyPanel_);
    outer->addWidget(content_, 1);

    // textEdited reports typing but not setText, so the update of the field in the next handler
    // does not come back here.
    connect(filter_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.queryMode().setHistoryFilter(text); });
    connect(&model_.queryMode(), &DatabaseQueryModel::historyFilterChanged, this, [this] {
        // The field is written only when it differs, since setText moves the cursor to the end,
        // which would disturb someone typing in the middle of the filter.
        if (filter_->text() != model_.queryMode().historyFilter()) filter_->setText(model_.queryMode().historyFilter());
        refresh();
    });
    connect(&model_.queryMode(), &DatabaseQueryModel::historyChanged, this, &QueryHistoryView::refresh);
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        // Row changes made by refresh are not choices of the user and must leave the remembered id
        // alone.
        if (resetting_) return;
        if (current.isValid())
            selection_ = current.data(entryIdRole).toUuid();
        else
            selection_.reset();
        // The id has just changed, so the button is set by whether that id still names an entry in
        // the history.
        load_->setEnabled(selectedEntry().has_value());
    });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const int row = index.row();
        // List rows and entries share their numbering, and the check covers a row that is no
        // longer there.
        if (index.isValid() && row < rows_->entries().size()) loadEntry(rows_->entries().at(row));
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &QueryHistoryView::showRowMenu);
    connect(load_, &QPushButton::clicked, this, [this] {
        // The entry is looked up in the whole history, so Load also works while the filter hides
        // the selected row.
        if (const auto entry = selectedEntry()) loadEntry(*entry);
    });
    connect(clear_, &QPushButton::clicked, this, &QueryHistoryView::confirmClear);
    refresh();
}

// Equal numbers give the short form, so an empty history reads "0 statements". Numbers are written
// with the default locale's digit grouping.
QString QueryHistoryView::countText(qsizetype shown, qsizetype total) {
    const QLocale locale;
    if (shown == total)
        return locale.toString(qint64(total)) +
               (total == 1 ? QStringLiteral(" statement") : QStringLiteral(" statements"));
    return locale.toString(qint64(shown)) + QStringLiteral(" of ") + locale.toString(qint64(total));
}

// The order is relied on by the delegate: time, duration, then the error if there is one. An error
// takes the place of the row count, an unset row count adds nothing, and a single run is not
// mentioned. An elapsed time of 0.1234 with one row and three runs ends in "0.12s · 1 row · run 3
// times".
QString QueryHistoryView::detailText(const QueryHistoryEntry& entry) {
    QString text = RelativeTime::sinceNow(entry.startedAt) + historyDot + QString::asprintf("%.2fs", entry.elapsed);
    if (entry.error) {
        text += historyDot + errorLine(*entry.error);
    } else if (entry.rowCount) {
        const qint64 n = *entry.rowCount;
        text += historyDot + QLocale().toString(n) + (n == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
    }
    if (entry.runCount >= 2)
        text += historyDot + QStringLiteral("run ") + QString::number(entry.runCount) + QStringLiteral(" times");
    return text;
}

QString QueryHistoryView::errorLine(const QString& error) { return error.simplified(); }

// Searches the full history, not the filtered rows. The remembered id can outlast its entry, for
// example after clearing, and the result is then empty, just as with no selection.
std::optional<QueryHistoryEntry> QueryHistoryView::selectedEntry() const {
    if (!selection_) return std::nullopt;
    for (const QueryHistoryEntry& e : model_.queryMode().history())
        if (e.id == *selection_) return e;
    return std::nullopt;
}

// The label keeps its last text after the list comes back, so the page on show decides whether
// that text counts.
QString QueryHistoryView::emptyTitle() const {
    return content_->currentWidget() == emptyPanel_ ? emptyTitle_->text() : QString();
}

QString QueryHistoryView::emptyDescription() const {
    return content_->currentWidget() == emptyPanel_ ? emptyDescription_->text() : QString();
}

// Asks for the history each time the page appears; the constructor shows just what the model
// already holds.
void QueryHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.queryMode().loadHistory();
}

void QueryHistoryView::refresh() {
    const QList<QueryHistoryEntry>& all = model_.queryMode().history();
    QList<QueryHistoryEntry> shown = model_.queryMode().filteredHistory();
    count_->setText(countText(shown.size(), all.size()));
    // Depends on the whole history, so clearing stays possible when the filter lets nothing
    // through.
    clear_->setEnabled(!all.isEmpty());
    // An empty history is tested first, so a filter left in the field does not turn "No queries
    // yet" into "Nothing matches".
    if (all.isEmpty()) {
        emptyTitle_->setText(QStringLiteral("No queries yet"));
        emptyDescription_->setText(QStringLiteral(
            "Statements you run from the Query tab are kept here, on this computer, so you can find and run them again."));
        content_->setCurrentWidget(emptyPanel_);
    } else if (shown.isEmpty()) {
        emptyTitle_->setText(QStringLiteral("Nothing matches"));
        emptyDescription_->setText(QStringLiteral("No statement in this connection's history contains “") +
                                   model_.queryMode().historyFilter() + QStringLiteral("”."));
        content_->setCurrentWidget(emptyPanel_);
    } else {
        content_->setCurrentWidget(list_);
    }
    // Covers the reset and the new selection together, because either may change the current row,
    // and an invalid one would clear selection_.
    resetting_ = true;
    rows_->setEntries(std::move(shown));
    syncListSelection();
    resetting_ = false;
    // The handler that normally sets this button was muted above, and the selected entry may have
    // left the history meanwhile.
    load_->setEnabled(selectedEntry().has_value());
}

// Shows the selected entry as selected when the filter lets it through; the selection itself
// stays while the filter hides it.
void QueryHistoryView::syncListSelection() {
    if (!selection_) return;
    const QList<QueryHistoryEntry>& entries = rows_->entries();
    for (int row = 0; row < entries.size(); ++row) {
        if (entries.at(row).id != *selection_) continue;
        // This emits currentRowChanged, so the caller must have raised resetting_ before.
        list_->selectionModel()->setCurrentIndex(rows_->index(row), QItemSelectionModel::ClearAndSelect);
        return;
    }
}

// The double click, the Load button and the row menu all end here.
void QueryHistoryView::loadEntry(const QueryHistoryEntry& entry) { model_.queryMode().loadIntoEditor(entry); }

// The position is in the viewport's coordinates, which fits indexAt and is why the viewport, not
// the list, maps it to the screen. A click below the last row opens nothing.
void QueryHistoryView::showRowMenu(const QPoint& position) {
    const QModelIndex index = list_->indexAt(position);
    if (!index.isValid() || index.row() >= rows_->entries().size()) return;
    // A copy, because the rows may be replaced while the menu is open; the chosen action then
    // still acts on the entry that was clicked.
    const QueryHistoryEntry entry = rows_->entries().at(index.row());
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("Load into Editor")), &QAction::triggered, this,
            [this, entry] { loadEntry(entry); });
    connect(menu->addAction(QStringLiteral("Copy Statement")), &QAction::triggered, this, [entry] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(entry.sql);
    });
    menu->popup(list_->viewport()->mapToGlobal(position));
}

void QueryHistoryView::confirmClear() {
    // confirmation_ becomes null when the box is deleted, so it also tells that a question is
    // still open, and a second one is not asked.
    if (model_.queryMode().history().isEmpty() || confirmation_) return;
    const Connection* connection = model_.connection();
    const QString title = QStringLiteral("Clear the query history for “") +
                          (connection ? connection->name() : QString()) + QStringLiteral("”?");
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    // The title holds the connection's name, which must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        QStringLiteral("This removes every statement kept for this connection. It does not affect the activity log."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirm = box->addButton(QStringLiteral("Clear History"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Return and Escape both lead to Cancel, so clearing takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked == confirm) model_.queryMode().clearHistory();
    });
    confirmation_ = box;
    box->setWindowModality(Qt::WindowModal);
    // open does not wait for the answer; it arrives through buttonClicked, and closing then
    // deletes the box.
    box->open();
}

#include "moc_QueryHistoryView.cpp"
