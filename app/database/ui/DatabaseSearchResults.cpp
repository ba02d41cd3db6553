/*
 * Shows the search model's results in a stack of pages, with a footer that follows the same state.
 * When hits change, the matching list is rebuilt from scratch and refresh then picks the page and
 * the footer; other changes only need refresh. Each list item carries its kind, schema, table and
 * drawing data under item roles, and the row delegate paints from those alone. A click goes
 * through open, which reads the roles back and asks the model to reveal the hit.
 */
#include "database/ui/DatabaseSearchResults.h"

#include "database/tab/DatabaseTabModel.h"
#include "database/ui/grid/GraphemeHighlight.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Kind = DatabaseSearchResults::RowKind;
using Results = DatabaseSearchResults;

const QString resultsDot = QStringLiteral(" \u00B7 ");

// An item without the role reads as 0, which is matchedTable, so a new kind of row must set it.
Kind resultsKindOf(const QModelIndex& index) { return Kind(index.data(Results::kindRole).toInt()); }

// Draws `text` on one line in `rect`, cut in the middle when too wide; the marked ranges (of the
// uncut text) are drawn only when it fits.
void resultsDrawMarked(QPainter* p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
                       const QList<QTextLayout::FormatRange>& marks) {
    const QFontMetricsF fm(font);
    p->setFont(font);
    p->setPen(color);
    // The marks are offsets into the full text and would land on wrong characters once the middle
    // is cut out. Unmarked text takes this branch too, since elidedText returns a text that fits
    // unchanged.
    if (fm.horizontalAdvance(text) > rect.width() || marks.isEmpty()) {
        p->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(text, Qt::ElideMiddle, rect.width()));
        return;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    // The text is known to fit, so one line holds it all and no width has to be set.
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(marks);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // The height is read only after endLayout, when the line has been laid out. A 16-high line in
    // a 24-high row starts 4 below the top.
    const qreal y = rect.top() + (rect.height() - line.height()) / 2;
    layout.draw(p, QPointF(rect.left(), y));
}

class ResultsRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Only the heights are worked out; the 100 is a nominal width. They have to stay in step with
    // the offsets in paint, or texts would overlap or be cut off.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        switch (resultsKindOf(index)) {
        case Kind::rowHit:
            // Two text lines with a gap of 1 between them, plus 8 for the 4 above and the 4 below.
            // Line heights of 14 and 15 give 14 + 15 + 1 + 8 = 38.
            return QSize(100, int(QFontMetricsF(UiStyle::font(10.5)).height() +
                                  QFontMetricsF(UiStyle::font(11.5)).height() + 1 + 8));
        case Kind::moreRows:
            return QSize(100, int(QFontMetricsF(UiStyle::font(10)).height() + 6));
        case Kind::groupHeader:
            return QSize(100, int(QFontMetricsF(UiStyle::font(10.5)).height() + 10));
        default:
            return QSize(100, 24);
        }
    }

    // The style draws the background and the selection first, then the row's own content goes on
    // top. Every kind keeps 8 free at the left and right, and the text to the right is measured
    // first so that the name gets what is left over.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        initStyleOption(&o, index);
        // Text and icon are emptied so the style draws only the row's background and selection;
        // otherwise the name would appear twice, once from the style and once from below.
        o.text.clear();
        o.icon = QIcon();
        if (o.widget) o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        // Fonts and pens are changed freely from here on; the restore at the end keeps them from
        // leaking into the next row.
        p->save();
        const QPalette& pal = option.palette;
        const QRectF r = QRectF(option.rect).adjusted(8, 0, -8, 0);
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString detail = index.data(Results::detailRole).toString();
        switch (const Kind kind = resultsKindOf(index)) {
        case Kind::matchedTable:
        case Kind::columnsOnlyTable:
        case Kind::column: {
            // Columns are set in by 16 so that they read as children of the table row above them.
            const qreal indent = kind == Kind::column ? 16 : 0;
            const QString symbol = kind == Kind::column ? QStringLiteral("a.square") : QStringLiteral("tablecells");
            const QColor tint = kind == Kind::matchedTable ? UiStyle::blue() : UiStyle::secondary(pal);
            QRectF symbolRect(r.left() + indent, r.top(), 14, r.height());
            // Trims the 14-wide slot to an 11 by 11 square in the middle of the row: 1.5 comes off
            // each side, and in a 24-high row 6.5 off the top and the bottom.
            SymbolCatalog::paint(p, symbolRect.adjusted(1.5, (r.height() - 11) / 2, -1.5, -(r.height() - 11) / 2),
                                 symbol, tint);
            const QFont word = UiStyle::font(9.5);
            const qreal wordWidth = QFontMetricsF(word).horizontalAdvance(detail);
            p->setFont(word);
            p->setPen(UiStyle::tertiary(pal));
            p->drawText(QRectF(r.right() - wordWidth, r.top(), wordWidth, r.height()), Qt::AlignVCenter, detail);
            // Leaves a gap of 6 on both sides of the name. With r from 8 to 192, a table's symbol
            // slot ends at 22; for a 30-wide word the name starts at 28 and is 192 - 30 - 6 - 22 -
            // 6 = 128 wide, ending at 156, and the word begins at 162.
            const QRectF nameRect(symbolRect.right() + 6, r.top(), r.right() - wordWidth - 6 - symbolRect.right() - 6,
                                  r.height());
            resultsDrawMarked(p, nameRect, name, UiStyle::font(12), pal.color(QPalette::Text),
                              index.data(Results::formatsRole).value<QList<QTextLayout::FormatRange>>());
            break;
        }
        case Kind::groupHeader: {
            const QFont f = UiStyle::font(10.5, QFont::DemiBold);
            p->setFont(f);
            const qreal w = QFontMetricsF(f).horizontalAdvance(detail);
            p->setPen(UiStyle::secondary(pal));
            p->drawText(QRectF(r.right() - w, r.top(), w, r.height()), Qt::AlignVCenter, detail);
            p->setPen(pal.color(QPalette::Text));
            // A long name gives way to the count: it is cut at its end, so the schema and the
            // start of the table name stay readable.
            p->drawText(QRectF(r.left(), r.top(), r.width() - w - 6, r.height()), Qt::AlignVCenter,
                        QFontMetricsF(f).elidedText(name, Qt::ElideRight, r.width() - w - 6));
            break;
        }
        case Kind::rowHit: {
            // Takes the family from the shared monospace font but the size from the UI style, so
            // the line scales with the rest of the row.
            const QFont mono = [] {
                QFont f = monospaceFont();
                f.setPointSizeF(UiStyle::font(10.5).pointSizeF());
                return f;
            }();
            const QFont body = UiStyle::font(11.5);
            const qreal top = r.top() + 4;
            const qreal h1 = QFontMetricsF(mono).height();
            p->setFont(mono);
            // The accent is the selection's own colour: a selected hit takes the selected text's.
            const bool selected = option.state & QStyle::State_Selected;
            p->setPen(selected ? pal.color(QPalette::HighlightedText) : UiStyle::accent(pal));
            p->drawText(QRectF(r.left(), top, r.width(), h1), Qt::AlignVCenter, name);
            p->setFont(body);
            p->setPen(pal.color(QPalette::Text));
            // The second line starts 1 below the first, the same gap that sizeHint allows for. The
            // snippet is cut in the middle, which keeps both its ends in view.
            p->drawText(QRectF(r.left(), top + h1 + 1, r.width(), QFontMetricsF(body).height()), Qt::AlignVCenter,
                        QFontMetricsF(body).elidedText(detail, Qt::ElideMiddle, r.width()));
            break;
        }
        case Kind::moreRows:
            p->setFont(UiStyle::font(10));
            p->setPen(UiStyle::tertiary(pal));
            p->drawText(r, Qt::AlignVCenter, name);
            break;
        }
        p->restore();
    }
};

// Both lists share this setup. Row heights differ by kind, so uniform sizes are off and scrolling
// goes by pixels. The list is the delegate's parent because setItemDelegate takes no ownership.
QListWidget* resultsList(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setFrameShape(QFrame::NoFrame);
    list->setItemDelegate(new ResultsRowDelegate(list));
    list->setUniformItemSizes(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    return list;
}

QListWidgetItem* resultsItem(QListWidget* list, Kind kind, const QString& text, const QString& schema,
                             const QString& table) {
    // Constructing the item with the list as its parent appends it, so the order of these calls is
    // the order of the rows.
    auto* item = new QListWidgetItem(text, list);
    item->setData(Results::kindRole, int(kind));
    item->setData(Results::schemaRole, schema);
    item->setData(Results::tableRole, table);
    const bool clickable = kind != Kind::groupHeader && kind != Kind::moreRows;
    // Headers and the "more rows" line can't be selected, but they stay enabled and so still
    // report clicks, which open then turns away.
    item->setFlags(clickable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
    return item;
}

// The marked characters of a row's name, worked out once as the row is made: painting reads
// the stored formats instead of walking the name's clusters again.
void resultsMark(QListWidgetItem* item, const QString& name, const QList<int>& positions) {
    const QList<GraphemeHighlight::Range> ranges = GraphemeHighlight::ranges(name, positions);
    QVariantList stored;
    // Each range is stored as a two-number list, start first and length second.
    for (const GraphemeHighlight::Range& r : ranges) stored.append(QVariant::fromValue(QList<int>{r.start, r.length}));
    item->setData(Results::positionsRole, QVariant::fromValue(positions));
    item->setData(Results::highlightsRole, stored);
    // Made from the same ranges as the stored highlights, so what is painted and what the role
    // reports agree.
    item->setData(Results::formatsRole, QVariant::fromValue(GraphemeHighlight::formats(ranges)));
}

// Plain text keeps markup characters in a message, such as a regex problem that quotes "<b>",
// visible as typed. The colour comes from the parent's palette, so the parent must not be null.
QLabel* resultsDimLabel(const QString& text, qreal points, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(UiStyle::font(points));
    UiStyle::setTextColor(l, UiStyle::secondary(parent->palette()));
    return l;
}

QProgressBar* resultsBusy(int width, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A range from 0 to 0 turns the bar into a busy indicator with no percentage, as the amount of
    // work isn't known here.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    return bar;
}

}  // namespace

// Creates the pages and the footer first and connects them last. The signals report changes only,
// so the lists are also filled once at the end for hits the model may already hold.
DatabaseSearchResults::DatabaseSearchResults(DatabaseTabModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    area_ = new QStackedWidget(this);
    outer->addWidget(area_, 1);

    // Added to the stack first, which makes it the current page until refresh chooses another.
    messagePanel_ = new QWidget(area_);
    {
        auto* v = new QVBoxLayout(messagePanel_);
        v->setContentsMargins(12, 0, 12, 0);
        v->setSpacing(8);
        v->addStretch();
        messageSymbol_ = new QLabel(messagePanel_);
        messageSymbol_->setAlignment(Qt::AlignCenter);
        v->addWidget(messageSymbol_);
        messageText_ = resultsDimLabel(QString(), 11.5, messagePanel_);
        messageText_->setAlignment(Qt::AlignCenter);
        messageText_->setWordWrap(true);
        v->addWidget(messageText_);
        v->addStretch();
    }
    area_->addWidget(messagePanel_);

    nameList_ = resultsList(area_);
    area_->addWidget(nameList_);

    indexing_ = new QWidget(area_);
    {
        auto* v = new QVBoxLayout(indexing_);
        v->setSpacing(8);
        v->addStretch();
        v->addWidget(resultsBusy(60, indexing_), 0, Qt::AlignHCenter);
        auto* l = resultsDimLabel(QStringLiteral("Indexing the schema…"), 11.5, indexing_);
        l->setAlignment(Qt::AlignCenter);
        v->addWidget(l);
        v->addStretch();
    }
    area_->addWidget(indexing_);

    rowPage_ = new QWidget(area_);
    {
        auto* v = new QVBoxLayout(rowPage_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        back_ = new QToolButton(rowPage_);
        back_->setAutoRaise(true);
        back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        back_->setText(QStringLiteral("Back to name matches"));
        back_->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.left"), 11, UiStyle::secondary(palette())));
        back_->setFont(UiStyle::font(11.5));
        v->addWidget(back_, 0, Qt::AlignLeft);
        rowList_ = resultsList(rowPage_);
        v->addWidget(rowList_, 1);
    }
    area_->addWidget(rowPage_);

    auto* line = new Divider(Qt::Horizontal, this);
    outer->addWidget(line);

    auto* footer = new QWidget(this);
    auto* f = new QVBoxLayout(footer);
    f->setContentsMargins(8, 8, 8, 8);
    f->setSpacing(6);
    progressRow_ = new QWidget(footer);
    {
        auto* h = new QHBoxLayout(progressRow_);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(resultsBusy(24, progressRow_));
        progressText_ = new MiddleElidedLabel(progressRow_);
        progressText_->setFont(UiStyle::font(10.5));
        UiStyle::setTextColor(progressText_, UiStyle::secondary(palette()));
        progressText_->setMinimumWidth(0);
        // Ignoring the label's preferred width keeps a long progress text from widening the whole
        // rail; it takes the space left beside the Stop button.
        progressText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(progressText_, 1);
        stop_ = new QPushButton(QStringLiteral("Stop"), progressRow_);
        stop_->setFont(UiStyle::font(10.5));
        h->addWidget(stop_);
    }
    f->addWidget(progressRow_);
    summary_ = resultsDimLabel(QString(), 10.5, footer);
    f->addWidget(summary_);
    rowSearch_ = new QPushButton(footer);
    rowSearch_->setFont(UiStyle::font(11));
    rowSearch_->setIcon(
        SymbolCatalog::icon(QStringLiteral("magnifyingglass"), 11, palette().color(QPalette::ButtonText)));
    // The button's label contains the typed text, so its preferred width is ignored too, or a long
    // search would push the rail wider.
    rowSearch_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    f->addWidget(rowSearch_);
    outer->addWidget(footer);

    // Without a model the buttons do nothing and both lists stay empty, but all the widgets exist
    // for the accessors.
    if (!model_) return;
    DatabaseTabModel* m = model_;
    connect(back_, &QToolButton::clicked, &m->search(), &DatabaseSearchModel::cancelRowSearch);
    connect(rowSearch_, &QPushButton::clicked, &m->search(), &DatabaseSearchModel::startRowSearch);
    // Stop ends the walk but keeps what it found, so the summary of those hits shows.
    connect(stop_, &QPushButton::clicked, &m->search(), &DatabaseSearchModel::stopRowSearch);
    connect(nameList_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { open(nameList_->row(item), nameList_); });
    connect(rowList_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { open(rowList_->row(item), rowList_); });
    // The list is rebuilt before refresh, so the page is already filled when it comes to the
    // front.
    connect(&m->search(), &DatabaseSearchModel::nameHitsChanged, this, [this] {
        rebuildNameList();
        refresh();
    });
    connect(&m->search(), &DatabaseSearchModel::rowHitsChanged, this, [this] {
        rebuildRowList();
        refresh();
    });
    // None of these calls for a rebuild, so the rows, the selection and the scroll position are
    // left alone. The loop needs all the signals to have the same pointer type; one with other
    // parameters must be connected separately.
    for (auto signal : {&DatabaseSearchModel::searchTextChanged, &DatabaseSearchModel::searchRegexProblemChanged,
                        &DatabaseSearchModel::nameHitsTruncatedChanged, &DatabaseSearchModel::rowSearchProgressChanged,
                        &DatabaseSearchModel::rowSearchFailuresChanged})
        connect(&m->search(), signal, this, &DatabaseSearchResults::refresh);
    connect(&m->connectionState(), &DatabaseConnectionState::metadataChanged, this, [this] {
        refreshMetadataWatch();
        refresh();
    });
    refreshMetadataWatch();
    rebuildNameList();
    rebuildRowList();
    refresh();
}

// Moves the single loaded watch to the current metadata object. The old connection is cut before
// the null test, so losing the metadata also ends the watch.
void DatabaseSearchResults::refreshMetadataWatch() {
    disconnect(metadataWatch_);
    if (!model_ || !model_->connectionState().metadata()) return;
    // Matches computed before the index was ready are computed again once it is.
    metadataWatch_ = connect(model_->connectionState().metadata(), &SchemaMetadata::isLoadedChanged, this, [this] {
        if (model_) model_->search().runNameSearch();
        refresh();
    });
}

// Counts the hits held in the groups, not all that may exist. Two groups with 2 and 1 hits and one
// failed table give "3 row hits in 2 tables. 1 table could not be searched."
QString DatabaseSearchResults::rowSummary(const QList<DBRowTableHits>& groups, int failedTables) {
    qsizetype total = 0;
    for (const DBRowTableHits& g : groups) total += g.hits.size();
    const qsizetype tables = groups.size();
    const auto tablesWord = [](qsizetype n) { return n == 1 ? QStringLiteral(" table") : QStringLiteral(" tables"); };
    QString out;
    // The wording changes at 100: 99 hits are given as a plain count, while 100 hits in 4 tables
    // read "First 100 row hits in 4 tables (capped)."
    if (total > 99)
        out = QStringLiteral("First ") + QString::number(total) + QStringLiteral(" row hits in ") +
              QLocale().toString(qlonglong(tables)) + tablesWord(tables) + QStringLiteral(" (capped).");
    else
        out = QString::number(total) + (total == 1 ? QStringLiteral(" row hit") : QStringLiteral(" row hits")) +
              QStringLiteral(" in ") + QLocale().toString(qlonglong(tables)) + tablesWord(tables) + u'.';
    if (failedTables > 0)
        out += u' ' + QLocale().toString(failedTables) + tablesWord(failedTables) +
               QStringLiteral(" could not be searched.");
    return out;
}

// A count of 1 that isn't truncated gives "1 name match · schema index"; 200 truncated gives
// "First 200 name matches · schema index".
QString DatabaseSearchResults::nameCountText(int count, bool truncated) {
    if (truncated)
        return QStringLiteral("First ") + QString::number(count) + QStringLiteral(" name matches") + resultsDot +
               QStringLiteral("schema index");
    return QString::number(count) + (count == 1 ? QStringLiteral(" name match") : QStringLiteral(" name matches")) +
           resultsDot + QStringLiteral("schema index");
}

// Puts each table directly above its matching columns, in the order the model gives them. Clearing
// the list deletes the old items, so no pointer to one may be kept across a rebuild.
void DatabaseSearchResults::rebuildNameList() {
    nameList_->clear();
    if (!model_) return;
    for (const DBSearchHit& hit : model_->search().nameHits()) {
        // Present positions mean that the table's own name matched. Absent ones mean it is listed
        // only for its columns: it gets the dimmer symbol and, through the empty list below, is
        // passed no positions to mark.
        const Kind kind = hit.tablePositions ? Kind::matchedTable : Kind::columnsOnlyTable;
        QListWidgetItem* t = resultsItem(nameList_, kind, hit.table, hit.schema, hit.table);
        t->setData(detailRole, QStringLiteral("Table"));
        resultsMark(t, hit.table, hit.tablePositions.value_or(QList<int>{}));
        for (const DBColumnHit& column : hit.columns) {
            // A column row carries its table's schema and name as well, so open needs nothing from
            // the row above.
            QListWidgetItem* c = resultsItem(nameList_, Kind::column, column.name, hit.schema, hit.table);
            c->setData(columnRole, column.name);
            c->setData(detailRole, QStringLiteral("Column"));
            resultsMark(c, column.name, column.positions);
        }
    }
}

// Leaves the list empty when there is no row search result, so going back to the name matches
// drops the old hits.
void DatabaseSearchResults::rebuildRowList() {
    rowList_->clear();
    if (!model_ || !model_->search().rowHits()) return;
    for (const DBRowTableHits& group : *model_->search().rowHits()) {
        // With schema "main" and table "users" the header reads "main.users"; with an empty schema
        // it is just "users", with no leading dot.
        const QString id = group.schema.isEmpty() ? group.table : group.schema + u'.' + group.table;
        QListWidgetItem* header = resultsItem(rowList_, Kind::groupHeader, id, group.schema, group.table);
        header->setData(detailRole, QString::number(group.hits.size()));
        for (const DBRowHit& hit : group.hits) {
            // Row 12 matching in column "email" is shown as "#12 · email". The column stands only
            // in this text, not under columnRole, as a row hit opens the table as a whole.
            QListWidgetItem* h =
                resultsItem(rowList_, Kind::rowHit, u'#' + QString::number(hit.rowNumber) + resultsDot + hit.column,
                            group.schema, group.table);
            h->setData(detailRole, hit.snippet);
        }
        // Comes after the group's hits, as a note that the table has more matches than are listed.
        if (group.more)
            resultsItem(rowList_, Kind::moreRows, QStringLiteral("More rows match; showing the first page."),
                        group.schema, group.table);
    }
}

// Serves both lists, which is why the list is passed along with the row. A row out of range gives
// a null item and does nothing.
void DatabaseSearchResults::open(int row, QListWidget* list) {
    QListWidgetItem* item = list->item(row);
    if (!model_ || !item) return;
    const Kind kind = Kind(item->data(kindRole).toInt());
    if (kind == Kind::groupHeader || kind == Kind::moreRows) return;
    // Copied out of the item before the model is called, so the values would survive even if
    // revealing the hit led to a rebuild that deletes the item.
    const QString schema = item->data(schemaRole).toString();
    const QString table = item->data(tableRole).toString();
    // Only a column row opens the structure; a row hit opens the table's content, no row chosen.
    const std::optional<QString> column =
        kind == Kind::column ? std::optional(item->data(columnRole).toString()) : std::nullopt;
    model_->search().reveal(schema, table, column);
}

// Derives the page and the footer from the model's state alone, so it can be called after any
// change and in any order of signals. It doesn't fill the lists; those must be rebuilt before it.
void DatabaseSearchResults::refresh() {
    if (!model_) return;
    const DatabaseTabModel& m = *model_;
    const bool loaded = m.connectionState().metadata() && m.connectionState().metadata()->isLoaded();
    const auto showMessage = [this](const QString& symbol, const QString& text) {
        // The pixmap is drawn again only when the symbol changes, as refresh also runs for every
        // keystroke and progress step.
        if (messageSymbolName_ != symbol) {
            messageSymbolName_ = symbol;
            messageSymbol_->setPixmap(
                SymbolCatalog::pixmap(symbol, 20, UiStyle::tertiary(palette()), devicePixelRatioF()));
        }
        messageText_->setText(text);
        area_->setCurrentWidget(messagePanel_);
    };
    // The order decides which page wins. Row hits cover everything else, and a faulty regex is
    // reported even before the schema is loaded. Only a loaded schema can lead to "No matching
    // names."; until then an empty result just means that indexing is still going on.
    if (m.search().rowHits())
        area_->setCurrentWidget(rowPage_);
    else if (m.search().searchRegexProblem())
        showMessage(QStringLiteral("exclamationmark.triangle"), *m.search().searchRegexProblem());
    else if (loaded && !m.search().nameHits().isEmpty())
        area_->setCurrentWidget(nameList_);
    else if (loaded)
        showMessage(QStringLiteral("magnifyingglass"), QStringLiteral("No matching names."));
    else
        area_->setCurrentWidget(indexing_);

    // Having a progress text at all is what marks a running search, so an empty one still counts
    // as running.
    const bool searching = m.search().rowSearchProgress().has_value();
    progressRow_->setVisible(searching);
    progressText_->setFullText(m.search().rowSearchProgress().value_or(QString()));
    // The footer shows one state at a time. During a search the counts and the search button give
    // way to the progress row, even if hits are already on the page above; afterwards the row
    // counts come first, then the name counts with the offer to search row data.
    if (searching) {
        summary_->hide();
        rowSearch_->hide();
    } else if (m.search().rowHits()) {
        summary_->setText(rowSummary(*m.search().rowHits(), m.search().rowSearchFailures()));
        summary_->show();
        rowSearch_->hide();
    } else if (loaded) {
        summary_->setText(nameCountText(m.search().nameHitCount(), m.search().nameHitsTruncated()));
        summary_->show();
        // Doubled, so an ampersand typed in the search shows as itself and marks no shortcut.
        QString typed = m.search().searchText();
        typed.replace(u'&', QStringLiteral("&&"));
        rowSearch_->setText(QStringLiteral("Search row data for \u201C") + typed + QStringLiteral("\u201D\u2026"));
        rowSearch_->show();
    } else {
        summary_->hide();
        rowSearch_->hide();
    }
}

#include "moc_DatabaseSearchResults.cpp"
